// The fonts the tests draw with: the IPA Gothic pair that scripts/setup-deps
// installs, seen through a font configuration that holds nothing else.
#pragma once

namespace kv::test {

inline constexpr const char* ipaGothicFile = KV_TEST_FONT_DIR "/ipag.ttf";
inline constexpr const char* ipaPGothicFile = KV_TEST_FONT_DIR "/ipagp.ttf";

// Points the font configuration at the tests' own (ctest does so too);
// call before the first font lookup of the process.
void useTestFonts();

}  // namespace kv::test
