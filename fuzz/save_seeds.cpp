// Writes save data made by the engine's own save command as the save
// fuzzer's starting corpus: files and rows with blocks of every kind, and
// bare variable records. Each starts with the fuzzer's three probe bytes.
#include "expression.h"
#include "savesetup.h"

#include <fstream>
#include <optional>

namespace {

using kv::tools::Expression;

struct Command {
    explicit Command(kv::fuzz::SaveSetup& s) : setup(s) {}
    kv::fuzz::SaveSetup& setup;
    std::vector<uint8_t> data;
    std::vector<kv::ArgumentEntry> entries;
    kv::ExpressionCode code;

    void add(uint8_t number, const Expression& e, uint8_t kind)
    {
        kv::ArgumentEntry a;
        a.number = number;
        a.kind = kind;
        a.offset = static_cast<uint32_t>(data.size());
        a.size = static_cast<uint32_t>(e.bytes().size());
        data.insert(data.end(), e.bytes().begin(), e.bytes().end());
        a.code = code.append(e.bytes().data(), e.bytes().size());
        entries.push_back(a);
    }
    // save: file, row, block, variable, object, group switch (type, scope).
    void save(std::optional<std::string> file, std::optional<int64_t> row, std::optional<int64_t> block,
              std::optional<Expression> variable, std::optional<std::string> object = {}, int type = 0, int scope = 0)
    {
        data.clear();
        entries.clear();
        code.clear();
        if (file) add(0, Expression().text(*file), 3);
        if (row) add(1, Expression().integer(*row), 1);
        if (block) add(2, Expression().integer(*block), 1);
        if (variable) add(3, *variable, 1);
        if (object) add(4, Expression().text(*object), 3);
        if (type) add(static_cast<uint8_t>(6 + 4 * (type - 1) + (scope - 1)), Expression().integer(1), 1);
        kv::CommandContext& c = setup.engine.vm.current;
        c = {};
        c.commandCode = 86;
        c.arguments = entries;
        c.data = data;
        c.code = &code;
        setup.engine.script.slots[86]();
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
    Command c{setup};
    // Blocks 1-4 variables whole and by element, 5 an image, 6 a set, 7-9 groups.
    c.save({}, {}, 1, Expression().variable(1000));
    c.save({}, {}, 2, Expression().variable(1001));
    c.save({}, {}, 3, Expression().variable(1002));
    c.save({}, {}, 4, Expression().element(1000, {Expression().integer(1)}));
    c.save({}, {}, 5, {}, "W0/a");
    c.save({}, {}, 6, {}, "W0/");
    c.save({}, {}, 7, {}, {}, 1, 1);
    c.save({}, {}, 8, {}, {}, 2, 3);
    c.save("seed", {}, 9, {}, {}, 3, 4);
    const auto file = readAll(setup.folder / "save" / "seed.sd");
    put(out, "file-whole", {0, 1, 0}, file);
    put(out, "file-text", {0, 3, 0}, file);
    put(out, "file-element", {1, 4, 0}, file);
    put(out, "file-image", {2, 5, 0}, file);
    put(out, "file-set", {3, 6, 0}, file);
    put(out, "file-group", {0, 8, 0}, file);
    // A row with a variable, and the rows as block 1024 of a file.
    c.save({}, 0, 1, Expression().variable(1003));
    c.save({}, 1, 2, {}, "W0/a");
    const auto& row = setup.engine.saves.rows[0];
    put(out, "row-variable", {0, 1, 0}, {row.bytes.data(), row.used});
    c.save({}, 99999, {}, {});
    c.save("rows", {}, 1, Expression().variable(1000));
    put(out, "rows", {4, 2, 0}, readAll(setup.folder / "save" / "rows.sd"));
    const auto record = kv::encodeVariableRecord(setup.engine.vm.variables.variables[1002], std::nullopt);
    put(out, "record-text", {5, 2, 0}, record);
    const auto element = kv::encodeVariableRecord(setup.engine.vm.variables.variables[1000], 2);
    put(out, "record-element", {6, 0, 1}, element);
    return setup.engine.diagnostics.errors.empty() ? 0 : 1;
}
