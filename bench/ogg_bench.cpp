// A generated 60 s 44.1 kHz stereo Ogg Vorbis file decoded through the
// engine's stream (the load and every half-buffer refill, no mixing) against
// the plain library: ov_open_callbacks and an ov_read loop over the same
// memory. The second pair wraps back to the start every 2 s, the engine by
// its loop points, the reference by ov_time_seek.
#include "core/engine.h"
#include "oggwriter.h"
#include "sound/sound.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <vector>

namespace {

// 60 s of audio wrapped every 2000 ms gives 60 * 1000 / 2000 = 30 passes in the wrapping pair.
constexpr int seconds = 60, wrapMs = 2000;

const std::vector<uint8_t>& oggFile()
{
    // The file is generated once, on the first call, and the same bytes are shared by both sides.
    static const std::vector<uint8_t> file = [] {
        kv::tools::OggContent ogg;
        std::vector<std::string> notes;
        // This gives 240 notes, four per second; the first field steps by 40 from 220 and restarts
        // after 24 notes (220, 260, ..., 1140).
        for (int i = 0; i < seconds * 4; ++i) notes.push_back(std::to_string(220 + i % 24 * 40) + ":250:60");
        ogg.samples = kv::tools::playNotes(44100, 2, notes);
        return kv::tools::writeOgg(ogg);
    }();
    return file;
}

// The engine: load, then refill halves until the last pass is decoded.
void streamEngine(benchmark::State& state, int32_t loopEnd, int32_t passes)
{
    // A single engine is shared by every call of streamEngine, constructed on the first one; only
    // the scope is set up per call.
    static kv::Engine engine;
    kv::EngineScope scope(engine);
    int64_t bytes = 0;
    for (auto _ : state) {
        // A fresh channel each iteration means the open and load are timed along with the
        // decoding.
        kv::SoundChannel c;
        c.format = kv::FormatOgg;
        c.fileImage = oggFile();
        if (kv::openSoundImage(c, false) != 0) state.SkipWithError("the engine cannot open the file");
        // Zero leaves whatever loop end the channel had after opening.
        if (loopEnd) c.loopEnd = loopEnd;
        c.decoderPassesLeft = passes;
        kv::seekStream(c, 0);
        // Refills alternate between the two halves of the buffer (offset 0, then bufferBytes / 2)
        // until the decoder reports it has finished its last pass.
        for (int half = 0; !c.decoderFinished; ++half) {
            c.writeOffset = half % 2 ? c.bufferBytes / 2 : 0;
            if (kv::refillHalf(c) != 0) state.SkipWithError("a refill failed");
            // Each refill counts a full half buffer, the last one included.
            bytes += c.bufferBytes / 2;
        }
    }
    state.SetBytesProcessed(bytes);
}

// A read cursor over the shared file bytes, handed to vorbisfile as its data source.
struct Memory {
    const std::vector<uint8_t>* file;
    size_t position = 0;
};

size_t readMemory(void* out, size_t size, size_t count, void* source)
{
    auto& m = *static_cast<Memory*>(source);
    // The request is clipped to the bytes left, so reading at the end returns 0.
    const size_t n = std::min(size * count, m.file->size() - m.position);
    std::memcpy(out, m.file->data() + m.position, n);
    m.position += n;
    return n;
}

int seekMemory(void* source, ogg_int64_t offset, int whence)
{
    auto& m = *static_cast<Memory*>(source);
    const auto size = static_cast<ogg_int64_t>(m.file->size());
    // The whence values are SEEK_SET, SEEK_CUR and otherwise from the end; a target outside
    // 0..size returns -1 and leaves position unchanged, while exactly size is allowed.
    const ogg_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m.position) + offset : size + offset;
    if (to < 0 || to > size) return -1;
    m.position = static_cast<size_t>(to);
    return 0;
}

long tellMemory(void* source) { return static_cast<long>(static_cast<Memory*>(source)->position); }

// The library alone: 4096-byte reads, back to the start every `wrapBytes`.
void streamReference(benchmark::State& state, int64_t wrapBytes)
{
    // There is no close callback because the bytes belong to oggFile(), not to the vorbisfile
    // handle.
    const ov_callbacks callbacks{readMemory, seekMemory, nullptr, tellMemory};
    std::vector<char> piece(4096);
    int64_t bytes = 0;
    // 44,100 frames * 2 channels * 2 bytes = 176,400 bytes per second, so total is 10,584,000
    // bytes.
    const int64_t total = int64_t{seconds} * 176400;
    for (auto _ : state) {
        Memory m{&oggFile()};
        OggVorbis_File f;
        if (ov_open_callbacks(&m, &f, nullptr, 0, callbacks) != 0) state.SkipWithError("the library cannot open it");
        int link = 0;
        for (int64_t done = 0, inPass = 0; done < total;) {
            // When wrapping, a read never crosses the wrap point: with wrapBytes 352,800, after 86
            // reads of 4096 bytes (352,256) the next read asks for 544.
            const long want = wrapBytes ? static_cast<long>(std::min<int64_t>(4096, wrapBytes - inPass)) : 4096;
            // These arguments request little-endian (0), 16-bit (2) signed (1) samples.
            const long n = ov_read(&f, piece.data(), static_cast<int>(want), 0, 2, 1, &link);
            if (n <= 0) break;
            benchmark::DoNotOptimize(piece.data());
            done += n;
            inPass += n;
            if (wrapBytes && inPass >= wrapBytes) {
                // Seeking back to time 0 starts the next pass from the beginning.
                ov_time_seek(&f, 0);
                inPass = 0;
            }
        }
        ov_clear(&f);
        // Each iteration is credited with total, whatever the loop read.
        bytes += total;
    }
    state.SetLabel("ov_open_callbacks and ov_read over the same memory");
    state.SetBytesProcessed(bytes);
}

void engineWhole(benchmark::State& state) { streamEngine(state, 0, 1); }
void referenceWhole(benchmark::State& state) { streamReference(state, 0); }
void engineWrapping(benchmark::State& state) { streamEngine(state, wrapMs, seconds * 1000 / wrapMs); }
// 2000 * 176,400 / 1000 = 352,800 bytes per 2 s pass.
void referenceWrapping(benchmark::State& state) { streamReference(state, int64_t{wrapMs} * 176400 / 1000); }

}  // namespace

BENCHMARK(engineWhole)->Name("ogg_stream_60s/engine")->Unit(benchmark::kMillisecond);
BENCHMARK(referenceWhole)->Name("ogg_stream_60s/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(engineWrapping)->Name("ogg_stream_wrap_2s/engine")->Unit(benchmark::kMillisecond);
BENCHMARK(referenceWrapping)->Name("ogg_stream_wrap_2s/reference")->Unit(benchmark::kMillisecond);
