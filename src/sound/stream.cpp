// Streaming: the sound file held in memory, the one-second buffer refilled
// half at a time, start positions, loop points, pass counts and tracking
// of what has been heard.
#include "core/engine.h"
#include "resources/files.h"
#include "sound/sound.h"
#include "sound/wav.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kv {

namespace {

constexpr int32_t chunkBytes = 4096;

int64_t msToBytes(const SoundChannel& c, int64_t ms) { return ms * c.bytesPerSecond / 1000; }

int64_t alignDown(int64_t bytes, uint16_t blockAlign) { return bytes - bytes % blockAlign; }

uint8_t silenceByte(const SoundChannel& c) { return c.waveFormat.bitsPerSample == 8 ? 128 : 0; }

// Half a second of 8-bit mono silence at 8000 Hz.
std::vector<uint8_t> builtinSilence()
{
    const std::vector<uint8_t> samples(4000, 128);
    return encodeWav(1, 8000, 8, samples);
}

// The WAV opener: the samples in place for PCM, else converted once.
int openWav(SoundChannel& c)
{
    WavInfo info;
    if (int r = parseWav(c.fileImage, info); r < 0) return r;
    uint16_t channels = info.channels, bits = info.bitsPerSample, blockAlign = info.blockAlign;
    uint32_t rate = info.sampleRate;
    if (info.formatTag == 1) {
        c.decoderKind = DecoderWavInPlace;
        c.pcmOffset = info.dataOffset;
        c.pcmSize = alignDown(static_cast<int64_t>(info.dataSize), blockAlign);
    } else {
        std::vector<uint8_t> pcm;
        if (int r = convertWav(c.fileImage, pcm, channels, rate); r < 0) return r;
        c.fileImage = std::move(pcm);
        c.decoderKind = DecoderWavConverted;
        c.pcmOffset = 0;
        c.pcmSize = static_cast<int64_t>(c.fileImage.size());
        bits = 16;
        blockAlign = static_cast<uint16_t>(channels * 2);
    }
    c.format = FormatWav;
    const uint64_t second = uint64_t{blockAlign} * rate;
    c.length = second == 0 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(c.pcmSize) * 1000 / second);
    c.loopEnd = static_cast<int32_t>(std::min<int64_t>(c.length, INT32_MAX));
    return createStreamBuffer(c, channels, rate, static_cast<uint32_t>(second), blockAlign, bits);
}

}  // namespace

int loadSoundFile(TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    if (!c.fileImage.empty()) return -1010;
    if (node->order == silentChannelOrder) {
        c.fileImage = builtinSilence();
    } else {
        FileRequest request;
        std::span<const uint8_t> bytes;
        if (findFile(request, c.fileName, true) <= 0 || viewFoundFile(request, c.fileName, bytes) != 0) return -1020;
        c.fileImage.assign(bytes.begin(), bytes.end());
    }
    // Ogg Vorbis streams are not opened yet: such a file is not taken as Ogg.
    if (c.fileImage.size() >= 4 && std::memcmp(c.fileImage.data(), "OggS", 4) == 0) return -1030;
    return openWav(c);
}

int createStreamBuffer(SoundChannel& c, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond, uint16_t blockAlign,
                       uint16_t bits)
{
    if (channels < 1 || channels > 2 || blockAlign == 0 || bytesPerSecond < blockAlign) return -1120;
    c.waveFormat = BufferFormat{channels, bits, rate, bytesPerSecond, blockAlign};
    c.bytesPerSecond = bytesPerSecond;
    // Halves hold whole frames.
    c.bufferBytes = static_cast<int32_t>(std::max<int64_t>(alignDown(bytesPerSecond, blockAlign * 2), blockAlign * 2));
    c.buffer = engine().sound.mixer.createBuffer(c.waveFormat, static_cast<uint32_t>(c.bufferBytes));
    if (!c.buffer) return -1070;
    try {
        c.staging.assign(static_cast<size_t>(c.bufferBytes / 2 + chunkBytes), silenceByte(c));
        c.carry.assign(chunkBytes, 0);
    } catch (const std::bad_alloc&) {
        c.buffer.reset();
        return -1090;
    }
    c.carryLength = 0;
    return 0;
}

void seekStream(SoundChannel& c, int64_t ms)
{
    if (ms >= c.length) ms = std::max<int64_t>(c.length - 10, 0);
    seekStreamBytes(c, msToBytes(c, ms));
}

void seekStreamBytes(SoundChannel& c, int64_t bytes)
{
    const uint16_t align = c.waveFormat.blockAlign;
    // Before the sound's start: that much silence first.
    if (bytes < 0) {
        bytes = -alignDown(-bytes, align);
        c.silenceGap += -bytes;
    } else {
        bytes = alignDown(bytes, align);
    }
    c.decodedBytes = bytes;
    c.passStart = bytes;
    c.decoderFinished = false;
    c.decoderPosition = std::clamp<int64_t>(bytes, 0, std::max<int64_t>(c.pcmSize - align, 0));
}

int refillHalf(SoundChannel& c)
{
    const int32_t half = c.bufferBytes / 2;
    const uint16_t align = c.waveFormat.blockAlign;
    uint8_t* staging = c.staging.data();
    std::memcpy(staging, c.carry.data(), static_cast<size_t>(c.carryLength));
    int64_t filled = c.carryLength, produced = 0;
    c.carryLength = 0;
    while (filled < half) {
        if (c.decoderFinished) {
            std::memset(staging + filled, silenceByte(c), static_cast<size_t>(half - filled));
            filled = half;
            break;
        }
        if (c.silenceGap > 0) {
            const int64_t n = std::min<int64_t>(c.silenceGap, half - filled);
            std::memset(staging + filled, silenceByte(c), static_cast<size_t>(n));
            c.silenceGap -= n;
            filled += n;
            produced += n;
            continue;
        }
        // A chunk stops at the loop end.
        const int64_t endBytes = alignDown(msToBytes(c, c.loopEnd), align);
        const int64_t at = c.decodedBytes + produced;
        int64_t chunk = chunkBytes;
        if (at + chunkBytes > endBytes) chunk = alignDown(std::max<int64_t>(endBytes - at, 0), align);
        const int64_t n = std::clamp<int64_t>(c.pcmSize - c.decoderPosition, 0, chunk);
        if (n > 0) {
            std::memcpy(staging + filled, c.fileImage.data() + c.pcmOffset + c.decoderPosition, static_cast<size_t>(n));
            c.decoderPosition += n;
            filled += n;
            produced += n;
            continue;
        }
        // The end of a pass. The last one, and one that gave nothing (which
        // would otherwise loop for ever), are followed by silence.
        if (c.decoderPassesLeft == 1 || at == c.passStart) {
            c.decoderFinished = true;
            continue;
        }
        c.decoderPassesLeft = std::max(c.decoderPassesLeft - 1, 0);
        c.endOverride = c.loopEnd;
        c.restartOverride = c.loopStart;
        if (c.loopStart >= c.loopEnd) c.loopStart = 0;
        seekStream(c, c.loopStart);
        produced = 0;
    }
    c.decodedBytes += produced;
    c.carryLength = static_cast<int32_t>(filled - half);
    std::memcpy(c.carry.data(), staging + half, static_cast<size_t>(c.carryLength));
    auto locked = c.buffer->lock(static_cast<uint32_t>(c.writeOffset), static_cast<uint32_t>(half));
    if (!locked) return -3030;
    std::memcpy(locked.first.data(), staging, locked.first.size());
    std::memcpy(locked.second.data(), staging + locked.first.size(), locked.second.size());
    return 0;
}

int refillStream(SoundChannel& c)
{
    if (!c.buffer) return -330;
    uint32_t play = 0, write = 0;
    c.buffer->cursors(play, write);
    // The half the play cursor has left is written: the mixer reads the
    // buffer as it plays, so nothing ahead of the play cursor is touched
    // before it is heard.
    const auto half = static_cast<uint32_t>(c.bufferBytes / 2);
    if (c.nextHalf == 1 && play < half) {
        c.writeOffset = static_cast<int32_t>(half);
        c.nextHalf = 2;
        return refillHalf(c);
    }
    if (c.nextHalf == 2 && play >= half) {
        c.writeOffset = 0;
        c.nextHalf = 1;
        return refillHalf(c);
    }
    return 0;
}

void countPlayedBytes(SoundChannel& c)
{
    uint32_t play = 0, write = 0;
    c.buffer->cursors(play, write);
    int64_t delta = static_cast<int64_t>(play) - c.lastCursor;
    if (delta < 0) delta += c.bufferBytes;
    c.lastCursor = play;
    c.playedBytes += delta;
}

int trackPosition(SoundChannel& c)
{
    if (!c.buffer) return -310;
    countPlayedBytes(c);
    const bool overridden = c.endOverride != 0;
    const int64_t end = overridden ? c.endOverride : c.loopEnd;
    const int64_t restart = overridden ? c.restartOverride : c.loopStart;
    if (c.playedBytes * 1000 / c.bytesPerSecond < end) return 0;
    c.endOverride = c.restartOverride = 0;
    // The last pass, or the silence after a decoder that has nothing more.
    if (c.passesDone + 1 == c.loopCountLimit || (c.decoderFinished && !overridden)) {
        c.loopCountLimit = c.passesDone = 0;
        c.playedBytes = 0;
        releaseSound(c);
        return 0;
    }
    ++c.passesDone;
    // What was heard past the end belongs to the next pass already.
    c.playedBytes = msToBytes(c, restart) + std::max<int64_t>(c.playedBytes - msToBytes(c, end), 0);
    return 0;
}

int startPlayback(TreeNode* node)
{
    SoundChannel& c = *soundChannelOf(node);
    c.writeOffset = 0;
    c.nextHalf = 1;
    c.lastCursor = 0;
    if (int r = refillHalf(c); r < 0) return r;
    applyPan(c);
    applyFrequency(c);
    c.buffer->play();
    return 0;
}

}  // namespace kv
