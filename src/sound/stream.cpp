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
// The highest rate a buffer plays at, as for WAV files.
constexpr uint32_t maxSampleRate = 384000;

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

// The Ogg opener: the decoder stays open until the sound is released.
int openOgg(SoundChannel& c)
{
    OggFormat f;
    if (int r = OggStream::open(c.fileImage, c.ogg, f); r < 0) return r;
    c.format = FormatOgg;
    c.decoderKind = DecoderOgg;
    c.pcmOffset = 0;
    c.pcmSize = 0;
    c.length = f.lengthMs;
    c.loopEnd = static_cast<int32_t>(f.lengthMs);
    const auto blockAlign = static_cast<uint16_t>(f.channels * 2);
    const uint64_t second = std::min<uint64_t>(uint64_t{f.rate} * blockAlign, UINT32_MAX);
    return createStreamBuffer(c, f.channels, f.rate, static_cast<uint32_t>(second), blockAlign, 16);
}

// Where a seek to `bytes` of PCM leaves the stream's bookkeeping; the byte
// decoding starts from (a negative position is silence first, then 0).
int64_t placeStream(SoundChannel& c, int64_t bytes)
{
    const uint16_t align = c.waveFormat.blockAlign;
    if (bytes < 0) {
        bytes = -alignDown(-bytes, align);
        c.silenceGap += -bytes;
    } else {
        bytes = alignDown(bytes, align);
    }
    c.decodedBytes = bytes;
    c.passStart = bytes;
    c.decoderFinished = false;
    return std::max<int64_t>(bytes, 0);
}

void placeWav(SoundChannel& c, int64_t bytes)
{
    c.decoderPosition = std::min<int64_t>(bytes, std::max<int64_t>(c.pcmSize - c.waveFormat.blockAlign, 0));
}

// Up to `chunk` bytes of the stream at `out`: the count, 0 at the end of a
// pass, or a negative error. The decoder is not asked for less than 32 bytes.
int64_t decodeChunk(SoundChannel& c, uint8_t* out, int64_t chunk)
{
    if (c.ogg) return chunk < 32 ? 0 : c.ogg->read({out, static_cast<size_t>(chunk)});
    const int64_t n = std::clamp<int64_t>(c.pcmSize - c.decoderPosition, 0, chunk);
    std::memcpy(out, c.fileImage.data() + c.pcmOffset + c.decoderPosition, static_cast<size_t>(n));
    c.decoderPosition += n;
    return n;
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
    return openSoundImage(c, node->order == silentChannelOrder);
}

int openSoundImage(SoundChannel& c, bool builtin)
{
    // The built-in silence is WAV whatever the name said; a file loaded
    // without a format from the sound command is told by its first bytes.
    const bool ogg = !builtin && (c.format == FormatOgg || (c.format == FormatNone && c.fileImage.size() >= 4 &&
                                                            std::memcmp(c.fileImage.data(), "OggS", 4) == 0));
    return ogg ? openOgg(c) : openWav(c);
}

int createStreamBuffer(SoundChannel& c, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond, uint16_t blockAlign,
                       uint16_t bits)
{
    if (channels < 1 || channels > 2 || rate < 1 || rate > maxSampleRate || blockAlign == 0 ||
        bytesPerSecond < blockAlign)
        return -1120;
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

int seekStream(SoundChannel& c, int64_t ms)
{
    if (ms >= c.length) ms = std::max<int64_t>(c.length - 10, 0);
    const int64_t from = placeStream(c, msToBytes(c, ms));
    if (c.ogg) return c.ogg->seekTime(std::max<int64_t>(ms, 0), c.decoderPosition);
    placeWav(c, from);
    return 0;
}

int seekStreamBytes(SoundChannel& c, int64_t bytes)
{
    const int64_t from = placeStream(c, bytes);
    if (c.ogg) {
        c.decoderPosition = from / c.waveFormat.blockAlign;
        return c.ogg->seekSample(c.decoderPosition);
    }
    placeWav(c, from);
    return 0;
}

int refillHalf(SoundChannel& c)
{
    const int32_t half = c.bufferBytes / 2;
    const uint16_t align = c.waveFormat.blockAlign;
    uint8_t* staging = c.staging.data();
    std::memcpy(staging, c.carry.data(), static_cast<size_t>(c.carryLength));
    int64_t filled = c.carryLength, produced = 0;
    c.carryLength = 0;
    if (c.ogg && engine().sound.reopenOggEachRefill && !c.decoderFinished)
        if (int r = c.ogg->reopen(c.decoderPosition); r < 0) return r;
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
        const int64_t n = decodeChunk(c, staging + filled, chunk);
        if (n < 0) return static_cast<int>(n);
        if (n > 0) {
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
        if (int r = seekStream(c, c.loopStart); r < 0) return r;
        produced = 0;
    }
    c.decodedBytes += produced;
    if (c.ogg) c.decoderPosition = c.ogg->tell();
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
