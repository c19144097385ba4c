/*
 * Builds the script-visible font list from the families the platform reports, keeping only the
 * names that convert exactly to Shift-JIS and sorting entries by face name. Lookups then work on
 * numbers from 1, names and a preferred default.
 */
#include "text/fontlist.h"

#include "core/text.h"

#include <algorithm>

namespace kv {

namespace {

// A face without a file always carries index 0.
FontFace faceOf(const std::string& file, int32_t index) { return {file, file.empty() ? 0 : index}; }

}  // namespace

const FontEntry* FontList::font(int64_t number) const
{
    // Number 3 gives fonts[2]; 0, negatives and numbers past count give null.
    return number >= 1 && number <= count() ? &fonts[static_cast<size_t>(number - 1)] : nullptr;
}

int32_t FontList::findByName(std::string_view sjisName) const
{
    // A linear search in list order, so when two families share a name the lower number is found.
    for (size_t i = 0; i < fonts.size(); ++i)
        if (std::find(fonts[i].names.begin(), fonts[i].names.end(), sjisName) != fonts[i].names.end())
            return static_cast<int32_t>(i + 1);
    return 0;
}

int32_t FontList::defaultFont() const
{
    // The faces games are made with, in order of preference, then the
    // Gothic that every installation of this engine has.
    static constexpr const char* preferred[] = {"ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック",
                                                "ＭＳ 明朝",     "標準明朝",     "IPAGothic"};
    // Each preferred name is converted to Shift-JIS and tried in array order; the first found
    // wins.
    for (const char* name : preferred)
        if (int32_t n = findByName(sjis(name))) return n;
    return fonts.empty() ? 0 : 1;
}

FontList buildFontList(const std::vector<platform::FontFamily>& families)
{
    FontList list;
    for (const platform::FontFamily& family : families) {
        FontEntry e;
        std::string japanese;
        for (const platform::FontFamily::Name& name : family.names) {
            std::string converted;
            // A name that fails exact conversion or converts to nothing is dropped.
            if (!platform::utf8ToSjisExact(name.utf8, converted) || converted.empty()) continue;
            // The first Japanese-language name becomes the face name.
            if (japanese.empty() && name.language == "ja") japanese = converted;
            // Duplicate converted names are kept once.
            if (std::find(e.names.begin(), e.names.end(), converted) == e.names.end()) e.names.push_back(converted);
        }
        if (e.names.empty()) continue;
        e.faceName = japanese.empty() ? e.names.front() : japanese;
        e.nonJapanese = family.coversJapanese ? 0 : 1;
        using Spacing = platform::FontFamily::Spacing;
        // Unknown spacing counts as proportional.
        e.proportional = family.spacing == Spacing::Proportional || family.spacing == Spacing::Unknown ? 1 : 0;
        e.regular = faceOf(family.regularFile, family.regularIndex);
        e.bold = faceOf(family.boldFile, family.boldIndex);
        list.fonts.push_back(std::move(e));
    }
    // std::string orders by unsigned bytes, so Shift-JIS names sort by code.
    std::stable_sort(list.fonts.begin(), list.fonts.end(),
                     [](const FontEntry& a, const FontEntry& b) { return a.faceName < b.faceName; });
    // The sort is stable, so entries with equal face names keep the order in which their families
    // were reported.
    return list;
}

}  // namespace kv
