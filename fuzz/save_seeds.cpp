// Writes save data made by the engine's own save command as the save
// fuzzer's starting corpus: files and rows with blocks of every kind, and
// bare variable records. Each starts with the fuzzer's three probe bytes.
#include "savesetup.h"

#include <fstream>
#include <optional>

namespace {

// The save command's work on its arguments: stage block k, or commit.
struct Saver {
    kv::fuzz::SaveSetup& setup;
    void operator()(std::optional<std::string> file, std::optional<int64_t> row, uint32_t block, uint32_t variable,
                    std::optional<int64_t> element = {}, kv::TreeNode* object = nullptr,
                    std::optional<std::pair<uint8_t, uint8_t>> group = {}) const
    {
        kv::SaveRequest r;
        if (file) r.file = *file + ".sd";
        r.row = row;
        r.block = block;
        r.hasBlock = block != 0;
        r.variable = variable;
        r.element = element;
        r.object = object;
        r.group = group;
        kv::saveData(r);
    }
};

void put(const std::filesystem::path& folder, const std::string& name, std::initializer_list<uint8_t> probe,
         std::span<const uint8_t> bytes)
{
    std::ofstream out(folder / name, std::ios::binary);
    for (uint8_t b : probe) out.put(static_cast<char>(b));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    kv::fuzz::SaveSetup setup("kv-save-seeds");
    const Saver save{setup};
    // Blocks 1-4 variables whole and by element, 5 an image, 6 a set, 7-9 groups.
    save({}, {}, 1, 1000);
    save({}, {}, 2, 1001);
    save({}, {}, 3, 1002);
    save({}, {}, 4, 1000, 1);
    save({}, {}, 5, 0, {}, setup.leaf);
    save({}, {}, 6, 0, {}, setup.set);
    save({}, {}, 7, 0, {}, nullptr, std::pair<uint8_t, uint8_t>{1, 1});
    save({}, {}, 8, 0, {}, nullptr, std::pair<uint8_t, uint8_t>{3, 2});
    save("seed", {}, 9, 0, {}, nullptr, std::pair<uint8_t, uint8_t>{4, 3});
    const auto file = readAll(setup.folder / "save" / "seed.sd");
    put(out, "file-whole", {0, 1, 0}, file);
    put(out, "file-text", {0, 3, 0}, file);
    put(out, "file-element", {1, 4, 0}, file);
    put(out, "file-image", {2, 5, 0}, file);
    put(out, "file-set", {3, 6, 0}, file);
    put(out, "file-group", {0, 8, 0}, file);
    // A row with a variable, and the rows as block 1024 of a file.
    save({}, 0, 1, 1003);
    save({}, 1, 2, 0, {}, setup.leaf);
    const auto& row = setup.engine.saves.rows[0];
    put(out, "row-variable", {0, 1, 0}, {row.bytes.data(), row.used});
    save({}, 99999, 0, 0);
    save("rows", {}, 1, 1000);
    put(out, "rows", {4, 2, 0}, readAll(setup.folder / "save" / "rows.sd"));
    const auto record = kv::encodeVariableRecord(setup.engine.vm.variables.variables[1002], std::nullopt);
    put(out, "record-text", {5, 2, 0}, record);
    const auto element = kv::encodeVariableRecord(setup.engine.vm.variables.variables[1000], 2);
    put(out, "record-element", {6, 0, 1}, element);
    return setup.engine.diagnostics.errors.empty() ? 0 : 1;
}
