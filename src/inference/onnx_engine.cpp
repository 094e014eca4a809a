/*
 * Loads an ONNX graph into OpenCV's DNN module and runs it. Loading from a path first copies
 * externally stored weights into the model, because OpenCV is then given one memory buffer and no
 * folder to look in. The byte constructor parses that buffer for the input's name and shape and
 * for the output names, then builds the network from the same bytes. Loading problems found here
 * are thrown as ModelLoadError. Each run holds the engine's mutex from setting the input to
 * copying the outputs.
 */
#include "inference/onnx_engine.h"

#include <onnx/onnx_pb.h>
#include <opencv2/core/utils/logger.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "inference/plane_filter_conv.h"
#include "platform/temp_folder.h"

namespace tessavo::detector {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ModelLoadError("cannot open " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ModelLoadError("cannot read " + path);
    return bytes;
}

// External data must lie beside the graph: a downloaded graph must not make us read other files.
void check_location(const std::string& location) {
    if (location.empty()) throw ModelLoadError("external tensor without a data file name");
    if (location.front() == '/')
        throw ModelLoadError("external data outside the model folder: " + location);
    std::stringstream parts(location);
    std::string part;
    // Compares whole path parts: "a/../w.data" is refused, while "sub/w.data" and "w..data" pass.
    while (std::getline(parts, part, '/')) {
        if (part == "..")
            throw ModelLoadError("external data outside the model folder: " + location);
    }
}

// Bytes per element of the fixed-size tensor types; 0 for the others (strings).
std::size_t element_size(int type) {
    switch (type) {
        case onnx::TensorProto::FLOAT:
        case onnx::TensorProto::INT32:
        case onnx::TensorProto::UINT32:
            return 4;
        case onnx::TensorProto::DOUBLE:
        case onnx::TensorProto::INT64:
        case onnx::TensorProto::UINT64:
        case onnx::TensorProto::COMPLEX64:
            return 8;
        case onnx::TensorProto::COMPLEX128:
            return 16;
        case onnx::TensorProto::FLOAT16:
        case onnx::TensorProto::BFLOAT16:
        case onnx::TensorProto::INT16:
        case onnx::TensorProto::UINT16:
            return 2;
        case onnx::TensorProto::UINT8:
        case onnx::TensorProto::INT8:
        case onnx::TensorProto::BOOL:
            return 1;
        // A result of 0 makes the expected byte count 0 as well, which switches off the size check
        // in Inliner::tensor.
        default:
            return 0;
    }
}

std::uint64_t parse_count(const std::string& text, const std::string& what) {
    // The digits are checked first because stoull would skip leading spaces and accept a sign,
    // turning "-1" into a huge count. The handler below then catches numbers too large for the
    // type.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw ModelLoadError("bad external data " + what + ": \"" + text + "\"");
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        throw ModelLoadError("bad external data " + what + ": \"" + text + "\"");
    }
}

// Rewrites a model in place so that its external tensors carry their own bytes. One instance
// serves one model folder and keeps each data file it has read, since many tensors often share
// one.
class Inliner {
public:
    explicit Inliner(std::string folder) : folder_(std::move(folder)) {}

    // Covers the initialisers and the tensors held in node attributes, and calls itself for graphs
    // nested in attributes, such as the branches of an If node.
    void graph(onnx::GraphProto* g) {
        for (auto& t : *g->mutable_initializer()) tensor(&t);
        for (auto& node : *g->mutable_node()) {
            for (auto& attr : *node.mutable_attribute()) {
                if (attr.has_t()) tensor(attr.mutable_t());
                for (auto& t : *attr.mutable_tensors()) tensor(&t);
                if (attr.has_g()) graph(attr.mutable_g());
                for (auto& sub : *attr.mutable_graphs()) graph(&sub);
            }
        }
    }

private:
    void tensor(onnx::TensorProto* t) {
        if (t->data_location() != onnx::TensorProto::EXTERNAL) return;
        std::string location;
        std::uint64_t offset = 0;
        bool has_length = false;
        std::uint64_t length = 0;
        // The key-value entries may come in any order, so they are gathered before anything is
        // checked. Without an offset the data starts at 0.
        for (const auto& entry : t->external_data()) {
            if (entry.key() == "location") location = entry.value();
            if (entry.key() == "offset") offset = parse_count(entry.value(), "offset");
            if (entry.key() == "length") {
                length = parse_count(entry.value(), "length");
                has_length = true;
            }
        }
        check_location(location);

        // Element size times all dimensions: a FLOAT tensor of 3x4 needs 4 * 3 * 4 = 48 bytes. A
        // tensor without dimensions is a scalar and needs one element.
        std::uint64_t expected = element_size(t->data_type());
        for (auto d : t->dims()) {
            if (d < 0) throw ModelLoadError("tensor " + t->name() + " has a negative dimension");
            expected *= static_cast<std::uint64_t>(d);
        }
        // An expected size of 0 means an unlisted element type or a zero dimension, so a declared
        // length is then accepted as it stands.
        if (expected != 0 && has_length && length != expected) {
            throw ModelLoadError("tensor " + t->name() + " declares " + std::to_string(length) +
                                 " bytes of external data, its shape needs " +
                                 std::to_string(expected));
        }

        const std::string& data = file(location);
        // Must come before the subtraction below, which is unsigned and would wrap round to a huge
        // value.
        if (offset > data.size()) {
            throw ModelLoadError("external data file " + location + " is too short for tensor " +
                                 t->name());
        }
        std::uint64_t available = data.size() - offset;
        // The declared length comes first, then the size from the shape, then the rest of the
        // file. In a file of 100 bytes at offset 40, a 3x4 FLOAT tensor without a length takes 48
        // of the 60 left.
        std::uint64_t take = has_length ? length : (expected != 0 ? expected : available);
        if (take > available) {
            throw ModelLoadError("external data file " + location + " is too short for tensor " +
                                 t->name());
        }
        t->set_raw_data(
            data.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(take)));
        // Both marks of external storage have to go; otherwise a reader of the model would still
        // treat the tensor as stored in another file.
        t->clear_external_data();
        t->clear_data_location();
    }

    // Reads a data file on first use and returns the kept copy afterwards. The reference stays
    // valid while further files are added, because std::map does not move its elements.
    const std::string& file(const std::string& location) {
        auto it = files_.find(location);
        if (it == files_.end()) {
            std::string path = folder_ + "/" + location;
            // Opened once just to report a missing data file in its own words; read_file would
            // only say that it cannot open the path.
            std::ifstream probe(path, std::ios::binary);
            if (!probe) throw ModelLoadError("external data file missing: " + path);
            it = files_.emplace(location, read_file(path)).first;
        }
        return it->second;
    }

    std::string folder_;
    // Keyed by the location as written in the model, so "w.data" and "./w.data" count as two
    // files.
    std::map<std::string, std::string> files_;
};

onnx::ModelProto read_inlined(const std::string& onnx_path) {
    std::string bytes = read_file(onnx_path);
    onnx::ModelProto model;
    // Protobuf accepts zero bytes as a valid message with no fields, so an empty file needs its
    // own test.
    if (bytes.empty() || !model.ParseFromString(bytes)) {
        throw ModelLoadError("not an ONNX model: " + onnx_path);
    }
    // The Inliner is a temporary, so the data files it holds are released as soon as the tensors
    // have their copies.
    Inliner(platform::folder_of(onnx_path)).graph(model.mutable_graph());
    return model;
}

std::string serialise(const onnx::ModelProto& model) {
    std::string bytes;
    // Protobuf cannot serialise a message over 2 GB, a size that inlined weights can reach.
    if (!model.SerializeToString(&bytes)) throw ModelLoadError("cannot serialise the model");
    return bytes;
}

}  // namespace

std::string inline_external_data(const std::string& onnx_path) {
    return serialise(read_inlined(onnx_path));
}

// The path is passed on as `source`, which serves only to name the model in error messages.
OnnxEngine::OnnxEngine(const std::string& onnx_path) : OnnxEngine(inline_external_data(onnx_path), onnx_path) {}

// Expects bytes that already contain their weights: external data is not resolved here.
OnnxEngine::OnnxEngine(const std::string& model_bytes, const std::string& source) {
    // Only errors, as the original runtime's log severity 3.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);

    onnx::ModelProto model;
    if (model_bytes.empty() || !model.ParseFromString(model_bytes)) {
        throw ModelLoadError("not an ONNX model: " + source);
    }
    const onnx::GraphProto& graph = model.graph();
    // Some ONNX models list their weights among the graph inputs too. Skipping those names leaves
    // the first input that a caller has to supply.
    std::set<std::string> initialisers;
    for (const auto& t : graph.initializer()) initialisers.insert(t.name());
    for (const auto& input : graph.input()) {
        if (initialisers.count(input.name()) != 0) continue;
        input_name_ = input.name();
        for (const auto& dim : input.type().tensor_type().shape().dim()) {
            // A symbolic or unset dimension is stored as 0, which callers read as dynamic.
            input_shape_.push_back(dim.has_dim_value() ? static_cast<int>(dim.dim_value()) : 0);
        }
        break;
    }
    if (input_name_.empty()) throw ModelLoadError("the model has no input: " + source);
    for (const auto& output : graph.output()) output_names_.push_back(output.name());
    if (output_names_.empty()) throw ModelLoadError("the model has no output: " + source);
    register_plane_filter_conv();

    net_ = cv::dnn::readNetFromONNX(model_bytes.data(), model_bytes.size());
    if (net_.empty()) throw ModelLoadError("OpenCV could not build a network from " + source);
    // OpenCV names a layer after its node's first output; when the importer folded the node that
    // makes a graph output away, the net's own unconnected outputs stand in.
    for (const std::string& name : output_names_) {
        if (net_.getLayerId(name) < 0) {
            // Replaces the whole list, not just the missing name. The loop must stop here, because
            // it was walking the list that has just been overwritten.
            output_names_ = net_.getUnconnectedOutLayersNames();
            break;
        }
    }
}

// Finds the name under which the network knows the layer that makes `tensor`, trying the
// node-based names first; none when no candidate matches.
std::optional<std::string> OnnxEngine::layer_making(const std::string& tensor, const std::string& node) const {
    // OpenCV 4.6 names an imported layer "onnx_node!" and its node's name; others use the name
    // of the node or of its first output.
    for (const std::string& name : {"onnx_node!" + node, node, tensor}) {
        // Nodes may be unnamed in ONNX, so an empty candidate is skipped. getLayerId is negative
        // for an unknown name.
        if (!name.empty() && net_.getLayerId(name) >= 0) return name;
    }
    return std::nullopt;
}

std::vector<cv::Mat> OnnxEngine::run(const cv::Mat& blob) { return run(blob, output_names_); }

// Returns one matrix per requested layer, in the order of `layer_names`.
std::vector<cv::Mat> OnnxEngine::run(const cv::Mat& blob, const std::vector<std::string>& layer_names) {
    // Setting the input and the forward pass both change the network, so they share one lock;
    // otherwise a second thread could swap the input in between.
    std::lock_guard<std::mutex> lock(mutex_);
    net_.setInput(blob, input_name_);
    std::vector<cv::Mat> outputs;
    net_.forward(outputs, layer_names);
    // The net reuses its buffers on the next pass, which another thread may start at once.
    for (cv::Mat& m : outputs) m = m.clone();
    return outputs;
}

}  // namespace tessavo::detector
