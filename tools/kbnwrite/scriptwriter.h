// Writers of the project header (kvbin\kvt.kbn), the script list
// (kvbin\kvt_list.kbn) and compiled scripts (kvbin\kvtNNNNN.kbn), with a
// builder that lays out commands, their argument entries and jump targets,
// and a listing of a compiled script.
#pragma once

#include "expression.h"
#include "scriptdata.h"
#include "script/scripts.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::tools {

std::vector<uint8_t> writeProjectHeader(uint32_t highestVariableNumber, int32_t projectValue = 0,
                                        uint32_t formatVersion = scriptFormatVersion);

struct ScriptListEntry {
    uint32_t number = 0;
    std::string sourceName;  // Shift-JIS
    int32_t value = 0;
};
std::vector<uint8_t> writeScriptList(const std::vector<ScriptListEntry>& entries);

struct ScriptArgument {
    uint8_t number = 0;
    uint8_t kind = 1;  // 1-4, the evaluator
    uint8_t op = 0;    // assignment operator 0-8
    Expression expression;
    int32_t target = -1;           // a jump target: the size field gets its command index
    std::vector<uint8_t> literal;  // written to the data area as they are, in place of an expression
    bool words = false;            // two plain words: the entry's first four bytes and its size field
    uint32_t word = 0, value = 0;
};

struct ScriptCommand {
    uint8_t code = 0;
    uint16_t word = 0;
    uint32_t line = 0;
    std::vector<ScriptArgument> arguments;
};

// Builds one script. Jump targets may be used before they are placed; the
// structured helpers compute targets, leave counts and label depths.
class ScriptBuilder {
public:
    using Target = int32_t;

    // The source line of the commands added from now on.
    ScriptBuilder& line(uint32_t number);
    // Appends a command; returns its index.
    uint32_t command(uint8_t code, std::vector<ScriptArgument> arguments = {}, uint16_t word = 0);
    Target newTarget();
    // The target names the next command added (or the end of the script).
    void place(Target target);
    uint32_t size() const { return static_cast<uint32_t>(commands_.size()); }

    // A label at the next command, with the nesting depths that hold there.
    LabelSpec label(const std::string& name, uint16_t scriptNumber) const;

    // Simple commands.
    void wait(int64_t frames, int64_t milliseconds = 0);
    void jump(const Expression& label);
    // The call packs its parameter counts into the command word.
    void call(const Expression& label, const std::vector<Expression>& integers = {},
              const std::vector<Expression>& floats = {}, const std::vector<Expression>& texts = {});
    void ret(const std::vector<Expression>& integers = {}, const std::vector<Expression>& floats = {},
             const std::vector<Expression>& texts = {});
    void end(bool restart = false);
    // The message text: bytes appended as they are, a value turned into
    // text by its kind, and the end that waits with a position and a value.
    void messageText(const std::string& sjis);
    void messageValue(const Expression& value, uint8_t kind = 3);
    void messageEnd(uint32_t position, uint32_t value = 0);

    // if / else-if / else / end.
    void beginIf(const Expression& condition, uint8_t kind = 1);
    void elseIf(const Expression& condition, uint8_t kind = 1);
    void otherwise();
    void endIf();
    // while / end: the block begin runs again after each pass.
    void beginWhile(const Expression& condition, uint8_t kind = 1);
    void endWhile();
    // Counted loop; -1 runs until left.
    void beginLoop(const Expression& count, uint8_t kind = 1);
    void endLoop();
    // Leaving the innermost while (every block inside it too), or the
    // innermost counted loop, or its next pass.
    void breakWhile();
    void continueWhile();
    void breakLoop();
    void continueLoop();

    std::vector<uint8_t> write(const ScriptKey& key) const;
    const std::vector<ScriptCommand>& commands() const { return commands_; }

private:
    struct Open {
        char kind;  // 'i' if, 'w' while, 'l' loop
        uint32_t begin = 0;
        Target next = -1;  // the next branch of an if
        Target exit = -1;
        bool hadElse = false;
    };
    Open& innermost(char kind, const char* what);
    // The blocks from the innermost up to the innermost while.
    int64_t blocksToWhile(const char* what) const;
    static ScriptArgument targetArgument(uint8_t number, Target target);

    std::vector<ScriptCommand> commands_;
    std::vector<int64_t> targets_;  // command index of each target, -1 until placed
    std::vector<Open> open_;
    uint32_t line_ = 0;
};

// The parameter counts of a call or return as its command word packs them.
uint16_t callWord(unsigned integers, unsigned floats, unsigned texts);

// The script data of a game that idles: the project header, a list of one
// script, the system-value declarations, the labels, and script 0 that waits
// a frame and jumps back to "SYSTEM_START". Pairs of a kvbin file name and
// its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> starterScripts();

// A readable listing of a compiled script: header, then one line per command
// with its line number, slot name, word and arguments.
std::string dumpScript(const std::vector<uint8_t>& file, const ScriptKey& key, const CommandTable& table);
// The items of an expression as text: B 1, M "name", H r1000, V r1000 ( ... ).
std::string disassemble(const uint8_t* bytes, size_t length);

}  // namespace kv::tools
