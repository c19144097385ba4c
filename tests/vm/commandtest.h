// Handlers run on a hand-built command: the command's code, its argument
// entries and their expression bytes, as the scheduler would give them.
#pragma once

#include "errortexts.h"
#include "expression.h"
#include "harness/harness.h"
#include "scriptdata.h"

#include <gtest/gtest.h>

namespace kv::test {

struct CommandTest : ::testing::Test {
    TestEngine t;
    std::vector<uint8_t> data;
    std::vector<ArgumentEntry> entries;
    ExpressionCode decoded;  // the entries' expressions, as a script load decodes them

    void SetUp() override
    {
        t.engine.vm.variables.variables.resize(1100);
        t.engine.script.commands = tools::defaultCommandTable();
        fillCommandSlots(t.engine.script.slots);
        t.engine.windows.windows[0].width = 640;
        t.engine.windows.windows[0].height = 480;
        for (const auto& e : tools::defaultErrorTexts()) t.engine.diagnostics.table.push_back({e.number, e.text});
    }

    // Starts a command of the given slot with no arguments.
    void command(uint8_t code)
    {
        data.clear();
        entries.clear();
        decoded.clear();
        CommandContext& c = t.engine.vm.current;
        c = {};
        c.commandCode = code;
    }
    void argument(uint8_t number, const tools::Expression& e, uint8_t kind = 1, uint8_t op = 0)
    {
        ArgumentEntry a;
        a.number = number;
        a.kind = kind;
        a.op = op;
        a.offset = static_cast<uint32_t>(data.size());
        a.size = static_cast<uint32_t>(e.bytes().size());
        data.insert(data.end(), e.bytes().begin(), e.bytes().end());
        a.code = decoded.append(e.bytes().data(), e.bytes().size());
        entries.push_back(a);
        t.engine.vm.current.arguments = entries;
        t.engine.vm.current.data = data;
        t.engine.vm.current.code = &decoded;
    }
    int lastError() const { return t.engine.diagnostics.errors.empty() ? 0 : t.engine.diagnostics.errors.back().number; }
    size_t errorCount() const { return t.engine.diagnostics.errors.size(); }
    // Runs the slot's handler on the command built.
    int32_t run() { return t.engine.script.slots[t.engine.vm.current.commandCode](); }
};

}  // namespace kv::test
