#pragma once

// Stand-ins for the detector and the edge network, set for one scope.

#include <stdexcept>
#include <string>
#include <utility>

#include "detector/card_detector.h"
#include "inference/model_store.h"
#include "pipeline/edge_network.h"
#include "pipeline/image_processor.h"

namespace tessavo::testing {

// Sets the edge-network override and clears it when the scope ends.
class ScopedEdgeNetwork {
public:
    explicit ScopedEdgeNetwork(pipeline::EdgeMapFn fn) { pipeline::set_edge_network_override(std::move(fn)); }
    ~ScopedEdgeNetwork() { pipeline::set_edge_network_override(nullptr); }
    ScopedEdgeNetwork(const ScopedEdgeNetwork&) = delete;
    ScopedEdgeNetwork& operator=(const ScopedEdgeNetwork&) = delete;
};

// Sets the detector override and clears it when the scope ends.
class ScopedDetector {
public:
    explicit ScopedDetector(detector::DetectCardFn fn) { detector::set_detect_card_override(std::move(fn)); }
    ~ScopedDetector() { detector::set_detect_card_override(nullptr); }
    ScopedDetector(const ScopedDetector&) = delete;
    ScopedDetector& operator=(const ScopedDetector&) = delete;
};

// The store entries of both edge networks, the main one's and the corner refinement's.
inline constexpr detector::ModelEntry kEdgeEntries[] = {
    detector::ModelEntry::PidinetOnnx, detector::ModelEntry::PidinetData, detector::ModelEntry::RefineEdgesOnnx,
    detector::ModelEntry::RefineEdgesData};

// Points the real edge network at the model pair in `model_dir` (none there: no network) with no
// download possible and nothing carried (so the refinement reads that network too), for one
// scope; the program's own sources and carried copies come back afterwards.
class ScopedEdgeModelDir {
public:
    explicit ScopedEdgeModelDir(const std::string& model_dir) {
        for (detector::ModelEntry entry : kEdgeEntries) detector::set_model_bytes_for_testing(entry, std::string());
        pipeline::PidinetSources sources;
        sources.model_dir = model_dir;
        sources.download = [](const std::string& url, const std::string&, const platform::HttpOptions&) {
            throw std::runtime_error("no download in tests: " + url);
        };
        pipeline::set_pidinet_sources_for_testing(sources);
    }
    ~ScopedEdgeModelDir() {
        pipeline::set_pidinet_sources_for_testing(std::nullopt);
        for (detector::ModelEntry entry : kEdgeEntries) detector::set_model_bytes_for_testing(entry, std::nullopt);
    }
    ScopedEdgeModelDir(const ScopedEdgeModelDir&) = delete;
    ScopedEdgeModelDir& operator=(const ScopedEdgeModelDir&) = delete;
};

}  // namespace tessavo::testing
