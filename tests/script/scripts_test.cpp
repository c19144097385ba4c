// The project header, the script list, compiled scripts and the variable
// declarations: the writer's fixture byte for byte, the loaders, on-demand
// loading with label resolution, and damaged files refused with their error.
#include "core/bytes.h"
#include "declarations.h"
#include "harness/harness.h"
#include "script/declarations.h"
#include "scriptwriter.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace kv {
namespace {

using tools::Expression;
using tools::ScriptBuilder;

// The key derived from "123456789". The writer's fixtures are scrambled with it.
const ScriptKey fixtureKey{0xCB, 0xF4, 0x39, 0x26};

TEST(ScriptWriter, FixtureByteForByte)
{
    // The key is the CRC-32 of a text, most significant byte first.
    EXPECT_EQ(deriveScriptKey("123456789"), fixtureKey);
    EXPECT_EQ(deriveScriptKey(scriptKeyText), (ScriptKey{0x05, 0x14, 0xA0, 0xA3}));  // as published

    ScriptBuilder b;
    b.line(3).wait(1);
    b.line(4).jump(Expression().text("SYSTEM_START"));
    // The first 32 bytes are the plain header. Then come the scrambled areas: two 4-byte commands,
    // two 12-byte argument entries, 21 data bytes and two line words.
    const std::vector<uint8_t> expected = {
        0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x08, 0, 0, 0, 0x18, 0, 0, 0, 0x15, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0,
        // commands
        0xA3, 0xF5, 0x39, 0x26, 0xE1, 0xF5, 0x39, 0x26,
        // argument entries
        0xCB, 0xF4, 0x38, 0x26, 0xCF, 0xF4, 0x39, 0x26, 0xCB, 0xF4, 0x39, 0x26, 0xCB, 0xF4, 0x3A, 0x26, 0xDA, 0xF4,
        0x39, 0x26, 0xCF, 0xF4, 0x39, 0x26,
        // data: 21 bytes, so the line area's key index restarts mid-word
        0x89, 0xF5, 0x39, 0x27, 0x86, 0xFA, 0x39, 0x04, 0x98, 0xAD, 0x6A, 0x72, 0x8E, 0xB9, 0x66, 0x75, 0x9F, 0xB5,
        0x6B, 0x72, 0xE9,
        // lines
        0xC8, 0xF4, 0x39, 0x26, 0xCF, 0xF4, 0x39, 0x26};
    EXPECT_EQ(b.write(fixtureKey), expected);

    ScriptRecord r;
    // Parsing undoes the scrambling with the same key. It yields 104 for the wait and 42 for the
    // jump.
    ASSERT_TRUE(parseScript(expected, fixtureKey, tools::defaultCommandTable(), r));
    EXPECT_EQ(r.commandCount, 2u);
    EXPECT_EQ(r.commandCodes, (std::vector<uint8_t>{104, 42}));
    EXPECT_EQ(r.lines, (std::vector<uint32_t>{3, 4}));
    // The jump's single argument points to data offset 4. The label text follows from offset 8 up
    // to the last byte, which the comparison leaves out.
    EXPECT_EQ(r.argumentsOf(1)[0].kind, 3);
    EXPECT_EQ(r.argumentsOf(1)[0].offset, 4u);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end() - 1), "SYSTEM_START");
}

TEST(ScriptWriter, StructuredBlocksComputeTargetsAndDepths)
{
    ScriptBuilder b;
    b.beginIf(Expression().integer(1));            // 0
    b.wait(1);                                     // 1
    b.elseIf(Expression().integer(2));             // 2: end of branch, 3: else-if
    b.beginWhile(Expression().integer(1));         // 4
    b.beginLoop(Expression().integer(3));          // 5
    // label() records the index of the next command, together with the depths open at that point.
    tools::LabelSpec inner = b.label("inner", 9);  // at 6
    b.breakWhile();                                // 6: leave 2 blocks
    b.endLoop();                                   // 7
    b.endWhile();                                  // 8: repeat, 9: block end
    b.otherwise();                                 // 10: end of branch, 11: else
    b.endIf();                                     // 12
    b.call(Expression().text("sub"), {Expression().integer(1)}, {Expression().real(0.5)}, {});
    EXPECT_EQ(inner.commandIndex, 6u);
    EXPECT_EQ(inner.blockDepth, 2);
    EXPECT_EQ(inner.loopDepth, 1);

    ScriptRecord r;
    ASSERT_TRUE(parseScript(b.write(fixtureKey), fixtureKey, tools::defaultCommandTable(), r));
    // The if and the while both use code 44. The else-if and the plain else both use 11, and are
    // told apart only by their argument count. Both block ends are 48.
    const std::vector<uint8_t> codes = {44, 104, 45, 11, 44, 55, 46, 58, 47, 48, 45, 11, 48, 43};
    EXPECT_EQ(r.commandCodes, codes);
    EXPECT_EQ(r.argumentsOf(0)[1].size, 3u);   // next branch: the else-if
    // Targets are stored in an argument's size field. The if's exit is command 12, its endIf.
    EXPECT_EQ(r.argumentsOf(0)[2].size, 12u);  // exit: the block end
    EXPECT_EQ(r.argumentsOf(3)[1].size, 11u);  // the else-if's next branch: the else
    EXPECT_EQ(r.argumentsOf(4)[1].size, 0u);   // a while has no else
    EXPECT_EQ(r.argumentsOf(4)[2].size, 9u);
    // The loop's first target is command 7, its endLoop.
    EXPECT_EQ(r.argumentsOf(5)[1].size, 7u);
    EXPECT_EQ(r.argumentCounts[11], 0);  // a plain else
    // The call has one integer argument, one real argument and no third group.
    EXPECT_EQ(r.commandWords[13], tools::callWord(1, 1, 0));
    // Pins callWord's packing at two points: all three counts at 16, and a second count of 7 with
    // the other two at zero.
    EXPECT_EQ(tools::callWord(16, 16, 16), (16 << 3) | 4 | (16 << 9));
    EXPECT_EQ(tools::callWord(0, 7, 0), 1 | (3 << 14));

    // The message forms: bytes as they are, and an end whose entry carries
    // two plain words.
    ScriptBuilder m;
    // Message text is stored in the data area byte for byte.
    m.messageText(sjis("「こんにちは」"));
    m.messageValue(Expression().variable(1000), 1);
    m.messageEnd(0xFFFFFFFF, 7);
    ScriptRecord mr;
    ASSERT_TRUE(parseScript(m.write(fixtureKey), fixtureKey, tools::defaultCommandTable(), mr));
    const ArgumentEntry& text = mr.argumentsOf(0)[0];
    EXPECT_EQ(std::string(mr.data.begin() + text.offset, mr.data.begin() + text.offset + text.size),
              sjis("「こんにちは」"));
    const ArgumentEntry& end = mr.argumentsOf(2)[0];
    // The end's first word is split across the number, unused, kind and op bytes. Reassembling
    // them in little-endian order gives back 0xFFFFFFFF.
    EXPECT_EQ(end.number | end.unused << 8 | end.kind << 16 | uint32_t{end.op} << 24, 0xFFFFFFFFu);
    EXPECT_EQ(end.size, 7u);

    ScriptBuilder open;
    // The builder keeps a stack of open blocks. A loop left open is refused at write time.
    open.beginLoop(Expression().integer(1));
    EXPECT_THROW(open.write(fixtureKey), std::logic_error);
    // A break needs a while, and an endIf needs an if. The innermost open block here is a loop, so
    // both calls throw.
    EXPECT_THROW(open.breakWhile(), std::logic_error);
    EXPECT_THROW(open.endIf(), std::logic_error);
}

// A game folder's script data written into a test engine's folder and
// loaded as the start-up does.
struct ScriptsTest : ::testing::Test {
    test::TestEngine t;
    // Every load writes this list. It starts with SYSTEM_START because loadLabels fails with
    // 108180 without it.
    std::vector<tools::LabelSpec> labels{{"SYSTEM_START", 0, 0}};

    std::string kvbin(const std::string& name) const { return t.folder.str() + "/kvbin/" + name; }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        ASSERT_TRUE(tools::writeBinaryFile(kvbin(name), bytes));
    }
    void writeScript(uint32_t number, const ScriptBuilder& b) const
    {
        // scriptFileName returns a "kvbin\\kvtNNNNN.kbn" path. substr(6) drops the folder prefix,
        // leaving the name that write() puts under kvbin.
        write(scriptFileName(number).substr(6), b.write(t.engine.script.files.key));
    }
    // Loads what start-up loads; false when a step failed.
    bool load(uint32_t scripts = 10, std::vector<tools::Declaration> declarations = {})
    {
        // The command table, the slots and the key are set directly instead of loaded from files.
        t.engine.script.commands = tools::defaultCommandTable();
        fillCommandSlots(t.engine.script.slots);
        t.engine.script.files.key = deriveScriptKey(scriptKeyText);
        std::vector<tools::ScriptListEntry> list;
        // List entry n is named "sN.kvs" and carries the value n * 10.
        for (uint32_t n = 0; n < scripts; ++n) list.push_back({n, "s" + std::to_string(n) + ".kvs", int32_t(n * 10)});
        // The header and the list are written only when missing. A test can therefore write its
        // own before calling load().
        if (!std::filesystem::exists(kvbin("kvt.kbn"))) write("kvt.kbn", tools::writeProjectHeader(1100, 77));
        if (!std::filesystem::exists(kvbin("kvt_list.kbn"))) write("kvt_list.kbn", tools::writeScriptList(list));
        write("kvv.kbn", tools::writeDeclarations(declarations));
        write("kvl.kbn", tools::writeLabels(labels));
        // The && chain stops at the first step that fails.
        return loadProjectHeader() == 0 && loadScriptList() == 0 && loadVariableDeclarations() == 0 &&
               createDeclaredVariables(-1) == 0 && loadLabels() == LoadStatus::Ok;
    }
    int lastError() const { return t.engine.diagnostics.errors.empty() ? 0 : t.engine.diagnostics.errors.back().number; }
    std::string lastText() const
    {
        return t.engine.diagnostics.errors.empty() ? "" : t.engine.diagnostics.errors.back().text;
    }
};

TEST_F(ScriptsTest, HeaderAndList)
{
    ASSERT_TRUE(load(3));
    // A header value of 1100 gives 1101 variables, one more than the value written.
    EXPECT_EQ(t.engine.vm.variables.variables.size(), 1101u);
    EXPECT_EQ(t.engine.script.files.projectValue, 77);
    EXPECT_EQ(t.engine.script.files.names[2], "s2.kvs");
    EXPECT_EQ(t.engine.script.files.values[1], 10);
    EXPECT_EQ(scriptFileName(7), "kvbin\\kvt00007.kbn");
    EXPECT_EQ(scriptFileName(65535), "kvbin\\kvt65535.kbn");

    // A small variable table still holds every system value.
    write("kvt.kbn", tools::writeProjectHeader(5));
    ASSERT_EQ(loadProjectHeader(), 0);
    // A header value of 5 still gives a 1000-entry table rather than one sized from 5.
    EXPECT_EQ(t.engine.vm.variables.variables.size(), 1000u);

    struct Case {
        const char* name;
        std::vector<uint8_t> header, list;
        int error;
    };
    const auto goodHeader = tools::writeProjectHeader(1100);
    const auto goodList = tools::writeScriptList({{0, "a", 0}});
    auto truncated = goodList;
    truncated.resize(truncated.size() - 1);
    const Case cases[] = {
        {"version", tools::writeProjectHeader(1100, 0, 554), goodList, 105000},
        {"variable table too large", tools::writeProjectHeader(65536), goodList, 105000},
        {"short header", std::vector<uint8_t>(goodHeader.begin(), goodHeader.begin() + 12), goodList, 901050},
        {"number outside the list", goodHeader, tools::writeScriptList({{1, "a", 0}}), 901030},
        {"duplicate number", goodHeader, tools::writeScriptList({{0, "a", 0}, {0, "b", 0}}), 901030},
        {"name past the end", goodHeader, truncated, 901050},
    };
    for (const Case& c : cases) {
        write("kvt.kbn", c.header);
        write("kvt_list.kbn", c.list);
        // The list is loaded only after the header passes, so each case fails at exactly one of
        // the two steps.
        EXPECT_TRUE(loadProjectHeader() != 0 || loadScriptList() != 0) << c.name;
        EXPECT_EQ(lastError(), c.error) << c.name;
    }
    std::filesystem::remove(kvbin("kvt_list.kbn"));
    // A missing list makes loadScriptList return 1 and report 104060.
    EXPECT_EQ(loadScriptList(), 1);
    EXPECT_EQ(lastError(), 104060);
}

TEST_F(ScriptsTest, LoadingOnDemandResolvesConstantLabels)
{
    // "first" is command 1 of script 3 and "sub" is command 0 of script 3.
    labels.push_back({"first", 1, 3});
    labels.push_back({"sub", 0, 3});
    ASSERT_TRUE(load());
    // Variable 1000 is given text type before the script loads, so that the jump through it
    // parses.
    t.engine.vm.variables.variables[1000].type = TypeText;
    ScriptBuilder b;
    b.jump(Expression().text("first"));
    b.jump(Expression().variable(1000));  // computed: kept for run time
    b.jump(Expression().text("unknown"));
    b.call(Expression().text("sub"));
    b.command(1);  // no arguments: an empty argument area for this command
    writeScript(3, b);

    // loadScript returns 1 when the script is loaded and 0 when it fails.
    ASSERT_EQ(loadScript(3), 1);
    const ScriptRecord* r = scriptAt(3);
    ASSERT_NE(r, nullptr);
    int32_t first = findLabel("first"), sub = findLabel("sub");
    // A constant text naming a known label is resolved at load. The size field becomes the label
    // index plus resolvedLabelFlag.
    EXPECT_EQ(r->argumentsOf(0)[0].size, static_cast<uint32_t>(first) + resolvedLabelFlag);
    // The computed jump and the unknown name stay below the flag.
    EXPECT_LT(r->argumentsOf(1)[0].size, resolvedLabelFlag);
    EXPECT_LT(r->argumentsOf(2)[0].size, resolvedLabelFlag);
    const ArgumentEntry& call = r->argumentsOf(3)[0];
    EXPECT_EQ(call.kind | (call.op << 8), sub > 0 ? sub : 0);  // index 0 cannot be written there
    EXPECT_EQ(r->callLabels[3], sub);                           // but is kept beside
    // Commands that are not calls hold -1 in callLabels.
    EXPECT_EQ(r->callLabels[0], -1);
    // Five commands are followed by one extra handler that ends the script.
    EXPECT_EQ(r->handlers.size(), 6u);
    EXPECT_EQ(r->handlers[5], endOfScriptHandler);
    EXPECT_TRUE(t.engine.diagnostics.errors.empty());

    // Loaded once: a second load does not read the file again.
    std::filesystem::remove(kvbin("kvt00003.kbn"));
    EXPECT_EQ(loadScript(3), 1);

    // A missing script is reported and stays unloaded; once there, it loads.
    EXPECT_EQ(loadScript(4), 0);
    EXPECT_EQ(lastError(), 104060);
    // The message text is converted to UTF-8 before the path is searched for.
    EXPECT_NE(test::utf8(lastText()).find("kvbin\\kvt00004.kbn"), std::string::npos);
    EXPECT_EQ(scriptAt(4), nullptr);
    writeScript(4, b);
    EXPECT_EQ(loadScript(4), 1);
    // Script 10 lies outside the ten-entry list and is reported with 901030.
    EXPECT_EQ(loadScript(10), 0);
    EXPECT_EQ(lastError(), 901030);
}

TEST_F(ScriptsTest, DamagedScriptsAreRefused)
{
    // Script 5 is written empty later, so this label points past its end.
    labels.push_back({"far", 2, 5});  // script 5's label at command 2
    ASSERT_TRUE(load());
    ScriptBuilder good;
    good.wait(1);
    good.beginIf(Expression().integer(1));
    good.endIf();
    const auto key = t.engine.script.files.key;
    // The wait has one argument, the if three and the endIf none. That makes 3 commands and 4
    // argument entries, so the data starts at 44 + 48 = 92.
    const std::vector<uint8_t> bytes = good.write(key);
    ScriptRecord check;
    ASSERT_TRUE(parseScript(bytes, key, t.engine.script.commands, check));

    // Byte offsets: header 32, commands at 32 (3 × 4), argument entries at
    // 44 (4 × 12), data after.
    auto poke = [&](size_t at, uint32_t value, bool scrambled) {
        // Writes a little-endian word. When scrambled, each byte is XORed with the key byte for
        // its position within its area, the command area from 32 or the argument area from 44.
        auto b = bytes;
        uint8_t v[4];
        writeLE32(v, value);
        for (size_t i = 0; i < 4; ++i) b[at + i] = scrambled ? v[i] ^ key[(at + i - (at >= 44 ? 44 : 32)) & 3] : v[i];
        return b;
    };
    auto pokeByte = [&](size_t at, uint8_t value) {
        auto b = bytes;
        // Single-byte version of poke, always scrambled.
        b[at] = value ^ key[(at - (at >= 44 ? 44 : 32)) & 3];
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 31)},
        {"command area size", poke(12, 8, false)},
        {"areas past the end", poke(20, 1000, false)},
        {"argument area not whole entries", poke(16, 47, false)},
        {"command code", pokeByte(32, 121)},
        {"too many entries", pokeByte(33, 104)},
        {"entries past the area", pokeByte(37, 4)},
        {"argument number", pokeByte(44, 100)},
        {"argument number undefined", pokeByte(44, 2)},
        {"operator", pokeByte(47, 9)},
        {"kind", pokeByte(46, 5)},
        {"expression past the data", poke(48, 100, true)},
        {"jump target past the end", poke(72, 4, true)},  // the if's next branch
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
    };
    for (const Case& c : cases) {
        ScriptRecord r;
        EXPECT_FALSE(parseScript(c.file, key, t.engine.script.commands, r)) << c.name;
    }
    // The offsets poked are the right ones: in-range values there pass.
    for (const auto& file : {poke(72, 3, true), pokeByte(44, 1), pokeByte(47, 8), pokeByte(33, 1)}) {
        ScriptRecord r;
        EXPECT_TRUE(parseScript(file, key, t.engine.script.commands, r));
    }
    // cases[4] is the bad command code. The on-demand loader reports 901050 and keeps nothing.
    write("kvt00001.kbn", cases[4].file);
    EXPECT_EQ(loadScript(1), 0);
    EXPECT_EQ(lastError(), 901050);
    EXPECT_EQ(scriptAt(1), nullptr);
    // A label pointing past the script's end.
    writeScript(5, ScriptBuilder());
    // The empty script has no command 2, which the "far" label points at, so loading it fails.
    EXPECT_EQ(loadScript(5), 0);
    EXPECT_EQ(lastError(), 901050);
}

tools::Declaration declaration(uint8_t scope, uint8_t group, uint16_t variable, uint8_t type,
                               std::vector<int32_t> dimensions = {}, uint16_t script = 0)
{
    tools::Declaration d;
    d.scope = scope, d.group = group, d.variable = variable, d.type = type, d.dimensions = std::move(dimensions);
    d.scriptNumber = script;
    return d;
}

TEST_F(ScriptsTest, DeclaredVariables)
{
    // Variable 1000 is declared with three elements, each set to "abc", at scope 1, group 1.
    auto text = declaration(1, 1, 1000, 3, {3});
    text.text.text("abc");
    auto number = declaration(1, 2, 1001, 1);
    number.integer = 5;
    auto kept = declaration(3, 2, 1002, 2);
    kept.real = 1.5;
    // Scope 2 for script 5: the variable is created only when that script loads.
    auto local = declaration(2, 1, 1003, 1, {2}, 5);
    local.integer = 9;
    ASSERT_TRUE(load(10, {text, number, kept, local}));

    const VariableRecord& t3 = t.engine.vm.variables.variables[1000];
    ASSERT_EQ(t3.elementCount, 3);
    for (const auto& s : t3.texts) EXPECT_EQ(s, "abc");
    EXPECT_EQ(t3.group, 1);
    EXPECT_EQ(t.engine.vm.variables.variables[1003].type, TypeNone);  // script 5 not loaded yet

    writeScript(5, ScriptBuilder());
    writeScript(6, ScriptBuilder());
    // Loading another script leaves script 5's variable uncreated.
    ASSERT_EQ(loadScript(6), 1);
    EXPECT_EQ(t.engine.vm.variables.variables[1003].type, TypeNone);
    ASSERT_EQ(loadScript(5), 1);
    EXPECT_EQ(t.engine.vm.variables.variables[1003].integers, (std::vector<int64_t>{9, 9}));

    // The group reset re-creates scope 1 only.
    t.engine.vm.variables.variables[1001].integers[0] = 50;
    t.engine.vm.variables.variables[1002].floats[0] = 7.0;
    t.engine.vm.variables.variables[1003].integers[0] = 3;
    // The first mask selects integer groups by bit, group g being bit g - 1. 0x2 picks group 2, so
    // 1001 returns to its declared 5. 1002 at scope 3 and 1003 at scope 2 keep their values.
    ASSERT_EQ(resetVariableGroups(0x2, 0x2, 0x0), 0);
    EXPECT_EQ(t.engine.vm.variables.variables[1001].integers[0], 5);
    EXPECT_EQ(t.engine.vm.variables.variables[1002].floats[0], 7.0);
    EXPECT_EQ(t.engine.vm.variables.variables[1003].integers[0], 3);
    // 1001 is in group 2, so a reset of group 1 leaves it untouched.
    ASSERT_EQ(resetVariableGroups(0x1, 0, 0), 0);  // group 1 of integers: none at scope 1
    EXPECT_EQ(t.engine.vm.variables.variables[1001].integers[0], 5);
}

TEST_F(ScriptsTest, DamagedDeclarations)
{
    ASSERT_TRUE(load());
    // 2001 × 2000 is 4,002,000 elements. Loading accepts this; creating the variable refuses it
    // with 101100.
    auto big = declaration(1, 1, 1000, 1, {2001, 2000});
    // 5000 is past the 1101-entry table. This passes at load and fails at creation with 900070.
    auto beyond = declaration(3, 1, 5000, 1);
    auto deep = tools::writeDeclarations({declaration(1, 1, 1000, 1, {1})});
    // Offset 17 of this file is the dimension count.
    deep[17] = 9;  // dimension count above 8
    auto textPast = tools::writeDeclarations({declaration(1, 1, 1000, 3)});
    // Dropping the last byte cuts the text short.
    textPast.resize(textPast.size() - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int loadError, createError;
    };
    const Case cases[] = {
        {"count past the end", {'K', 'V', 'V', ' ', 'k', 'b', 'n', 'w', 1, 0, 1}, 901050, 0},
        {"more than 8 dimensions", deep, 901050, 0},
        {"text past the end", textPast, 901050, 0},
        {"too many elements", tools::writeDeclarations({big}), 0, 101100},
        {"variable beyond the table", tools::writeDeclarations({beyond}), 0, 900070},
    };
    for (const Case& c : cases) {
        write("kvv.kbn", c.file);
        int loaded = loadVariableDeclarations();
        // A load error makes loadVariableDeclarations return 1. A creation error makes
        // createDeclaredVariables return -1.
        if (c.loadError) {
            EXPECT_EQ(loaded, 1) << c.name;
            EXPECT_EQ(lastError(), c.loadError) << c.name;
            continue;
        }
        ASSERT_EQ(loaded, 0) << c.name;
        EXPECT_EQ(createDeclaredVariables(-1), -1) << c.name;
        EXPECT_EQ(lastError(), c.createError) << c.name;
    }
}

}  // namespace
}  // namespace kv
