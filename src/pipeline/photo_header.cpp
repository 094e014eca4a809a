#include "pipeline/photo_header.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tessavo::pipeline {

namespace {

// Each reader below follows the decoder OpenCV uses for that format closely enough that the size
// read is the size it allocates. Where a reader cannot be sure, it answers none: the photo is
// then refused as unreadable rather than decoded unchecked.

// Bounds-checked reads of unsigned integers at an offset; none past the end.
class ByteView {
public:
    explicit ByteView(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    std::size_t size() const { return size_; }
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    bool starts_with(std::size_t offset, const char* text, std::size_t count) const {
        return has(offset, count) && std::memcmp(data_ + offset, text, count) == 0;
    }
    std::optional<std::uint8_t> u8(std::size_t offset) const {
        if (!has(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    // `count` bytes (at most 8) as one number, big- or little-endian.
    std::optional<std::uint64_t> uint(std::size_t offset, std::size_t count, bool big_endian) const {
        if (!has(offset, count)) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = data_[offset + (big_endian ? i : count - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }
    std::optional<std::uint64_t> be(std::size_t offset, std::size_t count) const {
        return uint(offset, count, true);
    }
    std::optional<std::uint64_t> le(std::size_t offset, std::size_t count) const {
        return uint(offset, count, false);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

std::optional<DeclaredSize> make_size(std::optional<std::uint64_t> width,
                                      std::optional<std::uint64_t> height) {
    if (!width || !height || *width == 0 || *height == 0) return std::nullopt;
    return DeclaredSize{*width, *height};
}

// A 32-bit field read as a signed number, as the decoders do: none for zero or less.
std::optional<std::uint64_t> positive_int32(std::optional<std::uint64_t> field) {
    if (!field || *field == 0 || *field > 0x7FFFFFFFu) return std::nullopt;
    return field;
}

// JPEG: the first start-of-frame marker. libjpeg skips stray bytes and fill bytes between
// segments, and so does this scan; a scan before any frame is no photo.
std::optional<DeclaredSize> jpeg_size(const ByteView& b) {
    std::size_t pos = 2;
    while (pos < b.size()) {
        while (pos < b.size() && *b.u8(pos) != 0xFF) ++pos;
        while (pos < b.size() && *b.u8(pos) == 0xFF) ++pos;
        const std::optional<std::uint8_t> marker = b.u8(pos++);
        if (!marker) return std::nullopt;
        if (*marker == 0x00 || *marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;
        if (*marker == 0xD8 || *marker == 0xD9 || *marker == 0xDA) return std::nullopt;
        const std::optional<std::uint64_t> length = b.be(pos, 2);
        if (!length || *length < 2) return std::nullopt;
        const bool frame = *marker >= 0xC0 && *marker <= 0xCF && *marker != 0xC4 &&
                           *marker != 0xC8 && *marker != 0xCC;
        if (frame) return make_size(b.be(pos + 5, 2), b.be(pos + 3, 2));
        pos += *length;
    }
    return std::nullopt;
}

// PNG: the header chunk, which must come first.
std::optional<DeclaredSize> png_size(const ByteView& b) {
    if (!b.starts_with(12, "IHDR", 4)) return std::nullopt;
    return make_size(positive_int32(b.be(16, 4)), positive_int32(b.be(20, 4)));
}

// BMP: the core header holds 16-bit sizes, every later header 32-bit signed ones, the height
// negative for rows stored top-down.
std::optional<DeclaredSize> bmp_size(const ByteView& b) {
    const std::optional<std::uint64_t> header = b.le(14, 4);
    if (!header) return std::nullopt;
    if (*header == 12) return make_size(b.le(18, 2), b.le(20, 2));
    if (*header < 36) return std::nullopt;  // neither header the decoder reads
    std::optional<std::uint64_t> height = b.le(22, 4);
    if (height && *height > 0x7FFFFFFFu) height = 0x100000000u - *height;  // top-down rows
    return make_size(positive_int32(b.le(18, 4)), positive_int32(height));
}

// TIFF and BigTIFF: image width (256) and length (257) of the first directory, which is the one
// OpenCV decodes.
std::optional<DeclaredSize> tiff_size(const ByteView& b, bool big_endian, bool big_tiff) {
    const std::size_t offset_bytes = big_tiff ? 8 : 4;
    const std::size_t count_bytes = big_tiff ? 8 : 2;
    const std::size_t entry_bytes = big_tiff ? 20 : 12;
    const std::optional<std::uint64_t> ifd = b.uint(big_tiff ? 8 : 4, offset_bytes, big_endian);
    if (!ifd) return std::nullopt;
    const std::optional<std::uint64_t> entries = b.uint(*ifd, count_bytes, big_endian);
    if (!entries || !b.has(*ifd + count_bytes, *entries * entry_bytes)) return std::nullopt;
    std::optional<std::uint64_t> width, height;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        const std::size_t entry = *ifd + count_bytes + i * entry_bytes;
        const std::uint64_t tag = *b.uint(entry, 2, big_endian);
        if (tag != 256 && tag != 257) continue;
        const std::uint64_t type = *b.uint(entry + 2, 2, big_endian);
        const std::uint64_t count = *b.uint(entry + 4, offset_bytes, big_endian);
        const std::size_t value = entry + 4 + offset_bytes;
        std::optional<std::uint64_t> number;
        if (count == 1 && type == 3) number = b.uint(value, 2, big_endian);       // SHORT
        if (count == 1 && type == 4) number = b.uint(value, 4, big_endian);       // LONG
        if (count == 1 && type == 16 && big_tiff) number = b.uint(value, 8, big_endian);  // LONG8
        std::optional<std::uint64_t>& field = tag == 256 ? width : height;
        // libtiff keeps one of two equal tags; which one is not ours to guess.
        if (!number || field) return std::nullopt;
        field = number;
    }
    return make_size(width, height);
}

// WebP: the first chunk is the lossy, lossless or extended stream, each with its own header.
std::optional<DeclaredSize> webp_size(const ByteView& b) {
    if (b.starts_with(12, "VP8 ", 4)) {
        if (!b.starts_with(23, "\x9D\x01\x2A", 3)) return std::nullopt;
        const auto w = b.le(26, 2), h = b.le(28, 2);
        if (!w || !h) return std::nullopt;
        return make_size(*w & 0x3FFF, *h & 0x3FFF);
    }
    if (b.starts_with(12, "VP8L", 4)) {
        const auto bits = b.le(21, 4);
        if (b.u8(20) != std::optional<std::uint8_t>(0x2F) || !bits) return std::nullopt;
        return make_size((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (b.starts_with(12, "VP8X", 4)) {
        const auto w = b.le(24, 3), h = b.le(27, 3);
        if (!w || !h) return std::nullopt;
        return make_size(*w + 1, *h + 1);
    }
    return std::nullopt;
}

// A JPEG 2000 codestream's image size: the SIZ segment right after the start marker gives the
// reference grid and the image's offset on it.
std::optional<DeclaredSize> j2k_codestream_size(const ByteView& b, std::size_t start) {
    if (!b.starts_with(start, "\xFF\x4F\xFF\x51", 4)) return std::nullopt;
    const auto x = b.be(start + 8, 4), y = b.be(start + 12, 4);
    const auto x0 = b.be(start + 16, 4), y0 = b.be(start + 20, 4);
    if (!x || !y || !x0 || !y0 || *x0 >= *x || *y0 >= *y) return std::nullopt;
    return make_size(*x - *x0, *y - *y0);
}

// JP2: the boxes are walked to the codestream box, whose size is what the decoder allocates
// (the header box may claim another).
std::optional<DeclaredSize> jp2_size(const ByteView& b) {
    std::size_t pos = 0;
    while (b.has(pos, 8)) {
        std::uint64_t length = *b.be(pos, 4);
        std::size_t header = 8;
        if (length == 1) {
            const auto extended = b.be(pos + 8, 8);
            if (!extended) return std::nullopt;
            length = *extended;
            header = 16;
        }
        if (b.starts_with(pos + 4, "jp2c", 4)) return j2k_codestream_size(b, pos + header);
        if (length < header || !b.has(pos, length)) return std::nullopt;
        pos += length;
    }
    return std::nullopt;
}

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decimal text fields of the Netpbm headers; `comments` skips "#" to the end of the line.
class TextFields {
public:
    TextFields(const ByteView& b, std::size_t pos, bool comments)
        : b_(b), pos_(pos), comments_(comments) {}

    std::optional<std::uint64_t> number() {
        skip_space();
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (std::optional<std::uint8_t> c; (c = b_.u8(pos_)) && *c >= '0' && *c <= '9'; ++pos_) {
            if (++digits > 10) return std::nullopt;
            value = value * 10 + (*c - '0');
        }
        if (digits == 0 || value > 0x7FFFFFFFu) return std::nullopt;
        return value;
    }

private:
    void skip_space() {
        for (std::optional<std::uint8_t> c; (c = b_.u8(pos_));) {
            if (is_space(*c)) {
                ++pos_;
            } else if (comments_ && *c == '#') {
                while ((c = b_.u8(pos_)) && *c != '\n' && *c != '\r') ++pos_;
            } else {
                return;
            }
        }
    }

    const ByteView& b_;
    std::size_t pos_;
    bool comments_;
};

// PBM, PGM, PPM ("P1" to "P6") and PFM: width and height first after the magic.
std::optional<DeclaredSize> netpbm_size(const ByteView& b, bool comments) {
    TextFields fields(b, 2, comments);
    const auto width = fields.number();
    return make_size(width, fields.number());
}

// Radiance HDR: header lines up to the format line, a blank line, then "-Y rows +X columns".
// Lines are taken as the decoder's 128-byte line reader takes them.
std::optional<DeclaredSize> hdr_size(const ByteView& b) {
    constexpr std::size_t kLineBytes = 127;
    std::size_t pos = 0;
    auto next_line = [&]() -> std::optional<std::string> {
        if (pos >= b.size()) return std::nullopt;
        std::string line;
        while (pos < b.size() && line.size() < kLineBytes) {
            const char c = static_cast<char>(*b.u8(pos++));
            line.push_back(c);
            if (c == '\n') break;
        }
        return line;
    };
    std::optional<std::string> line = next_line();  // the "#?" magic line
    for (line = next_line(); line && *line != "FORMAT=32-bit_rle_rgbe\n"; line = next_line()) {
        if (line->empty() || (*line)[0] == '\n' || (*line)[0] == '\0') return std::nullopt;
    }
    if (!line || next_line() != std::optional<std::string>("\n")) return std::nullopt;
    line = next_line();
    if (!line) return std::nullopt;
    // The decoder's own pattern; 64-bit fields, so a value beyond an int is seen whole.
    long long rows = 0, columns = 0;
    if (std::sscanf(line->c_str(), "-Y %lld +X %lld", &rows, &columns) < 2) return std::nullopt;
    if (rows <= 0 || columns <= 0 || rows > 0x7FFFFFFF || columns > 0x7FFFFFFF) return std::nullopt;
    return make_size(static_cast<std::uint64_t>(columns), static_cast<std::uint64_t>(rows));
}

}  // namespace

std::optional<DeclaredSize> declared_photo_size(const Bytes& file_bytes) {
    const ByteView b(file_bytes);
    if (b.starts_with(0, "\xFF\xD8\xFF", 3)) return jpeg_size(b);
    if (b.starts_with(0, "\x89PNG\r\n\x1A\n", 8)) return png_size(b);
    if (b.starts_with(0, "BM", 2)) return bmp_size(b);
    if (b.starts_with(0, "II*\0", 4)) return tiff_size(b, false, false);
    if (b.starts_with(0, "MM\0*", 4)) return tiff_size(b, true, false);
    if (b.starts_with(0, "II+\0", 4)) return tiff_size(b, false, true);
    if (b.starts_with(0, "MM\0+", 4)) return tiff_size(b, true, true);
    if (b.starts_with(0, "RIFF", 4) && b.starts_with(8, "WEBP", 4)) return webp_size(b);
    if (b.starts_with(0, "\xFF\x4F\xFF\x51", 4)) return j2k_codestream_size(b, 0);
    if (b.starts_with(0, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return jp2_size(b);
    if (b.starts_with(0, "\x59\xA6\x6A\x95", 4)) {
        return make_size(positive_int32(b.be(4, 4)), positive_int32(b.be(8, 4)));
    }
    if (b.starts_with(0, "#?RGBE", 6) || b.starts_with(0, "#?RADIANCE", 10)) return hdr_size(b);
    const auto magic = b.u8(1);
    if (b.u8(0) == std::optional<std::uint8_t>('P') && magic && b.u8(2) && is_space(*b.u8(2))) {
        if (*magic >= '1' && *magic <= '6') return netpbm_size(b, true);
        if (*magic == 'F' || *magic == 'f') return netpbm_size(b, false);
    }
    return std::nullopt;
}

}  // namespace tessavo::pipeline
