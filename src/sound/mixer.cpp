/*
 * Mixes the stream buffers in software. Each VirtualSoundBuffer adds itself to its Mixer's list
 * when built and removes itself when destroyed. Every setter, lock and render step takes the
 * mixer's single mutex, so a buffer's bytes and settings never change in the middle of a mix.
 * render walks the list and turns each playing buffer into a Voice: its position, a 32.32 step of
 * its frequency over the device rate, and left and right 16.16 gains from volume and pan. It adds
 * the Voice into a 32-bit sum and stores the advanced position back. The stream code fills a
 * buffer through lock, using cursors to find where to write.
 */
#include "sound/mixer.h"

#include "sound/gain.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kv {

namespace {

// A sample as a 16-bit value: 8-bit data is unsigned, wider data keeps its
// top 16 bits.
template <int Bits>
int32_t sampleAt(const uint8_t* p)
{
    // Subtracting 128 centres unsigned 8-bit data and multiplying by 256 puts it on the 16-bit
    // scale, so 0 gives -32768 and 255 gives 32512.
    if constexpr (Bits == 8) return (static_cast<int32_t>(p[0]) - 128) * 256;
    if constexpr (Bits == 16) return static_cast<int16_t>(p[0] | p[1] << 8);
    // Samples are little-endian; for 24 and 32 bits the low bytes are dropped and only the top two
    // are kept.
    if constexpr (Bits == 24) return static_cast<int16_t>(p[1] | p[2] << 8);
    if constexpr (Bits == 32) return static_cast<int16_t>(p[2] | p[3] << 8);
}

struct Voice {
    const uint8_t* data;
    uint32_t frames;
    // position and step count frames in 32.32 fixed point: the high word is the frame index and
    // the low word the fraction.
    uint64_t position, step;
    int32_t gainLeft, gainRight;  // 16.16
};

// Adds `count` frames of one buffer to the sum; returns the new position.
template <int Bits, int Channels>
uint64_t mixVoice(const Voice& v, int32_t* sum, size_t count)
{
    constexpr int frameBytes = Bits / 8 * Channels;
    // For mono, `second` is 0, so the right side reads the same sample as the left.
    constexpr int second = Channels == 2 ? Bits / 8 : 0;
    const uint64_t wrap = static_cast<uint64_t>(v.frames) << 32;
    uint64_t position = v.position;
    for (size_t i = 0; i < count; ++i) {
        // The output interpolates between this frame and the next, and the frame after the last is
        // frame 0 because the buffer loops. Only the top 16 fraction bits are used. Example: a
        // 22050 Hz buffer on a 44100 Hz device has step 0x80000000, so the fraction alternates
        // between 0 and 0x8000 and every other output frame is a midpoint.
        const auto index = static_cast<uint32_t>(position >> 32);
        const uint32_t next = index + 1 == v.frames ? 0 : index + 1;
        const auto fraction = static_cast<int32_t>((position >> 16) & 0xFFFF);
        const uint8_t* a = v.data + static_cast<size_t>(index) * frameBytes;
        const uint8_t* b = v.data + static_cast<size_t>(next) * frameBytes;
        int32_t left = sampleAt<Bits>(a), right = sampleAt<Bits>(a + second);
        left += ((sampleAt<Bits>(b) - left) * fraction) >> 16;
        right += ((sampleAt<Bits>(b + second) - right) * fraction) >> 16;
        sum[2 * i] += (left * v.gainLeft) >> 16;
        sum[2 * i + 1] += (right * v.gainRight) >> 16;
        position += v.step;
        // A modulo rather than a subtraction, so a step longer than the whole buffer also wraps
        // correctly.
        if (position >= wrap) position %= wrap;
    }
    return position;
}

template <int Bits>
uint64_t mixVoice(const Voice& v, int channels, int32_t* sum, size_t count)
{
    return channels == 2 ? mixVoice<Bits, 2>(v, sum, count) : mixVoice<Bits, 1>(v, sum, count);
}

int32_t gainOf(int32_t attenuation)
{
    // Negating the clamped attenuation gives the table index; -600, for instance, reads entry 600,
    // about 32846, which is roughly half gain.
    return static_cast<int32_t>(attenuationGain[static_cast<size_t>(-std::clamp(attenuation, silentAttenuation, 0))]);
}

}  // namespace

// Fills the data with 128 for 8-bit formats and 0 otherwise, the silent value of each. Registering
// under the mutex keeps render from seeing a half-added buffer.
VirtualSoundBuffer::VirtualSoundBuffer(Mixer& mixer, const BufferFormat& format, uint32_t bytes)
    : mixer_(mixer), format_(format), data_(bytes, format.bitsPerSample == 8 ? 128 : 0),
      frames_(bytes / format.blockAlign), frequency_(format.sampleRate)
{
    std::lock_guard lock(mixer_.mutex_);
    mixer_.buffers_.push_back(this);
}

VirtualSoundBuffer::~VirtualSoundBuffer()
{
    std::lock_guard lock(mixer_.mutex_);
    auto& list = mixer_.buffers_;
    // render holds the same mutex, so a buffer is never destroyed while it is being mixed.
    list.erase(std::find(list.begin(), list.end(), this));
}

VirtualSoundBuffer::Locked VirtualSoundBuffer::lock(uint32_t offset, uint32_t bytes)
{
    Locked l;
    if (offset >= data_.size() || bytes > data_.size()) return l;
    l.guard = std::unique_lock(mixer_.mutex_);
    // Example: for a 1000-byte buffer, offset 900 and 300 bytes, first covers bytes 900..999 and
    // second covers bytes 0..199.
    const size_t head = std::min<size_t>(bytes, data_.size() - offset);
    l.first = std::span(data_).subspan(offset, head);
    l.second = std::span(data_).first(bytes - head);
    return l;
}

void VirtualSoundBuffer::play()
{
    std::lock_guard lock(mixer_.mutex_);
    playing_ = true;
}

void VirtualSoundBuffer::stop()
{
    std::lock_guard lock(mixer_.mutex_);
    playing_ = false;
}

bool VirtualSoundBuffer::playing() const
{
    std::lock_guard lock(mixer_.mutex_);
    return playing_;
}

void VirtualSoundBuffer::cursors(uint32_t& play, uint32_t& write) const
{
    std::lock_guard lock(mixer_.mutex_);
    const auto frame = static_cast<uint32_t>(position_ >> 32);
    // The frames of this buffer that one device period consumes, rounded up.
    const uint64_t lead = (static_cast<uint64_t>(mixer_.period_) * frequency_ + mixer_.rate_ - 1) / mixer_.rate_;
    play = frame * format_.blockAlign;
    write = static_cast<uint32_t>((frame + lead) % std::max(frames_, 1u)) * format_.blockAlign;
}

void VirtualSoundBuffer::setVolume(int32_t attenuation)
{
    std::lock_guard lock(mixer_.mutex_);
    volume_ = std::clamp(attenuation, silentAttenuation, 0);
}

void VirtualSoundBuffer::setPan(int32_t pan)
{
    std::lock_guard lock(mixer_.mutex_);
    pan_ = std::clamp(pan, silentAttenuation, -silentAttenuation);
}

void VirtualSoundBuffer::setFrequency(uint32_t hz)
{
    std::lock_guard lock(mixer_.mutex_);
    frequency_ = std::max(hz, 1u);
}

Mixer::Mixer(uint32_t deviceRate, uint32_t periodFrames) : rate_(std::max(deviceRate, 1u)), period_(periodFrames) {}

std::unique_ptr<VirtualSoundBuffer> Mixer::createBuffer(const BufferFormat& format, uint32_t bytes)
{
    // A zero blockAlign or a buffer smaller than one frame is refused, so every buffer made here
    // has at least one frame.
    if (format.blockAlign == 0 || bytes < format.blockAlign) return nullptr;
    try {
        return std::make_unique<VirtualSoundBuffer>(*this, format, bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Mixer::setDevice(uint32_t rate, uint32_t periodFrames)
{
    std::lock_guard lock(mutex_);
    rate_ = std::max(rate, 1u);
    period_ = periodFrames;
}

uint32_t Mixer::deviceRate() const
{
    std::lock_guard lock(mutex_);
    return rate_;
}

void Mixer::render(std::span<int16_t> frames)
{
    std::lock_guard lock(mutex_);
    const size_t count = frames.size() / 2;
    // sum_ is reused across calls; `count` is in stereo frames, half the number of samples.
    sum_.assign(count * 2, 0);
    for (VirtualSoundBuffer* b : buffers_) {
        if (!b->playing_ || b->frames_ == 0) continue;
        // Example: volume -200 with pan 500 gives the left gain at -700 and the right gain at
        // -200.
        const int32_t volume = b->volume_, pan = b->pan_;
        // A positive pan quietens the left side, a negative one the right.
        Voice v{b->data_.data(), b->frames_, b->position_, (static_cast<uint64_t>(b->frequency_) << 32) / rate_,
                gainOf(volume - std::max(pan, 0)), gainOf(volume + std::min(pan, 0))};
        const int channels = b->format_.channels;
        int32_t* sum = sum_.data();
        switch (b->format_.bitsPerSample) {
        case 8: b->position_ = mixVoice<8>(v, channels, sum, count); break;
        case 16: b->position_ = mixVoice<16>(v, channels, sum, count); break;
        case 24: b->position_ = mixVoice<24>(v, channels, sum, count); break;
        // Any width other than 8, 16 or 24 is read as 32-bit.
        default: b->position_ = mixVoice<32>(v, channels, sum, count); break;
        }
    }
    // Clamping makes the sum of several loud voices saturate at the 16-bit limits instead of
    // wrapping.
    for (size_t i = 0; i < count * 2; ++i) frames[i] = static_cast<int16_t>(std::clamp(sum_[i], -32768, 32767));
}

}  // namespace kv
