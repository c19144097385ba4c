// Channel records, their volume, pan and frequency on the buffer, pausing,
// and the operations the sound thread runs from the queue.
#include "core/engine.h"
#include "sound/gain.h"
#include "sound/sound.h"

#include <algorithm>
#include <new>

namespace kv {

namespace {

bool loaded(const SoundChannel& c) { return c.state != StateEmpty; }

int32_t limitVolume(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 256)); }

// A fade from the current volume to `target` over `time` ms. A time of 0 or
// less, or a step of 0, reaches the target on the next tick.
void startFade(SoundChannel& c, int32_t target, int32_t time, uint32_t now)
{
    c.fadeFrom = c.volume;
    c.fadeTo = target;
    c.fadeTime = time;
    c.fadeStep = time > 0 ? (static_cast<int64_t>(target) - c.volume) * 1024 / time : 0;
    c.fadeStart = now;
    c.fadeDone = 0;
}

bool pausedFromAbove(const TreeNode* node)
{
    for (const TreeNode* n = node; n; n = n->parent)
        if (const SoundChannel* c = soundChannelOf(n); c && c->paused) return true;
    return false;
}

int updatePausesBelow(TreeNode* node, bool pausedAbove, uint32_t now)
{
    SoundChannel* c = soundChannelOf(node);
    const bool paused = pausedAbove || (c && c->paused);
    if (c && c->state >= StateFadingIn) {
        const bool silent = paused || engine().sound.muted;
        if (silent && c->pauseTime == 0) pauseChannel(*c, now);
        if (!silent && c->pauseTime != 0)
            if (int r = resumeChannel(node); r < 0) return r;
    }
    for (TreeNode* child = node->firstChild; child; child = child->nextSibling)
        if (int r = updatePausesBelow(child, paused, now); r < 0) return r;
    return 0;
}

// Load: a loaded channel is emptied first and the load waits for the next tick.
int loadOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (loaded(c) || !c.fileImage.empty()) {
        releaseSound(c);
        return 0;
    }
    c.fileName = entry.fileName;
    c.startPosition = c.loopStart = c.loopEnd = 0;
    c.playedBytes = 0;
    c.restartOverride = c.endOverride = 0;
    c.decoderPassesLeft = 0;
    c.pan = c.frequency = 256;
    if (int r = loadSoundFile(node); r < 0) return r;
    c.state = StateLoaded;
    return 1;
}

int playOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    const uint32_t now = engine().platform->timeMs();
    switch (c.state) {
    case StateFadingOut:
        // Stopped at once; the next tick starts it again from the beginning.
        releaseSound(c);
        return 0;
    case StateFadingIn:
    case StatePlaying:
        startFade(c, c.fadeTo, entry.parameter, now);
        c.state = StateFadingIn;
        return 1;
    case StateEmpty:
        if (c.fileName.empty()) return 1;
        if (int r = loadSoundFile(node); r < 0) return r;
        c.startPosition = 0;
        c.state = StateLoaded;
        break;
    default: break;
    }
    c.pauseTime = 0;
    c.silenceGap = 0;
    c.carryLength = 0;
    if (c.startPosition >= c.loopEnd) c.startPosition = 0;
    if (int r = seekStream(c, c.startPosition); r < 0) return r;
    // Positions are those of the file: a pass ends where the file's loop end is heard.
    c.playedBytes = c.decodedBytes;
    c.volume = 0;
    c.buffer->setVolume(silentAttenuation);
    if (int r = startPlayback(node); r < 0) return r;
    startFade(c, c.fadeTo, entry.parameter, now);
    c.state = StateFadingIn;
    // A sound started while its group is paused, or the game is in the
    // background, waits with the rest.
    if (engine().sound.muted || pausedFromAbove(node)) pauseChannel(c, now);
    return 1;
}

int pauseOp(SoundQueueEntry& entry, TreeNode* node)
{
    soundChannelOf(node)->paused = entry.parameter != 0;
    int r = updatePauses(node);
    return r < 0 ? r : 1;
}

int stopOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (c.state >= StateFadingIn) {
        startFade(c, 0, entry.parameter, engine().platform->timeMs());
        c.state = StateFadingOut;
    }
    return 1;
}

int setVolumeOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    c.volume = c.setVolume = c.fadeTo = limitVolume(entry.parameter);
    return 1;
}

int setFadeTargetOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    c.setVolume = c.fadeTo;
    c.fadeTo = limitVolume(entry.parameter);
    return 1;
}

int setLoopCountOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (loaded(c)) c.decoderPassesLeft = std::max(entry.parameter, 0);
    return 1;
}

int setLoopEndOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (loaded(c)) c.loopEnd = static_cast<int32_t>(std::clamp<int64_t>(entry.parameter, 0, c.length));
    return 1;
}

int setStartPositionOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    c.startPosition = entry.parameter < c.length ? entry.parameter : 0;
    return 1;
}

int setLoopStartOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    c.loopStart = entry.parameter < c.length ? std::max(entry.parameter, 0) : 0;
    return 1;
}

int setPanOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (loaded(c)) {
        c.pan = entry.parameter;
        applyPan(c);
    }
    return 1;
}

int setFrequencyOp(SoundQueueEntry& entry, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (loaded(c)) {
        c.frequency = entry.parameter;
        applyFrequency(c);
    }
    return 1;
}

int checkOp(SoundQueueEntry&, TreeNode*) { return 1; }

int unloadOp(SoundQueueEntry&, TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (loaded(c)) releaseSound(c);
    return 1;
}

}  // namespace

SoundChannel* soundChannelOf(const TreeNode* node)
{
    return node ? dynamic_cast<SoundChannel*>(node->payload.get()) : nullptr;
}

SoundChannel* newChannelRecord(TreeNode* node)
{
    try {
        auto record = std::make_shared<SoundChannel>();
        node->payload = record;
        return record.get();
    } catch (const std::bad_alloc&) {
        reportError(100010, 1);
        return nullptr;
    }
}

int32_t effectiveVolume(const TreeNode* node)
{
    const SoundChannel* c = soundChannelOf(node);
    int64_t v = c && c->enabled ? c->volume : 0;
    int64_t g = 256;
    // A set without a record counts as full volume, enabled.
    for (const TreeNode* set = node->parent; set; set = set->parent) {
        const SoundChannel* s = soundChannelOf(set);
        g = g * (s ? (s->enabled ? s->volume : 0) : 256) >> 8;
    }
    return limitVolume(v * g >> 8);
}

void applyVolume(TreeNode* node)
{
    SoundChannel* c = soundChannelOf(node);
    if (c && c->buffer) c->buffer->setVolume(levelAttenuation[static_cast<size_t>(effectiveVolume(node))]);
}

void applyPan(SoundChannel& c)
{
    if (!c.buffer) return;
    const int32_t p = c.pan;
    if (p < 0 || p > 512) {
        c.buffer->setPan(0);
        return;
    }
    const int32_t a = levelAttenuation[static_cast<size_t>(p <= 256 ? p : 512 - p)];
    // Below the centre the right side is quietened (the sound moves left).
    c.buffer->setPan(p <= 256 ? a : -a);
}

void applyFrequency(SoundChannel& c)
{
    if (!c.buffer) return;
    const int64_t f = c.frequency < 0 || c.frequency > 512 ? 256 : c.frequency;
    const int64_t rate = c.waveFormat.sampleRate;
    c.buffer->setFrequency(static_cast<uint32_t>(std::max<int64_t>(rate + (f - 256) * (rate / 2) / 256, 1)));
}

void pauseChannel(SoundChannel& c, uint32_t now)
{
    if (c.state < StateFadingIn || c.pauseTime != 0 || !c.buffer) return;
    countPlayedBytes(c);
    // A loop wrap the decoder made but nobody heard yet is given back: the
    // stream starts again from what was heard.
    if (c.endOverride != 0) {
        if (c.decoderPassesLeft > 0) ++c.decoderPassesLeft;
        c.endOverride = c.restartOverride = 0;
    }
    releaseBuffer(c);
    c.pauseTime = std::max(now, 1u);
}

int resumeChannel(TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (c.pauseTime == 0) return 0;
    const BufferFormat f = c.waveFormat;
    if (int r = createStreamBuffer(c, f.channels, f.sampleRate, f.bytesPerSecond, f.blockAlign, f.bitsPerSample); r < 0)
        return r;
    // The stream goes on at the byte where it stopped.
    const bool pastEnd = c.playedBytes * 1000 / c.bytesPerSecond >= c.loopEnd;
    if (int r = seekStreamBytes(c, pastEnd ? 0 : c.playedBytes); r < 0) return r;
    if (pastEnd) c.playedBytes = 0;
    if (int r = startPlayback(node); r < 0) return r;
    applyVolume(node);
    c.pauseTime = 0;
    return 0;
}

void releaseBuffer(SoundChannel& c)
{
    c.buffer.reset();
    c.staging = {};
    c.carry = {};
    c.carryLength = 0;
    c.silenceGap = 0;
}

void releaseSound(SoundChannel& c)
{
    releaseBuffer(c);
    c.ogg.reset();  // it reads the file image
    c.fileImage = {};
    c.pcmOffset = 0;
    c.pcmSize = 0;
    c.pauseTime = 0;
    c.decoderFinished = false;
    c.state = StateEmpty;
}

int updatePauses(TreeNode* node)
{
    return updatePausesBelow(node, pausedFromAbove(node->parent), engine().platform->timeMs());
}

void fillOperationTable(std::array<SoundOpHandler, 15>& ops)
{
    ops = {nullptr,       loadOp,          playOp,        pauseOp,          stopOp,
           setVolumeOp,   setFadeTargetOp, setLoopCountOp, setLoopEndOp,    setStartPositionOp,
           setLoopStartOp, setPanOp,       setFrequencyOp, checkOp,         unloadOp};
}

}  // namespace kv
