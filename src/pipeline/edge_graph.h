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

}  // namespace tessavo::pipeline
