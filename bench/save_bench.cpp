// Save and load of a large state: 60,000 variables in three group blocks
// (integers, reals, texts), a 1,000,000-element array and ten 1920 x 1080
// pictures, fourteen blocks in one file.
//
//   save/engine         the save of all fourteen blocks into the file
//   save/reference      the bare codec calls on the same records (snappy,
//                       zlib level 9), then writing the same bytes (a new
//                       file in the same folder, fsync, rename)
//   load/engine         the load of all fourteen blocks from the file
//   load/reference      reading the same bytes, then the bare uncompress
//                       calls on the same payloads
//   image_block_1080p   one picture block packed at level 9
//
// The engine sides also time the bare write (or read) of the same bytes and
// report engine time / that time as the counter "vs_io".
#include "core/engine.h"
#include "image/layerrecord.h"
#include "persistence/savedata.h"
#include "persistence/savedlayer.h"

#include <benchmark/benchmark.h>
#include <snappy-c.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

// firstArray is 1000 + 3 × 20,000 = 61,000. The group variables therefore run from 1000 to 60999
// and the array variable sits just after them. The record loop from 1000 to firstArray then yields
// 60,001 records.
constexpr uint32_t groupSize = 20000, firstArray = 1000 + 3 * groupSize;
// Each picture holds 1920 × 1080 × 4 = 8,294,400 bytes of pixels before its header.
constexpr int32_t arrayCount = 1000000, pictureWidth = 1920, pictureHeight = 1080, pictureCount = 10;
// Picture blocks are numbered 5 to 14, after group blocks 1-3 and array block 4.
constexpr uint32_t firstPictureBlock = 5;

// One fixture shared by every benchmark in the file and built once through state(). It holds the
// engine and its scope, the temporary folder, the raw and packed payloads and the saved file's
// bytes.
struct State {
    Engine engine;
    // Members are initialised in declaration order, so engine exists before the scope is given it.
    EngineScope scope{engine};
    std::filesystem::path folder;
    std::vector<std::vector<uint8_t>> records;   // every variable record: the groups' members, then the array
    std::vector<std::vector<uint8_t>> pictures;  // every picture block unpacked
    // Filled by packRecords and packPictures. The two reference benchmarks decompress them, and
    // saveReference rebuilds them on every iteration.
    std::vector<std::vector<uint8_t>> packedRecords, packedPictures;
    // Read once after the constructor's save. Its size becomes the "bytes" counter, and writeSame
    // writes exactly these bytes.
    std::vector<uint8_t> file;                   // the engine's file

    State()
    {
        engine.platform = platform::createHeadlessPlatform();
        // The process id in the name keeps separate runs from sharing a folder.
        folder = std::filesystem::temp_directory_path() / ("kv-save-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // The program paths are derived from this folder, and the engine's save then lands in
        // folder/save/bench.sd, where the file is read back below.
        computeProgramPaths(std::string(KV_BIN_DIR) + "/kvengine", folder.string());
        loadCodecPlugins();
        readSaveFolderSetting();
        auto& variables = engine.vm.variables.variables;
        // Resizing to firstArray + 1 makes index 61,000 valid; the slots below 1000 stay default.
        variables.resize(firstArray + 1);
        for (uint32_t i = 0; i < 3 * groupSize; ++i) {
            const uint32_t number = 1000 + i;
            VariableRecord& v = variables[number];
            // i / groupSize is 0, 1 or 2 for each run of 20,000, so type is 1, 2 or 3 (for example
            // i = 25,000 gives 2). Storage is created only when type equals one of the three
            // constants tested below.
            const uint8_t type = static_cast<uint8_t>(1 + i / groupSize);
            v.group = type;  // group 1 integers, 2 reals, 3 texts
            // For example, i = 3 stores 3 × 7919 = 23,757.
            if (type == TypeInteger) createIntegerStorage(number, static_cast<int64_t>(i) * 7919);
            if (type == TypeFloat) createFloatStorage(number, i * 0.25);
            if (type == TypeText) createTextStorage(number, "flag_" + std::to_string(i));
        }
        VariableRecord& array = variables[firstArray];
        array.dimensionCount = 1;
        array.dimensions[0] = arrayCount;
        createIntegerStorage(firstArray, 0);
        // Values repeat every 1000 elements and range from 0 to 999 × 37 = 36,963; for example, i
        // = 1234 gives 234 × 37 = 8658.
        for (int32_t i = 0; i < arrayCount; ++i) array.integers[static_cast<size_t>(i)] = i % 1000 * 37;
        // Records are encoded in variable-number order, so index i of records and of packedRecords
        // is variable 1000 + i.
        for (uint32_t n = 1000; n <= firstArray; ++n) records.push_back(encodeVariableRecord(variables[n], std::nullopt));

        // The canvas set W0 must exist before nodes are created under the "W0/..." names.
        createCanvasSet("W0", 0, 0, 1);
        // The fixed seed makes the grain identical on every run.
        std::mt19937 random(3);
        for (int k = 0; k < pictureCount; ++k) {
            TreeNode* node = createNode(engine.trees.layers.root.get(), "W0/cg" + std::to_string(k), LeafNode, 1);
            LayerRecord* r = createLayerRecord(node);
            Image image;
            allocImage(image, pictureWidth, pictureHeight, true, "");
            // A picture's smooth shading with a little grain.
            for (int32_t y = 0; y < pictureHeight; ++y)
                for (int32_t x = 0; x < pictureWidth; ++x)
                    image.pixels()[static_cast<size_t>(y) * pictureWidth + x] =
                        0xFF000000u | static_cast<uint32_t>((x / 8 + k * 20) & 0xFF) << 16 |
                        static_cast<uint32_t>((y / 5) & 0xFF) << 8 | ((x + y) / 12 + random() % 4) % 256;
            // The image is moved into the layer record, so the pixels are copied from r->image
            // below rather than from image.
            replaceImage(*r, std::move(image), true);
            // The first 8 bytes stay zero. They are followed by layerStateSize bytes of state and
            // then 4 bytes per pixel.
            std::vector<uint8_t> unpacked(8 + layerStateSize + size_t{pictureWidth} * pictureHeight * 4);
            const auto state = encodeLayerState(*r);
            std::memcpy(&unpacked[8], state.data(), layerStateSize);
            // Copies size − 8 − layerStateSize bytes, which is exactly width × height × 4.
            std::memcpy(&unpacked[8 + layerStateSize], r->image.pixels(), unpacked.size() - 8 - layerStateSize);
            pictures.push_back(std::move(unpacked));
        }
        // The packed payloads must exist before any reference benchmark runs. save() must precede
        // readFile, because bench.sd exists only after the save.
        packRecords();
        packPictures();
        save();
        file = readFile(folder / "save" / "bench.sd");
    }
    // Plugins are released before the folder goes. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    ~State()
    {
        releasePlugins();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void packRecords()
    {
        packedRecords.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            auto& out = packedRecords[i];
            // snappy_max_compressed_length is an upper bound. n passes the capacity in and
            // receives the real length, which the following resize trims to.
            out.resize(snappy_max_compressed_length(records[i].size()));
            size_t n = out.size();
            snappy_compress(reinterpret_cast<const char*>(records[i].data()), records[i].size(),
                            reinterpret_cast<char*>(out.data()), &n);
            out.resize(n);
        }
    }
    void packPictures()
    {
        packedPictures.resize(pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            auto& out = packedPictures[i];
            // compressBound plays the same role for zlib. n is in-out as with snappy, and level 9
            // matches the label of save/reference.
            out.resize(compressBound(pictures[i].size()));
            uLongf n = out.size();
            compress2(out.data(), &n, pictures[i].data(), pictures[i].size(), 9);
            out.resize(n);
        }
    }

    // Only the block number and hasBlock are set; callers fill in group, variable, object or file.
    static SaveRequest block(uint32_t k)
    {
        SaveRequest r;
        r.block = k;
        r.hasBlock = true;
        return r;
    }
    // The fourteen blocks: groups 1-3, the array 4, the pictures 5-14.
    std::vector<SaveRequest> requests() const
    {
        std::vector<SaveRequest> out;
        for (uint8_t g = 1; g <= 3; ++g) {
            SaveRequest r = block(g);
            // Both members of the pair are g, so each request names a single group.
            r.group = std::pair<uint8_t, uint8_t>{g, g};
            out.push_back(r);
        }
        SaveRequest a = block(4);
        a.variable = firstArray;
        out.push_back(a);
        for (int k = 0; k < pictureCount; ++k) {
            SaveRequest r = block(firstPictureBlock + static_cast<uint32_t>(k));
            r.object = findNode(engine.trees.layers.root.get(), "W0/cg" + std::to_string(k), FindMode::Leaf);
            out.push_back(r);
        }
        // Only the last request names the file, and the earlier blocks carry none. imageBlock
        // relies on this for request 4 and clears its staged block after each save.
        out.back().file = "bench.sd";
        return out;
    }
    void save()
    {
        // Any nonzero status throws, so a failing block stops the benchmark instead of being
        // timed.
        for (const SaveRequest& r : requests())
            if (saveData(r) != 0) throw std::runtime_error("the save failed");
    }
    void load()
    {
        // Each request is copied so that every block can be given the file name, which requests()
        // set on the last one only.
        for (SaveRequest r : requests()) {
            r.file = "bench.sd";
            if (loadData(r) != 0) throw std::runtime_error("the load failed");
        }
    }
    // Reads the whole file at offset 0, and throws if it cannot be opened.
    static std::vector<uint8_t> readFile(const std::filesystem::path& path)
    {
        platform::File f;
        std::vector<uint8_t> bytes;
        if (!f.open(path.string())) throw std::runtime_error("no file");
        bytes.resize(f.size());
        f.readAt(0, bytes.data(), bytes.size());
        return bytes;
    }
    // Writes the same bytes to copy.sd beside bench.sd through an atomic write, throwing with the
    // platform's error text on failure.
    void writeSame() const
    {
        platform::AtomicWrite how;
        if (!platform::writeFileAtomically((folder / "save" / "copy.sd").string(), file, how))
            throw std::runtime_error(how.error);
    }
};

// The fixture is built on first use, inside a benchmark function but before its timed loop, so
// setup is never timed.
State& state()
{
    static State s;
    return s;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The engine side, with the bare I/O of the same bytes timed beside it.
template <typename Engine, typename Io>
void engineSide(benchmark::State& b, Engine engineWork, Io io)
{
    // Both sums are kept by this function's own clock, independently of the benchmark's timer.
    double engineTime = 0, ioTime = 0;
    for (auto _ : b) {
        const auto t0 = Clock::now();
        engineWork();
        const auto t1 = Clock::now();
        // The bare I/O runs with the benchmark's timer paused, so the reported time is the engine
        // work alone.
        b.PauseTiming();
        io();
        ioTime += seconds(Clock::now() - t1);
        b.ResumeTiming();
        engineTime += seconds(t1 - t0);
    }
    // For example, 120 ms of engine work against 40 ms of I/O gives 3.0; the counter is 0 if no
    // I/O time was recorded.
    b.counters["vs_io"] = ioTime > 0 ? engineTime / ioTime : 0;
    b.counters["bytes"] = static_cast<double>(state().file.size());
}

void saveEngine(benchmark::State& b)
{
    State& s = state();
    engineSide(b, [&] { s.save(); }, [&] { s.writeSame(); });
}

void saveReference(benchmark::State& b)
{
    State& s = state();
    for (auto _ : b) {
        // Both calls resize and overwrite the same packed vectors on each iteration.
        s.packRecords();
        s.packPictures();
        s.writeSame();
    }
    b.SetLabel("snappy and zlib level 9 on the same records, then write, fsync, rename of the same bytes");
}

void loadEngine(benchmark::State& b)
{
    State& s = state();
    engineSide(b, [&] { s.load(); }, [&] { benchmark::DoNotOptimize(State::readFile(s.folder / "save" / "bench.sd")); });
}

void loadReference(benchmark::State& b)
{
    State& s = state();
    // One buffer, sized from the first unpacked picture, is reused for every decompression. Each
    // call passes its size in through n.
    std::vector<uint8_t> out(s.pictures[0].size());
    for (auto _ : b) {
        benchmark::DoNotOptimize(State::readFile(s.folder / "save" / "bench.sd"));
        for (size_t i = 0; i < s.packedRecords.size(); ++i) {
            size_t n = out.size();
            snappy_uncompress(reinterpret_cast<const char*>(s.packedRecords[i].data()), s.packedRecords[i].size(),
                              reinterpret_cast<char*>(out.data()), &n);
        }
        for (const auto& p : s.packedPictures) {
            uLongf n = out.size();
            uncompress(out.data(), &n, p.data(), p.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    b.SetLabel("read of the same bytes, then snappy and zlib uncompress of the same payloads");
}

void imageBlock(benchmark::State& b)
{
    State& s = state();
    // Index 4 follows the three groups and the array, so it is the first picture's block 5. It
    // carries no file name, so saving it only stages the block.
    SaveRequest r = s.requests()[3 + 1];  // the first picture, staged only
    for (auto _ : b) {
        if (saveData(r) != 0) throw std::runtime_error("the block failed");
        b.PauseTiming();
        // Clearing the staged block, untimed, makes every iteration start from empty staging.
        s.engine.saves.staged[r.block].clear();
        b.ResumeTiming();
    }
}

// Real time is used because the engine sides include disk writes and fsync; the image block below
// is timed on CPU.
BENCHMARK(saveEngine)->Name("save/engine")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(saveReference)->Name("save/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loadEngine)->Name("load/engine")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loadReference)->Name("load/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(imageBlock)->Name("image_block_1080p/engine")->Unit(benchmark::kMillisecond);

}  // namespace
