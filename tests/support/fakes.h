#pragma once

// Stand-ins for the detector and the edge network, set for one scope.

#include <utility>

#include "detector/card_detector.h"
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

}  // namespace tessavo::testing
