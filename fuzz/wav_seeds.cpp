// Writes WAV files as the WAV fuzzer's starting corpus: PCM of every width,
// mono and stereo, and a format the converter has to decode.
#include "core/bytes.h"
#include "sound/wav.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    std::vector<std::vector<uint8_t>> files;
    for (uint16_t bits : {8, 16, 24, 32})
        for (uint16_t channels : {1, 2}) {
            std::vector<uint8_t> pcm(static_cast<size_t>(64) * channels * bits / 8);
            for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37);
            files.push_back(kv::encodeWav(channels, 8000 * channels, bits, pcm));
        }
    // mu-law (tag 7) with an extended format: the converter's way.
    std::vector<uint8_t> ulaw = kv::encodeWav(1, 8000, 8, std::vector<uint8_t>(200, 0xFF));
    kv::writeLE16(ulaw.data() + 20, 7);
    files.push_back(ulaw);
    int n = 0;
    for (const auto& f : files) {
        std::ofstream out(folder / ("seed" + std::to_string(n++) + ".wav"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return 0;
}
