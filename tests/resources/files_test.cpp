// Finding and reading named files: the source order, loose files on a
// case-sensitive disk, media-name completion and the compression services.
#include "harness/harness.h"
#include "packwriter.h"
#include "resources/compression.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Each test owns a fresh TestEngine, and put writes into its folder, so loose-file lookups see
// only the files that test creates.
struct FilesTest : ::testing::Test {
    test::TestEngine t;
    // Writes the content byte for byte under the engine's folder and first creates any missing
    // parent folders, so a nested name such as folder/inside.txt needs one call.
    void put(const fs::path& relative, std::string_view content)
    {
        fs::path p = t.folder.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    static std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
    std::string read(std::string_view name, int* source = nullptr)
    {
        FileRequest r;
        int found = findFile(r, name, true);
        if (source) *source = found;
        if (found <= 0 || readFoundFile(r, name) != 0) return "<none>";
        EXPECT_EQ(r.size, static_cast<int32_t>(r.data.size()));
        return std::string(r.data.begin(), r.data.end());
    }
};

TEST_F(FilesTest, SourcesAnswerInOrder)
{
    put("a.txt", "loose");
    put("b.txt", "loose");
    put("c.txt", "loose");
    // Cache lookups ignore case: "A.TXT" stored in group 2 answers the request for "a.txt", and it
    // wins over both the compiler file and the loose file of that name.
    ASSERT_TRUE(addCachedFile(2, "A.TXT", bytes("cached")));
    addCompilerFile("a.txt", bytes("compiled"));
    // "B.txt" likewise answers "b.txt". With no cache entry for that name, the compiler source
    // wins over the loose file.
    addCompilerFile("B.txt", bytes("compiled"));
    int source = 0;
    EXPECT_EQ(read("a.txt", &source), "cached");
    EXPECT_EQ(source, SourceCache);
    EXPECT_EQ(read("b.txt", &source), "compiled");
    EXPECT_EQ(source, SourceCompiler);
    EXPECT_EQ(read("c.txt", &source), "loose");
    EXPECT_EQ(source, SourceLoose);
    EXPECT_EQ(read("d.txt", &source), "<none>");
    EXPECT_EQ(source, 0);
    // The loose-file switches change nothing while there are no packs.
    t.engine.resources.looseFilesFirst = true;
    EXPECT_EQ(read("c.txt", &source), "loose");

    FileRequest r;
    // The first entry added to group 2 lands in slot 0, and the request records both group and
    // slot.
    ASSERT_EQ(findFile(r, "a.txt", false), SourceCache);
    EXPECT_EQ(r.cacheGroup, 2u);
    EXPECT_EQ(r.cacheSlot, 0u);
    // Group 0 is empty here. f1 to f511 plus "last" make 512 entries, so the 513th is refused, and
    // group 4 is refused outright.
    for (int i = 1; i < 512; ++i) ASSERT_TRUE(addCachedFile(0, "f" + std::to_string(i), {}));
    ASSERT_TRUE(addCachedFile(0, "last", {}));
    EXPECT_FALSE(addCachedFile(0, "one too many", {}));
    EXPECT_FALSE(addCachedFile(4, "no such group", {}));
}

TEST_F(FilesTest, ViewingReadsOnlyWhatIsNotHeld)
{
    put("loose.txt", "loose");
    ASSERT_TRUE(addCachedFile(1, "cached.txt", bytes("cached")));
    addCompilerFile("compiled.txt", bytes("compiled"));
    // Held files are viewed where they are; a loose one is read first.
    const std::vector<uint8_t>* held[] = {&t.engine.resources.cache[1][0].data,
                                          &t.engine.resources.compilerFiles[0].data, nullptr};
    // held lists, in the order of names, the storage each view must point into. nullptr marks the
    // loose file, whose bytes can only come from r.data.
    const char* names[] = {"cached.txt", "compiled.txt", "loose.txt"};
    for (int i = 0; i < 3; ++i) {
        FileRequest r;
        ASSERT_GT(findFile(r, names[i], false), 0);
        std::span<const uint8_t> view;
        // For cache and compiler sources the view points into the engine's own storage and r.data
        // stays empty. A loose file is first read into r.data and the view points there.
        ASSERT_EQ(viewFoundFile(r, names[i], view), 0);
        EXPECT_EQ(view.data(), held[i] ? held[i]->data() : r.data.data()) << names[i];
        EXPECT_EQ(r.data.empty(), held[i] != nullptr) << names[i];
        EXPECT_EQ(r.size, static_cast<int32_t>(view.size())) << names[i];
    }
    // A request whose entry has gone is reported like an unreadable file.
    FileRequest stale;
    ASSERT_EQ(findFile(stale, "cached.txt", false), SourceCache);
    // Clearing the group after findFile leaves the request's group and slot pointing at nothing.
    // viewFoundFile reports this as -2 with error 104010 instead of indexing past the end.
    t.engine.resources.cache[1].clear();
    std::span<const uint8_t> view;
    EXPECT_EQ(viewFoundFile(stale, "cached.txt", view), -2);
    EXPECT_EQ(t.engine.diagnostics.errors.back().number, 104010);
}

TEST_F(FilesTest, LooseFileEdges)
{
    put("empty.bin", "");
    put("folder/inside.txt", "x");
    FileRequest r;
    // An empty file is still found and read: 0 comes back with size 0 and no data.
    ASSERT_EQ(findFile(r, "empty.bin", false), SourceLoose);
    ASSERT_EQ(readFoundFile(r, "empty.bin"), 0);
    EXPECT_EQ(r.size, 0);
    EXPECT_TRUE(r.data.empty());
    // A folder is not found as a file, though the files inside it are.
    EXPECT_FALSE(findLooseFile("folder"));
    // Backslash and slash separators are both accepted, and a "." component is passed over.
    EXPECT_TRUE(findLooseFile("folder\\inside.txt"));
    EXPECT_TRUE(findLooseFile("folder/inside.txt"));
    EXPECT_TRUE(findLooseFile("folder\\.\\inside.txt"));
    // Names that would leave the game folder are never found.
    test::TempDir outside;
    std::ofstream(outside.path() / "secret.txt") << "s";
    std::string up = "..\\" + outside.path().filename().string() + "\\secret.txt";
    // This shows the outside file really is reachable through "..", so the refusal that follows
    // comes from the name check and not from a missing file.
    EXPECT_TRUE(fs::exists(t.folder.path() / ".." / outside.path().filename() / "secret.txt"));
    EXPECT_FALSE(findLooseFile(up));
    // Absolute names are refused both in the engine's form and with a drive letter, and so is the
    // empty name.
    EXPECT_FALSE(findLooseFile(enginePath(outside.str() + "/secret.txt")));
    EXPECT_FALSE(findLooseFile("c:\\secret.txt"));
    EXPECT_FALSE(findLooseFile(""));
    // A name that ends inside a Shift-JIS character names nothing; its last
    // component is not dropped.
    EXPECT_FALSE(findLooseFile("folder\\inside.txt\\x\x81"));
}

TEST_F(FilesTest, LinksThatLeaveTheGameFolderAreNotFollowed)
{
    test::TempDir outside;
    const fs::path& o = outside.path();
    fs::create_directories(o / "kvbin");
    fs::create_directories(o / "pac");
    std::ofstream(o / "secret.txt") << "secret";
    std::ofstream(o / "kvbin" / "kvcfg.kbn") << "secret";
    tools::writePackFile(o / "outside.kpf", {{"from\\pack.txt", bytes("secret")}});
    tools::writePackFile(o / "pac" / "other.kpf", {{"from\\pac.txt", bytes("secret")}});
    put("data/real.txt", "real");
    put("UPPER/x.txt", "x");
    const fs::path& g = t.folder.path();
    // Each link made here leads outside the game folder: by absolute path, by a relative path
    // climbing two levels, through an upper-case folder the case-insensitive walk reaches, and
    // through linked folders and a linked pack.
    fs::create_symlink(o / "secret.txt", g / "data" / "hello.txt");
    fs::create_symlink("../../" + o.filename().string() + "/secret.txt", g / "data" / "up.txt");
    fs::create_symlink(o / "secret.txt", g / "UPPER" / "HELLO.TXT");  // found by the walk in any case
    fs::create_symlink(o, g / "linked");
    fs::create_symlink(o / "kvbin", g / "kvbin");
    fs::create_symlink(o / "outside.kpf", g / "data.kpf");
    fs::create_symlink(o / "pac", g / "pac");
    // Links that stay inside, relative or absolute.
    fs::create_symlink("data/real.txt", g / "alias.txt");
    fs::create_symlink(g / "data" / "real.txt", g / "absolute.txt");
    fs::create_symlink("data", g / "DATA2");
    // Each pass runs once with openat2 allowed and once with it forbidden. folderListings is
    // cleared so listings cached in the first pass cannot answer the second.
    for (bool openat2 : {true, false}) {
        platform::allowOpenat2(openat2);
        t.engine.resources.folderListings.clear();
        for (const char* name :
             {"data\\hello.txt", "data\\up.txt", "upper\\hello.txt", "linked\\secret.txt", "kvbin\\kvcfg.kbn"})
            EXPECT_EQ(read(name), "<none>") << name << " openat2 " << openat2;
        // Links whose targets stay inside are followed, whether relative, absolute or a folder
        // link. DATA2 is also found as data2 through the case-insensitive walk.
        for (const char* name : {"alias.txt", "absolute.txt", "DATA2\\real.txt", "data2\\real.txt"})
            EXPECT_EQ(read(name), "real") << name << " openat2 " << openat2;
        // The directory builds with no error although data.kpf and pac lead outside. Neither
        // linked pack's entry is found, and nothing is recorded in errors.
        EXPECT_EQ(buildPackDirectory(), 0);
        EXPECT_EQ(read("from\\pack.txt"), "<none>");
        EXPECT_EQ(read("from\\pac.txt"), "<none>");
        EXPECT_TRUE(t.engine.diagnostics.errors.empty());
    }
    // Leaves openat2 allowed for the tests that run after this one.
    platform::allowOpenat2(true);
}

TEST_F(FilesTest, CaseAndShiftJisNamesOnDisk)
{
    put("KVBIN/KVCFG.KBN", "settings");
    put("BG/Room01.PNG", "room");
    put("画像/背景.png", "haikei");
    // The names on disk are upper case, while the requests are lower case with backslashes.
    EXPECT_EQ(read("kvbin\\kvcfg.kbn"), "settings");
    EXPECT_EQ(read("bg\\room01.png"), "room");
    // The request is Shift-JIS text from sjis, while the disk name was written as UTF-8. The
    // ending matches in either case.
    EXPECT_EQ(read(sjis("画像\\背景.png")), "haikei");
    EXPECT_EQ(read(sjis("画像\\背景.PNG")), "haikei");
    FileRequest r;
    ASSERT_EQ(findFile(r, "bg\\room01.png", true), SourceLoose);
    // r.kind comes from the ending: .PNG gives KindPng.
    EXPECT_EQ(r.kind, KindPng);
    // A file that appears later is found by its exact name at once, and by
    // another case once the listing is forgotten.
    put("BG/Late.PNG", "late");
    // The exact-case name is found even though the folder's listing was made before BG/Late.PNG
    // existed.
    EXPECT_EQ(read("BG\\Late.PNG"), "late");
    // A different-case request only matches through the listing, which stays stale until it is
    // forgotten here.
    forgetFolderListing(t.folder.str() + "/BG");
    EXPECT_EQ(read("bg\\late.png"), "late");
}

TEST_F(FilesTest, KindsFromEndings)
{
    const std::pair<const char*, uint8_t> cases[] = {
        {"a.bmp", KindBmp}, {"a.PNG", KindPng}, {"a.jpg", KindJpeg}, {"a.gif", KindGif}, {"a.psd", KindPsd},
        {"a.kcg", KindKcg}, {"a.psb", KindPsb}, {"a.webp", KindWebp}, {"a.wav", KindWav}, {"a.Ogg", KindOgg},
        {"a.jpeg", KindUnknown}, {"png", KindUnknown}, {"", KindUnknown}};
    // Endings match ignoring case, but only in the listed forms: "jpeg", a bare "png" without a
    // dot, and the empty name all give KindUnknown.
    for (auto [name, kind] : cases) EXPECT_EQ(kindFromExtension(name), kind) << name;
}

TEST_F(FilesTest, MediaNamesAreCompletedInTheConfiguredOrder)
{
    put("bg/a.png", "png");
    put("bg/a.bmp", "bmp");
    put("x.kcg.png", "kcg png");
    put("se/hit.wav", "wav");
    put("se/hit.ogg", "ogg");
    put("my pic.jpg", "spaced");
    put("ア/レ.png", "katakana");
    // These orders decide the completions below. With both bg/a.png and bg/a.bmp present, putting
    // 2 first picks .bmp. With sound order 1 first, .ogg is picked over .wav.
    t.engine.settings.imageExtensionOrder = {2, 1, 3, 4, 5, 6, 0, 0};
    t.engine.settings.soundExtensionOrder = {1, 2, 0, 0};
    struct Case {
        std::string name;
        MediaKind kind;
        int result;
        std::string completed;
        uint8_t fileKind;
    };
    const Case cases[] = {
        {"bg\\a", MediaKind::Image, 0, "bg\\a.bmp", KindBmp},
        {"BG/A", MediaKind::Image, 0, "bg\\a.bmp", KindBmp},
        {"bg\\a.png", MediaKind::Image, 0, "bg\\a.png", KindPng},
        {"x.kcg", MediaKind::Image, 0, "x.kcg.png", KindPng},
        {"se\\hit", MediaKind::Sound, 0, "se\\hit.ogg", KindOgg},
        {"se\\hit.wav", MediaKind::Sound, 0, "se\\hit.wav", KindWav},
        {"my pic", MediaKind::Image, 0, "my pic.jpg", KindJpeg},
        {"bg\\a", MediaKind::Exact, 1, "bg\\a", KindUnknown},
        {"bg\\none", MediaKind::Image, 1, "bg\\none", KindUnknown},
        // "ア" is 83 41 and "レ" 83 8C: the 'A' of the first stays upper case.
        {sjis("ア\\レ"), MediaKind::Image, 0, sjis("ア\\レ.png"), KindPng},
    };
    // A name that already names a file is kept. "x.kcg" names none, so ".png" is appended. Upper
    // case and slashes are normalised, Exact adds nothing, and a failure (1) leaves the name
    // unchanged. r.kind is checked only on success.
    for (const auto& c : cases) {
        FileRequest r;
        std::string name = c.name;
        EXPECT_EQ(findMediaFile(r, name, c.kind), c.result) << c.name;
        EXPECT_EQ(name, c.completed) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(r.kind, c.fileKind) << c.name;
        }
    }
    // With 1 ahead of 2, the same request now completes to bg\a.png.
    t.engine.settings.imageExtensionOrder = {1, 2, 0, 0, 0, 0, 0, 0};
    FileRequest r;
    std::string name = "bg\\a";
    EXPECT_EQ(findMediaFile(r, name, MediaKind::Image), 0);
    EXPECT_EQ(name, "bg\\a.png");
}

TEST_F(FilesTest, ShiftJisSecondBytesSurviveNormalising)
{
    // Second bytes 0x5C ('\') in "ソ", 0x41 ('A') in "ア".
    std::string s = sjis("ソアB/C\\");
    // lowercaseName passes over each Shift-JIS second byte, so the 0x41 of ア stays and only the
    // ASCII B becomes b.
    lowercaseName(s);
    EXPECT_EQ(s, sjis("ソアb/c\\"));
    // replaceChar likewise leaves the 0x5C second byte of ソ alone and changes only the real
    // backslash.
    replaceChar(s, '\\', '/');
    EXPECT_EQ(s, sjis("ソアb/c/"));
    // diskPath and enginePath convert between the engine's Shift-JIS backslash form and the disk's
    // UTF-8 slash form.
    EXPECT_EQ(diskPath(sjis("ソ\\ア")), "ソ/ア");
    EXPECT_EQ(enginePath("ソ/ア"), sjis("ソ\\ア"));
}

TEST_F(FilesTest, ReadFailuresAreReported)
{
    FileRequest r;
    // A missing data file gives -1 and records exactly one error, 104060.
    EXPECT_EQ(loadDataFile(r, "kvbin\\missing.kbn"), -1);
    ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
    EXPECT_EQ(t.engine.diagnostics.errors[0].number, 104060);

    // A file of 2 GiB is refused, not truncated (sparse, so it costs no disk).
    fs::path big = t.folder.path() / "big.bin";
    std::ofstream(big).close();
    // 1 << 31 is 2147483648 bytes, one more than an int32_t can hold, so r.size could not state
    // it. The read returns -3 with error 104030 and leaves data empty.
    fs::resize_file(big, uint64_t{1} << 31);
    FileRequest b;
    ASSERT_EQ(findFile(b, "big.bin", false), SourceLoose);
    EXPECT_EQ(readFoundFile(b, "big.bin"), -3);
    EXPECT_EQ(t.engine.diagnostics.errors.back().number, 104030);
    EXPECT_TRUE(b.data.empty());
}

TEST(Compression, ServicesThroughThePlugins)
{
    test::TestEngine t;
    // Without the plug-ins every service says so instead of crashing.
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    // Before loadCodecPlugins, every service returns compressionUnavailable and compressCapacity
    // reports 0.
    EXPECT_EQ(zlibUncompress(buffer, length, buffer, 8), compressionUnavailable);
    EXPECT_EQ(blockCompress(buffer, 8, buffer, length), compressionUnavailable);
    EXPECT_EQ(compressCapacity(Codec::Zlib, 100), 0u);

    // The program paths are set from the test binaries' folder before the plug-ins are loaded, and
    // the assertion then requires both plug-ins to be in place.
    computeProgramPaths(test::binFolder() + "/kvengine", t.folder.str());
    loadCodecPlugins();
    ASSERT_TRUE(t.engine.plugins.zeduz.loaded && t.engine.plugins.vezuz.loaded);
    // n x 12 / 10 is the rule; small incompressible data still fits.
    EXPECT_EQ(compressCapacity(Codec::Zlib, 1000000), 1200000u);
    std::vector<uint8_t> data{0x8f, 0x01, 0xf3, 0x44, 0x2a, 0x99, 0x10, 0xee, 0x7c, 0x05};
    for (Codec codec : {Codec::Zlib, Codec::Block}) {
        // Each codec round-trips ten bytes through a buffer sized by compressCapacity. The zlib
        // calls take the destination first; the block calls take the source first.
        std::vector<uint8_t> packed(compressCapacity(codec, 10));
        uint32_t packedLength = static_cast<uint32_t>(packed.size());
        int32_t rc = codec == Codec::Zlib ? zlibCompress(packed.data(), packedLength, data.data(), 10, 9)
                                          : blockCompress(data.data(), 10, packed.data(), packedLength);
        ASSERT_EQ(rc, 0);
        std::vector<uint8_t> out(10);
        uint32_t outLength = 10;
        // The same packedLength is handed over as the compressed length, and outLength starts at
        // the expected 10 bytes.
        rc = codec == Codec::Zlib ? zlibUncompress(out.data(), outLength, packed.data(), packedLength)
                                  : blockUncompress(packed.data(), packedLength, out.data(), outLength);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(out, data);
    }
    // Unloads the plug-ins so that later tests start without them.
    releasePlugins();
}

}  // namespace
}  // namespace kv
