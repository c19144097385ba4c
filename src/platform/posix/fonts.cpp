// The installed font families, from fontconfig. Each call reads the
// configuration afresh (FONTCONFIG_FILE included), so an engine made later
// in the same process sees the fonts of its own time.
#include "platform/platform.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace kv::platform {

namespace {

// These deleters let unique_ptr destroy each fontconfig object on every return path of
// listFontFamilies.
struct ConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};

// Gives the n-th string value of a property, or empty when it is missing. listFontFamilies relies
// on that empty string to stop walking a family's names.
std::string stringOf(FcPattern* p, const char* object, int n = 0)
{
    FcChar8* v = nullptr;
    return FcPatternGetString(p, object, n, &v) == FcResultMatch ? reinterpret_cast<const char*>(v) : std::string();
}

int intOf(FcPattern* p, const char* object, int fallback)
{
    int v = 0;
    return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}

FontFamily::Spacing spacingOf(FcPattern* p)
{
    switch (intOf(p, FC_SPACING, -1)) {
    case FC_PROPORTIONAL: return FontFamily::Spacing::Proportional;
    case FC_MONO: return FontFamily::Spacing::Mono;
    case FC_DUAL: return FontFamily::Spacing::Dual;
    case FC_CHARCELL: return FontFamily::Spacing::Charcell;
    default: return FontFamily::Spacing::Unknown;
    }
}

// How far a face is from what is wanted: upright first, then the weight
// nearest the one asked for.
int distance(FcPattern* p, int weight)
{
    // A slant of 100000 outweighs any weight gap, so every upright face beats every slanted one.
    // For example, an upright weight-200 face scored against FC_WEIGHT_REGULAR (80) gives 120,
    // while an italic weight-80 face gives 100000.
    const int slant = intOf(p, FC_SLANT, FC_SLANT_ROMAN);
    return (slant == FC_SLANT_ROMAN ? 0 : 100000) + std::abs(intOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR) - weight);
}

// Holds the best regular and bold faces of one family. firstSeen is the list index of the family's
// first face, kept to restore the system's order.
struct Candidates {
    FcPattern* regular = nullptr;
    FcPattern* bold = nullptr;
    size_t firstSeen = 0;
};

}  // namespace

std::vector<FontFamily> listFontFamilies()
{
    std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    if (!config) return {};
    // Outline fonts only: the rasteriser sizes a face by its metrics tables.
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    FcPatternAddBool(pattern.get(), FC_OUTLINE, FcTrue);
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(
        FC_FAMILY, FC_FAMILYLANG, FC_LANG, FC_SPACING, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, nullptr));
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config.get(), pattern.get(), objects.get()));
    if (!set) return {};

    // The faces of a family share its first name.
    std::map<std::string, Candidates> byFamily;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* face = set->fonts[i];
        const std::string family = stringOf(face, FC_FAMILY);
        // A face without a family name cannot be grouped, and one without a file cannot be loaded.
        if (family.empty() || stringOf(face, FC_FILE).empty()) continue;
        // try_emplace keeps firstSeen from the family's first face; later faces only compete for
        // regular and bold.
        auto [it, added] = byFamily.try_emplace(family, Candidates{nullptr, nullptr, static_cast<size_t>(i)});
        Candidates& c = it->second;
        // Every family gets a regular face, even one that has only bold or italic faces. On a tie
        // the earlier face stays, because the comparison is strict.
        if (!c.regular || distance(face, FC_WEIGHT_REGULAR) < distance(c.regular, FC_WEIGHT_REGULAR)) c.regular = face;
        // A bold candidate must be upright and at least demibold. A face without a weight reads as
        // 0 here and never qualifies.
        if (intOf(face, FC_SLANT, FC_SLANT_ROMAN) == FC_SLANT_ROMAN && intOf(face, FC_WEIGHT, 0) >= FC_WEIGHT_DEMIBOLD &&
            (!c.bold || distance(face, FC_WEIGHT_BOLD) < distance(c.bold, FC_WEIGHT_BOLD)))
            c.bold = face;
    }

    std::vector<std::pair<size_t, FontFamily>> ordered;
    for (auto& [name, c] : byFamily) {
        FontFamily f;
        // Walks the regular face's family names until an index has none; each name pairs with the
        // FC_FAMILYLANG value at the same index.
        for (int n = 0;; ++n) {
            std::string utf8 = stringOf(c.regular, FC_FAMILY, n);
            if (utf8.empty()) break;
            f.names.push_back({std::move(utf8), stringOf(c.regular, FC_FAMILYLANG, n)});
        }
        FcLangSet* langs = nullptr;
        // Any answer but FcLangDifferentLang counts, so a territory variant of "ja" covers
        // Japanese as well.
        f.coversJapanese = FcPatternGetLangSet(c.regular, FC_LANG, 0, &langs) == FcResultMatch &&
                           FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) != FcLangDifferentLang;
        f.spacing = spacingOf(c.regular);
        f.regularFile = stringOf(c.regular, FC_FILE);
        f.regularIndex = intOf(c.regular, FC_INDEX, 0);
        // When one face won both roles, boldFile stays empty, so the family reports no separate
        // bold face.
        if (c.bold && c.bold != c.regular) {
            f.boldFile = stringOf(c.bold, FC_FILE);
            f.boldIndex = intOf(c.bold, FC_INDEX, 0);
        }
        ordered.emplace_back(c.firstSeen, std::move(f));
    }
    // The map is ordered by name. Sorting on firstSeen, which is distinct for each family, brings
    // back the order in which the system listed the faces.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FontFamily> out;
    out.reserve(ordered.size());
    for (auto& [seen, f] : ordered) out.push_back(std::move(f));
    return out;
}

}  // namespace kv::platform
