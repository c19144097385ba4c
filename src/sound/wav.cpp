/*
 * Reads WAV files held in memory and writes new ones. parseWav walks the RIFF chunks up to the
 * smaller of the declared RIFF size and the real size. It takes the first "fmt " and "data" chunks
 * and checks only plain PCM formats. convertWav hands the same bytes to libsndfile through the
 * memory callbacks below and collects interleaved 16-bit little-endian samples, scaling
 * floating-point ones with floatSample. encodeWav puts a 44-byte header in front of given samples.
 */
#include "sound/wav.h"

#include "core/bytes.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace kv {

namespace {

constexpr uint16_t tagPcm = 1;
// A converted sound larger than this is refused as if memory had run out.
constexpr size_t convertedLimit = size_t{1} << 30;

// Compares the four tag characters only; the fifth array element is the literal's terminator.
bool isTag(const uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// libsndfile reads the file image through these.
struct MemoryFile {
    std::span<const uint8_t> bytes;
    // The shared read offset used by seek, read and tell; memorySeek keeps it within 0..size.
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes.size());
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : size;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    const sf_count_t to = base + offset;
    if (to < 0 || to > size) return -1;
    f->position = to;
    return to;
}

sf_count_t memoryRead(void* out, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    // Copies at most what remains after the position, so a read at the end returns 0.
    const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(f->bytes.size()) - f->position, 0, count);
    std::memcpy(out, f->bytes.data() + f->position, static_cast<size_t>(n));
    f->position += n;
    return n;
}

}  // namespace

short floatSample(float sample)
{
    // NaN and anything beyond full scale are held at its ends.
    const float scaled = sample * 32768.0f;
    // NaN fails every comparison and lands here with the low end. At 0.5 the scaled value is
    // 16384; 1.0 gives 32768 and is held at 32767.
    if (!(scaled > -32768.0f)) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return static_cast<short>(std::lround(scaled));
}

namespace {

// Nothing is ever written; the file is opened for reading only.
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->position; }

}  // namespace

int parseWav(std::span<const uint8_t> file, WavInfo& info)
{
    if (file.size() < 12 || !isTag(file.data(), "RIFF")) return -10040;
    if (!isTag(file.data() + 8, "WAVE")) return -10050;
    // The RIFF chunk and every chunk in it end at the file's end at the latest.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(file.size(), 8 + uint64_t{readLE32(file.data() + 4)}));
    // A "fmt " chunk shorter than 18 bytes leaves the rest of this array zero.
    std::array<uint8_t, 18> format{};
    size_t formatSize = 0;
    bool haveFormat = false, haveData = false;
    // Stops once both chunks are found or fewer than 8 bytes remain for a header; a later chunk
    // with the same tag is ignored.
    for (size_t at = 12; at + 8 <= end && !(haveFormat && haveData);) {
        const uint8_t* header = file.data() + at;
        const size_t body = at + 8;
        // A chunk claiming 1000 bytes with 200 left is taken as 200 bytes; the next position may
        // then pass end, which ends the loop.
        const size_t size = std::min<size_t>(readLE32(header + 4), end - body);
        if (!haveFormat && isTag(header, "fmt ")) {
            haveFormat = true;
            formatSize = size;
            std::memcpy(format.data(), file.data() + body, std::min(size, format.size()));
        } else if (!haveData && isTag(header, "data")) {
            haveData = true;
            info.dataOffset = body;
            info.dataSize = size;
        }
        // Chunks are padded to an even size.
        at = body + size + (size & 1);
    }
    if (!haveFormat) return -10060;
    if (!haveData) return -10080;
    info.formatTag = readLE16(format.data());
    info.channels = readLE16(format.data() + 2);
    info.sampleRate = readLE32(format.data() + 4);
    info.blockAlign = readLE16(format.data() + 12);
    info.bitsPerSample = readLE16(format.data() + 14);
    // Other format tags are not checked here; openWav hands them to convertWav.
    if (info.formatTag != tagPcm) return 0;
    const uint16_t bits = info.bitsPerSample;
    const bool bitsOk = bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // Stereo 16-bit needs a block align of 2 x 16 / 8 = 4.
    if (formatSize < 14 || !bitsOk || info.sampleRate < 1 || info.sampleRate > 384000 ||
        info.blockAlign != info.channels * bits / 8)
        return -10090;
    return 0;
}

int convertWav(std::span<const uint8_t> file, std::vector<uint8_t>& pcm, uint16_t& channels, uint32_t& rate)
{
    MemoryFile source{file};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO sfInfo{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &sfInfo, &source);
    if (!sf) return -10200;
    // Closes the libsndfile handle on every return after a successful open.
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{sf};
    if (sfInfo.channels < 1 || sfInfo.channels > 2 || sfInfo.samplerate < 1 || sfInfo.samplerate > 384000)
        return -10200;
    channels = static_cast<uint16_t>(sfInfo.channels);
    rate = static_cast<uint32_t>(sfInfo.samplerate);
    pcm.clear();
    // Floating-point samples are read as they are and scaled here: asked
    // for 16-bit samples, libsndfile would either truncate them (0.5 gives 0)
    // or scale the file's peak to full scale.
    const int subtype = sfInfo.format & SF_FORMAT_SUBMASK;
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    std::array<short, 8192> block{};
    std::array<float, 8192> floats{};
    // 8192 / 2 = 4096 frames per read for stereo, so a read always fits both arrays.
    const auto framesPerBlock = static_cast<sf_count_t>(block.size() / channels);
    for (;;) {
        const sf_count_t frames = floating ? sf_readf_float(sf, floats.data(), framesPerBlock)
                                           : sf_readf_short(sf, block.data(), framesPerBlock);
        if (frames < 0 || sf_error(sf) != SF_ERR_NO_ERROR) return -10310;
        if (frames == 0) break;
        const size_t samples = static_cast<size_t>(frames) * channels;
        if (floating)
            for (size_t i = 0; i < samples; ++i) block[i] = floatSample(floats[i]);
        // The limit is checked before resizing, so the vector never grows past 1 GiB.
        if (pcm.size() + samples * 2 > convertedLimit) return -10220;
        try {
            const size_t at = pcm.size();
            pcm.resize(at + samples * 2);
            // The cast keeps the two's-complement bits of negative samples.
            for (size_t i = 0; i < samples; ++i) writeLE16(pcm.data() + at + 2 * i, static_cast<uint16_t>(block[i]));
        } catch (const std::bad_alloc&) {
            return -10220;
        }
    }
    return 0;
}

std::vector<uint8_t> encodeWav(uint16_t channels, uint32_t rate, uint16_t bits, std::span<const uint8_t> pcm)
{
    // Mono 8-bit gives 1 byte per frame.
    const auto blockAlign = static_cast<uint16_t>(channels * bits / 8);
    const auto dataSize = static_cast<uint32_t>(pcm.size());
    // The header is written into its own array, then the samples follow
    // (with a pad byte after an odd count).
    std::array<uint8_t, 44> header{};
    uint8_t* p = header.data();
    std::memcpy(p, "RIFF", 4);
    // 36 is the 44-byte header less the 8 bytes of the RIFF tag and size; the pad byte counts here
    // but not in the data size.
    writeLE32(p + 4, static_cast<uint32_t>(36 + pcm.size() + (pcm.size() & 1)));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    writeLE32(p + 16, 16);
    writeLE16(p + 20, tagPcm);
    writeLE16(p + 22, channels);
    writeLE32(p + 24, rate);
    writeLE32(p + 28, rate * blockAlign);
    writeLE16(p + 32, blockAlign);
    writeLE16(p + 34, bits);
    std::memcpy(p + 36, "data", 4);
    writeLE32(p + 40, dataSize);
    // The vector starts zeroed, so the pad byte after an odd sample count is 0.
    std::vector<uint8_t> out(header.size() + pcm.size() + (pcm.size() & 1));
    std::memcpy(out.data(), header.data(), header.size());
    if (!pcm.empty()) std::memcpy(out.data() + header.size(), pcm.data(), pcm.size());
    return out;
}

}  // namespace kv
