#include "pipeline/jpeg_region.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace tessavo::pipeline {

namespace {

constexpr int kOrientationTag = 0x0112;
constexpr int kTiffShort = 3;
constexpr int kPlainOrientation = 1;
constexpr int kRowsPerRead = 16;

// Fresh anonymous pages: they read as zero and take memory only once something writes them.
class FreshPagesAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        CV_Assert(data == nullptr);
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) step[i] = total;
            total *= static_cast<size_t>(sizes[i]);
        }
        void* pages = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // cv::Mat then falls back to its usual allocator.
        if (pages == MAP_FAILED) throw std::bad_alloc();
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(pages);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        munmap(u->origdata, u->size);
        delete u;
    }
};

cv::MatAllocator* fresh_pages() {
    // Never destroyed: images may outlive every static object.
    static cv::MatAllocator* const allocator = new FreshPagesAllocator;
    return allocator;
}

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jump_out(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Warnings are only counted: the whole decode that follows one reports it itself.
void keep_quiet(j_common_ptr) {}

// Reads the fields of a TIFF block in its own byte order, never beyond its end.
class TiffBlock {
public:
    TiffBlock(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool open() {
        if (size_ < 8) return false;
        if (data_[0] == 'I' && data_[1] == 'I') {
            little_ = true;
        } else if (data_[0] != 'M' || data_[1] != 'M') {
            return false;
        }
        return has(0, 8) && u16(2) == 42;
    }

    bool has(std::uint64_t at, std::uint64_t n) const { return at + n <= size_; }

    std::uint32_t u16(std::size_t at) const {
        return little_ ? data_[at] | data_[at + 1] << 8 : data_[at] << 8 | data_[at + 1];
    }

    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t a = u16(at), b = u16(at + 2);
        return little_ ? a | b << 16 : a << 16 | b;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool little_ = false;
};

// Bytes per value of each TIFF field type, 0 for a type TIFF does not define.
std::uint64_t field_type_size(std::uint32_t type) {
    static constexpr std::array<std::uint64_t, 13> sizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizes.size() ? sizes[type] : 0;
}

// The orientation tag of the first APP1 segment, which is where cv::imdecode reads it (1 when
// there is none). None unless that segment is a well-formed EXIF block whose first directory
// holds only fields inside it and at most one orientation, a single SHORT of 1..8: a reader may
// treat anything odder otherwise.
std::optional<int> orientation_of(const jpeg_decompress_struct& cinfo) {
    jpeg_saved_marker_ptr app1 = cinfo.marker_list;
    while (app1 && app1->marker != JPEG_APP0 + 1) app1 = app1->next;
    if (!app1) return kPlainOrientation;
    static constexpr char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (app1->data_length < sizeof kExif || std::memcmp(app1->data, kExif, sizeof kExif) != 0) return std::nullopt;
    TiffBlock tiff(app1->data + sizeof kExif, app1->data_length - sizeof kExif);
    if (!tiff.open()) return std::nullopt;
    const std::uint32_t directory = tiff.u32(4);
    if (directory < 8 || !tiff.has(directory, 2)) return std::nullopt;
    const std::uint32_t fields = tiff.u16(directory);
    if (!tiff.has(directory + 2, 12ULL * fields)) return std::nullopt;
    std::optional<int> orientation;
    for (std::uint32_t i = 0; i < fields; ++i) {
        const std::size_t at = directory + 2 + 12 * static_cast<std::size_t>(i);
        const std::uint32_t type = tiff.u16(at + 2), count = tiff.u32(at + 4);
        const std::uint64_t bytes = field_type_size(type) * count;
        if (field_type_size(type) == 0 || (bytes > 4 && !tiff.has(tiff.u32(at + 8), bytes))) return std::nullopt;
        if (tiff.u16(at) != kOrientationTag) continue;
        const std::uint32_t value = tiff.u16(at + 8);
        if (orientation || type != kTiffShort || count != 1 || value < 1 || value > 8) return std::nullopt;
        orientation = static_cast<int>(value);
    }
    return orientation.value_or(kPlainOrientation);
}

// Huffman-coded, three or one channels and tables of its own: cv::imdecode decodes such a photo
// exactly as set up here. (It supplies tables itself to a photo that has none.)
bool decoded_alike(const jpeg_decompress_struct& cinfo) {
    const bool no_tables = !cinfo.ac_huff_tbl_ptrs[0] && !cinfo.ac_huff_tbl_ptrs[1] &&
                           !cinfo.dc_huff_tbl_ptrs[0] && !cinfo.dc_huff_tbl_ptrs[1];
    return !cinfo.arith_code && !no_tables && (cinfo.num_components == 1 || cinfo.num_components == 3);
}

struct Decoder {
    jpeg_decompress_struct cinfo {};
    ErrorJump error {};
    std::vector<std::uint8_t> last_row;
    ~Decoder() { jpeg_destroy_decompress(&cinfo); }
};

// The span [first, last) widened by `margin` on either side and kept inside [0, limit).
std::pair<int, int> widened(int first, int last, int margin, int limit) {
    return {std::max(first - margin, 0), std::min(last + margin, limit)};
}

// Decodes into `out`; false when the decoder stopped on an error, or the photo is one whose
// region cannot be shown to match. Nothing here has a destructor that a jump back would skip.
bool decode_region(Decoder& d, const Bytes& jpeg, const NeededRegion& needed, cv::Mat& out) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    cinfo->err = jpeg_std_error(&d.error.manager);
    d.error.manager.error_exit = jump_out;
    d.error.manager.output_message = keep_quiet;
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || !decoded_alike(*cinfo)) return false;
    if (orientation_of(*cinfo) != kPlainOrientation) return false;
    cinfo->out_color_space = JCS_EXT_BGR;
    cinfo->out_color_components = 3;
    jpeg_start_decompress(cinfo);

    const int width = static_cast<int>(cinfo->output_width), height = static_cast<int>(cinfo->output_height);
    cv::Rect region = needed(cv::Size(width, height)) & cv::Rect(0, 0, width, height);
    if (region.empty()) region = cv::Rect(0, 0, 1, 1);
    // Upsampling reads neighbouring samples, and the decoder treats the ends of what it decodes
    // as the photo's edges: one whole block row and column beyond the region keep those away.
    const int block_w = cinfo->max_h_samp_factor * cinfo->min_DCT_scaled_size;
    const int block_h = cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size;
    const auto [x0, x1] = widened(region.x, region.x + region.width, block_w, width);
    const auto [y0, y1] = widened(region.y, region.y + region.height, block_h, height);
    JDIMENSION crop_x = static_cast<JDIMENSION>(x0), crop_w = static_cast<JDIMENSION>(x1 - x0);
    jpeg_crop_scanline(cinfo, &crop_x, &crop_w);

    out.allocator = fresh_pages();
    out.create(height, width, CV_8UC3);
    jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(y0));
    JSAMPROW rows[kRowsPerRead];
    while (cinfo->output_scanline < static_cast<JDIMENSION>(y1)) {
        const int first = static_cast<int>(cinfo->output_scanline);
        const int n = std::min(kRowsPerRead, y1 - first);
        for (int k = 0; k < n; ++k) rows[k] = out.ptr<std::uint8_t>(first + k) + 3 * static_cast<std::size_t>(crop_x);
        jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(n));
    }
    // Skipping to the end would stop reading the data there; the last row is decoded instead,
    // so an error anywhere in the data is met as the whole decode meets it.
    if (cinfo->output_scanline < cinfo->output_height) {
        jpeg_skip_scanlines(cinfo, cinfo->output_height - 1 - cinfo->output_scanline);
        d.last_row.resize(3 * static_cast<std::size_t>(crop_w));
        rows[0] = d.last_row.data();
        jpeg_read_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_decompress(cinfo);
    return d.error.manager.num_warnings == 0;
}

}  // namespace

std::optional<cv::Mat> decode_jpeg_region(const Bytes& jpeg, const NeededRegion& needed) {
    Decoder decoder;
    cv::Mat out;
    if (!decode_region(decoder, jpeg, needed, out)) return std::nullopt;
    return out;
}

}  // namespace tessavo::pipeline
