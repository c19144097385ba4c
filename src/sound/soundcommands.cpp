#include "sound/soundcommands.h"

#include "core/engine.h"
#include "resources/files.h"
#include "script/commandtable.h"
#include "sound/sound.h"
#include "vm/arguments.h"
#include "vm/results.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

namespace kv {

namespace {

constexpr uint8_t slotSound = 89, slotSoundDelete = 90, slotSoundQuery = 91;

// The sound command's arguments.
enum : uint32_t {
    argPath = 0, argEnabled, argFile, argPlay, argPause, argFade, argStart, argLoopStart, argLoopEnd, argPasses,
    argVolume, argPan, argFrequency, argCheck
};
constexpr uint32_t argResult = 23;

int32_t toInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The node the path argument names, resolved against the current sound
// path: -1 after a reported error, else 0 a leaf path, 1 a set path.
int namedChannel(std::string& path, TreeNode*& node)
{
    Engine& e = engine();
    std::string text;
    if (size_t p = argumentSlot(argPath)) {
        const std::string* t = argumentText(p);
        if (!t) return -1;
        text = *t;
    }
    const int kind = resolvePath(path, text, e.trees.sounds.currentPath);
    if (kind < 0) return -1;
    std::lock_guard lock(e.lock);
    node = findNode(e.trees.sounds.root.get(), path, kind == 1 ? FindMode::Set : FindMode::Leaf);
    return kind;
}

// The file argument completed as a sound name, and its format: 0, or -1
// after a reported error (100030 when the name is neither WAV nor Ogg).
int soundFile(std::string& name, uint8_t& format)
{
    const std::string* text = argumentText(argumentSlot(argFile));
    if (!text) return -1;
    name = *text;
    FileRequest request;
    const int found = findMediaFile(request, name, MediaKind::Sound);
    if (found < 0) return -1;
    // A missing file keeps the kind its name tells; the load reports it.
    const uint8_t kind = found == 0 ? request.kind : kindFromExtension(name);
    if (kind != KindWav && kind != KindOgg) {
        reportError(100030, 1, name);
        return -1;
    }
    format = kind == KindOgg ? FormatOgg : FormatWav;
    return 0;
}

// Queues an operation and waits until the sound thread has run it.
void runSoundOp(TreeNode* node, uint8_t op, int32_t parameter, std::string_view fileName = {})
{
    waitSoundOp(queueSoundOp(node, op, parameter, fileName));
}

// Runs f on the channel record under the engine lock: the sound thread
// reads and writes the same fields.
template <typename F>
auto readChannel(TreeNode* node, F f)
{
    std::lock_guard lock(engine().lock);
    return f(*soundChannelOf(node));
}

// The level of one sample at the play cursor: side 0 the first sample of the
// frame, 1 the second (a mono buffer's only one); -1 when the buffer cannot
// tell. The mixer's lock guards the buffer while it is read.
int64_t levelAtCursor(const SoundChannel& c, int side)
{
    const BufferFormat& f = c.waveFormat;
    if (!c.buffer || f.channels < 1 || f.channels > 2 || (f.bitsPerSample != 8 && f.bitsPerSample != 16)) return -1;
    uint32_t play = 0, write = 0;
    c.buffer->cursors(play, write);
    const auto locked = c.buffer->lock(play - play % f.blockAlign, f.blockAlign);
    if (!locked || locked.first.size() < f.blockAlign) return -1;
    const uint8_t* s = locked.first.data() + (f.channels == 2 ? side : 0) * (f.bitsPerSample / 8);
    return std::abs(f.bitsPerSample == 8 ? s[0] - 128 : static_cast<int16_t>(s[0] | s[1] << 8));
}

using Answer = std::variant<std::monostate, int64_t, std::string>;  // monostate: clear the variable

Answer answerOf(const SoundChannel& c, uint32_t selector)
{
    const bool loaded = c.format != FormatNone;
    switch (selector) {
    case 1: return int64_t{loaded};
    case 2: return int64_t{c.enabled};
    case 3: return int64_t{c.state >= StateFadingIn};
    case 4: return int64_t{c.paused};
    case 5: return int64_t{c.volume};
    case 6: return int64_t{c.pan};
    case 7: return int64_t{c.frequency};
    case 8: return c.fileName;
    case 9: return int64_t{c.format};
    case 10: return int64_t{c.startPosition};
    case 11: return int64_t{c.loopStart};
    case 12: return int64_t{c.loopEnd};
    case 13: return int64_t{c.loopCountLimit};
    case 14: return int64_t{c.passesDone};
    case 15:
        if (c.state == StateEmpty || c.bytesPerSecond <= 0) return std::monostate{};
        return c.playedBytes * 1000 / c.bytesPerSecond;
    case 16: return c.length;
    case 17: return int64_t{loaded ? c.waveFormat.channels : 0};
    case 18: return int64_t{loaded ? c.waveFormat.bitsPerSample : 0};
    case 19: return int64_t{loaded ? c.waveFormat.sampleRate : 0};
    case 20: return levelAtCursor(c, 0);
    case 21: return levelAtCursor(c, 1);
    default: return int64_t{c.decoderKind};
    }
}

}  // namespace

int32_t soundHandler()
{
    if (fetchArguments(slotSound) != 0) return -1;
    Engine& e = engine();
    if (e.settings.soundMode == 0) return 0;
    std::string path;
    TreeNode* node = nullptr;
    const int kind = namedChannel(path, node);
    if (kind < 0) return -1;
    const bool withFile = argumentSlot(argFile) != 0;
    if (kind == 1 && withFile) {
        reportError(101292, 1, commandName(slotSound));
        return -1;
    }
    std::string fileName;
    uint8_t format = FormatNone;
    if (withFile && soundFile(fileName, format) != 0) return -1;
    if (!node) {
        // A missing channel is made for a file; a group needs no file.
        if (kind == 0 && !withFile) return 0;
        std::lock_guard lock(e.lock);
        node = createNode(e.trees.sounds.root.get(), path, kind == 1 ? SetNode : LeafNode, 0);
        if (!node || !newChannelRecord(node)) return -1;
    } else {
        // A set made at start-up (S0) gets its record when a command first sets it.
        std::lock_guard lock(e.lock);
        if (!soundChannelOf(node) && !newChannelRecord(node)) return -1;
    }
    if (withFile) {
        if (readChannel(node, [](SoundChannel& c) { return c.state != StateEmpty; })) runSoundOp(node, OpUnload, 0);
        readChannel(node, [&](SoundChannel& c) {
            c.format = format;
            return 0;
        });
        runSoundOp(node, OpLoad, 0, fileName);
    }
    if (auto v = argumentValue(argEnabled)) {
        const int32_t volume = readChannel(node, [&](SoundChannel& c) {
            c.enabled = *v != 0;
            return c.volume;
        });
        queueSoundOp(node, OpSetVolume, volume);
    }
    constexpr std::pair<uint32_t, uint8_t> settings[] = {
        {argStart, OpSetStartPosition}, {argLoopStart, OpSetLoopStart}, {argLoopEnd, OpSetLoopEnd},
        {argPasses, OpSetLoopCount},    {argPan, OpSetPan},             {argFrequency, OpSetFrequency},
        {argCheck, OpCheck},
    };
    for (auto [argument, op] : settings) {
        const auto v = argumentValue(argument);
        if (!v) continue;
        if (argument == argPasses)
            readChannel(node, [&](SoundChannel& c) {
                c.loopCountLimit = toInt32(*v);
                return 0;
            });
        queueSoundOp(node, op, toInt32(*v));
    }
    const auto play = argumentValue(argPlay);
    if (auto v = argumentValue(argVolume)) queueSoundOp(node, play ? OpSetFadeTarget : OpSetVolume, toInt32(*v));
    if (play) {
        const int32_t fade = toInt32(argumentValue(argFade).value_or(0));
        if (*play == 1)
            runSoundOp(node, OpPlay, fade);
        else
            queueSoundOp(node, OpStop, fade);
    }
    if (auto v = argumentValue(argPause)) runSoundOp(node, OpPause, *v == 1 ? 1 : 0);
    return 0;
}

int32_t soundDeleteHandler()
{
    if (fetchArguments(slotSoundDelete) != 0) return -1;
    Engine& e = engine();
    std::string path;
    TreeNode* node = nullptr;
    if (namedChannel(path, node) < 0) return -1;
    if (!node || !node->parent) return 0;
    // Every channel below is emptied by the sound thread before the nodes go.
    std::vector<TreeNode*> channels;
    {
        std::lock_guard lock(e.lock);
        auto collect = [&](auto& self, TreeNode* n) -> void {
            if (soundChannelOf(n)) channels.push_back(n);
            for (TreeNode* child = n->firstChild; child; child = child->nextSibling) self(self, child);
        };
        collect(collect, node);
    }
    std::vector<int> entries;
    for (TreeNode* channel : channels) entries.push_back(queueSoundOp(channel, OpUnload, 0));
    for (int entry : entries) waitSoundOp(entry);
    std::lock_guard lock(e.lock);
    freeNode(node);
    return 0;
}

int32_t soundQueryHandler()
{
    if (fetchArguments(slotSoundQuery) != 0) return -1;
    std::string path;
    TreeNode* node = nullptr;
    if (namedChannel(path, node) < 0) return -1;
    const size_t result = argumentSlot(argResult);
    if (!result) return 0;
    const Target t = targetOf(result);
    std::vector<Answer> answers;
    {
        std::lock_guard lock(engine().lock);
        const SoundChannel* c = soundChannelOf(node);
        if (!c) {
            answers.emplace_back(std::monostate{});
        } else if (const int first = firstPresent({1u, 2u, 3u, 4u, 5u, 6u, 7u}); first > 0) {
            answers.push_back(answerOf(*c, static_cast<uint32_t>(first)));
        } else {
            for (uint32_t s : {9u, 8u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u})
                if (argumentSlot(s)) answers.push_back(answerOf(*c, s));
        }
    }
    for (const Answer& a : answers) {
        if (const auto* v = std::get_if<int64_t>(&a))
            storeNumberAnswer(t, *v);
        else if (const auto* text = std::get_if<std::string>(&a))
            storeTextAnswer(t, *text);
        else
            clearElement(t);
    }
    return 0;
}

}  // namespace kv
