#include "pipeline/image_processor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include "pipeline/numeric.h"
#include "platform/temp_folder.h"

namespace tessavo::pipeline {

namespace {

constexpr int kPngZlibLevel = 3;
constexpr double kMetresPerInch = 0.0254;
constexpr std::size_t kJpegChunkBytes = 1 << 16;

// The encoders report failures by longjmp; these hold the message for the exception thrown after.
constexpr std::size_t kMessageBytes = 256;

struct PngState {
    std::vector<std::uint8_t>* out;
    char message[kMessageBytes];
};

void png_fail(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, kMessageBytes, "%s", msg);
    png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        state->out->insert(state->out->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}

void png_no_flush(png_structp) {}

// The PNG bytes of `bgr` (8-bit RGB, zlib level 3, pHYs in pixels per metre); false with
// `state.message` set when libpng fails. No C++ object lives between setjmp and longjmp here.
bool encode_png(const cv::Mat& bgr, png_uint_32 pixels_per_metre, PngState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_fail,
                                              png_ignore_warning);
    if (png == nullptr) {
        std::snprintf(state.message, kMessageBytes, "cannot create PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state.message, kMessageBytes, "cannot create PNG writer");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &state, png_append, png_no_flush);
    png_set_compression_level(png, kPngZlibLevel);
    // Paeth alone compresses document pages about as well as trying every filter on every row,
    // in half the time or less.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bgr.cols), static_cast<png_uint_32>(bgr.rows),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // The rows are stored as RGB; libpng swaps the BGR input while writing.
    png_set_bgr(png);
    for (int r = 0; r < bgr.rows; ++r) {
        png_write_row(png, bgr.ptr<png_byte>(r));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct JpegState {
    jpeg_error_mgr err;  // first, so the library's error pointer is also ours
    jpeg_destination_mgr dest;
    std::jmp_buf jump;
    std::vector<std::uint8_t>* out;
    JOCTET chunk[kJpegChunkBytes];
    char message[kMessageBytes];
};

void jpeg_fail(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<JpegState*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(state->message, kMessageBytes, "%s", text);
    std::longjmp(state->jump, 1);
}

void jpeg_ignore_message(j_common_ptr) {}

JpegState* jpeg_state(j_compress_ptr cinfo) { return reinterpret_cast<JpegState*>(cinfo->err); }

[[noreturn]] void jpeg_out_of_memory(j_compress_ptr cinfo) {
    JpegState* state = jpeg_state(cinfo);
    std::snprintf(state->message, kMessageBytes, "out of memory");
    std::longjmp(state->jump, 1);
}

void jpeg_start(j_compress_ptr cinfo) {
    JpegState* state = jpeg_state(cinfo);
    state->dest.next_output_byte = state->chunk;
    state->dest.free_in_buffer = kJpegChunkBytes;
}

bool jpeg_append(JpegState* state, std::size_t size) {
    try {
        state->out->insert(state->out->end(), state->chunk, state->chunk + size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

boolean jpeg_flush_chunk(j_compress_ptr cinfo) {
    JpegState* state = jpeg_state(cinfo);
    if (!jpeg_append(state, kJpegChunkBytes)) jpeg_out_of_memory(cinfo);
    jpeg_start(cinfo);
    return TRUE;
}

void jpeg_finish_chunk(j_compress_ptr cinfo) {
    JpegState* state = jpeg_state(cinfo);
    if (!jpeg_append(state, kJpegChunkBytes - state->dest.free_in_buffer)) {
        jpeg_out_of_memory(cinfo);
    }
}

// The JPEG bytes of `bgr` at `quality` with a JFIF density of `density` dots per inch; false with
// `state.message` set when libjpeg fails.
bool encode_jpeg(const cv::Mat& bgr, int quality, UINT16 density, JpegState& state) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&state.err);
    state.err.error_exit = jpeg_fail;
    state.err.output_message = jpeg_ignore_message;
    if (setjmp(state.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    state.dest.init_destination = jpeg_start;
    state.dest.empty_output_buffer = jpeg_flush_chunk;
    state.dest.term_destination = jpeg_finish_chunk;
    cinfo.dest = &state.dest;

    cinfo.image_width = static_cast<JDIMENSION>(bgr.cols);
    cinfo.image_height = static_cast<JDIMENSION>(bgr.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;  // libjpeg-turbo reads BGR directly
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = density;
    cinfo.Y_density = density;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr.ptr<JSAMPLE>(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

constexpr mode_t kUsersOwnMode = 0666;
constexpr mode_t kPrivateMode = 0600;

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The system's reason for a failed write of `path`, in the user's words where we have them.
std::string file_error_reason(const std::error_code& code, const std::string& path) {
    switch (code.value()) {
        case ENOENT:
        case ENOTDIR:
            // Some folders that exist (those of /proc, for one) answer "no such file" to a new one.
            return is_folder(platform::folder_of(path)) ? "没有写入权限" : "文件夹不存在";
        case EACCES:
        case EPERM:
            return "没有写入权限";
        case ENOSPC:
        case EDQUOT:
            return "磁盘空间不足";
        case EROFS:
            return "磁盘为只读";
        case EISDIR:
            return "该路径是一个文件夹";
        case ENAMETOOLONG:
            return "路径太长";
        default:
            return std::strerror(code.value());
    }
}

// PNG exactly when the text after the last "." (or the whole path, without one) reads png.
bool is_png_path(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    // ASCII only: the user's locale must not change which files are PNG.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext == "png";
}

}  // namespace

void save_image_with_dpi(const cv::Mat& image_bgr, const std::string& path, int quality, double dpi,
                         SavedFileAccess access) {
    if (image_bgr.empty() || image_bgr.type() != CV_8UC3) {
        throw std::invalid_argument("无法保存图片：图片为空或不是彩色图片");
    }
    // pHYs holds at most 2^31 - 1 pixels per metre, JFIF at most 65535 dots per inch.
    if (!std::isfinite(dpi) || round_half_even(dpi) < 1 || round_half_even(dpi) > 65535) {
        throw std::invalid_argument("无法保存图片：分辨率无效");
    }

    std::vector<std::uint8_t> encoded;
    const bool png = is_png_path(path);
    if (png) {
        auto state = std::make_unique<PngState>();
        state->out = &encoded;
        const auto ppm = static_cast<png_uint_32>(dpi / kMetresPerInch + 0.5);
        if (!encode_png(image_bgr, ppm, *state)) {
            throw std::runtime_error(std::string("无法保存图片：PNG 编码失败（") + state->message +
                                     "）");
        }
    } else {
        auto state = std::make_unique<JpegState>();
        state->out = &encoded;
        const auto density = static_cast<UINT16>(round_half_even_int(dpi));
        if (!encode_jpeg(image_bgr, quality, density, *state)) {
            throw std::runtime_error(std::string("无法保存图片：JPEG 编码失败（") + state->message +
                                     "）");
        }
    }

    try {
        // A temporary name renamed into place: an existing file is replaced only by a complete one.
        platform::write_file_atomically(
            path, encoded.data(), encoded.size(),
            access == SavedFileAccess::kPrivate ? kPrivateMode : kUsersOwnMode);
    } catch (const std::system_error& e) {
        throw std::runtime_error("无法保存图片到 " + path + "：" +
                                 file_error_reason(e.code(), path));
    }
}

}  // namespace tessavo::pipeline
