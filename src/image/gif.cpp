// GIF pictures: the first image of the file, drawn at its position on a
// picture of the logical screen's size and clipped to it. Pixels the image
// does not cover are transparent. Later images are not read.
#include "core/bytes.h"
#include "core/engine.h"
#include "image/decoders.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kv {

namespace {

constexpr int maxCodeBits = 12;
constexpr unsigned tableSize = 1u << maxCodeBits;
constexpr unsigned maxMinCodeSize = 11;
constexpr uint32_t opaqueBlack = 0xFF000000u;

// A walk over the file; every read is checked against its end.
struct Cursor {
    ImageBytes file;
    size_t pos = 0;
    bool has(size_t n) const { return n <= file.size() - pos; }
    const uint8_t* take(size_t n)
    {
        if (!has(n)) return nullptr;
        const uint8_t* p = file.data() + pos;
        pos += n;
        return p;
    }
    // Steps over a chain of data sub-blocks up to its empty terminator.
    bool skipSubBlocks()
    {
        for (;;) {
            const uint8_t* length = take(1);
            if (!length) return false;
            if (*length == 0) return true;
            if (!take(*length)) return false;
        }
    }
};

// The colour of every literal code: a colour table's entries, opaque black
// past them.
using Colours = std::array<uint32_t, 1u << maxMinCodeSize>;

// Reads a colour table of 2^(n+1) red, green, blue triples into `colours`.
bool readColourTable(Cursor& in, unsigned sizeField, Colours& colours)
{
    const unsigned count = 2u << (sizeField & 7);
    const uint8_t* rgb = in.take(count * 3);
    if (!rgb) return false;
    colours.fill(opaqueBlack);
    for (unsigned i = 0; i < count; ++i, rgb += 3)
        colours[i] = opaqueBlack | static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | rgb[2];
    return true;
}

// Codes of the image data, least significant bit first, across its
// sub-blocks.
class CodeReader {
public:
    explicit CodeReader(Cursor& in) : in_(in) {}
    enum : int { endOfData = -1, cut = -2 };
    // The next code of `width` bits, endOfData after the terminator, or cut
    // when the file ends inside the data.
    int read(int width)
    {
        while (count_ < width) {
            if (blockLeft_ == 0) {
                if (ended_) return endOfData;
                const uint8_t* length = in_.take(1);
                if (!length) return cut;
                if (*length == 0) {
                    ended_ = true;
                    return endOfData;
                }
                if (!in_.has(*length)) return cut;
                blockLeft_ = *length;
            }
            bits_ |= static_cast<uint32_t>(*in_.take(1)) << count_;
            count_ += 8;
            --blockLeft_;
        }
        int code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        count_ -= width;
        return code;
    }

private:
    Cursor& in_;
    uint32_t bits_ = 0;
    int count_ = 0;
    unsigned blockLeft_ = 0;
    bool ended_ = false;
};

// Where a frame's pixels go: rows in the file's order (interlaced files
// give every eighth row from 0, every eighth from 4, every fourth from 2,
// then every second from 1), clipped to the screen.
class FrameWriter {
public:
    FrameWriter(Image& screen, unsigned left, unsigned top, unsigned width, unsigned height, bool interlaced)
        : screen_(screen), left_(left), top_(top), width_(width), height_(height), interlaced_(interlaced)
    {
        done_ = width == 0 || height == 0;
    }
    bool done() const { return done_; }

    // Writes the colours of `indices` in order; what comes after the last
    // pixel of the frame is dropped.
    void put(const uint16_t* indices, size_t n, const uint32_t* colours)
    {
        while (n > 0 && !done_) {
            size_t run = std::min<size_t>(n, width_ - x_);
            const unsigned screenY = top_ + y_;
            const unsigned screenX = left_ + x_;
            if (screenY < static_cast<unsigned>(screen_.height()) && screenX < static_cast<unsigned>(screen_.width())) {
                size_t visible = std::min<size_t>(run, screen_.width() - screenX);
                uint32_t* dst = screen_.row(static_cast<int32_t>(screenY)).data() + screenX;
                for (size_t i = 0; i < visible; ++i) dst[i] = colours[indices[i]];
            }
            indices += run;
            n -= run;
            x_ += static_cast<unsigned>(run);
            if (x_ == width_) nextRow();
        }
    }

private:
    void nextRow()
    {
        static constexpr unsigned passStart[] = {0, 4, 2, 1}, passStep[] = {8, 8, 4, 2};
        x_ = 0;
        ++rowsDone_;
        if (rowsDone_ == height_) {
            done_ = true;
            return;
        }
        if (!interlaced_) {
            ++y_;
            return;
        }
        y_ += passStep[pass_];
        while (y_ >= height_) y_ = passStart[++pass_];
    }

    Image& screen_;
    unsigned left_, top_, width_, height_;
    bool interlaced_;
    unsigned x_ = 0, y_ = 0, rowsDone_ = 0, pass_ = 0;
    bool done_ = false;
};

// Decodes the LZW data of one frame into `frame`. False when the data is
// bad or ends before the frame is full.
bool decodeLzw(CodeReader& codes, unsigned minCodeSize, const Colours& colours, FrameWriter& frame)
{
    // Entry c is the string of entry prefix[c] followed by suffix[c], and
    // starts with first[c]; literals are their own one-element strings.
    std::array<uint16_t, tableSize> prefix, suffix, first, length;
    std::array<uint16_t, tableSize> string;  // one string, built back to front
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    for (unsigned c = 0; c < clear; ++c) {
        prefix[c] = 0;
        suffix[c] = first[c] = static_cast<uint16_t>(c);
        length[c] = 1;
    }
    int width = static_cast<int>(minCodeSize) + 1;
    unsigned next = end + 1;
    int previous = -1;
    while (!frame.done()) {
        int read = codes.read(width);
        if (read < 0) return false;  // the data ended early, or the file did
        const unsigned code = static_cast<unsigned>(read);
        if (code == clear) {
            width = static_cast<int>(minCodeSize) + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end) return false;
        if (previous < 0) {
            if (code > clear) return false;  // nothing but literals yet
        } else {
            if (code > next) return false;
            // The new entry is the previous string and the first element of
            // this one (of the previous one when this code is the new entry
            // itself). A full table adds nothing until the next clear code.
            if (next < tableSize) {
                prefix[next] = static_cast<uint16_t>(previous);
                first[next] = first[previous];
                suffix[next] = code == next ? first[previous] : first[code];
                length[next] = static_cast<uint16_t>(length[previous] + 1);
                ++next;
            }
        }
        // Writes the string of `code` back to front, then hands it on.
        const unsigned n = length[code];
        unsigned c = code;
        for (unsigned i = n; i-- > 0;) {
            string[i] = suffix[c];
            c = prefix[c];
        }
        frame.put(string.data(), n, colours.data());
        if (next >= (1u << width) && width < maxCodeBits) ++width;
        previous = static_cast<int>(code);
    }
    return true;
}

}  // namespace

int decodeGif(ImageBytes file, std::string_view name, DecodedImage& out)
{
    auto fail = [&] {
        reportError(100215, 0, name);
        return -1;
    };
    Cursor in{file};
    const uint8_t* header = in.take(13);
    if (!header || std::memcmp(header, "GIF", 3) != 0) return fail();
    const unsigned screenWidth = readLE16(header + 6), screenHeight = readLE16(header + 8);
    if (screenWidth == 0 || screenHeight == 0) return fail();
    if (screenWidth > maxImageWidth || screenHeight > maxImageWidth) {
        reportError(100091, 0, name);
        return -1;
    }
    Colours colours;
    const bool global = header[10] & 0x80;
    if (global && !readColourTable(in, header[10], colours)) return fail();

    bool transparentFlag = false;
    unsigned transparentIndex = 0;
    for (;;) {
        const uint8_t* introducer = in.take(1);
        if (!introducer) return fail();
        if (*introducer == 0x21) {
            const uint8_t* label = in.take(1);
            if (!label) return fail();
            // A graphic control extension: flags, delay, transparent index.
            // The last one before the image counts.
            if (*label == 0xF9 && in.has(6) && file[in.pos] == 4) {
                const uint8_t* gce = in.take(5);
                transparentFlag = gce[1] & 1;
                transparentIndex = gce[4];
            }
            if (!in.skipSubBlocks()) return fail();
            continue;
        }
        if (*introducer != 0x2C) return fail();  // the trailer before any image, or a stray byte
        break;
    }

    const uint8_t* descriptor = in.take(9);
    if (!descriptor) return fail();
    const unsigned left = readLE16(descriptor), top = readLE16(descriptor + 2);
    const unsigned width = readLE16(descriptor + 4), height = readLE16(descriptor + 6);
    const uint8_t flags = descriptor[8];
    const bool local = flags & 0x80;
    if (local && !readColourTable(in, flags, colours)) return fail();
    if (!local && !global) return fail();  // no colour table at all
    const uint8_t* minCodeSize = in.take(1);
    if (!minCodeSize || *minCodeSize > maxMinCodeSize) return fail();
    if (transparentFlag) colours[transparentIndex] = 0;

    Image screen;
    if (!allocImage(screen, screenWidth, screenHeight, false, name)) return -1;
    const bool covers = left == 0 && top == 0 && width >= screenWidth && height >= screenHeight;
    if (!covers) screen.clear();
    FrameWriter frame(screen, left, top, width, height, flags & 0x40);
    CodeReader codes(in);
    if (!decodeLzw(codes, *minCodeSize, colours, frame)) return fail();
    out.image = std::move(screen);
    out.hasAlpha = transparentFlag || !covers;
    // Without a transparent index the frame's colours are all opaque, and
    // covering the screen it writes every pixel.
    out.opaque = !out.hasAlpha;
    return 0;
}

}  // namespace kv
