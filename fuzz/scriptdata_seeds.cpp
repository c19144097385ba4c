// Writes a command table and label tables as the fuzzer's starting corpus.
#include "scriptdata.h"
#include "settingswriter.h"

#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    kv::tools::writeBinaryFile((out / "kvc.kbn").string(), kv::tools::writeCommandTable(kv::tools::defaultCommandTable()));
    kv::tools::writeBinaryFile((out / "kvl.kbn").string(),
                               kv::tools::writeLabels({{"SYSTEM_START"}, {"a", 3, 1, 2, 1}, {"", 9, 2}}));
    return 0;
}
