/*
 * Rewrites suitable Conv nodes of an ONNX model into a custom node type and supplies the OpenCV
 * layer that computes it. The rewrite parses the model bytes, tests each node against the constant
 * weights, renames the matches and serialises the result. The layer must be registered before
 * OpenCV imports a rewritten graph, because the importer finds it by node type. A rewritten node
 * carries no attributes, so the layer relies on the test for stride, padding, dilation and group.
 */
#include "inference/plane_filter_conv.h"

#include <onnx/onnx_pb.h>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <mutex>

#include "inference/onnx_engine.h"

namespace tessavo::detector {

const char* const kPlaneFilterConvOp = "TessavoPlaneFilterConv";

namespace {

// y[c] = filter2D(x[c], w[c]) + b[c] with zero borders: a depthwise convolution of stride 1 and
// 'same' padding, each plane filtered on its own and the planes shared out among the threads.
class PlaneFilterConvLayer : public cv::dnn::Layer {
public:
    // setParamsFrom takes over the blobs: blobs[0] holds the weights, blobs[1] the bias when there
    // is one.
    explicit PlaneFilterConvLayer(const cv::dnn::LayerParams& params) { setParamsFrom(params); }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<PlaneFilterConvLayer>(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && !blobs.empty() &&
                  blobs[0].dims == 4 && blobs[0].size[0] == inputs[0][1]);
        outputs.assign(1, inputs[0]);
        // False tells OpenCV not to compute in place: filtering a pixel still needs its unfiltered
        // neighbours.
        return false;
    }

    void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputs_arr.getMatVector(inputs);
        outputs_arr.getMatVector(outputs);
        const cv::Mat& x = inputs.at(0);
        cv::Mat& y = outputs.at(0);
        CV_Assert(x.type() == CV_32F && y.type() == CV_32F);
        const int n = x.size[0], channels = x.size[1], h = x.size[2], w = x.size[3];
        const cv::Mat& kernels = blobs[0];
        const int k = kernels.size[2];
        const float* bias = blobs.size() > 1 ? blobs[1].ptr<float>() : nullptr;
        // Index i numbers the planes image by image: with 16 channels, i = 19 is channel 3 of
        // image 1. No two indices write the same plane, so the threads need no lock.
        cv::parallel_for_(cv::Range(0, n * channels), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                const int b = i / channels, c = i % channels;
                const cv::Mat plane(h, w, CV_32F, const_cast<float*>(x.ptr<float>(b, c)));
                // This header already has the result's size and type, so filter2D writes straight
                // into y instead of allocating.
                cv::Mat out(h, w, CV_32F, y.ptr<float>(b, c));
                const cv::Mat kernel(k, k, CV_32F, const_cast<float*>(kernels.ptr<float>(c)));
                // filter2D correlates without flipping the kernel, as ONNX Conv does; the anchor
                // (-1, -1) means the kernel's centre.
                cv::filter2D(plane, out, CV_32F, kernel, cv::Point(-1, -1), bias ? bias[c] : 0.0,
                             cv::BORDER_CONSTANT);
            }
        });
    }
};

// An empty list passes too, so the pads check tests the count itself.
bool ints_are(const onnx::AttributeProto& a, int value) {
    for (auto v : a.ints()) {
        if (v != value) return false;
    }
    return true;
}

// True for a depthwise convolution the layer computes alike: weights [C, 1, k, k] with k 5 or 7
// (larger kernels would make filter2D take a Fourier transform), group C, stride 1, no
// dilation, explicit zero padding of k / 2.
bool takes_plane_filter(const onnx::NodeProto& node,
                        const std::map<std::string, const onnx::TensorProto*>& weights) {
    if (node.op_type() != "Conv" || !node.domain().empty() || node.input_size() < 2) return false;
    const auto found = weights.find(node.input(1));
    if (found == weights.end()) return false;
    const onnx::TensorProto& w = *found->second;
    if (w.data_type() != onnx::TensorProto::FLOAT || w.dims_size() != 4 || w.dims(1) != 1 ||
        w.dims(2) != w.dims(3) || (w.dims(2) != 5 && w.dims(2) != 7)) {
        return false;
    }
    // forward reads bias[c] as a float for each channel, so a bias has to be a constant of C
    // floats.
    if (node.input_size() > 2 && !node.input(2).empty()) {
        const auto bias = weights.find(node.input(2));
        if (bias == weights.end() || bias->second->data_type() != onnx::TensorProto::FLOAT ||
            bias->second->dims_size() != 1 || bias->second->dims(0) != w.dims(0)) {
            return false;
        }
    }
    const int k = static_cast<int>(w.dims(2));
    // Both start false: ONNX defaults to group 1 and no padding, so a node without either
    // attribute stays a Conv. The pads must all be 2 for k = 5 and 3 for k = 7.
    bool group_ok = false, pads_ok = false;
    for (const onnx::AttributeProto& a : node.attribute()) {
        const std::string& name = a.name();
        if (name == "group") {
            group_ok = a.i() == w.dims(0);
        } else if (name == "pads") {
            pads_ok = a.ints_size() == 4 && ints_are(a, k / 2);
        } else if (name == "strides" || name == "dilations") {
            if (!ints_are(a, 1)) return false;
        } else if (name == "auto_pad") {
            if (a.s() != "NOTSET") return false;
        } else if (name != "kernel_shape") {
            // The rewrite clears the attributes, so one not understood here must leave the node as
            // it is.
            return false;
        }
    }
    return group_ok && pads_ok;
}

}  // namespace

std::string with_plane_filter_convs(const std::string& model_bytes) {
    onnx::ModelProto model;
    // Protobuf parses an empty string as a valid empty message, hence the separate test.
    if (model_bytes.empty() || !model.ParseFromString(model_bytes))
        throw ModelLoadError("not an ONNX model");
    onnx::GraphProto* graph = model.mutable_graph();
    std::map<std::string, const onnx::TensorProto*> weights;
    // The pointers lead into the model's own initialisers, which stay put because the loop below
    // changes nodes only.
    for (const auto& t : graph->initializer()) weights[t.name()] = &t;
    bool changed = false;
    for (onnx::NodeProto& node : *graph->mutable_node()) {
        if (!takes_plane_filter(node, weights)) continue;
        node.set_op_type(kPlaneFilterConvOp);
        node.clear_attribute();
        changed = true;
    }
    if (!changed) return model_bytes;
    std::string bytes;
    if (!model.SerializeToString(&bytes)) throw ModelLoadError("cannot serialise the model");
    return bytes;
}

void register_plane_filter_conv() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer(kPlaneFilterConvOp, PlaneFilterConvLayer::create);
    });
}

}  // namespace tessavo::detector
