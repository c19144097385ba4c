// Writes a few texts with settings as the text fuzzer's starting corpus:
// plain and anti-aliased, turned, outlined and shadowed, with Shift-JIS
// pairs.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // size, size2, antiAlias, colour, colour2, no-colour2 flag, kind,
    // orientation, drawMode, bold, effect, x, y, width, height, font flags.
    const std::vector<std::vector<uint8_t>> settings = {
        {8, 8, 1, 255, 0, 0, 0, 0, 255, 0, 1, 0, 0, 0, 0, 2, 2, 40, 20, 1},
        {6, 9, 0, 255, 255, 255, 0, 0, 0, 1, 5, 1, 1, 1, 3, 10, 10, 40, 40, 0},
        {10, 5, 1, 0, 128, 0, 255, 0, 0, 0, 8, 3, 1, 0, 12, 0, 0, 30, 30, 9},
        {4, 4, 1, 1, 2, 3, 4, 5, 6, 0, 7, 2, 0, 0, 0, 0, 0, 4, 4, 1},
    };
    const std::string texts[] = {"Ab", "\x82\xA0\x82\xA2i", "W\x82", std::string("A\0B", 3)};
    int n = 0;
    for (const std::vector<uint8_t>& s : settings)
        for (const std::string& text : texts) {
            std::ofstream out(folder / ("seed" + std::to_string(n) + ".bin"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
            for (int i = 0; i < 32; ++i) out.put(static_cast<char>(i % 3 ? 0xF0 >> (i % 4) : 0xFF));
            out << text;
            ++n;
        }
    return 0;
}
