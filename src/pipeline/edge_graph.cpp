#include "pipeline/edge_graph.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>

namespace tessavo::pipeline {

namespace {

// Steps that act on each element alone; their constant operands carry no position.
const std::set<std::string> kElementwiseOps = {"Relu", "Sigmoid", "LeakyRelu", "Tanh", "Clip", "Identity",
                                               "BatchNormalization", "Add", "Sub", "Mul", "Div"};

const onnx::AttributeProto* attribute(const onnx::NodeProto& node, const std::string& name) {
    for (const auto& a : node.attribute()) {
        if (a.name() == name) return &a;
    }
    return nullptr;
}

int int_attribute(const onnx::NodeProto& node, const std::string& name, int fallback) {
    const onnx::AttributeProto* a = attribute(node, name);
    return a ? static_cast<int>(a->i()) : fallback;
}

// The single value of a square window's attribute (every entry equal), `fallback` when absent;
// none when the entries differ.
std::optional<int> square_attribute(const onnx::NodeProto& node, const std::string& name, int fallback) {
    const onnx::AttributeProto* a = attribute(node, name);
    if (!a || a->ints_size() == 0) return fallback;
    const auto first = a->ints(0);
    for (auto v : a->ints()) {
        if (v != first) return std::nullopt;
    }
    return static_cast<int>(first);
}

std::optional<std::vector<float>> float_values(const onnx::TensorProto& t) {
    if (t.data_type() != onnx::TensorProto::FLOAT) return std::nullopt;
    if (t.float_data_size() > 0) return std::vector<float>(t.float_data().begin(), t.float_data().end());
    const std::string& raw = t.raw_data();
    std::vector<float> out(raw.size() / sizeof(float));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
    return out;
}

// The placement of a window step's output, or none for a window that is not square, symmetric
// and plainly padded.
std::optional<TensorPlacement> windowed(const TensorPlacement& in, const onnx::NodeProto& node) {
    const std::optional<int> k = square_attribute(node, "kernel_shape", 0);
    const std::optional<int> t = square_attribute(node, "strides", 1);
    const std::optional<int> p = square_attribute(node, "pads", 0);
    const std::optional<int> d = square_attribute(node, "dilations", 1);
    const onnx::AttributeProto* auto_pad = attribute(node, "auto_pad");
    if (!k || !t || !p || !d || *k < 1 || *t < 1 || *p < 0 || *d < 1) return std::nullopt;
    if (auto_pad && auto_pad->s() != "NOTSET") return std::nullopt;
    if (int_attribute(node, "ceil_mode", 0) != 0) return std::nullopt;
    const int extent = *d * (*k - 1) + 1;
    TensorPlacement out = in;
    out.stride = in.stride * *t;
    out.reach_lo = in.reach_lo - in.stride * *p;
    out.reach_hi = in.reach_hi + in.stride * (extent - 1 - *p);
    out.steps.push_back({extent, *t, *p});
    return out;
}

}  // namespace

int TensorPlacement::length(int input_len) const {
    int n = input_len;
    for (const SpatialStep& s : steps) n = (n + 2 * s.pad - s.extent) / s.stride + 1;
    return n;
}

std::optional<EdgeGraphLayout> read_edge_graph_layout(const std::string& model_bytes) {
    onnx::ModelProto model;
    if (!model.ParseFromString(model_bytes)) return std::nullopt;
    const onnx::GraphProto& graph = model.graph();
    if (graph.output_size() != 1) return std::nullopt;

    std::map<std::string, const onnx::TensorProto*> constants;
    for (const auto& t : graph.initializer()) constants[t.name()] = &t;
    std::string input;
    for (const auto& i : graph.input()) {
        if (constants.count(i.name()) == 0) {
            input = i.name();
            break;
        }
    }
    if (input.empty()) return std::nullopt;

    std::map<std::string, TensorPlacement> placed = {{input, TensorPlacement {}}};
    std::map<std::string, const onnx::NodeProto*> producer;
    for (const auto& node : graph.node()) {
        for (const auto& out : node.output()) producer[out] = &node;
        if (node.output_size() != 1) continue;
        const std::string& op = node.op_type();
        if (op == "Conv" || op == "MaxPool" || op == "AveragePool") {
            const auto in = placed.find(node.input(0));
            if (in == placed.end()) continue;
            if (auto out = windowed(in->second, node)) placed[node.output(0)] = *out;
        } else if (kElementwiseOps.count(op) != 0) {
            std::optional<TensorPlacement> out;
            bool plain = true;
            for (const auto& name : node.input()) {
                if (name.empty() || constants.count(name) != 0) continue;
                const auto in = placed.find(name);
                if (in == placed.end()) {
                    plain = false;  // an operand computed without a place, e.g. a global pooling
                    break;
                }
                if (!out) {
                    out = in->second;
                } else if (out->stride != in->second.stride) {
                    plain = false;
                    break;
                } else {
                    out->reach_lo = std::min(out->reach_lo, in->second.reach_lo);
                    out->reach_hi = std::max(out->reach_hi, in->second.reach_hi);
                }
            }
            if (plain && out) placed[node.output(0)] = *out;
        }
    }

    // The tail: sigmoid of a 1 x 1 convolution of the concatenated side maps.
    const auto made_by = [&](const std::string& name, const char* op) -> const onnx::NodeProto* {
        const auto it = producer.find(name);
        return it != producer.end() && it->second->op_type() == op ? it->second : nullptr;
    };
    const onnx::NodeProto* sigmoid = made_by(graph.output(0).name(), "Sigmoid");
    const onnx::NodeProto* fuse = sigmoid ? made_by(sigmoid->input(0), "Conv") : nullptr;
    if (!fuse || fuse->input_size() < 2 || square_attribute(*fuse, "kernel_shape", 1) != 1 ||
        square_attribute(*fuse, "strides", 1) != 1 || square_attribute(*fuse, "pads", 0) != 0 ||
        int_attribute(*fuse, "group", 1) != 1) {
        return std::nullopt;
    }
    const onnx::NodeProto* concat = made_by(fuse->input(0), "Concat");
    if (!concat || int_attribute(*concat, "axis", 0) != 1) return std::nullopt;

    EdgeGraphLayout layout;
    const auto weights = constants.find(fuse->input(1));
    if (weights == constants.end()) return std::nullopt;
    const onnx::TensorProto& w = *weights->second;
    const std::optional<std::vector<float>> w_values = float_values(w);
    if (!w_values || w.dims_size() != 4 || w.dims(0) != 1 || w.dims(1) != concat->input_size() ||
        static_cast<int>(w_values->size()) != concat->input_size()) {
        return std::nullopt;  // one weight per single-channel side map
    }
    layout.weights = *w_values;
    if (fuse->input_size() > 2 && !fuse->input(2).empty()) {
        const auto bias = constants.find(fuse->input(2));
        if (bias == constants.end()) return std::nullopt;
        const std::optional<std::vector<float>> b_values = float_values(*bias->second);
        if (!b_values || b_values->size() != 1) return std::nullopt;
        layout.bias = (*b_values)[0];
    }

    for (const auto& name : concat->input()) {
        EdgeSideMap side;
        side.tensor = name;
        const onnx::NodeProto* up = made_by(name, "Upsample");
        if (up) {
            const onnx::AttributeProto* mode = attribute(*up, "mode");
            if (up->input_size() != 2 || up->input(1) != input || !mode || mode->s() != "linear") return std::nullopt;
            side.tensor = up->input(0);
        }
        const auto at = placed.find(side.tensor);
        if (at == placed.end()) return std::nullopt;
        side.node = producer.at(side.tensor)->name();
        side.placement = at->second;
        side.resized = up != nullptr;
        if (!side.resized && (side.placement.stride != 1)) return std::nullopt;
        layout.sides.push_back(side);
    }
    for (const auto& [name, p] : placed) layout.alignment_px = std::lcm(layout.alignment_px, p.stride);
    return layout;
}

}  // namespace tessavo::pipeline
