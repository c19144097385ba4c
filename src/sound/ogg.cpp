/*
 * Decodes Ogg Vorbis from a file image held in memory. libvorbisfile reads the image through four
 * callbacks that move a position over the byte span held in Decoder. open checks that the stream
 * is a single seekable logical bitstream whose length fits in 32-bit milliseconds, then reports
 * its channels, rate and length. After that, seekTime, seekSample, tell and read go straight to
 * the vorbisfile handle. reopen restarts the decoder on the same bytes and then seeks. The caller
 * must keep the image alive for as long as the stream exists.
 */
#include "sound/ogg.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kv {

// The decoder and the memory reader its callbacks move through the file
// image. It stays at one address while open: the callbacks hold it.
struct OggStream::Decoder {
    std::span<const uint8_t> bytes;
    int64_t readPosition = 0;
    OggVorbis_File file{};
    // Set only after ov_open_callbacks succeeds, so close calls ov_clear only on a handle that was
    // actually opened.
    bool open = false;

    ~Decoder() { close(); }
    void close()
    {
        if (open) ov_clear(&file);
        open = false;
    }
};

namespace {

size_t memoryRead(void* out, size_t size, size_t count, void* source)
{
    auto& d = *static_cast<OggStream::Decoder*>(source);
    if (size == 0 || count == 0) return 0;
    // A size times count that would overflow is capped at SIZE_MAX. The copy is then limited to
    // the bytes left, which memorySeek keeps non-negative.
    const size_t wanted = count > SIZE_MAX / size ? SIZE_MAX : size * count;
    const auto left = static_cast<size_t>(static_cast<int64_t>(d.bytes.size()) - d.readPosition);
    const size_t n = std::min(wanted, left);
    if (n == 0) return 0;  // an empty image has no bytes to copy from
    std::memcpy(out, d.bytes.data() + d.readPosition, n);
    d.readPosition += static_cast<int64_t>(n);
    return n;
}

// A position outside the file is refused; the reader never stands there.
int memorySeek(void* source, ogg_int64_t offset, int whence)
{
    auto& d = *static_cast<OggStream::Decoder*>(source);
    const auto size = static_cast<int64_t>(d.bytes.size());
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = d.readPosition; break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    // Example: with a 100-byte image at position 40, SEEK_CUR with -50 is refused because -50 <
    // -40, so the position always stays within 0..size.
    if (offset < -base || offset > size - base) return -1;
    d.readPosition = base + offset;
    return 0;
}

// Nothing is freed, because the bytes belong to the caller.
int memoryClose(void*) { return 0; }

long memoryTell(void* source) { return static_cast<long>(static_cast<OggStream::Decoder*>(source)->readPosition); }

constexpr ov_callbacks memoryCallbacks{memoryRead, memorySeek, memoryClose, memoryTell};

bool openDecoder(OggStream::Decoder& d)
{
    d.close();
    d.readPosition = 0;
    // The Decoder itself is the data source that every callback receives.
    if (ov_open_callbacks(&d, &d.file, nullptr, 0, memoryCallbacks) != 0) return false;
    d.open = true;
    return true;
}

}  // namespace

OggStream::OggStream(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

OggStream::~OggStream() = default;

int OggStream::open(std::span<const uint8_t> file, std::unique_ptr<OggStream>& stream, OggFormat& format)
{
    auto d = std::make_unique<Decoder>();
    d->bytes = file;
    if (!openDecoder(*d)) return -1030;
    if (!ov_seekable(&d->file)) return -1040;
    // Files chained from several logical streams are refused.
    if (ov_streams(&d->file) != 1) return -1045;
    const vorbis_info* info = ov_info(&d->file, -1);
    if (!info) return -1050;
    // Loop points are 32-bit milliseconds: a longer stream (a granule
    // position out of all proportion) cannot be played.
    const double seconds = ov_time_total(&d->file, -1);
    // Written as a negation so that a NaN length is refused too.
    if (!(seconds >= 0 && seconds * 1000 < INT32_MAX)) return -1050;
    format.channels = static_cast<uint16_t>(std::clamp(info->channels, 0, UINT16_MAX));
    format.rate = static_cast<uint32_t>(std::max(info->rate, 0L));
    format.lengthMs = static_cast<int64_t>(seconds * 1000);
    stream.reset(new OggStream(std::move(d)));
    return 0;
}

int OggStream::seekTime(int64_t ms, int64_t& sample)
{
    if (ov_time_seek(&decoder_->file, static_cast<double>(ms) / 1000.0) != 0) return -2020;
    sample = ov_pcm_tell(&decoder_->file);
    return 0;
}

int OggStream::seekSample(int64_t sample) { return ov_pcm_seek(&decoder_->file, sample) == 0 ? 0 : -3020; }

int64_t OggStream::tell() { return ov_pcm_tell(&decoder_->file); }

int OggStream::read(std::span<uint8_t> out)
{
    int bitstream = 0;
    const auto length = static_cast<int>(std::min<size_t>(out.size(), INT_MAX));
    // Requests 16-bit signed little-endian samples. The result is a byte count, 0 at the end of
    // the stream, and negative codes other than the two mapped here are returned unchanged.
    const long r = ov_read(&decoder_->file, reinterpret_cast<char*>(out.data()), length, 0, 2, 1, &bitstream);
    if (r == OV_HOLE) return -90001;
    if (r == OV_EBADLINK) return -90002;
    return static_cast<int>(r);
}

int OggStream::reopen(int64_t sample)
{
    // Rewinds to the start of the same bytes and opens the decoder afresh, then seeks to the
    // sample.
    if (!openDecoder(*decoder_)) return -3010;
    return seekSample(sample);
}

}  // namespace kv
