/*
 * Encodes interleaved 16-bit PCM into one Ogg Vorbis stream held in memory, and builds such PCM
 * from text notes. Encoder owns the libvorbis and libogg state of one stream, and writeOgg drives
 * it in a fixed order: construction sets up VBR encoding, headers() writes the three header
 * packets, each chunk of samples is handed over and drained, and finish() ends the stream. Every
 * page produced is appended to Encoder::out, which writeOgg returns. playNotes parses each note's
 * fields and appends a faded sine tone.
 */
#include "oggwriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace kv::tools {

namespace {

// The encoder's state, released in reverse order of its making.
struct Encoder {
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    // True only once the dsp, block and stream states exist, so release() clears those three only
    // when the constructor got past VBR setup.
    bool analysing = false;
    std::vector<uint8_t> out;

    explicit Encoder(const OggContent& ogg)
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
        // A nonzero result means libvorbis refuses this channel count, rate or quality; a
        // constructor that throws gets no destructor call, so release() clears info and comment
        // here first.
        if (vorbis_encode_init_vbr(&info, ogg.channels, static_cast<long>(ogg.rate), ogg.quality) != 0) {
            release();
            throw SoundError("the encoder takes no " + std::to_string(ogg.channels) + "-channel sound at " +
                             std::to_string(ogg.rate) + " Hz");
        }
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_stream_init(&stream, ogg.serial);
        analysing = true;
    }
    ~Encoder() { release(); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    void release()
    {
        // Cleared in the reverse of their initialisation: stream, block, dsp, then comment and
        // info.
        if (analysing) {
            ogg_stream_clear(&stream);
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        analysing = false;
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }

    void append(const ogg_page& page)
    {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }

    // Must run before any audio: flushing forces the three header packets onto their own pages, so
    // audio packets start on a fresh page.
    void headers()
    {
        ogg_packet id, comments, codebooks;
        vorbis_analysis_headerout(&dsp, &comment, &id, &comments, &codebooks);
        for (ogg_packet* p : {&id, &comments, &codebooks}) ogg_stream_packetin(&stream, p);
        ogg_page page;
        while (ogg_stream_flush(&stream, &page)) append(page);
    }

    // Encodes what the analysis has taken so far into pages.
    void drain()
    {
        ogg_packet packet;
        ogg_page page;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // With no packet argument the block goes through the bitrate manager, which hands out
            // the finished packets in the loop below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) append(page);
            }
        }
    }

    void finish()
    {
        // Writing zero frames marks the end of the stream, so this drain emits the last packets;
        // the flush then writes the final partial page.
        vorbis_analysis_wrote(&dsp, 0);
        drain();
        ogg_page page;
        while (ogg_stream_flush(&stream, &page)) append(page);
    }
};

}  // namespace

std::vector<uint8_t> writeOgg(const OggContent& ogg)
{
    // channels is tested first so the modulo never divides by zero; 5 samples for 2 channels
    // throws.
    if (ogg.channels < 1 || ogg.samples.size() % ogg.channels != 0)
        throw SoundError("the samples are not whole frames of " + std::to_string(ogg.channels) + " channels");
    Encoder e(ogg);
    e.headers();
    const size_t frames = ogg.samples.size() / ogg.channels;
    constexpr size_t piece = 1024;
    // Chunks of 1024 frames: 2500 frames go in as 1024, 1024 and 452.
    for (size_t done = 0; done < frames; done += piece) {
        const size_t n = std::min(piece, frames - done);
        float** buffer = vorbis_analysis_buffer(&e.dsp, static_cast<int>(n));
        // The buffer holds one float array per channel, so interleaved frames are split apart;
        // dividing by 32768 maps -32768..32767 onto -1 up to about 0.99997.
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < ogg.channels; ++c)
                buffer[c][i] = static_cast<float>(ogg.samples[(done + i) * ogg.channels + c]) / 32768.0f;
        vorbis_analysis_wrote(&e.dsp, static_cast<int>(n));
        e.drain();
    }
    e.finish();
    return std::move(e.out);
}

std::vector<int16_t> playNotes(uint32_t rate, uint16_t channels, const std::vector<std::string>& notes)
{
    std::vector<int16_t> samples;
    for (const std::string& note : notes) {
        int fields[3] = {0, 0, 50};
        size_t count = 0;
        const char* p = note.data();
        const char* end = p + note.size();
        // Reads up to three non-negative decimal fields split by ':', stopping at the first field
        // that does not parse or the first character after a field that is not ':'.
        while (count < 3) {
            auto [next, ec] = std::from_chars(p, end, fields[count]);
            if (ec != std::errc() || fields[count] < 0) break;
            ++count;
            p = next;
            if (p == end || *p != ':') break;
            ++p;
        }
        // Needs HZ and MS, nothing left over, LEVEL at most 100 and MS at most 600000; "440:100x"
        // stops at 'x' and "440:100:50:1" stops with "1" unread, so both throw.
        if (count < 2 || p != end || fields[2] > 100 || fields[1] > 600000)
            throw SoundError("a note is HZ:MS or HZ:MS:LEVEL, not " + note);
        const double hz = fields[0], level = 32767.0 * fields[2] / 100;
        // Milliseconds to samples in 64 bits, since 600000 ms times a large rate passes 32 bits:
        // 250 ms at 44100 Hz gives 11025 samples.
        const auto length = static_cast<size_t>(uint64_t{rate} * static_cast<uint32_t>(fields[1]) / 1000);
        // 5 ms in samples: 220.5 at 44100 Hz.
        const double edge = rate * 0.005;
        for (size_t i = 0; i < length; ++i) {
            // Ramps up over the first edge samples and down over the last; a note shorter than 10
            // ms never reaches full level.
            const double envelope = std::min({1.0, i / edge, (length - i) / edge});
            // HZ 0 keeps the sine at 0, a silent rest; level 50 gives a peak of 16383.5.
            const double v = level * envelope * std::sin(2 * std::numbers::pi * hz * i / rate);
            // The same value repeated once per channel makes one interleaved frame.
            samples.insert(samples.end(), channels, static_cast<int16_t>(std::lround(v)));
        }
    }
    return samples;
}

}  // namespace kv::tools
