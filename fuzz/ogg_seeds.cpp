// Writes Ogg Vorbis files as the Ogg fuzzer's starting corpus, each after
// the 7 bytes of start, loop points and passes: mono and stereo at several
// rates, a loop inside the sound, and a chained file.
#include "oggwriter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    using kv::tools::OggContent;
    auto ogg = [](uint32_t rate, uint16_t channels, int serial) {
        OggContent content;
        content.rate = rate;
        content.channels = channels;
        content.serial = serial;
        content.samples = kv::tools::playNotes(rate, channels, {"440:120", "0:20", "660:100:80"});
        return kv::tools::writeOgg(content);
    };
    struct Seed {
        std::vector<uint8_t> header, file;
    };
    std::vector<Seed> seeds = {
        {{0, 0, 0, 0, 0, 0, 0}, ogg(8000, 1, 1)},
        {{0x0C, 0xFE, 10, 0, 50, 0, 4}, ogg(44100, 2, 7)},  // 500 ms of silence, a loop of 40..200 ms
        {{60, 0, 5, 0, 0, 0, 2}, ogg(22050, 2, 3)},
    };
    std::vector<uint8_t> chained = ogg(11025, 1, 1);
    const std::vector<uint8_t> second = ogg(11025, 1, 2);
    chained.insert(chained.end(), second.begin(), second.end());
    seeds.push_back({{0, 0, 0, 0, 0, 0, 1}, chained});
    int n = 0;
    for (const Seed& s : seeds) {
        std::ofstream out(folder / ("seed" + std::to_string(n++) + ".ogg"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.header.data()), static_cast<std::streamsize>(s.header.size()));
        out.write(reinterpret_cast<const char*>(s.file.data()), static_cast<std::streamsize>(s.file.size()));
    }
    return 0;
}
