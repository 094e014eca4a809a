#include "pipeline/jpeg_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <opencv2/core.hpp>

namespace tessavo::pipeline {

namespace {

constexpr int kOrientationTag = 0x0112;
constexpr int kTiffShort = 3;
constexpr int kPlainOrientation = 1;
constexpr int kRowsPerRead = 16;
constexpr int kStripRows = 64;  // of a turned photo, decoded before they are turned into place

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
        void* pages =
            mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // cv::Mat then falls back to its usual allocator.
        if (pages == MAP_FAILED) throw std::bad_alloc();
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(pages);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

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
    if (app1->data_length < sizeof kExif || std::memcmp(app1->data, kExif, sizeof kExif) != 0)
        return std::nullopt;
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
        if (field_type_size(type) == 0 || (bytes > 4 && !tiff.has(tiff.u32(at + 8), bytes)))
            return std::nullopt;
        if (tiff.u16(at) != kOrientationTag) continue;
        const std::uint32_t value = tiff.u16(at + 8);
        if (orientation || type != kTiffShort || count != 1 || value < 1 || value > 8)
            return std::nullopt;
        orientation = static_cast<int>(value);
    }
    return orientation.value_or(kPlainOrientation);
}

// Huffman-coded, three or one channels and tables of its own: cv::imdecode decodes such a photo
// exactly as set up here. (It supplies tables itself to a photo that has none.)
bool decoded_alike(const jpeg_decompress_struct& cinfo) {
    const bool no_tables = !cinfo.ac_huff_tbl_ptrs[0] && !cinfo.ac_huff_tbl_ptrs[1] &&
                           !cinfo.dc_huff_tbl_ptrs[0] && !cinfo.dc_huff_tbl_ptrs[1];
    return !cinfo.arith_code && !no_tables &&
           (cinfo.num_components == 1 || cinfo.num_components == 3);
}

// The turn or mirror that an orientation tag asks for, between the photo as stored (`stored`
// size) and as shown.
class Orientation {
public:
    Orientation(int tag, cv::Size stored) : tag_(tag), stored_(stored) {}

    bool plain() const { return tag_ == kPlainOrientation; }

    cv::Size shown_size() const {
        return tag_ >= 5 ? cv::Size(stored_.height, stored_.width) : stored_;
    }

    // The stored pixels of a region of the shown photo, and the other way round.
    cv::Rect stored(const cv::Rect& shown) const {
        return spanned(shown, [this](cv::Point q) { return stored_at(q); });
    }
    cv::Rect shown(const cv::Rect& stored) const {
        return spanned(stored, [this](cv::Point p) { return shown_at(p); });
    }

    // A block of stored pixels turned as cv::imdecode turns the whole photo.
    void turn(const cv::Mat& block, cv::Mat& out) const {
        cv::Mat upright;
        if (tag_ >= 5) {
            cv::transpose(block, upright);
        } else {
            upright = block;
        }
        switch (tag_) {
            case 2:
            case 6:
                cv::flip(upright, out, 1);
                break;
            case 3:
            case 7:
                cv::flip(upright, out, -1);
                break;
            case 4:
            case 8:
                cv::flip(upright, out, 0);
                break;
            default:
                out = upright;
        }
    }

private:
    cv::Point shown_at(cv::Point p) const {
        const int w = stored_.width - 1, h = stored_.height - 1;
        switch (tag_) {
            case 2:
                return {w - p.x, p.y};
            case 3:
                return {w - p.x, h - p.y};
            case 4:
                return {p.x, h - p.y};
            case 5:
                return {p.y, p.x};
            case 6:
                return {h - p.y, p.x};
            case 7:
                return {h - p.y, w - p.x};
            case 8:
                return {p.y, w - p.x};
            default:
                return p;
        }
    }

    cv::Point stored_at(cv::Point q) const {
        const int w = stored_.width - 1, h = stored_.height - 1;
        switch (tag_) {
            case 2:
                return {w - q.x, q.y};
            case 3:
                return {w - q.x, h - q.y};
            case 4:
                return {q.x, h - q.y};
            case 5:
                return {q.y, q.x};
            case 6:
                return {q.y, h - q.x};
            case 7:
                return {w - q.y, h - q.x};
            case 8:
                return {w - q.y, q.x};
            default:
                return q;
        }
    }

    // The rectangle that `map` takes `r` to: the span of its first and last pixel's images.
    template <typename Map>
    static cv::Rect spanned(const cv::Rect& r, Map map) {
        const cv::Point a = map(r.tl()), b = map(r.br() - cv::Point(1, 1));
        return {cv::Point(std::min(a.x, b.x), std::min(a.y, b.y)),
                cv::Point(std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1)};
    }

    int tag_;
    cv::Size stored_;
};

// The pages of rows [first, last) of `image` made present ahead of the decoder on a thread of
// their own, so that the decoding thread neither traps on them nor clears them.
std::thread prefault_rows(const cv::Mat& image, int first, int last) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(image.ptr(first)) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(image.ptr(last - 1) + image.step[0]);
    // Without the request (an older kernel) or the thread, the pages come as they are written.
    try {
        return std::thread([start, end] {
            madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
        });
    } catch (const std::system_error&) {
        return {};
    }
}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorJump error{};
    cv::Mat out;
    std::thread prefault;  // ends before `out` goes
    cv::Mat strip;         // decoded rows waiting to be turned into place
    std::vector<std::uint8_t> last_row;
    ~Decoder() {
        if (prefault.joinable()) prefault.join();
        jpeg_destroy_decompress(&cinfo);
    }
};

// The span [first, last) widened by `margin` on either side and kept inside [0, limit).
std::pair<int, int> widened(int first, int last, int margin, int limit) {
    return {std::max(first - margin, 0), std::min(last + margin, limit)};
}

// The stored rows [first, first + n) of `strip`, which starts at column `strip_x`, turned into
// their place in `out` where they fall inside `region`.
void place_strip(const Orientation& orientation, const cv::Mat& strip, int first, int n,
                 int strip_x, const cv::Rect& region, cv::Mat& out) {
    const int top = std::max(first, region.y),
              bottom = std::min(first + n, region.y + region.height);
    if (top >= bottom) return;
    const cv::Rect stored(region.x, top, region.width, bottom - top);
    cv::Mat turned;
    orientation.turn(strip(stored - cv::Point(strip_x, first)), turned);
    turned.copyTo(out(orientation.shown(stored)));
}

// Decodes into `out`; false when the decoder stopped on an error, or the photo is one whose
// region cannot be shown to match. Nothing here has a destructor that a jump back would skip.
bool decode_region(Decoder& d, const Bytes& jpeg, const NeededRegion& needed) {
    jpeg_decompress_struct* cinfo = &d.cinfo;
    cv::Mat& out = d.out;
    cinfo->err = jpeg_std_error(&d.error.manager);
    d.error.manager.error_exit = jump_out;
    d.error.manager.output_message = keep_quiet;
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || !decoded_alike(*cinfo)) return false;
    const std::optional<int> tag = orientation_of(*cinfo);
    if (!tag) return false;
    cinfo->out_color_space = JCS_EXT_BGR;
    cinfo->out_color_components = 3;
    jpeg_start_decompress(cinfo);

    const int width = static_cast<int>(cinfo->output_width),
              height = static_cast<int>(cinfo->output_height);
    const Orientation orientation(*tag, cv::Size(width, height));
    const cv::Size shown = orientation.shown_size();
    cv::Rect wanted = needed(shown) & cv::Rect(cv::Point(0, 0), shown);
    if (wanted.empty()) wanted = cv::Rect(0, 0, 1, 1);
    const cv::Rect region = orientation.stored(wanted);
    // Upsampling reads neighbouring samples, and the decoder treats the ends of what it decodes
    // as the photo's edges: one whole block row and column beyond the region keep those away.
    const int block_w = cinfo->max_h_samp_factor * cinfo->min_DCT_scaled_size;
    const int block_h = cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size;
    const auto [x0, x1] = widened(region.x, region.x + region.width, block_w, width);
    const auto [y0, y1] = widened(region.y, region.y + region.height, block_h, height);
    JDIMENSION crop_x = static_cast<JDIMENSION>(x0), crop_w = static_cast<JDIMENSION>(x1 - x0);
    jpeg_crop_scanline(cinfo, &crop_x, &crop_w);
    const int strip_x = static_cast<int>(crop_x);

    out.allocator = fresh_pages();
    out.create(shown, CV_8UC3);
    d.prefault = prefault_rows(out, wanted.y, wanted.y + wanted.height);
    // Plain photos are decoded in place; turned ones a strip of rows at a time.
    if (!orientation.plain()) d.strip.create(kStripRows, static_cast<int>(crop_w), CV_8UC3);
    jpeg_skip_scanlines(cinfo, static_cast<JDIMENSION>(y0));
    JSAMPROW rows[kRowsPerRead];
    while (cinfo->output_scanline < static_cast<JDIMENSION>(y1)) {
        const int first = static_cast<int>(cinfo->output_scanline);
        const int n = std::min(kStripRows, y1 - first);
        for (int at = 0; at < n; at = static_cast<int>(cinfo->output_scanline) - first) {
            const int count = std::min(kRowsPerRead, n - at);
            for (int k = 0; k < count; ++k) {
                rows[k] = orientation.plain() ? out.ptr<std::uint8_t>(first + at + k) +
                                                    3 * static_cast<std::size_t>(strip_x)
                                              : d.strip.ptr<std::uint8_t>(at + k);
            }
            jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
        }
        if (!orientation.plain()) place_strip(orientation, d.strip, first, n, strip_x, region, out);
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
    if (!decode_region(decoder, jpeg, needed)) return std::nullopt;
    return std::move(decoder.out);
}

}  // namespace tessavo::pipeline
