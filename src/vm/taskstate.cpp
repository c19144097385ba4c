// The text form of a task's position and stacks: every number as lower-case
// letters, one per 4-bit nibble ('a' + nibble), most significant first.
#include "core/engine.h"
#include "core/text.h"
#include "script/scripts.h"
#include "vm/tasks.h"

namespace kv {

namespace {

// Caps how many name bytes are read back: a longer stored name is looked up by its first 262
// bytes, and the bytes after them are left unread.
constexpr size_t maxSavedNameLength = 262;

// Writes the low 4*letters bits of value as letters, most significant nibble first; higher bits
// are dropped, so 0x2A with 2 letters gives "ck" and so does 0x12A.
void put(std::string& out, uint64_t value, int letters)
{
    for (int i = letters - 1; i >= 0; --i) out += static_cast<char>('a' + ((value >> (4 * i)) & 15));
}

// A forward cursor over the text; each read consumes its letters in order, and the restore gives
// up at the first failed read, so a read that fails halfway never matters.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool read(int letters, uint64_t& value)
    {
        // Too few letters left fails the read; pos_ never passes the end, so the subtraction
        // cannot wrap.
        if (text_.size() - pos_ < static_cast<size_t>(letters)) return false;
        value = 0;
        for (int i = 0; i < letters; ++i) {
            char c = text_[pos_++];
            // Only 'a' to 'p' stand for nibbles 0 to 15; any other byte, upper-case letters
            // included, fails the read.
            if (c < 'a' || c > 'p') return false;
            value = value << 4 | static_cast<uint64_t>(c - 'a');
        }
        return true;
    }
    std::string_view rest(size_t n)
    {
        n = std::min(n, text_.size() - pos_);
        std::string_view r = text_.substr(pos_, n);
        pos_ += n;
        return r;
    }
    size_t left() const { return text_.size() - pos_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// The fields of a call frame that the text holds, staged here until every index has been checked.
struct SavedCall {
    uint8_t savedBlockDepth, savedLoopDepth;
    uint32_t returnIndex;
    uint16_t returnScript;
};

// The script whose source name equals `name`, ignoring ASCII letter case.
int32_t scriptByName(std::string_view name)
{
    const auto& names = engine().script.files.names;
    for (size_t n = 0; n < names.size(); ++n)
        if (equalsIgnoringCase(names[n], name)) return static_cast<int32_t>(n);
    return -1;
}

}  // namespace

// Layout: a fixed header, then block depth and frames, call depth and frames, loop depth and
// frames, the text-wait position, the command index, and the script name's length in 8 letters
// followed by its raw bytes; restoreTaskState reads them in the same order.
std::string encodeTaskState(const TaskRecord& t)
{
    std::string out;
    // The numbers 1 to 8 in two letters each, which restore checks as a signature before reading
    // anything else.
    for (uint64_t b = 1; b <= 8; ++b) put(out, b, 2);
    put(out, static_cast<uint64_t>(t.blockDepth), 2);
    for (int i = 0; i < t.blockDepth; ++i) {
        const BlockFrame& f = t.blocks[static_cast<size_t>(i)];
        put(out, f.savedLoopDepth, 2);
        put(out, f.beginIndex, 8);
        put(out, f.exitIndex, 8);
    }
    put(out, static_cast<uint64_t>(t.callDepth), 2);
    for (int i = 0; i < t.callDepth; ++i) {
        // A depth whose frame was never made is written as a default frame with every field zero.
        const CallFrame* f = static_cast<size_t>(i) < t.calls.size() ? t.calls[static_cast<size_t>(i)].get() : nullptr;
        CallFrame empty;
        if (!f) f = &empty;
        put(out, f->savedBlockDepth, 2);
        put(out, f->savedLoopDepth, 2);
        put(out, f->returnIndex, 8);
        // A 16-bit field that restore requires to be zero.
        out += "aaaa";
        put(out, f->returnScript, 4);
    }
    put(out, static_cast<uint64_t>(t.loopDepth), 2);
    for (int i = 0; i < t.loopDepth; ++i) {
        const LoopFrame& f = t.loops[static_cast<size_t>(i)];
        put(out, f.savedBlockDepth, 2);
        put(out, f.bodyIndex, 8);
        put(out, f.exitIndex, 8);
        // Only the low 32 bits are kept; an endless count of -1 is written as eight 'p' letters
        // and comes back as -1 through the sign-extension in restore.
        put(out, static_cast<uint32_t>(f.iteration), 8);
        put(out, static_cast<uint32_t>(f.count), 8);
    }
    put(out, t.textWaitPosition, 8);
    put(out, t.commandIndex, 8);
    const auto& names = engine().script.files.names;
    // A script number outside the name list writes a zero length and no name bytes.
    const std::string& name = t.scriptNumber < names.size() ? names[t.scriptNumber] : std::string();
    put(out, name.size(), 8);
    out += name;
    return out;
}

// Parses the whole text into local copies, then loads the scripts it names and checks every index
// against them, and only after that writes into the task.
int restoreTaskState(TaskRecord& t, std::string_view text)
{
    auto malformed = [] {
        reportError(900000, 1);
        return -1;
    };
    Reader in(text);
    uint64_t v;
    for (uint64_t b = 1; b <= 8; ++b)
        if (!in.read(2, v) || v != b) return malformed();

    std::array<BlockFrame, maxOpenBlocks + 1> blocks{};
    std::array<LoopFrame, maxOpenLoops + 1> loops{};
    std::vector<SavedCall> calls;
    uint64_t blockDepth, callDepth, loopDepth;
    // Each depth is bounded by its stack's maximum, which keeps every staged frame index inside
    // the local arrays.
    if (!in.read(2, blockDepth) || blockDepth > maxOpenBlocks) return malformed();
    for (size_t i = 0; i < blockDepth; ++i) {
        uint64_t saved, begin, exit;
        // A block's saved loop depth may not exceed the loop maximum; its indices are checked
        // later, once the scripts are loaded.
        if (!in.read(2, saved) || !in.read(8, begin) || !in.read(8, exit) || saved > maxOpenLoops) return malformed();
        blocks[i] = {static_cast<uint8_t>(saved), static_cast<uint32_t>(begin), static_cast<uint32_t>(exit)};
    }
    if (!in.read(2, callDepth) || callDepth > maxOpenCalls) return malformed();
    for (size_t i = 0; i < callDepth; ++i) {
        uint64_t sb, sl, ret, pad, script;
        if (!in.read(2, sb) || !in.read(2, sl) || !in.read(8, ret) || !in.read(4, pad) || pad != 0 ||
            !in.read(4, script) || sb > maxOpenBlocks || sl > maxOpenLoops)
            return malformed();
        calls.push_back({static_cast<uint8_t>(sb), static_cast<uint8_t>(sl), static_cast<uint32_t>(ret),
                         static_cast<uint16_t>(script)});
    }
    if (!in.read(2, loopDepth) || loopDepth > maxOpenLoops) return malformed();
    for (size_t i = 0; i < loopDepth; ++i) {
        uint64_t saved, body, exit, iteration, count;
        if (!in.read(2, saved) || !in.read(8, body) || !in.read(8, exit) || !in.read(8, iteration) ||
            !in.read(8, count) || saved > maxOpenBlocks)
            return malformed();
        // Iteration and count come back from their low 32 bits, sign-extended.
        loops[i] = {static_cast<uint8_t>(saved), static_cast<uint32_t>(body), static_cast<uint32_t>(exit),
                    static_cast<int32_t>(iteration), static_cast<int32_t>(count)};
    }
    uint64_t textWait, commandIndex, nameLength;
    // The declared name length may not exceed the letters left; bytes after the name are not
    // checked.
    if (!in.read(8, textWait) || !in.read(8, commandIndex) || !in.read(8, nameLength) || nameLength > in.left())
        return malformed();
    std::string_view name = in.rest(std::min<uint64_t>(nameLength, maxSavedNameLength));
    int32_t script = scriptByName(name);
    if (script < 0) {
        reportError(102130, 1, commandName(95), std::string(name));
        return -1;
    }
    // Every index against the scripts it belongs to: the position against
    // the script, each return against its caller's script, the blocks and
    // loops against the largest of them.
    if (loadScript(static_cast<uint32_t>(script)) != 1) return -1;
    // An index equal to the command count passes, so a position just past the last command is
    // accepted.
    uint32_t largest = scriptAt(static_cast<uint32_t>(script))->commandCount;
    if (commandIndex > largest) return malformed();
    for (const SavedCall& c : calls) {
        // The return script must be a known script number before it is loaded.
        if (c.returnScript >= engine().script.files.scripts.size()) return malformed();
        if (loadScript(c.returnScript) != 1) return -1;
        uint32_t count = scriptAt(c.returnScript)->commandCount;
        if (c.returnIndex > count) return malformed();
        largest = std::max(largest, count);
    }
    for (size_t i = 0; i < blockDepth; ++i)
        if (blocks[i].beginIndex > largest || blocks[i].exitIndex > largest) return malformed();
    for (size_t i = 0; i < loopDepth; ++i)
        if (loops[i].bodyIndex > largest || loops[i].exitIndex > largest) return malformed();

    // Valid: now the task changes.
    if (enterScript(t, static_cast<uint32_t>(script)) != 0) return -1;
    t.blockDepth = static_cast<int>(blockDepth);
    std::copy(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(blockDepth), t.blocks.begin());
    t.callDepth = static_cast<int>(callDepth);
    // callFrame makes frames as needed; only the four saved fields are set, so the other fields of
    // a frame that already existed keep their values.
    for (size_t i = 0; i < callDepth; ++i) {
        CallFrame& f = t.callFrame(static_cast<int>(i));
        f.savedBlockDepth = calls[i].savedBlockDepth;
        f.savedLoopDepth = calls[i].savedLoopDepth;
        f.returnIndex = calls[i].returnIndex;
        f.returnScript = calls[i].returnScript;
    }
    t.loopDepth = static_cast<int>(loopDepth);
    std::copy(loops.begin(), loops.begin() + static_cast<std::ptrdiff_t>(loopDepth), t.loops.begin());
    t.textWaitPosition = static_cast<uint32_t>(textWait);
    t.commandIndex = static_cast<uint32_t>(commandIndex);
    return 0;
}

}  // namespace kv
