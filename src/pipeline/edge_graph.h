#pragma once

// The edge network's graph read as a layout that lets parts of its map be computed from crops:
// the side maps that its last layers resize to the input's size and fuse, how far each side-map
// value reaches into the input, and the fusing layer's weights.

#include <optional>
#include <string>
#include <vector>

namespace tessavo::pipeline {

// One spatial step on the way from the input to a tensor (a convolution or pooling window).
struct SpatialStep {
    int extent;  // input elements one window spans: dilation * (kernel - 1) + 1
    int stride;
    int pad;     // added before and after
};

// Where the elements of a tensor lie in the input, per axis (every window of the graph is
// square): element j of the tensor depends on input pixels stride * j + [reach_lo, reach_hi] and
// on nothing else.
struct TensorPlacement {
    int stride = 1;
    int reach_lo = 0;
    int reach_hi = 0;
    std::vector<SpatialStep> steps;  // for the tensor's length from the input's

    // The tensor's length along an axis whose input length is `input_len`.
    int length(int input_len) const;
};

struct EdgeSideMap {
    std::string tensor;          // the tensor's name in the graph
    std::string node;            // the name of the node that makes it
    TensorPlacement placement;
    bool resized = true;         // bilinearly resized (half-pixel) to the input's size before fusing
};

// edge = sigmoid(bias + sum_k weights[k] * side map k, resized), for single-channel side maps.
struct EdgeGraphLayout {
    std::vector<EdgeSideMap> sides;
    std::vector<float> weights;
    float bias = 0.0f;
    // Every tensor's stride divides it: a crop that starts on a multiple of it lays every
    // tensor's elements on the whole input's.
    int alignment_px = 1;
};

// The layout of the self-contained ONNX model `model_bytes`, or none when its graph is not a
// chain of convolutions, poolings and element-wise steps whose single-channel side maps are
// resized to the input, concatenated, fused by a 1 x 1 convolution and put through a sigmoid.
std::optional<EdgeGraphLayout> read_edge_graph_layout(const std::string& model_bytes);

// The steps that make one side map out of a single tensor: the graph's input, or a tensor of
// the trunk, the steps that more than one side map needs.
struct EdgeHead {
    std::string input;
    int trunk_output = -1;            // its index among the trunk's outputs; -1: the graph's input
    TensorPlacement input_placement;  // where the input's elements lie in the graph's input
    TensorPlacement placement;        // where the side map's elements lie in the head's input
    int alignment = 1;                // every stride inside the head divides it
    std::string model;                // self-contained ONNX model: input -> side map
};

// The graph cut so that the trunk runs on a whole crop and each head only around the values
// read: the trunk as a model from the graph's input to the heads' inputs (empty when every head
// starts at the graph's input) and one head per side map, in the layout's order. A side map whose
// steps read more than one tensor of the trunk gets a head from the graph's input.
struct EdgeGraphSplit {
    struct Tensor {
        std::string tensor;
        std::string node;  // the node that makes it
    };
    std::string trunk;
    std::vector<Tensor> trunk_outputs;
    std::vector<EdgeHead> heads;
};
std::optional<EdgeGraphSplit> split_edge_graph(const std::string& model_bytes, const EdgeGraphLayout& layout);

}  // namespace tessavo::pipeline
