// The installed fonts as scripts see them: one entry per font family,
// numbered from 1 in the order of their face names, and the font a fresh
// font slot starts with.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A face file of a family: the file and the face's index inside it.
struct FontFace {
    std::string file;  // path on disk; empty when the family has no such face
    int32_t index = 0;
    bool empty() const { return file.empty(); }
};

struct FontEntry {
    std::string faceName;            // Shift-JIS: the Japanese name when the family has one
    std::vector<std::string> names;  // Shift-JIS: every name of the family, the face name among them
    uint8_t nonJapanese = 1;         // 0 when the family covers Japanese
    uint8_t proportional = 1;        // 1 proportional or unknown spacing, 0 fixed pitch
    FontFace regular;
    FontFace bold;                   // empty: bold is made by emboldening the regular face
};

struct FontList {
    std::vector<FontEntry> fonts;  // font number n is fonts[n - 1]

    int32_t count() const { return static_cast<int32_t>(fonts.size()); }
    // The entry of a font number, null outside 1..count.
    const FontEntry* font(int64_t number) const;
    // The number of the font one of whose names is `sjisName`, 0 when none.
    int32_t findByName(std::string_view sjisName) const;
    // The font a fresh slot uses: the first installed of the preferred
    // Japanese faces, else IPA Gothic, else font 1; 0 when the list is empty.
    int32_t defaultFont() const;
};

// Builds the list from the families the system reports (any order):
// names that do not convert to Shift-JIS are dropped, a family left with
// no name is skipped, and the entries are sorted by the bytes of their
// face names.
FontList buildFontList(const std::vector<platform::FontFamily>& families);

}  // namespace kv
