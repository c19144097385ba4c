// Writes a few valid packs as the fuzzer's starting corpus.
#include "packwriter.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    // Needs exactly one argument, the output folder; otherwise exits with 2.
    if (argc != 2) return 2;
    std::filesystem::create_directories(argv[1]);
    std::vector<uint8_t> text(3000);
    // Byte i is pattern character i % 9, so text[10] is 'b'.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("abcd efg\n"[i % 9]);
    std::vector<kv::tools::PackInput> in{{"kvbin\\kvcfg.kbn", text}, {"bg\\a.png", {1, 2, 3}}, {"empty", {}}};
    kv::tools::PackOptions store;
    store.compress = false;
    // The same three entries go out twice, with default options and with compression off.
    kv::tools::writePackFile(std::filesystem::path(argv[1]) / "compressed.kpf", in);
    kv::tools::writePackFile(std::filesystem::path(argv[1]) / "stored.kpf", in, store);
    kv::tools::writePackFile(std::filesystem::path(argv[1]) / "one.kpf", {{"x", {7}}});
    return 0;
}
