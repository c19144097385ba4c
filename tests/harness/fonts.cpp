/*
 * Points fontconfig at the tests' own configuration file, replacing any earlier value.
 */
#include "harness/fonts.h"

#include <cstdlib>

namespace kv::test {

void useTestFonts() { setenv("FONTCONFIG_FILE", KV_TEST_FONTS_CONF, 1); }

}  // namespace kv::test
