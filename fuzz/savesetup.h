// The engine the save fuzzer and its seed writer share: the codec plug-ins,
// a program folder of its own, the command table, variables of every type
// and group, and image objects (a leaf, and a set with a child).
#pragma once

#include "core/engine.h"
#include "image/layerrecord.h"
#include "persistence/savedata.h"
#include "scriptdata.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace kv::fuzz {

// Variables: 1000 int[3], 1001 float[2][2], 1002 str[2], 1003 int, then
// 1004-1015 one of each type and group.
constexpr uint32_t variableCount = 1016;

struct SaveSetup {
    Engine engine;
    EngineScope scope{engine};
    std::filesystem::path folder;

    explicit SaveSetup(const std::string& name)
    {
        engine.platform = platform::createHeadlessPlatform();
        folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        computeProgramPaths(std::string(KV_BIN_DIR) + "/kvengine", folder.string());
        loadCodecPlugins();
        readSaveFolderSetting();
        engine.script.commands = tools::defaultCommandTable();
        reset();
    }
    ~SaveSetup()
    {
        releasePlugins();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void declare(uint32_t number, uint8_t type, std::initializer_list<int32_t> dims, uint8_t group)
    {
        VariableRecord& r = engine.vm.variables.variables[number];
        r = {};
        r.group = group;
        r.dimensionCount = static_cast<uint8_t>(dims.size());
        std::copy(dims.begin(), dims.end(), r.dimensions.begin());
        if (type == TypeInteger) createIntegerStorage(number, static_cast<int64_t>(number) * 3);
        if (type == TypeFloat) createFloatStorage(number, number / 7.0);
        if (type == TypeText) createTextStorage(number, "t" + std::to_string(number));
    }

    // Fresh variables, memory rows and layers.
    void reset()
    {
        engine.vm.variables.variables.assign(variableCount, {});
        declare(1000, TypeInteger, {3}, 0);
        declare(1001, TypeFloat, {2, 2}, 0);
        declare(1002, TypeText, {2}, 0);
        declare(1003, TypeInteger, {}, 0);
        uint32_t n = 1004;
        for (uint8_t type = 1; type <= 3; ++type)
            for (uint8_t group = 1; group <= 4; ++group) declare(n++, type, {2}, group);
        for (auto& row : engine.saves.rows) row = {};
        for (auto& staged : engine.saves.staged) staged.clear();
        engine.trees.layers.clear();
        createCanvasSet("W0", 4, 3, 1);
        leaf = createNode(engine.trees.layers.root.get(), "W0/a", LeafNode, 1);
        LayerRecord* r = createLayerRecord(leaf);
        Image image;
        allocImage(image, 3, 2, true, "");
        for (size_t i = 0; i < image.pixelCount(); ++i) image.pixels()[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x10203);
        replaceImage(*r, std::move(image), true);
        set = findNode(engine.trees.layers.root.get(), "W0", FindMode::Set);
    }

    TreeNode* leaf = nullptr;
    TreeNode* set = nullptr;
};

}  // namespace kv::fuzz
