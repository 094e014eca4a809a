/*
 * Serialised ONNX models go through a rewrite that replaces some convolutions by a layer of our
 * own, and the results are compared with those of the untouched model. A small
 * convolution-plus-ReLU model is built from a case's parameters, rewritten, and judged by the
 * operator of its first node. Both versions then run in the engine on the same random input and
 * must agree in shape and values. Where the rewrite declines a convolution, it has to hand back
 * the very bytes it was given.
 */
#include "inference/plane_filter_conv.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <string>
#include <vector>

#include "inference/onnx_engine.h"

namespace tessavo::detector {
namespace {

// One convolution of `channels` planes with everything the rewrite looks at spelt out.
struct ConvCase {
    // Becomes part of the generated test's name, so it must be unique among the cases and hold
    // nothing but letters, digits and underscores.
    const char* name;
    int kernel = 5;
    int stride = 1;
    int dilation = 1;
    // With stride 1, the output keeps the input's size when this is dilation * (kernel - 1) / 2: 2
    // for a kernel of 5, or 4 for the same kernel at dilation 2.
    int pad = 2;
    bool depthwise = true;  // group = channels, weights [C, 1, k, k]; else a dense one
    bool bias = true;
    bool rewritten = true;  // the layer of our own takes it
};

constexpr int kChannels = 3;

void add_ints(onnx::NodeProto* node, const char* name, std::vector<int> values) {
    auto* a = node->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (int v : values) a->add_ints(v);
}

void add_weights(onnx::GraphProto* graph, const std::string& name, std::vector<long long> dims) {
    auto* t = graph->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    std::size_t n = 1;
    // The comma joins both steps in the loop body: the dimension is recorded and the element count
    // multiplied by it. Dimensions 3, 1, 5, 5 give n = 75.
    for (long long d : dims) t->add_dims(d), n *= static_cast<std::size_t>(d);
    // Weights start -11/17, 3/17, -6/17, and so on. The remainder is cast to int before 11 is
    // taken away, since an unsigned difference would wrap round for remainders under 11.
    std::vector<float> values(n);
    // Uneven weights, so that a kernel read transposed, mirrored or from another channel shows.
    for (std::size_t i = 0; i < n; ++i)
        values[i] = static_cast<float>(static_cast<int>(i * 37 % 23) - 11) / 17.0f;
    t->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), n * sizeof(float)));
}

// input 1 x C x H x W -> the case's convolution -> ReLU -> output.
std::string conv_model(const ConvCase& c) {
    onnx::ModelProto model;
    model.set_ir_version(7);
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(11);
    auto* graph = model.mutable_graph();
    graph->set_name("conv");
    // Both descriptions name batch, height and width symbolically, so one model accepts the two
    // image shapes used below; the channel count alone is fixed.
    for (auto* info : {graph->add_input(), graph->add_output()}) {
        info->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
        auto* shape = info->mutable_type()->mutable_tensor_type()->mutable_shape();
        shape->add_dim()->set_dim_param("n");
        shape->add_dim()->set_dim_value(kChannels);
        shape->add_dim()->set_dim_param("h");
        shape->add_dim()->set_dim_param("w");
    }
    graph->mutable_input(0)->set_name("input");
    graph->mutable_output(0)->set_name("output");
    // ONNX lays weights out as outputs, inputs per group, height, width. Three groups leave one
    // input plane for each output; a single group needs all three.
    add_weights(graph, "w", {kChannels, c.depthwise ? 1 : kChannels, c.kernel, c.kernel});
    if (c.bias) add_weights(graph, "b", {kChannels});

    // Added before the ReLU, which makes it node 0, the one first_op reads.
    auto* conv = graph->add_node();
    conv->set_op_type("Conv");
    conv->set_name("dw");
    conv->add_input("input");
    conv->add_input("w");
    if (c.bias) conv->add_input("b");
    conv->add_output("dw_out");
    add_ints(conv, "kernel_shape", {c.kernel, c.kernel});
    add_ints(conv, "strides", {c.stride, c.stride});
    add_ints(conv, "dilations", {c.dilation, c.dilation});
    add_ints(conv, "pads", {c.pad, c.pad, c.pad, c.pad});
    auto* group = conv->add_attribute();
    group->set_name("group");
    group->set_type(onnx::AttributeProto::INT);
    group->set_i(c.depthwise ? kChannels : 1);

    // The ReLU reads "dw_out", so a replacement for the convolution must keep that output name or
    // the graph falls apart.
    auto* relu = graph->add_node();
    relu->set_op_type("Relu");
    relu->set_name("relu");
    relu->add_input("dw_out");
    relu->add_output("output");
    std::string bytes;
    model.SerializeToString(&bytes);
    return bytes;
}

std::string first_op(const std::string& bytes) {
    onnx::ModelProto model;
    EXPECT_TRUE(model.ParseFromString(bytes));
    return model.graph().node(0).op_type();
}

class PlaneFilterConv : public ::testing::TestWithParam<ConvCase> {};

TEST_P(PlaneFilterConv, TakesOnlyTheConvolutionsItComputesAlikeAndGivesTheirValues) {
    const ConvCase& c = GetParam();
    const std::string original = conv_model(c);
    const std::string rewritten = with_plane_filter_convs(original);
    EXPECT_EQ(first_op(rewritten), c.rewritten ? kPlaneFilterConvOp : "Conv");
    if (!c.rewritten) {
        // Byte equality is stricter than an equal graph: it also rules out a model that was parsed
        // and serialised again.
        EXPECT_EQ(rewritten, original);
    }

    OnnxEngine theirs(original, "original");
    OnnxEngine ours(rewritten, "rewritten");
    // Two images of odd sizes, one of them smaller than the kernel along an axis.
    for (const std::vector<int>& shape :
         {std::vector<int>{2, kChannels, 13, 29}, std::vector<int>{1, kChannels, 3, 40}}) {
        // A height of 3 fits a kernel of 5 through its padding alone: 3 + 2 + 2 = 7 rows give
        // three positions, while the narrow padding of 1 gives 5 rows and just one.
        cv::Mat blob(shape, CV_32F);
        // A one-row header over the same memory, so filling it fills the blob.
        cv::Mat values = blob.reshape(1, 1);
        cv::randu(values, -1.0, 1.0);
        const cv::Mat expected = theirs.run(blob).at(0);
        const cv::Mat got = ours.run(blob).at(0);
        // Stops the test on a mismatch, because the norm below needs arrays of equal size.
        ASSERT_EQ(std::vector<int>(got.size.p, got.size.p + got.dims),
                  std::vector<int>(expected.size.p, expected.size.p + expected.dims));
        EXPECT_LE(cv::norm(got.reshape(1, 1), expected.reshape(1, 1), cv::NORM_INF), 1e-5);
    }
}

// The values after the name follow the order of ConvCase's fields. Kernels 5 and 7 are accepted;
// the other rows vary size, stride, dilation, padding or grouping to reach a refusal.
INSTANTIATE_TEST_SUITE_P(
    Convolutions, PlaneFilterConv,
    ::testing::Values(ConvCase{"five_with_bias"},
                      ConvCase{"seven_without_bias", 7, 1, 1, 3, true, false},
                      ConvCase{"three_left_to_opencv", 3, 1, 1, 1, true, true, false},
                      ConvCase{"nine_left_to_opencv", 9, 1, 1, 4, true, true, false},
                      ConvCase{"strided", 5, 2, 1, 2, true, true, false},
                      ConvCase{"dilated", 5, 1, 2, 4, true, true, false},
                      ConvCase{"narrow_padding", 5, 1, 1, 1, true, true, false},
                      ConvCase{"dense", 5, 1, 1, 2, false, true, false}),
    [](const ::testing::TestParamInfo<ConvCase>& info) { return std::string(info.param.name); });

TEST(PlaneFilterConv, RefusesBytesThatAreNoModel) {
    EXPECT_THROW(with_plane_filter_convs(""), ModelLoadError);
    EXPECT_THROW(with_plane_filter_convs("not a model"), ModelLoadError);
}

}  // namespace
}  // namespace tessavo::detector
