/*
 * Builds compiled script data: the project header and the script list as flat records, and whole
 * scripts through ScriptBuilder, which collects commands with their argument entries and lays them
 * out. Structured blocks sit on a stack of open entries. The if, while and loop helpers allocate
 * jump targets, emit their begin, branch and end commands, and check that blocks are closed in
 * order. write needs every block closed and every used target placed. It then emits a header of
 * counts and four areas, each passed through scrambleArea with the key. starterScripts builds a
 * minimal idle project from these writers, and dumpScript and disassemble turn a compiled script
 * back into text.
 */
#include "scriptwriter.h"

#include "core/bytes.h"
#include "vm/variables.h"
#include "declarations.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kv::tools {

namespace {

// Appends the four bytes that writeLE32 produces for v.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    writeLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// An argument entry carrying an expression. Kind 1 is the default; call and ret pass 2 for floats
// and 3 for text and labels.
ScriptArgument value(uint8_t number, const Expression& e, uint8_t kind = 1)
{
    ScriptArgument a;
    a.number = number;
    a.kind = kind;
    a.expression = e;
    return a;
}

}  // namespace

// The header is 16 bytes: the tag "KVT ", the version, the highest variable number, and the
// project value reinterpreted as unsigned, so -1 is written as 0xFFFFFFFF.
std::vector<uint8_t> writeProjectHeader(uint32_t highestVariableNumber, int32_t projectValue, uint32_t formatVersion)
{
    std::vector<uint8_t> out{'K', 'V', 'T', ' '};
    put32(out, formatVersion);
    put32(out, highestVariableNumber);
    put32(out, static_cast<uint32_t>(projectValue));
    return out;
}

// After the 8-byte tag and the count, each entry holds its number, the name length, the
// unterminated name bytes, 16 zero bytes and the value. The entry {0, "main.kvs", 0} takes
// 4+4+8+16+4 = 36 bytes, so a list of one entry is 48 bytes.
std::vector<uint8_t> writeScriptList(const std::vector<ScriptListEntry>& entries)
{
    std::vector<uint8_t> out{'K', 'V', 'T', 'L', 'k', 'b', 'n', 'w'};
    put32(out, static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put32(out, e.number);
        put32(out, static_cast<uint32_t>(e.sourceName.size()));
        out.insert(out.end(), e.sourceName.begin(), e.sourceName.end());
        out.insert(out.end(), 16, 0);
        put32(out, static_cast<uint32_t>(e.value));
    }
    return out;
}

// The integer count goes in bits 3-7 and the text count in bits 9-13. The float count is split:
// its upper bits go in bits 0-2 and its low two bits in bits 14-15. For 2 integers, 5 floats and 1
// text the word is 16 + 1 + 16384 + 512 = 16913. The limit of 16 per kind keeps the fields from
// overlapping.
uint16_t callWord(unsigned integers, unsigned floats, unsigned texts)
{
    if (integers > 16 || floats > 16 || texts > 16) throw std::invalid_argument("more than 16 parameters of a kind");
    return static_cast<uint16_t>((integers << 3) | (floats >> 2) | ((floats & 3) << 14) | (texts << 9));
}

ScriptBuilder& ScriptBuilder::line(uint32_t number)
{
    line_ = number;
    return *this;
}

// The command takes the line set by the last line() call. Its index is the count before the push,
// so the first command is 0.
uint32_t ScriptBuilder::command(uint8_t code, std::vector<ScriptArgument> arguments, uint16_t word)
{
    if (code >= commandSlotCount) throw std::invalid_argument("no command slot " + std::to_string(code));
    if (arguments.size() > maxArgumentsPerCommand) throw std::invalid_argument("more than 103 arguments");
    commands_.push_back({code, word, line_, std::move(arguments)});
    return size() - 1;
}

// A target is an index into targets_ and starts unplaced at -1. Arguments may therefore refer to
// it before place runs; write resolves it.
ScriptBuilder::Target ScriptBuilder::newTarget()
{
    targets_.push_back(-1);
    return static_cast<Target>(targets_.size() - 1);
}

// Sets the target to the index the next command will receive. at() throws for a target that
// newTarget never returned.
void ScriptBuilder::place(Target target) { targets_.at(static_cast<size_t>(target)) = size(); }

// Kind 0 marks a branch entry. write puts the resolved command index in its size field and leaves
// the offset 0.
ScriptArgument ScriptBuilder::targetArgument(uint8_t number, Target target)
{
    ScriptArgument a;
    a.number = number;
    a.kind = 0;
    a.target = target;
    return a;
}

// Counts the open loops as loops and the open ifs and whiles as blocks. Inside an if within a
// loop, for example, the label gets blocks 1 and loops 1.
LabelSpec ScriptBuilder::label(const std::string& name, uint16_t scriptNumber) const
{
    uint8_t blocks = 0, loops = 0;
    for (const Open& o : open_) (o.kind == 'l' ? loops : blocks)++;
    return {name, size(), scriptNumber, blocks, loops};
}

// Argument 0 (frames) is emitted when frames is nonzero or when both values are zero, so wait(0)
// still carries a frame count of 0. wait(0, 500) emits only argument 1, which is 500.
void ScriptBuilder::wait(int64_t frames, int64_t milliseconds)
{
    std::vector<ScriptArgument> args;
    if (frames != 0 || milliseconds == 0) args.push_back(value(0, Expression().integer(frames)));
    if (milliseconds != 0) args.push_back(value(1, Expression().integer(milliseconds)));
    command(104, std::move(args));
}

// The label travels as a kind-3 expression in argument 0.
void ScriptBuilder::jump(const Expression& label) { command(42, {value(0, label, 3)}); }

// Argument numbers are: the label 0, integers from 1, floats from 17 (kind 2), texts from 33 (kind
// 3). callWord runs first, so more than 16 of a kind throws before any argument is built.
void ScriptBuilder::call(const Expression& label, const std::vector<Expression>& integers,
                         const std::vector<Expression>& floats, const std::vector<Expression>& texts)
{
    uint16_t word = callWord(static_cast<unsigned>(integers.size()), static_cast<unsigned>(floats.size()),
                             static_cast<unsigned>(texts.size()));
    std::vector<ScriptArgument> args{value(0, label, 3)};
    for (size_t i = 0; i < integers.size(); ++i) args.push_back(value(static_cast<uint8_t>(1 + i), integers[i]));
    for (size_t i = 0; i < floats.size(); ++i) args.push_back(value(static_cast<uint8_t>(17 + i), floats[i], 2));
    for (size_t i = 0; i < texts.size(); ++i) args.push_back(value(static_cast<uint8_t>(33 + i), texts[i], 3));
    command(43, std::move(args), word);
}

// Same layout as call, shifted down by one because there is no label: integers from 0, floats from
// 16, texts from 32.
void ScriptBuilder::ret(const std::vector<Expression>& integers, const std::vector<Expression>& floats,
                        const std::vector<Expression>& texts)
{
    uint16_t word = callWord(static_cast<unsigned>(integers.size()), static_cast<unsigned>(floats.size()),
                             static_cast<unsigned>(texts.size()));
    std::vector<ScriptArgument> args;
    for (size_t i = 0; i < integers.size(); ++i) args.push_back(value(static_cast<uint8_t>(i), integers[i]));
    for (size_t i = 0; i < floats.size(); ++i) args.push_back(value(static_cast<uint8_t>(16 + i), floats[i], 2));
    for (size_t i = 0; i < texts.size(); ++i) args.push_back(value(static_cast<uint8_t>(32 + i), texts[i], 3));
    command(79, std::move(args), word);
}

// The text bytes go into the data area as they are, in place of expression bytes. The argument
// number stays 0.
void ScriptBuilder::messageText(const std::string& sjis)
{
    ScriptArgument a;
    a.kind = 3;
    a.literal.assign(sjis.begin(), sjis.end());
    command(108, {a});
}

// The qualified name is needed because the parameter named value hides the helper.
void ScriptBuilder::messageValue(const Expression& value, uint8_t kind) { command(112, {::kv::tools::value(0, value, kind)}); }

// A words entry is written as position, value and 0, with nothing in the data area.
void ScriptBuilder::messageEnd(uint32_t position, uint32_t value)
{
    ScriptArgument a;
    a.words = true;
    a.word = position;
    a.value = value;
    command(81, {a});
}

// A restart is signalled by an integer 1 argument; a plain end has no arguments.
void ScriptBuilder::end(bool restart)
{
    std::vector<ScriptArgument> args;
    if (restart) args.push_back(value(0, Expression().integer(1)));
    command(13, std::move(args));
}

// Only the innermost open entry is checked. Closing an if while a loop is innermost, for example,
// throws logic_error.
ScriptBuilder::Open& ScriptBuilder::innermost(char kind, const char* what)
{
    if (open_.empty() || open_.back().kind != kind) throw std::logic_error(std::string(what) + " without its opening");
    return open_.back();
}

// The begin command carries two targets: argument 1 for the next branch and argument 2 for the
// block end. Neither is placed yet.
void ScriptBuilder::beginIf(const Expression& condition, uint8_t kind)
{
    Open o{'i', size(), newTarget(), newTarget()};
    command(44, {value(0, condition, kind), targetArgument(1, o.next), targetArgument(2, o.exit)});
    open_.push_back(o);
}

// The 45 closes the previous branch. The old next target is placed after it, so it lands on the
// new 11 rather than on the 45. The new 11 then points at a fresh next target.
void ScriptBuilder::elseIf(const Expression& condition, uint8_t kind)
{
    Open& o = innermost('i', "else-if");
    if (o.hadElse) throw std::logic_error("else-if after else");
    command(45);
    place(o.next);
    o.next = newTarget();
    command(11, {value(0, condition, kind), targetArgument(1, o.next)});
}

// The else's 11 carries no arguments. next is set to -1 so that endIf does not place it again.
// hadElse rejects a later else-if or a second else.
void ScriptBuilder::otherwise()
{
    Open& o = innermost('i', "else");
    if (o.hadElse) throw std::logic_error("a second else");
    command(45);
    place(o.next);
    o.next = -1;
    o.hadElse = true;
    command(11);
}

// The entry is copied before pop_back, because a reference to it would dangle. Without an else,
// next and exit both land on the 48. For "if A: X end", commands 44, X and 48 get indexes 0, 1 and
// 2, and both targets resolve to 2.
void ScriptBuilder::endIf()
{
    Open o = innermost('i', "end of if");
    open_.pop_back();
    if (o.next >= 0) place(o.next);  // no further branch: the block end
    place(o.exit);
    command(48);
}

// A while never places its next target. Presetting it to 0 lets write resolve argument 1 instead
// of throwing.
void ScriptBuilder::beginWhile(const Expression& condition, uint8_t kind)
{
    Open o{'w', size(), newTarget(), newTarget()};
    targets_[static_cast<size_t>(o.next)] = 0;  // no else branch
    command(44, {value(0, condition, kind), targetArgument(1, o.next), targetArgument(2, o.exit)});
    open_.push_back(o);
}

// The 47 comes first. exit is placed after it, so the exit target resolves to the closing 48.
void ScriptBuilder::endWhile()
{
    Open o = innermost('w', "end of while");
    open_.pop_back();
    command(47);
    place(o.exit);
    command(48);
}

// A counted loop has no branch target, only the exit in argument 1.
void ScriptBuilder::beginLoop(const Expression& count, uint8_t kind)
{
    Open o{'l', size(), -1, newTarget()};
    command(55, {value(0, count, kind), targetArgument(1, o.exit)});
    open_.push_back(o);
}

// Unlike a while, the exit lands on the closing 58 itself.
void ScriptBuilder::endLoop()
{
    Open o = innermost('l', "end of loop");
    open_.pop_back();
    place(o.exit);
    command(58);
}

// Walks from the innermost entry outward. It counts ifs and whiles but not loops, and stops at the
// first while, counting that while too. With a while, a loop and an if open, it returns 2. With no
// while open, it throws.
int64_t ScriptBuilder::blocksToWhile(const char* what) const
{
    int64_t blocks = 0;
    for (auto o = open_.rbegin(); o != open_.rend(); ++o) {
        if (o->kind != 'l') ++blocks;
        if (o->kind == 'w') return blocks;
    }
    throw std::logic_error(std::string(what) + " outside a while");
}

// Both leave every block inside the while: 46 to its end, 47 back to its test.
void ScriptBuilder::breakWhile() { command(46, {value(0, Expression().integer(blocksToWhile("break")))}); }
void ScriptBuilder::continueWhile() { command(47, {value(0, Expression().integer(blocksToWhile("continue")))}); }

// Any open loop anywhere on the stack is enough, even with ifs or whiles inside it. The 56 carries
// no count.
void ScriptBuilder::breakLoop()
{
    for (const Open& o : open_)
        if (o.kind == 'l') return void(command(56));
    throw std::logic_error("break outside a loop");
}

// Same check as breakLoop; the 57 also carries no count.
void ScriptBuilder::continueLoop()
{
    for (const Open& o : open_)
        if (o.kind == 'l') return void(command(57));
    throw std::logic_error("continue outside a loop");
}

// Each command takes 4 bytes in the command area: the code, the argument count and the word (low
// byte first). Each argument entry takes 12 bytes. A words entry holds word, value and 0. Any
// other entry holds number, 0, kind and op, then size and offset. A non-empty literal wins over a
// target, which wins over an expression. For one command with one 5-byte expression, the header
// counts are 1, 4, 12, 5 and 4.
std::vector<uint8_t> ScriptBuilder::write(const ScriptKey& key) const
{
    if (!open_.empty()) throw std::logic_error("a block or loop is still open");
    std::vector<uint8_t> commandArea, argumentArea, data, lines;
    for (const ScriptCommand& c : commands_) {
        commandArea.insert(commandArea.end(), {c.code, static_cast<uint8_t>(c.arguments.size()),
                                               static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)});
        for (const ScriptArgument& a : c.arguments) {
            uint32_t size, offset = 0;
            if (a.words) {
                put32(argumentArea, a.word);
                put32(argumentArea, a.value);
                put32(argumentArea, 0);
                continue;
            }
            if (!a.literal.empty()) {
                size = static_cast<uint32_t>(a.literal.size());
                offset = static_cast<uint32_t>(data.size());
                data.insert(data.end(), a.literal.begin(), a.literal.end());
            } else if (a.target >= 0) {
                int64_t index = targets_.at(static_cast<size_t>(a.target));
                if (index < 0) throw std::logic_error("a jump target never placed");
                size = static_cast<uint32_t>(index);
            } else {
                const auto& b = a.expression.bytes();
                size = static_cast<uint32_t>(b.size());
                offset = static_cast<uint32_t>(data.size());
                data.insert(data.end(), b.begin(), b.end());
            }
            argumentArea.insert(argumentArea.end(), {a.number, 0, a.kind, a.op});
            put32(argumentArea, size);
            put32(argumentArea, offset);
        }
        put32(lines, c.line);
    }
    // The header is 32 bytes: 8 zero bytes, the five counts and 4 more zero bytes. The four areas
    // follow, each scrambled on its own.
    std::vector<uint8_t> out(8, 0);
    for (size_t n : {commands_.size(), commandArea.size(), argumentArea.size(), data.size(), lines.size()})
        put32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), 4, 0);
    for (auto* area : {&commandArea, &argumentArea, &data, &lines}) {
        scrambleArea(area->data(), area->size(), key);
        out.insert(out.end(), area->begin(), area->end());
    }
    return out;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> starterScripts()
{
    ScriptBuilder main;
    LabelSpec start = main.label("SYSTEM_START", 0);
    main.line(1).wait(1);
    main.line(2).jump(Expression().text("SYSTEM_START"));
    return {
        {"kvt.kbn", writeProjectHeader(firstUserVariable + 99)},
        {"kvt_list.kbn", writeScriptList({{0, "main.kvs", 0}})},
        {"kvv.kbn", writeDeclarations(systemValueDeclarations())},
        {"kvl.kbn", writeLabels({start})},
        {"kvt00000.kbn", main.write(deriveScriptKey(scriptKeyText))},
    };
}

// Each item is an op byte, a 16-bit length read by readLE16, and that many payload bytes. A short
// header or a payload running past the end adds a marker and stops the listing. A number is
// printed only when its payload is long enough and shows 0 otherwise. 'B' reads its byte signed,
// so a payload of 0xFF prints B -1.
std::string disassemble(const uint8_t* bytes, size_t length)
{
    std::ostringstream out;
    size_t pos = 0;
    while (pos < length) {
        if (length - pos < 3) {
            out << " <truncated>";
            break;
        }
        char op = static_cast<char>(bytes[pos]);
        size_t n = readLE16(bytes + pos + 1);
        const uint8_t* p = bytes + pos + 3;
        if (length - pos - 3 < n) {
            out << " <" << op << " runs past the end>";
            break;
        }
        if (pos) out << ' ';
        switch (op) {
        case 'B': out << "B " << (n >= 1 ? int(static_cast<int8_t>(p[0])) : 0); break;
        case 'W': out << "W " << (n >= 2 ? static_cast<int16_t>(readLE16(p)) : 0); break;
        case 'I': out << "I " << (n >= 4 ? static_cast<int32_t>(readLE32(p)) : 0); break;
        case 'L': out << "L " << (n >= 8 ? static_cast<int64_t>(readLE64(p)) : 0); break;
        case 'F': {
            double d = 0;
            if (n >= 8) std::memcpy(&d, p, 8);
            out << "F " << d;
            break;
        }
        case 'M': out << "M " << std::string(reinterpret_cast<const char*>(p), n); break;
        case 'H':
        case 'V':
        case 'v':
            // Prints the first payload byte as a character, followed by the 16-bit number after
            // it.
            out << op << ' ' << (n >= 1 ? static_cast<char>(p[0]) : '?') << (n >= 3 ? readLE16(p + 1) : 0);
            if (op == 'V') out << " (";
            break;
        default: out << op;
        }
        pos += 3 + n;
    }
    return out.str();
}

// Returns "damaged script" when parseScript fails. A code beyond the table shows as "?", and the
// word is shown only when nonzero. Argument p of command k is entry firstArgument[k] + p.
std::string dumpScript(const std::vector<uint8_t>& file, const ScriptKey& key, const CommandTable& table)
{
    ScriptRecord r;
    if (!parseScript(file, key, table, r)) return "damaged script\n";
    std::ostringstream out;
    out << "commands " << r.commandCount << ", argument entries " << r.arguments.size() << ", data "
        << r.data.size() << " bytes\n";
    for (uint32_t k = 0; k < r.commandCount; ++k) {
        uint8_t code = r.commandCodes[k];
        const CommandDefinition* def = code < table.commands.size() ? &table.commands[code] : nullptr;
        out << k << "\tline " << r.lines[k] << '\t' << (def ? def->name : "?") << " (" << int(code) << ")";
        if (r.commandWords[k]) out << " word " << r.commandWords[k];
        out << '\n';
        for (size_t p = 0; p < r.argumentCounts[k]; ++p) {
            const ArgumentEntry& a = r.arguments[r.firstArgument[k] + p];
            const char* name = def && a.number < def->arguments.size() ? def->arguments[a.number].name.c_str() : "?";
            out << "\t\t" << int(a.number) << ' ' << name;
            // entryForm decides how the entry reads. A command index prints size. Words rebuilds
            // the first four bytes into one number from number, unused, kind and op, then prints
            // size. Anything else is disassembled from the data at offset.
            switch (entryForm(code, p)) {
            case EntryForm::CommandIndex: out << " -> " << a.size << '\n'; continue;
            case EntryForm::Words:
                out << " words " << (a.number | a.unused << 8 | a.kind << 16 | uint32_t{a.op} << 24) << ", " << a.size
                    << '\n';
                continue;
            case EntryForm::Expression: break;
            }
            out << " kind " << int(a.kind);
            if (a.op) out << " op " << int(a.op);
            out << ": " << disassemble(r.data.data() + a.offset, a.size) << '\n';
        }
    }
    return out.str();
}

}  // namespace kv::tools
