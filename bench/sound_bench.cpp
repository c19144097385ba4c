// One second of sound from 16 playing channels of mixed formats, volumes,
// pans and frequencies, mixed in device periods of 1024 frames, against a
// plain clamped sum of 16 stereo 16-bit streams. core_percent is the share
// of one core that a second of sound costs (the goal is 1 % or less).
#include "sound/mixer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr size_t channels = 16, secondFrames = 44100, period = 1024;

void reportCorePercent(benchmark::State& state)
{
    // Time per iteration (a second of sound) as a percentage of that second.
    state.counters["core_percent"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void mixEngine(benchmark::State& state)
{
    kv::Mixer mixer;
    std::vector<std::unique_ptr<kv::VirtualSoundBuffer>> buffers;
    const uint16_t bits[] = {16, 8, 24, 16};
    const uint32_t rates[] = {44100, 22050, 48000, 32000};
    for (size_t i = 0; i < channels; ++i) {
        const uint16_t c = i % 3 ? 2 : 1, b = bits[i % 4];
        const uint32_t rate = rates[i % 4];
        const auto align = static_cast<uint16_t>(c * b / 8);
        kv::BufferFormat f{c, b, rate, rate * align, align};
        auto buffer = mixer.createBuffer(f, f.bytesPerSecond);
        auto locked = buffer->lock(0, f.bytesPerSecond);
        for (size_t k = 0; k < locked.first.size(); ++k) locked.first[k] = static_cast<uint8_t>(k * 7 + i);
        locked = {};
        buffer->setVolume(-static_cast<int32_t>(i * 300));
        buffer->setPan(static_cast<int32_t>(i * 1000) - 8000);
        buffer->setFrequency(rate + rate / 2 * (i % 3) / 4);
        buffer->play();
        buffers.push_back(std::move(buffer));
    }
    std::vector<int16_t> out(period * 2);
    for (auto _ : state) {
        for (size_t done = 0; done < secondFrames; done += period) {
            mixer.render(std::span(out).first(std::min(period, secondFrames - done) * 2));
            benchmark::DoNotOptimize(out.data());
        }
    }
    reportCorePercent(state);
}

void mixReference(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> streams(channels, std::vector<int16_t>(secondFrames * 2));
    for (size_t i = 0; i < channels; ++i)
        for (size_t k = 0; k < streams[i].size(); ++k) streams[i][k] = static_cast<int16_t>(k * 31 + i * 977);
    std::vector<int16_t> out(period * 2);
    std::vector<int32_t> sum(period * 2);
    for (auto _ : state) {
        for (size_t done = 0; done < secondFrames; done += period) {
            const size_t n = std::min(period, secondFrames - done) * 2;
            std::fill(sum.begin(), sum.end(), 0);
            for (const auto& s : streams)
                for (size_t k = 0; k < n; ++k) sum[k] += s[done * 2 + k];
            for (size_t k = 0; k < n; ++k) out[k] = static_cast<int16_t>(std::clamp(sum[k], -32768, 32767));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetLabel("plain clamped sum of 16 streams");
    reportCorePercent(state);
}

}  // namespace

BENCHMARK(mixEngine)->Name("sound_mix_16/engine")->Unit(benchmark::kMillisecond);
BENCHMARK(mixReference)->Name("sound_mix_16/reference")->Unit(benchmark::kMillisecond);
