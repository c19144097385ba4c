// The sound buffers that channels stream into and the mixer that plays them
// to the output device. A buffer holds one second of PCM and plays in a
// loop; the stream code writes one half while the other plays.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kv {

struct BufferFormat {
    uint16_t channels = 2;         // 1 or 2
    uint16_t bitsPerSample = 16;   // 8 (unsigned), 16, 24 or 32 (signed)
    uint32_t sampleRate = 44100;
    uint32_t bytesPerSecond = 176400;
    uint16_t blockAlign = 4;
};

class Mixer;

class VirtualSoundBuffer {
public:
    VirtualSoundBuffer(Mixer& mixer, const BufferFormat& format, uint32_t bytes);
    ~VirtualSoundBuffer();
    VirtualSoundBuffer(const VirtualSoundBuffer&) = delete;
    VirtualSoundBuffer& operator=(const VirtualSoundBuffer&) = delete;

    // One or two regions of the buffer from `offset` on, the second from
    // the start when the range wraps. The mixer waits while the lock lives.
    struct Locked {
        std::unique_lock<std::mutex> guard;
        std::span<uint8_t> first, second;
        explicit operator bool() const { return guard.owns_lock(); }
    };
    // Empty when the range is not inside the buffer.
    Locked lock(uint32_t offset, uint32_t bytes);

    void play();  // always looping
    void stop();  // the position stays
    bool playing() const;
    // The byte the mixer reads next, and the first byte that is safe to
    // write: one device period of this buffer's frames ahead of play.
    void cursors(uint32_t& play, uint32_t& write) const;

    void setVolume(int32_t attenuation);  // hundredths of a dB, -10000..0
    void setPan(int32_t pan);             // -10000 (left only)..10000 (right only)
    void setFrequency(uint32_t hz);       // samples a second, at least 1

    const BufferFormat& format() const { return format_; }
    uint32_t size() const { return static_cast<uint32_t>(data_.size()); }

private:
    friend class Mixer;
    Mixer& mixer_;
    BufferFormat format_;
    std::vector<uint8_t> data_;
    uint32_t frames_ = 0;
    uint64_t position_ = 0;  // frames, 32.32
    bool playing_ = false;
    int32_t volume_ = 0, pan_ = 0;
    uint32_t frequency_ = 0;
};

class Mixer {
public:
    explicit Mixer(uint32_t deviceRate = 44100, uint32_t periodFrames = 1024);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // A silent buffer of `bytes`, stopped, at the format's own rate; null
    // when there is no memory for it.
    std::unique_ptr<VirtualSoundBuffer> createBuffer(const BufferFormat& format, uint32_t bytes);
    void setDevice(uint32_t rate, uint32_t periodFrames);
    uint32_t deviceRate() const;

    // Mixes every playing buffer into `frames` (left, right interleaved) and
    // moves their positions on: each buffer is stepped at its frequency in
    // 32.32 fixed point with linear interpolation, scaled by its gains and
    // the sum clamped to 16 bits.
    void render(std::span<int16_t> frames);

private:
    friend class VirtualSoundBuffer;
    mutable std::mutex mutex_;
    std::vector<VirtualSoundBuffer*> buffers_;
    std::vector<int32_t> sum_;
    uint32_t rate_, period_;
};

}  // namespace kv
