#pragma once

// OpenCV 4.6 runs depthwise convolutions with kernels larger than 3 x 3 on a generic path many
// times slower than its 3 x 3 one (the edge networks' 5 x 5 ones take about 40 % of their time).
// A graph can instead run them as a layer of our own that filters each channel's plane as one
// image.

#include <string>

namespace tessavo::detector {

// The node type of that layer in a graph; OnnxEngine knows it.
extern const char* const kPlaneFilterConvOp;

// `model_bytes` (a self-contained ONNX model) with every depthwise convolution whose square
// kernel is 5 x 5 or 7 x 7, stride 1, without dilation and with zero padding of half the kernel
// on every side made a node of that layer; every other node as it was. Its outputs equal the
// original's up to float rounding. Throws ModelLoadError when the bytes are not a model.
std::string with_plane_filter_convs(const std::string& model_bytes);

// Makes the layer known to OpenCV's importer; once per process, safe from any thread.
void register_plane_filter_conv();

}  // namespace tessavo::detector
