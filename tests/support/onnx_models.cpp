/*
 * Builds tiny ONNX graphs whose results can be worked out by hand, so a test can hold a network
 * run against known numbers. Both builders start from new_model, declare input and output, add
 * initializers, then add nodes in the order data flows, and serialise last. Nodes and tensors are
 * tied together by name alone, so a renamed tensor must be renamed wherever it is used. The edge
 * model can move its weights into a second byte string, which write_model_files puts beside the
 * graph.
 */
#include "support/onnx_models.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <onnx/onnx_pb.h>

namespace tessavo::testing {

namespace {

// Shapes with a negative entry get a named (dynamic) dimension there.
void set_shape(onnx::ValueInfoProto* info, const std::vector<long long>& dims) {
    info->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
    auto* shape = info->mutable_type()->mutable_tensor_type()->mutable_shape();
    // The count starts at 0 on each call, so the edge model's input and output both call their
    // height d0 and their width d1, which in ONNX states that the sizes agree.
    int dynamic = 0;
    for (long long d : dims) {
        auto* dim = shape->add_dim();
        if (d < 0) {
            dim->set_dim_param("d" + std::to_string(dynamic++));
        } else {
            dim->set_dim_value(d);
        }
    }
}

onnx::ModelProto new_model() {
    onnx::ModelProto model;
    model.set_ir_version(7);
    model.set_producer_name("tessavo-tests");
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(11);
    return model;
}

// Values are stored as raw bytes in row-major order and must number the product of dims, which is
// not checked here. The graph owns the returned tensor; the pointer stays good while more
// initializers are added.
onnx::TensorProto* add_float_initializer(onnx::GraphProto* graph, const std::string& name,
                                         const std::vector<long long>& dims,
                                         const std::vector<float>& values) {
    auto* t = graph->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (long long d : dims) t->add_dims(d);
    t->set_raw_data(
        std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    return t;
}

// Moves a tensor's bytes to the end of `data` and points the tensor at them.
void move_to_external(onnx::TensorProto* t, const std::string& location, std::string& data) {
    // Taken before the bytes are appended, so tensors lie end to end in call order: the edge
    // model's three weights get offset 0 and length 12, its bias offset 12 and length 4.
    std::size_t offset = data.size();
    data += t->raw_data();
    t->clear_raw_data();
    t->set_data_location(onnx::TensorProto::EXTERNAL);
    auto add = [t](const std::string& key, const std::string& value) {
        auto* entry = t->add_external_data();
        entry->set_key(key);
        entry->set_value(value);
    };
    add("location", location);
    add("offset", std::to_string(offset));
    add("length", std::to_string(data.size() - offset));
}

// The node is named after its one output. ONNX wants nodes in topological order, so add a node
// after those that make its inputs.
onnx::NodeProto* add_node(onnx::GraphProto* graph, const std::string& op,
                          const std::vector<std::string>& inputs, const std::string& output) {
    auto* node = graph->add_node();
    node->set_op_type(op);
    node->set_name(output);
    for (const auto& in : inputs) node->add_input(in);
    node->add_output(output);
    return node;
}

// A 1x1 convolution; OpenCV needs the kernel size spelt out.
void add_conv1x1(onnx::GraphProto* graph, const std::vector<std::string>& inputs,
                 const std::string& output) {
    auto* kernel = add_node(graph, "Conv", inputs, output)->add_attribute();
    kernel->set_name("kernel_shape");
    kernel->set_type(onnx::AttributeProto::INTS);
    kernel->add_ints(1);
    kernel->add_ints(1);
}

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

}  // namespace

OnnxModelFiles build_edge_model(const EdgeModelSpec& params) {
    onnx::ModelProto model = new_model();
    auto* graph = model.mutable_graph();
    graph->set_name("edge");
    set_shape(graph->add_input(), {1, 3, -1, -1});
    graph->mutable_input(0)->set_name("input");
    set_shape(graph->add_output(), {1, 1, -1, -1});
    graph->mutable_output(0)->set_name("edges");

    // The shape is [outputs, inputs, height, width], and the three values follow the blob's
    // channel order B, G, R.
    auto* weight = add_float_initializer(graph, "conv.weight", {1, 3, 1, 1},
                                         {params.weight_b, params.weight_g, params.weight_r});
    auto* bias = add_float_initializer(graph, "conv.bias", {1}, {params.bias});
    OnnxModelFiles files;
    if (params.external_data) {
        move_to_external(weight, params.data_location, files.data);
        move_to_external(bias, params.data_location, files.data);
    }
    add_conv1x1(graph, {"input", "conv.weight", "conv.bias"}, "logits");
    add_node(graph, "Sigmoid", {"logits"}, "edges");

    if (!model.SerializeToString(&files.graph))
        throw std::runtime_error("cannot serialise edge model");
    return files;
}

// Repeats the model's arithmetic pixel by pixel. With the default weights a white pixel gives 3 -
// 2 + 1.5 - 0.5 = 2 and sigmoid 0.881, a black one -0.5 and 0.378.
cv::Mat expected_edge_map(const cv::Mat& image_bgr, const EdgeModelSpec& params) {
    CV_Assert(image_bgr.type() == CV_8UC3);
    cv::Mat out(image_bgr.size(), CV_32FC1);
    for (int y = 0; y < image_bgr.rows; ++y) {
        for (int x = 0; x < image_bgr.cols; ++x) {
            const cv::Vec3b& p = image_bgr.at<cv::Vec3b>(y, x);
            float v = params.weight_b * (p[0] / 255.0f) + params.weight_g * (p[1] / 255.0f) +
                      params.weight_r * (p[2] / 255.0f) + params.bias;
            out.at<float>(y, x) = sigmoid(v);
        }
    }
    return out;
}

// The folder must exist already. The graph finds its weights by the location stored in it, so
// graph_name + ".data" has to equal the data_location the model was built with.
std::string write_model_files(const std::string& dir, const std::string& graph_name,
                              const OnnxModelFiles& files) {
    auto write = [](const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + path);
    };
    std::string graph_path = dir + "/" + graph_name;
    write(graph_path, files.graph);
    if (!files.data.empty()) write(graph_path + ".data", files.data);
    return graph_path;
}

std::string build_detector_model(const DetectorModelSpec& params) {
    if (params.boxes.empty())
        throw std::invalid_argument("a detector model needs at least one box");
    const std::size_t classes = params.boxes.front().scores.size();
    // Four box values, the class scores, then the angle: two classes give 7 rows.
    const long long rows = 4 + static_cast<long long>(classes) + 1;
    const long long n = static_cast<long long>(params.boxes.size());

    // Every output value is bias + weight . (channel means): GlobalAveragePool, a 1x1 Conv with
    // one output channel per value, then a Reshape to [1, rows, N].
    std::vector<float> weights(static_cast<std::size_t>(rows * n * 3), 0.0f);
    std::vector<float> biases(static_cast<std::size_t>(rows * n), 0.0f);
    for (long long b = 0; b < n; ++b) {
        const DetectorBox& box = params.boxes[static_cast<std::size_t>(b)];
        if (box.scores.size() != classes)
            throw std::invalid_argument("boxes differ in class count");
        std::vector<float> column{box.cx, box.cy, box.w, box.h};
        column.insert(column.end(), box.scores.begin(), box.scores.end());
        column.push_back(box.angle);
        // Row-major over [rows, N], so the values of one box lie N apart. With N = 2, box 1 has cx
        // at index 1, cy at 3 and its first score at 9.
        for (long long r = 0; r < rows; ++r)
            biases[static_cast<std::size_t>(r * n + b)] = column[r];
        std::size_t score0 = static_cast<std::size_t>(4 * n + b);
        // Weights left at 0 make an output equal its bias whatever the image; the first score
        // alone gets a gain. A gain of (1, 0, 0) on a score of 0.2 with mean red 0.5 gives 0.7.
        for (int c = 0; c < 3; ++c) weights[score0 * 3 + c] = box.score_gain_rgb_mean[c];
    }

    onnx::ModelProto model = new_model();
    auto* graph = model.mutable_graph();
    graph->set_name("detector");
    const long long s = params.input_size > 0 ? params.input_size : -1;
    set_shape(graph->add_input(), {1, 3, s, s});
    graph->mutable_input(0)->set_name("images");
    set_shape(graph->add_output(), {1, rows, n});
    graph->mutable_output(0)->set_name("output0");

    add_float_initializer(graph, "head.weight", {rows * n, 3, 1, 1}, weights);
    add_float_initializer(graph, "head.bias", {rows * n}, biases);
    auto* shape = graph->add_initializer();
    shape->set_name("head.shape");
    shape->set_data_type(onnx::TensorProto::INT64);
    shape->add_dims(3);
    for (long long v : {1LL, rows, n}) shape->add_int64_data(v);

    // Pooling leaves 1x3x1x1, the convolution 1x(rows * N)x1x1, and the reshape splits that second
    // axis into rows and boxes, matching the index order used for the biases.
    add_node(graph, "GlobalAveragePool", {"images"}, "pooled");
    add_conv1x1(graph, {"pooled", "head.weight", "head.bias"}, "values");
    add_node(graph, "Reshape", {"values", "head.shape"}, "output0");

    std::string bytes;
    if (!model.SerializeToString(&bytes))
        throw std::runtime_error("cannot serialise detector model");
    return bytes;
}

std::optional<std::string> shared_pidinet_dir() {
    namespace fs = std::filesystem;
    fs::path shared;
    // A variable set to nothing counts as unset.
    if (const char* env = std::getenv("TESSAVO_SHARED_DIR"); env != nullptr && *env != '\0') {
        shared = env;
    } else {
        // Benchmarks run outside ctest: this file lies in <source>/tests/support.
        shared = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared";
    }
    fs::path dir = shared / "models" / "pidinet";
    std::error_code ec;
    // The error_code overloads turn a missing folder into a plain no instead of an exception. A
    // graph without its data file does not count.
    if (fs::is_regular_file(dir / "table5_pidinet_tiny.onnx", ec) &&
        fs::is_regular_file(dir / "table5_pidinet_tiny.onnx.data", ec)) {
        return fs::weakly_canonical(dir, ec).string();
    }
    return std::nullopt;
}

}  // namespace tessavo::testing
