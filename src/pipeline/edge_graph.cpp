/*
 * Reads an ONNX edge network as a graph and works out how to run it in pieces.
 * read_edge_graph_layout accepts one shape of network, side maps joined by a weighted sum and a
 * sigmoid, and records where each side map lies in the photo. split_edge_graph takes that layout
 * with the same model bytes and cuts the graph into a shared trunk and one head per side map, each
 * a serialized model of its own. Both rest on a forward pass that places tensors and a backward
 * walk that collects the steps behind them. A graph that does not fit gives none instead of a
 * guess.
 */
#include "pipeline/edge_graph.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <numeric>
#include <set>

namespace tessavo::pipeline {

namespace {

// Steps that act on each element alone; their constant operands carry no position.
const std::set<std::string> kElementwiseOps = {"Relu", "Sigmoid", "LeakyRelu", "Tanh", "Clip", "Identity",
                                               "BatchNormalization", "Add", "Sub", "Mul", "Div"};

// The pointer refers into `node` and lives as long as it does; null when the attribute is absent.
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

// ONNX stores floats either in the typed field or as raw bytes, so both are tried. A tensor with
// neither gives an empty vector, which the count checks in read_edge_graph_layout turn away.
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
    // The fallback 0 fails the test below, so a window step must state its kernel size; the other
    // three have ONNX defaults.
    const std::optional<int> k = square_attribute(node, "kernel_shape", 0);
    const std::optional<int> t = square_attribute(node, "strides", 1);
    const std::optional<int> p = square_attribute(node, "pads", 0);
    const std::optional<int> d = square_attribute(node, "dilations", 1);
    const onnx::AttributeProto* auto_pad = attribute(node, "auto_pad");
    if (!k || !t || !p || !d || *k < 1 || *t < 1 || *p < 0 || *d < 1) return std::nullopt;
    // The other auto_pad modes derive or override the padding, so the pads read above would not
    // describe the step.
    if (auto_pad && auto_pad->s() != "NOTSET") return std::nullopt;
    // Rounding up would make the output longer than TensorPlacement::length computes.
    if (int_attribute(node, "ceil_mode", 0) != 0) return std::nullopt;
    // A kernel of 3 with dilation 2 spans 2 x 2 + 1 = 5 input elements.
    const int extent = *d * (*k - 1) + 1;
    TensorPlacement out = in;
    out.stride = in.stride * *t;
    // Output element i reads the start tensor from i x stride + reach_lo to i x stride + reach_hi.
    // Kernel 3, pad 1 on an input of stride 2 widens the reach by 2 x 1 = 2 below and 2 x (3 - 1 -
    // 1) = 2 above.
    out.reach_lo = in.reach_lo - in.stride * *p;
    out.reach_hi = in.reach_hi + in.stride * (extent - 1 - *p);
    out.steps.push_back({extent, *t, *p});
    return out;
}

using Constants = std::map<std::string, const onnx::TensorProto*>;

// Maps names to pointers into `graph`, which must outlive the map. Initializers alone count as
// constants; the output of a Constant node does not.
Constants constants_of(const onnx::GraphProto& graph) {
    Constants constants;
    for (const auto& t : graph.initializer()) constants[t.name()] = &t;
    return constants;
}

// The graph's input: its first input that is not a constant; empty when there is none.
std::string input_of(const onnx::GraphProto& graph, const Constants& constants) {
    // A model may list its initializers among the graph inputs as well, so these are passed over.
    for (const auto& i : graph.input()) {
        if (constants.count(i.name()) == 0) return i.name();
    }
    return {};
}

// Where the tensors that follow `start` through windows and element-wise steps lie in it.
std::map<std::string, TensorPlacement> place_from(const onnx::GraphProto& graph, const std::string& start,
                                                  const Constants& constants) {
    std::map<std::string, TensorPlacement> placed = {{start, TensorPlacement {}}};
    // One pass is enough because ONNX lists nodes in topological order: the inputs of a node are
    // placed before the node is reached.
    for (const auto& node : graph.node()) {
        // A step with several outputs, such as a MaxPool that also returns indices, gets no place,
        // and so neither does what depends on it.
        if (node.output_size() != 1) continue;
        const std::string& op = node.op_type();
        if (op == "Conv" || op == "MaxPool" || op == "AveragePool") {
            const auto in = placed.find(node.input(0));
            if (in == placed.end()) continue;
            // A window that cannot be described leaves its output unplaced, which passes on to the
            // steps after it.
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
                    // The result depends on whatever either operand reads: reaches of -1 to 1 and
                    // -3 to 3 join to -3 to 3. The list of window steps stays that of the first
                    // placed operand.
                    out->reach_lo = std::min(out->reach_lo, in->second.reach_lo);
                    out->reach_hi = std::max(out->reach_hi, in->second.reach_hi);
                }
            }
            // `out` is still empty when all the operands are constants; such a result depends on
            // no position and is left out.
            if (plain && out) placed[node.output(0)] = *out;
        }
    }
    return placed;
}

// The index of the node that makes `tensor`, -1 when none does.
int producer_of(const onnx::GraphProto& graph, const std::string& tensor) {
    for (int i = 0; i < graph.node_size(); ++i) {
        for (const auto& out : graph.node(i).output()) {
            if (out == tensor) return i;
        }
    }
    return -1;
}

// The steps (indices into the graph's nodes) that make `outputs` from `inputs` and constants,
// and the tensors they read that no step among them makes; none when a tensor needed is neither
// made by a step, nor an input, nor a constant.
struct Steps {
    std::set<int> nodes;
    std::set<std::string> reads;
};

std::optional<Steps> steps_making(const onnx::GraphProto& graph, const std::set<std::string>& inputs,
                                  const std::vector<std::string>& outputs) {
    const Constants constants = constants_of(graph);
    Steps steps;
    std::vector<std::string> todo(outputs.begin(), outputs.end());
    std::set<std::string> seen;
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        // An empty name is an optional input left out. The `seen` set keeps a tensor used by
        // several steps from being walked again.
        if (name.empty() || constants.count(name) != 0 || !seen.insert(name).second) continue;
        // The walk stops at a given input even when some step makes that tensor, which is what
        // allows a cut in the middle of the graph.
        if (inputs.count(name) != 0) {
            steps.reads.insert(name);
            continue;
        }
        const int made = producer_of(graph, name);
        if (made < 0) return std::nullopt;
        steps.nodes.insert(made);
        for (const auto& in : graph.node(made).input()) todo.push_back(in);
    }
    return steps;
}

// The tensors that `nodes` read from outside themselves, constants left out.
std::set<std::string> outside_reads(const onnx::GraphProto& graph, const std::set<int>& nodes) {
    const Constants constants = constants_of(graph);
    std::set<std::string> made, reads;
    // All outputs are gathered before any input is judged, so a tensor passed between two of the
    // nodes is not taken for an outside read.
    for (int i : nodes) {
        for (const auto& out : graph.node(i).output()) made.insert(out);
    }
    for (int i : nodes) {
        for (const auto& in : graph.node(i).input()) {
            if (!in.empty() && made.count(in) == 0 && constants.count(in) == 0) reads.insert(in);
        }
    }
    return reads;
}

// The channels of `tensor`, none when its steps do not show them.
std::optional<int> channels_of(const onnx::GraphProto& graph, const Constants& constants, const std::string& tensor) {
    for (const auto& i : graph.input()) {
        if (i.name() != tensor) continue;
        const auto& shape = i.type().tensor_type().shape();
        // The channel count must be a fixed number; a symbolic or missing dimension gives none.
        if (shape.dim_size() != 4 || !shape.dim(1).has_dim_value()) return std::nullopt;
        return static_cast<int>(shape.dim(1).dim_value());
    }
    const int made = producer_of(graph, tensor);
    if (made < 0) return std::nullopt;
    const onnx::NodeProto& node = graph.node(made);
    if (node.op_type() == "Conv") {
        const auto w = constants.find(node.input_size() > 1 ? node.input(1) : std::string());
        if (w == constants.end() || w->second->dims_size() != 4) return std::nullopt;
        // The first dimension of a convolution's weights is its number of output channels.
        return static_cast<int>(w->second->dims(0));
    }
    if (node.op_type() != "MaxPool" && node.op_type() != "AveragePool" && kElementwiseOps.count(node.op_type()) == 0) {
        return std::nullopt;
    }
    for (const auto& in : node.input()) {
        // Pooling and element-wise steps are taken to keep the channels, so the search goes on
        // through the first operand that is not a constant.
        if (!in.empty() && constants.count(in) == 0) return channels_of(graph, constants, in);
    }
    return std::nullopt;
}

// Declares `name` a float tensor of the graph input's shape with `channels` channels.
void add_float_tensor(onnx::ValueInfoProto* info, const onnx::ValueInfoProto& graph_input, const std::string& name,
                      int channels) {
    *info = graph_input;
    info->set_name(name);
    // Dimension 1 is the channel axis and must exist already: sub_model checks that the graph
    // input has four dimensions before calling this. The other dimensions stay as the graph input
    // declares them.
    info->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim(1)->set_dim_value(channels);
}

// A self-contained model of `steps`, which make `outputs`; none when their tensors' shapes
// cannot be declared.
std::optional<std::string> sub_model(const onnx::ModelProto& model, const Steps& steps,
                                     const std::vector<std::string>& outputs) {
    const onnx::GraphProto& graph = model.graph();
    std::set<std::string> used;
    for (int i : steps.nodes) {
        for (const auto& in : graph.node(i).input()) used.insert(in);
    }
    onnx::ModelProto part;
    *part.mutable_opset_import() = model.opset_import();
    // The part keeps the operator sets and IR version of the whole model, so that its copied nodes
    // mean the same.
    part.set_ir_version(model.ir_version());
    onnx::GraphProto* g = part.mutable_graph();
    g->set_name(graph.name());
    for (int i : steps.nodes) *g->add_node() = graph.node(i);  // a set keeps the graph's order
    for (const auto& t : graph.initializer()) {
        // Weights used by other parts are left behind, which keeps each model to what it needs.
        if (used.count(t.name()) != 0) *g->add_initializer() = t;
    }
    const Constants constants = constants_of(graph);
    const std::string input = input_of(graph, constants);
    const auto graph_input = std::find_if(graph.input().begin(), graph.input().end(),
                                          [&](const onnx::ValueInfoProto& i) { return i.name() == input; });
    if (graph_input == graph.input().end() || graph_input->type().tensor_type().shape().dim_size() != 4) {
        return std::nullopt;
    }
    const auto declare = [&](onnx::ValueInfoProto* info, const std::string& name) {
        const std::optional<int> channels = channels_of(graph, constants, name);
        if (!channels) return false;
        add_float_tensor(info, *graph_input, name, *channels);
        return true;
    };
    // The tensors where the backward walk stopped become the inputs of the new model, even if they
    // were inner tensors of the whole graph.
    for (const std::string& name : steps.reads) {
        if (!declare(g->add_input(), name)) return std::nullopt;
    }
    for (const std::string& name : outputs) {
        if (!declare(g->add_output(), name)) return std::nullopt;
    }
    std::string bytes;
    if (!part.SerializeToString(&bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

// Follows one axis through the window steps in order. With extent 2, stride 2, pad 0 and then
// extent 3, stride 1, pad 1, a length of 640 becomes 320 and stays 320; a length of 5 becomes 3 /
// 2 + 1 = 2 after the first step.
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

    const Constants constants = constants_of(graph);
    const std::string input = input_of(graph, constants);
    if (input.empty()) return std::nullopt;

    const std::map<std::string, TensorPlacement> placed = place_from(graph, input, constants);
    // Holds pointers into `model`, so names and placements are copied into the layout before it is
    // returned.
    std::map<std::string, const onnx::NodeProto*> producer;
    for (const auto& node : graph.node()) {
        for (const auto& out : node.output()) producer[out] = &node;
    }

    // The tail: sigmoid of a 1 x 1 convolution of the concatenated side maps.
    const auto made_by = [&](const std::string& name, const char* op) -> const onnx::NodeProto* {
        const auto it = producer.find(name);
        return it != producer.end() && it->second->op_type() == op ? it->second : nullptr;
    };
    const onnx::NodeProto* sigmoid = made_by(graph.output(0).name(), "Sigmoid");
    const onnx::NodeProto* fuse = sigmoid ? made_by(sigmoid->input(0), "Conv") : nullptr;
    // Missing attributes pass as a plain 1 x 1 convolution; the test of the weights' size below
    // confirms the kernel. Groups are refused because one output must mix all the side maps.
    if (!fuse || fuse->input_size() < 2 || square_attribute(*fuse, "kernel_shape", 1) != 1 ||
        square_attribute(*fuse, "strides", 1) != 1 || square_attribute(*fuse, "pads", 0) != 0 ||
        int_attribute(*fuse, "group", 1) != 1) {
        return std::nullopt;
    }
    const onnx::NodeProto* concat = made_by(fuse->input(0), "Concat");
    // The maps must be joined along the channel axis. The fallback 0 refuses a Concat that names
    // no axis.
    if (!concat || int_attribute(*concat, "axis", 0) != 1) return std::nullopt;

    EdgeGraphLayout layout;
    const auto weights = constants.find(fuse->input(1));
    if (weights == constants.end()) return std::nullopt;
    const onnx::TensorProto& w = *weights->second;
    const std::optional<std::vector<float>> w_values = float_values(w);
    // The shape is 1 x n x h x w for n side maps. Having exactly n values as well leaves h x w = 1
    // and shows that the data is complete.
    if (!w_values || w.dims_size() != 4 || w.dims(0) != 1 || w.dims(1) != concat->input_size() ||
        static_cast<int>(w_values->size()) != concat->input_size()) {
        return std::nullopt;  // one weight per single-channel side map
    }
    layout.weights = *w_values;
    // The bias is optional, and without one the layout keeps its default. A bias that is present
    // must be a single constant, as the convolution has one output channel.
    if (fuse->input_size() > 2 && !fuse->input(2).empty()) {
        const auto bias = constants.find(fuse->input(2));
        if (bias == constants.end()) return std::nullopt;
        const std::optional<std::vector<float>> b_values = float_values(*bias->second);
        if (!b_values || b_values->size() != 1) return std::nullopt;
        layout.bias = (*b_values)[0];
    }

    // The side maps are stored in the order of the Concat inputs, which is the order of the
    // weights: weight k belongs to side k.
    for (const auto& name : concat->input()) {
        EdgeSideMap side;
        side.tensor = name;
        const onnx::NodeProto* up = made_by(name, "Upsample");
        if (up) {
            const onnx::AttributeProto* mode = attribute(*up, "mode");
            // The resize must be linear and name the graph's input as its second operand; any
            // other resize refuses the whole graph.
            if (up->input_size() != 2 || up->input(1) != input || !mode || mode->s() != "linear") return std::nullopt;
            // The side map is recorded as it is before the resize, since an Upsample output has no
            // placement.
            side.tensor = up->input(0);
        }
        const auto at = placed.find(side.tensor);
        if (at == placed.end()) return std::nullopt;
        side.node = producer.at(side.tensor)->name();
        side.placement = at->second;
        side.resized = up != nullptr;
        // A map joined without a resize must already have one element per pixel of the input.
        if (!side.resized && (side.placement.stride != 1)) return std::nullopt;
        layout.sides.push_back(side);
    }
    // Strides 1, 2, 4 and 8 give 8. A shift of the input by a multiple of this moves each placed
    // tensor by whole elements: 16 pixels are 2 elements at stride 8.
    for (const auto& [name, p] : placed) layout.alignment_px = std::lcm(layout.alignment_px, p.stride);
    return layout;
}

std::optional<EdgeGraphSplit> split_edge_graph(const std::string& model_bytes, const EdgeGraphLayout& layout) {
    onnx::ModelProto model;
    if (!model.ParseFromString(model_bytes)) return std::nullopt;
    const onnx::GraphProto& graph = model.graph();
    const Constants constants = constants_of(graph);
    const std::string input = input_of(graph, constants);
    if (input.empty()) return std::nullopt;

    // needs[k] holds the steps behind side map k, all the way from the graph's input.
    std::vector<std::set<int>> needs;
    for (const EdgeSideMap& side : layout.sides) {
        const std::optional<Steps> steps = steps_making(graph, {input}, {side.tensor});
        if (!steps) return std::nullopt;
        needs.push_back(steps->nodes);
    }
    // The trunk: every step that two side maps need.
    std::set<int> trunk;
    // Needs of {0, 1, 2}, {0, 1, 3, 4} and {0, 1, 3, 5} share {0, 1}, {0, 1} and {0, 1, 3}, so the
    // trunk is {0, 1, 3}. With a single side map there is no pair and the trunk stays empty.
    for (std::size_t a = 0; a < needs.size(); ++a) {
        for (std::size_t b = a + 1; b < needs.size(); ++b) {
            std::set_intersection(needs[a].begin(), needs[a].end(), needs[b].begin(), needs[b].end(),
                                  std::inserter(trunk, trunk.end()));
        }
    }

    const std::map<std::string, TensorPlacement> in_photo = place_from(graph, input, constants);
    EdgeGraphSplit split;
    for (std::size_t k = 0; k < layout.sides.size(); ++k) {
        const EdgeSideMap& side = layout.sides[k];
        // In that example the heads keep the steps 2, 4 and 5 for themselves.
        std::set<int> own;
        std::set_difference(needs[k].begin(), needs[k].end(), trunk.begin(), trunk.end(),
                            std::inserter(own, own.end()));
        const std::set<std::string> reads = outside_reads(graph, own);
        EdgeHead head;
        // A head can start in the middle of the graph when its own steps read exactly one tensor
        // and that tensor has a place in the photo. Several reads, or no steps of its own, send it
        // back to the graph's input.
        head.input = reads.size() == 1 && in_photo.count(*reads.begin()) != 0 ? *reads.begin() : input;
        const std::map<std::string, TensorPlacement> in_head = place_from(graph, head.input, constants);
        // The side map must also be placeable from the new start; otherwise the head begins at the
        // graph's input and repeats the trunk steps it needs.
        if (in_head.count(side.tensor) == 0) head.input = input;
        const std::map<std::string, TensorPlacement> placed = head.input == input ? in_photo : in_head;
        // Collected anew from the chosen start, because after a fall back to the graph's input
        // `own` would lack the shared steps.
        const std::optional<Steps> steps = steps_making(graph, {head.input}, {side.tensor});
        if (!steps || placed.count(side.tensor) == 0) return std::nullopt;
        std::optional<std::string> bytes = sub_model(model, *steps, {side.tensor});
        if (!bytes) return std::nullopt;
        // Two different frames: the input placement is measured in the photo, the placement of the
        // side map in elements of the head's input. For a head that starts at the graph's input
        // they share one frame.
        head.input_placement = in_photo.at(head.input);
        head.placement = placed.at(side.tensor);
        // The strides count elements of the head's input, not photo pixels, so a head without
        // strided steps adds nothing here even if its input is already reduced.
        for (int i : steps->nodes) {
            const auto at = placed.find(graph.node(i).output(0));
            if (at != placed.end()) head.alignment = std::lcm(head.alignment, at->second.stride);
        }
        head.model = std::move(*bytes);
        if (head.input != input) {
            const auto same = [&](const EdgeGraphSplit::Tensor& t) { return t.tensor == head.input; };
            // Heads that start from the same tensor share one trunk output, so it is listed once
            // and found again by name.
            auto at = std::find_if(split.trunk_outputs.begin(), split.trunk_outputs.end(), same);
            if (at == split.trunk_outputs.end()) {
                // The producer exists: head.input is a placed tensor other than the graph's input,
                // and place_from adds such tensors only as outputs of nodes.
                split.trunk_outputs.push_back({head.input, graph.node(producer_of(graph, head.input)).name()});
                // Looked up again because push_back may move the elements and invalidate the
                // iterator.
                at = split.trunk_outputs.end() - 1;
            }
            head.trunk_output = static_cast<int>(at - split.trunk_outputs.begin());
        }
        split.heads.push_back(std::move(head));
    }
    // When all heads start at the graph's input there is nothing to share, and the split has no
    // trunk model.
    if (!split.trunk_outputs.empty()) {
        std::vector<std::string> names;
        for (const EdgeGraphSplit::Tensor& t : split.trunk_outputs) names.push_back(t.tensor);
        // The trunk model is built from the tensors that the heads read, so shared steps that no
        // head uses through it are left out.
        const std::optional<Steps> steps = steps_making(graph, {input}, names);
        std::optional<std::string> bytes = steps ? sub_model(model, *steps, names) : std::nullopt;
        if (!bytes) return std::nullopt;
        split.trunk = std::move(*bytes);
    }
    return split;
}

}  // namespace tessavo::pipeline
