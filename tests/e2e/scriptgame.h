// Games for whole runs, written with kbnwrite's script builder: helpers for
// the commands the tests use, and a fixture that runs the game headless and
// reads back the variables it left (--dump-variables).
#pragma once

#include "harness/expressions.h"
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace kv::test {

using tools::Expression;
using tools::ScriptArgument;
using tools::ScriptBuilder;


inline ScriptArgument argument(uint8_t number, const Expression& e, uint8_t kind = 1, uint8_t op = 0)
{
    ScriptArgument a;
    a.number = number;
    a.kind = kind;
    a.op = op;
    a.expression = e;
    return a;
}

// The trace every task writes into: text variable 1000.
inline void append(ScriptBuilder& b, const std::string& letter)
{
    b.command(53, {argument(0, Expression().variable(1000), 1, 1), argument(1, text(letter), 3)});
}
// target (op)= value, the value evaluated by `kind`.
inline void assign(ScriptBuilder& b, const Expression& target, const Expression& value, uint8_t kind = 1, uint8_t op = 0)
{
    b.command(53, {argument(0, target, 1, op), argument(1, value, kind)});
}
inline void increment(ScriptBuilder& b, uint16_t variable)
{
    b.command(53, {argument(0, Expression().variable(variable), 1, 1), argument(1, n(1))});
}

struct TaskArguments {
    std::string path, label;
    int64_t order = 0;  // 0: not given
    bool now = false;
    int64_t runA = -1, runB = -1;  // -1: not given
};
inline void createTask(ScriptBuilder& b, const TaskArguments& t)
{
    std::vector<ScriptArgument> args{argument(0, text(t.path), 3)};
    if (t.runA >= 0) args.push_back(argument(1, n(t.runA)));
    if (t.runB >= 0) args.push_back(argument(2, n(t.runB)));
    if (t.order) args.push_back(argument(3, n(t.order)));
    if (!t.label.empty()) args.push_back(argument(34, text(t.label), 3));
    if (t.now) args.push_back(argument(37, n(1)));
    b.command(95, std::move(args));
}
inline void endTask(ScriptBuilder& b, const std::string& path = "")
{
    std::vector<ScriptArgument> args;
    if (!path.empty()) args.push_back(argument(0, text(path), 3));
    b.command(96, std::move(args));
}

struct ScriptGame : ::testing::Test {
    test::TempDir game, runtime, out;
    ScriptBuilder b, other;  // scripts 0 and 1
    std::vector<tools::LabelSpec> labels;
    tools::SettingsSpec settings;
    // How the game's command table types the arguments read as text.
    tools::TextArguments textTyping = tools::TextArguments::Usual;

    void SetUp() override { label("SYSTEM_START"); }
    void label(const std::string& name) { labels.push_back(b.label(name, 0)); }
    void otherLabel(const std::string& name) { labels.push_back(other.label(name, 1)); }
    // A task body that writes `letter` once per frame, from label `name`.
    void loopTask(const std::string& name, const std::string& letter)
    {
        label(name);
        append(b, letter);
        b.wait(1);
        b.jump(text(name));
    }
    // SYSTEM idles after its set-up.
    void idle()
    {
        label("idle");
        b.wait(1);
        b.jump(text("idle"));
    }
    test::RunResult run(int frames, std::vector<std::string> extra = {})
    {
        write();
        return test::runGame(game.str(), runtime.str(), frames, out.str() + "/vars.json", extra);
    }
    // Writes the game's files.
    void write()
    {
        test::writeGame(game.path(), settings);
        if (!tools::writeBinaryFile((game.path() / "kvbin" / "kvc.kbn").string(),
                                    tools::writeCommandTable(tools::defaultCommandTable(textTyping))))
            throw std::runtime_error("cannot write the command table");
        tools::Declaration trace;
        trace.variable = 1000, trace.type = 3;
        trace.text.text("");
        // 1000 a text trace, 1001 four counters, 1002 twenty integers,
        // 1003 four floating values, 1004 four texts.
        tools::Declaration counters, array, floats, texts;
        counters.variable = 1001, counters.dimensions = {4};
        array.variable = 1002, array.dimensions = {20};
        floats.variable = 1003, floats.type = 2, floats.dimensions = {4};
        texts.variable = 1004, texts.type = 3, texts.dimensions = {4};
        texts.text.text("");
        std::vector<ScriptBuilder> scripts{b};
        if (other.size()) scripts.push_back(other);
        test::writeScripts(game.path(), scripts, labels, {trace, counters, array, floats, texts});
    }
    std::map<int, std::string> variables() const { return test::readVariableDump(out.str() + "/vars.json"); }
    std::string trace() const
    {
        std::string v = variables()[1000];
        return v.size() >= 4 ? v.substr(2, v.size() - 4) : v;  // ["..."]
    }
};

// The same games under each way a command table may type the arguments read
// as text: instantiate with textTypings and textTypingName.
struct TypedScriptGame : ScriptGame, ::testing::WithParamInterface<tools::TextArguments> {
    void SetUp() override
    {
        ScriptGame::SetUp();
        textTyping = GetParam();
    }
};
inline auto textTypings()
{
    return ::testing::Values(tools::TextArguments::Usual, tools::TextArguments::Text, tools::TextArguments::Raw);
}
inline std::string textTypingName(const ::testing::TestParamInfo<tools::TextArguments>& info)
{
    switch (info.param) {
    case tools::TextArguments::Text: return "Text";
    case tools::TextArguments::Raw: return "Raw";
    default: return "Usual";
    }
}

}  // namespace kv::test

namespace kv::tools {
inline void PrintTo(TextArguments texts, std::ostream* out) { *out << test::textTypingName({texts, 0}); }
}  // namespace kv::tools
