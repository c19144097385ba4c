#include "text/fontrender.h"

#include "diagnostics/errors.h"
#include "platform/platform.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <list>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv {
namespace {

constexpr int fontError = 102040;
constexpr int memoryError = 100010;

// Outlines only (a font's own small bitmaps would make some sizes look
// unlike the rest and cannot be emboldened alike), hinted for 1-bit output
// by FreeType's automatic hinter, which treats every font the same.
constexpr FT_Int32 loadFlags = FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_MONO;

// The first character of a UTF-8 text, 0 when there is none or it is malformed.
char32_t firstUtf8Char(std::string_view s)
{
    if (s.empty()) return 0;
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) return lead;
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || s.size() < length) return 0;
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = c << 6 | (b & 0x3F);
    }
    return c;
}

// A face file once opened, or the fact that it could not be.
struct OpenFace {
    FT_Face face = nullptr;  // null: it failed and was reported
    int32_t heightUnits = 0, ascentUnits = 0;
    int32_t sizedFor = 0;  // the rendering size set on the face, 0 for none
    int32_t ascent = 0;    // the baseline's row at that size
    std::set<int32_t> failedSizes;
};

// The face's height and ascent in font units: the OS/2 table's Windows
// metrics, else hhea's ascender and descender, else the em square.
std::pair<int32_t, int32_t> verticalMetrics(FT_Face face)
{
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
        return {os2->usWinAscent + os2->usWinDescent, os2->usWinAscent};
    if (face->ascender - face->descender > 0) return {face->ascender - face->descender, face->ascender};
    return {face->units_per_EM, face->units_per_EM};
}

// Lays FreeType's 1-bit picture (set bits are glyph pixels) into `out`
// with its left edge at `left` and its top row at `top`; pixels past the
// bitmap are dropped.
void placeMono(const FT_Bitmap& picture, int32_t left, int32_t top, GlyphBitmap& out)
{
    const size_t rowBytes = out.rowBytes();
    const auto pitch = static_cast<ptrdiff_t>(picture.pitch);
    for (int32_t j = 0; j < static_cast<int32_t>(picture.rows); ++j) {
        const int32_t row = top + j;
        if (row < 0) continue;
        if (row >= out.rows) break;
        // A negative pitch lists the rows bottom first.
        const ptrdiff_t sourceRow = pitch >= 0 ? j : static_cast<ptrdiff_t>(picture.rows) - 1 - j;
        const unsigned char* source = picture.buffer + sourceRow * (pitch >= 0 ? pitch : -pitch);
        const auto width = static_cast<int32_t>(picture.width);
        if (left < 0) {
            for (int32_t i = 0; i < width; ++i)
                if (source[i / 8] & (0x80 >> (i % 8))) out.markGlyphPixel(left + i, row);
            continue;
        }
        // Whole source bytes, each split over two target bytes.
        uint8_t* target = out.bits.data() + static_cast<size_t>(row) * rowBytes;
        const int shift = left % 8;
        for (int32_t k = 0; k < (width + 7) / 8; ++k) {
            const size_t at = static_cast<size_t>(left / 8 + k);
            if (at >= rowBytes) break;
            const unsigned bits = source[k];
            target[at] &= static_cast<uint8_t>(~(bits >> shift));
            if (shift != 0 && at + 1 < rowBytes) target[at + 1] &= static_cast<uint8_t>(~(bits << (8 - shift)));
        }
    }
}

}  // namespace

int64_t emSizeFor(int32_t renderSize, int32_t unitsPerEm, int32_t heightUnits)
{
    return (int64_t{renderSize} * unitsPerEm * 64 + heightUnits / 2) / heightUnits;
}

char32_t unicodeOfSjis(uint16_t code)
{
    char bytes[2];
    size_t length = 0;
    if (code > 0xFF) bytes[length++] = static_cast<char>(code >> 8);
    bytes[length++] = static_cast<char>(code & 0xFF);
    return firstUtf8Char(platform::sjisToUtf8(std::string_view(bytes, length)));
}

std::string fontLibraryVersion()
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return {};
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    FT_Done_FreeType(library);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

struct FontRenderer::Impl {
    FT_Library library = nullptr;
    // Faces by file and index; a face's number is its place in `faces`.
    std::map<std::pair<std::string, int32_t>, size_t> faceNumbers;
    std::vector<OpenFace> faces;

    bool cacheOn = true;
    size_t budget = defaultCacheBudget;
    GlyphCacheStats stats;
    struct Cached {
        uint64_t key;
        GlyphBitmap bitmap;
    };
    std::list<Cached> recent;  // most recently used first
    std::unordered_map<uint64_t, std::list<Cached>::iterator> cached;
    GlyphBitmap scratch;

    ~Impl()
    {
        for (OpenFace& f : faces)
            if (f.face) FT_Done_Face(f.face);
        if (library) FT_Done_FreeType(library);
    }

    // The face's number, opened now when it is new; -1 when it failed.
    int64_t open(const FontFace& file)
    {
        auto [it, added] = faceNumbers.try_emplace({file.file, file.index}, faces.size());
        if (!added) return faces[it->second].face ? static_cast<int64_t>(it->second) : -1;
        OpenFace& f = faces.emplace_back();
        if ((library || FT_Init_FreeType(&library) == 0) && !file.empty() &&
            FT_New_Face(library, file.file.c_str(), file.index, &f.face) != 0)
            f.face = nullptr;
        if (f.face) std::tie(f.heightUnits, f.ascentUnits) = verticalMetrics(f.face);
        // Bitmap-only faces cannot be sized freely; a face claiming no height,
        // or one below a 16th of its em, would ask for enormous bitmaps.
        if (f.face && (!FT_IS_SCALABLE(f.face) || f.heightUnits <= 0 ||
                       int64_t{f.heightUnits} * 16 < f.face->units_per_EM)) {
            FT_Done_Face(f.face);
            f.face = nullptr;
        }
        if (!f.face) {
            reportError(fontError, 1);
            return -1;
        }
        return static_cast<int64_t>(it->second);
    }

    // Sets the face so that its height is `renderSize` pixels: the whole
    // pixels per em nearest to that (fonts ask for whole ones), the
    // baseline at the ascent scaled alike.
    bool size(OpenFace& f, int32_t renderSize)
    {
        if (f.sizedFor == renderSize) return true;
        if (f.failedSizes.contains(renderSize)) return false;
        const auto emSize = static_cast<FT_Long>(emSizeFor(renderSize, f.face->units_per_EM, f.heightUnits));
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, 0, emSize, 0, 0};
        if (FT_Request_Size(f.face, &request) != 0) {
            f.sizedFor = 0;
            f.failedSizes.insert(renderSize);
            reportError(fontError, 1);
            return false;
        }
        f.sizedFor = renderSize;
        f.ascent = static_cast<int32_t>((FT_MulFix(f.ascentUnits, f.face->size->metrics.y_scale) + 32) >> 6);
        return true;
    }

    // Renders into `out`. A character the font lacks draws the font's own
    // missing-glyph picture; control characters and glyphs the library
    // cannot load draw nothing and do not advance.
    void rasterise(OpenFace& f, bool embolden, const GlyphRequest& request, GlyphBitmap& out)
    {
        out.reset(request.rowBits);
        out.advance = 0;
        ++stats.rasterised;
        const char32_t ch = unicodeOfSjis(request.code);
        if (ch < 0x20 || ch == 0x7F) return out.findExtent();
        FT_GlyphSlot slot = f.face->glyph;
        if (FT_Load_Glyph(f.face, FT_Get_Char_Index(f.face, ch), loadFlags) != 0) return out.findExtent();
        FT_Pos advance = slot->advance.x;
        if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            // Stems thicken to the right by a 24th of the size, at least
            // a pixel; horizontal strokes keep their weight.
            const FT_Pos strength = std::max<FT_Pos>(64, request.renderSize * 64 / 24);
            FT_Outline_EmboldenXY(&slot->outline, strength, 0);
            FT_Outline_Translate(&slot->outline, strength / 2, 0);
            advance += strength;
        }
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return out.findExtent();
        placeMono(slot->bitmap, slot->bitmap_left, f.ascent - slot->bitmap_top, out);
        out.advance = static_cast<int32_t>((advance + 32) >> 6);
        out.findExtent();
    }

    void evictTo(size_t limit)
    {
        while (stats.bytes > limit && !recent.empty()) {
            stats.bytes -= recent.back().bitmap.bits.size();
            cached.erase(recent.back().key);
            recent.pop_back();
            ++stats.evicted;
        }
        stats.glyphs = recent.size();
    }

    const GlyphBitmap* render(const FontFace& file, bool embolden, const GlyphRequest& request)
    {
        const int32_t maxRowBits = glyphRowBits[maxTextSize];
        if (request.renderSize < 1 || request.renderSize > 4 * maxTextSize || request.rowBits < 32 ||
            request.rowBits > maxRowBits || request.rowBits % 32 != 0) {
            reportError(memoryError, 1);
            return nullptr;
        }
        const int64_t number = open(file);
        if (number < 0) return nullptr;
        // The face number above bit 39, then the flag, both sizes (11 bits
        // each) and the character.
        const uint64_t key = static_cast<uint64_t>(number) << 39 | uint64_t{embolden} << 38 |
                             static_cast<uint64_t>(request.renderSize) << 27 |
                             static_cast<uint64_t>(request.rowBits) << 16 | request.code;
        if (cacheOn) {
            if (auto it = cached.find(key); it != cached.end()) {
                recent.splice(recent.begin(), recent, it->second);
                ++stats.hits;
                return &it->second->bitmap;
            }
        }
        OpenFace& f = faces[static_cast<size_t>(number)];
        if (!size(f, request.renderSize)) return nullptr;
        try {
            rasterise(f, embolden, request, scratch);
            const size_t bytes = scratch.bits.size();
            if (!cacheOn || bytes > budget) return &scratch;
            evictTo(budget - bytes);
            recent.push_front({key, std::move(scratch)});
            cached[key] = recent.begin();
            stats.bytes += bytes;
            stats.glyphs = recent.size();
            return &recent.front().bitmap;
        } catch (const std::bad_alloc&) {
            reportError(memoryError, 1);
            return nullptr;
        }
    }
};

FontRenderer::FontRenderer() : impl_(std::make_unique<Impl>()) {}
FontRenderer::~FontRenderer() = default;

const GlyphBitmap* FontRenderer::render(const FontFace& face, bool embolden, const GlyphRequest& request)
{
    return impl_->render(face, embolden, request);
}

void FontRenderer::setCacheEnabled(bool enabled)
{
    impl_->cacheOn = enabled;
    if (!enabled) impl_->evictTo(0);
}

bool FontRenderer::cacheEnabled() const { return impl_->cacheOn; }

void FontRenderer::setCacheBudget(size_t bytes)
{
    impl_->budget = bytes;
    impl_->evictTo(bytes);
}

const GlyphCacheStats& FontRenderer::stats() const { return impl_->stats; }

const GlyphBitmap* FontGlyphSource::render(const GlyphRequest& request)
{
    const bool ownBold = request.bold && !bold_.empty();
    return renderer_.render(ownBold ? bold_ : regular_, request.bold && !ownBold, request);
}

}  // namespace kv
