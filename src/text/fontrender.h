// Glyphs of installed fonts. One FontRenderer per engine holds the font
// library, every face file opened so far and a cache of rendered glyphs; a
// FontGlyphSource is one font family seen through it, as the drawing code
// asks for glyphs. docs/text.md gives the rasteriser's rules. Not for use
// from several threads at once.
#pragma once

#include "text/fontlist.h"
#include "text/glyphs.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// The Unicode character of a one-byte or lead << 8 | trail Shift-JIS (CP932)
// character; 0 when it does not convert.
char32_t unicodeOfSjis(uint16_t code);

// The font library's version, "major.minor.patch": rendered glyphs may
// change from one version to another.
std::string fontLibraryVersion();

// The size to ask of a face, in 64ths of a pixel per em, for a rendering
// size: a face `heightUnits` high in font units of `unitsPerEm` an em comes
// out `renderSize` pixels high.
int64_t emSizeFor(int32_t renderSize, int32_t unitsPerEm, int32_t heightUnits);

struct GlyphCacheStats {
    uint64_t rasterised = 0;  // glyphs rendered anew (every request the cache missed)
    uint64_t hits = 0;        // requests the cache answered
    uint64_t evicted = 0;
    size_t glyphs = 0;  // glyphs held now
    size_t bytes = 0;   // their bitmaps' bytes
};

class FontRenderer {
public:
    // Room for about a hundred glyphs of the largest size with antiAlias,
    // thousands of the sizes messages use.
    static constexpr size_t defaultCacheBudget = size_t{16} << 20;

    FontRenderer();
    ~FontRenderer();
    FontRenderer(const FontRenderer&) = delete;
    FontRenderer& operator=(const FontRenderer&) = delete;

    // `request` rendered from `face`, the outline emboldened when
    // `embolden`. Valid until the next call; null after a reported error:
    // 102040 when the face cannot be opened or sized (reported once per face
    // and size, later requests for it give null at once), 100010 when the
    // bitmap cannot be made.
    const GlyphBitmap* render(const FontFace& face, bool embolden, const GlyphRequest& request);

    // Off empties the cache and renders every request anew.
    void setCacheEnabled(bool enabled);
    bool cacheEnabled() const;
    // The most bytes of bitmaps the cache holds; the least recently used
    // glyphs leave first.
    void setCacheBudget(size_t bytes);
    const GlyphCacheStats& stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A font family: its regular face, and its bold face when it has one (else
// bold glyphs are emboldened from the regular face).
class FontGlyphSource final : public GlyphSource {
public:
    FontGlyphSource(FontRenderer& renderer, const FontEntry& font)
        : renderer_(renderer), regular_(font.regular), bold_(font.bold), proportional_(font.proportional != 0)
    {
    }
    bool proportional() const override { return proportional_; }
    const GlyphBitmap* render(const GlyphRequest& request) override;

private:
    FontRenderer& renderer_;
    FontFace regular_, bold_;
    bool proportional_;
};

}  // namespace kv
