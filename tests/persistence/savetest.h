// Save data tests: an engine with the codec plug-ins, its save folder below
// a temporary game folder, a few variables and layers, and the save and load
// commands run on hand-built commands.
#pragma once

#include "core/bytes.h"
#include "core/text.h"
#include "image/layerrecord.h"
#include "persistence/savedata.h"
#include "persistence/savedlayer.h"
#include "persistence/systemfiles.h"
#include "plugins/register.h"
#include "resources/compression.h"
#include "harness/expressions.h"
#include "vm/commandtest.h"

#include <filesystem>
#include <fstream>

namespace kv::test {

// Little-endian fields appended one by one, as the format tables list them.
struct Bytes {
    // The bytes built so far; tests take them out through .b.
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    // The low byte goes first, and u32 and u64 are built from two halves each, so u32(0x01020304)
    // appends 04 03 02 01.
    Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& raw(std::span<const uint8_t> s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Appends the characters only, with no length prefix or terminator; callers add a length where
    // the format needs one.
    Bytes& str(std::string_view s) { return raw({reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }
};

// What a save or load command is given; unset arguments are not written.
struct SaveArgs {
    std::optional<std::string> file_;
    std::optional<int64_t> row_, block_, number_;
    std::optional<tools::Expression> variable_;
    std::optional<std::string> object_;
    std::vector<std::pair<int, int>> groups_;  // (type, scope) switches set
    // The comma operator stores the value and then returns *this, so setters chain as
    // args().file("x").block(1).
    SaveArgs& file(std::string v) { return file_ = std::move(v), *this; }
    SaveArgs& row(int64_t v) { return row_ = v, *this; }
    SaveArgs& block(int64_t v) { return block_ = v, *this; }
    SaveArgs& variable(tools::Expression v) { return variable_ = std::move(v), *this; }
    // A plain variable number is wrapped in an expression that refers to that variable.
    SaveArgs& variable(uint16_t v) { return variable(tools::Expression().variable(v)); }
    SaveArgs& object(std::string v) { return object_ = std::move(v), *this; }
    SaveArgs& number(int64_t v) { return number_ = v, *this; }
    SaveArgs& group(int type, int scope) { return groups_.emplace_back(type, scope), *this; }
};
inline SaveArgs args() { return {}; }

struct SaveTest : CommandTest {
    std::filesystem::path saveFolder;

    // The parent's setup runs first. Program paths come next, then the codec plug-ins and the
    // save-folder setting; the expected save folder is the temporary game folder's "save".
    void SetUp() override
    {
        CommandTest::SetUp();
        computeProgramPaths(binFolder() + "/kvengine", t.folder.str());
        loadCodecPlugins();
        readSaveFolderSetting();
        saveFolder = t.folder.path() / "save";
        createLayerRoot();
    }
    void TearDown() override { releasePlugins(); }

    void createLayerRoot()
    {
        // W0 is created only when it is not found, so a second call leaves the existing set alone.
        if (!findNode(t.engine.trees.layers.root.get(), "W0", FindMode::Set)) createCanvasSet("W0", 0, 0, 1);
    }

    // The slots are 0 file, 1 row, 2 block, 3 variable, 4 object, 5 number. A group switch takes 6
    // + 4 × (type − 1) + (scope − 1), so group(1, 2) sets slot 7; scopes 1–4 keep the slots
    // distinct.
    int call(uint8_t slot, const SaveArgs& a)
    {
        command(slot);
        if (a.file_) argument(0, text(*a.file_), 3);
        if (a.row_) argument(1, n(*a.row_));
        if (a.block_) argument(2, n(*a.block_));
        if (a.variable_) argument(3, *a.variable_);
        if (a.object_) argument(4, text(*a.object_), 3);
        if (a.number_) argument(5, n(*a.number_));
        for (auto [type, scope] : a.groups_) argument(static_cast<uint8_t>(6 + 4 * (type - 1) + (scope - 1)), n(1));
        return run();
    }
    int save(const SaveArgs& a) { return call(86, a); }
    int load(const SaveArgs& a) { return call(54, a); }
    int discard()
    {
        command(87);
        return run();
    }

    // Variables made as a declaration makes them.
    VariableRecord& declare(uint32_t number, uint8_t type, std::vector<int32_t> dims = {}, uint8_t group = 0)
    {
        // at() throws for a variable number out of range. Resetting the record drops any earlier
        // declaration.
        VariableRecord& r = t.engine.vm.variables.variables.at(number);
        r = {};
        r.group = group;
        r.dimensionCount = static_cast<uint8_t>(dims.size());
        std::copy(dims.begin(), dims.end(), r.dimensions.begin());
        // Only integer, float and text types get storage; any other type leaves the variable
        // without it.
        if (type == TypeInteger) createIntegerStorage(number, 0);
        if (type == TypeFloat) createFloatStorage(number, 0);
        if (type == TypeText) createTextStorage(number, "");
        return r;
    }
    VariableRecord& variable(uint32_t number) { return t.engine.vm.variables.variables.at(number); }

    // A leaf (or a set, path ending in '/') with a w x h picture.
    TreeNode* layer(const std::string& path, int w, int h, uint32_t seed)
    {
        // A trailing '/' selects a canvas set, created under the name without the slash; any other
        // path makes a leaf under the layer root.
        const bool set = path.back() == '/';
        TreeNode* node = set ? createCanvasSet(path.substr(0, path.size() - 1), w, h, 1)
                             : createNode(t.engine.trees.layers.root.get(), path, LeafNode, 1);
        LayerRecord* r = set ? layerRecord(node) : createLayerRecord(node);
        Image image;
        EXPECT_TRUE(allocImage(image, w, h, true, ""));
        uint32_t x = seed;
        // A linear congruential sequence from the seed fills the pixels, with alpha forced to
        // 0xFF. Different seeds give layers with different, repeatable content.
        for (size_t i = 0; i < image.pixelCount(); ++i) image.pixels()[i] = (x = x * 1103515245u + 12345u) | 0xFF000000u;
        replaceImage(*r, std::move(image), true);
        return node;
    }

    std::filesystem::path savePath(const std::string& name) const { return saveFolder / name; }
    std::vector<uint8_t> fileBytes(const std::string& name) const
    {
        std::ifstream in(savePath(name), std::ios::binary);
        // The result is empty when the file cannot be opened.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // The save folder may not exist yet, so it is created before writing.
        std::filesystem::create_directories(saveFolder);
        std::ofstream(savePath(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> folderNames() const
    {
        std::vector<std::string> out;
        // Sorting makes comparisons independent of directory order.
        for (const auto& e : std::filesystem::directory_iterator(saveFolder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<int> errorNumbers() const
    {
        std::vector<int> out;
        for (const auto& e : t.engine.diagnostics.errors) out.push_back(e.number);
        return out;
    }
    // The message boxes shown, as UTF-8.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& m : t.engine.diagnostics.messages) out.push_back(utf8(m.text));
        return out;
    }
    void clearReports()
    {
        t.engine.diagnostics.errors.clear();
        t.engine.diagnostics.messages.clear();
        // The quit request is reset along with the reports, so a failure in one step does not
        // carry into the next.
        t.engine.core.quitRequested = false;
    }

    // Packing as the engine does, for images assembled by hand.
    static std::vector<uint8_t> blockPacked(std::span<const uint8_t> data)
    {
        // The buffer is sized by compressCapacity, length goes in as the capacity and comes out as
        // the bytes written, and the result is cut to that. A failure is recorded by EXPECT, but
        // the bytes are still returned.
        std::vector<uint8_t> out(compressCapacity(Codec::Block, static_cast<uint32_t>(data.size())));
        uint32_t length = static_cast<uint32_t>(out.size());
        EXPECT_EQ(blockCompress(data.data(), static_cast<uint32_t>(data.size()), out.data(), length), 0);
        out.resize(length);
        return out;
    }
    static std::vector<uint8_t> zlibPacked(std::span<const uint8_t> data, int level)
    {
        std::vector<uint8_t> out(compressCapacity(Codec::Zlib, static_cast<uint32_t>(data.size())));
        uint32_t length = static_cast<uint32_t>(out.size());
        // zlibCompress takes the destination before the source, the reverse of blockCompress.
        EXPECT_EQ(zlibCompress(out.data(), length, data.data(), static_cast<uint32_t>(data.size()), level), 0);
        out.resize(length);
        return out;
    }
};

}  // namespace kv::test
