// JPEG pictures against libjpeg's own decoding of the same bytes, on files
// the test encodes with libjpeg, and the files the decoder refuses.
#include "image/imagetest.h"
#include "picture.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <random>

namespace kv {
namespace {

// Aggregate fields in this order: name, components, hSample, vSample, progressive, width, height,
// scanChain; for example {"colour420", 3, 2, 2} is a 45 x 29 baseline picture sampled at 4:2:0.
struct JpegSpec {
    const char* name;
    int components = 3;           // 1 grey, 3 colour, 4 CMYK
    int hSample = 1, vSample = 1;  // of the first component: 2, 2 is 4:2:0
    bool progressive = false;
    int width = 45, height = 29;
    // Progressive scans: per coefficient 0-63, how many scans carry its bits
    // (1-11); empty: libjpeg's usual script.
    std::vector<int> scanChain{};
};

// Lets gtest print a parameter by its name.
void PrintTo(const JpegSpec& s, std::ostream* os) { *os << s.name; }

// Smooth shapes with noise, so that every sampling shows.
std::vector<uint8_t> samples(const JpegSpec& s)
{
    // The seed depends only on the spec, so a spec gives the same bytes every run; colour444 seeds
    // 45 x 7 + 29 + 3 = 347.
    std::mt19937 rng(static_cast<unsigned>(s.width * 7 + s.height + s.components));
    std::vector<uint8_t> out(static_cast<size_t>(s.width) * s.height * s.components);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.components; ++c)
                out[(static_cast<size_t>(y) * s.width + x) * s.components + c] =
                    static_cast<uint8_t>((x * (5 + c * 3) + y * (2 + c)) % 256 / 2 + rng() % 96);
    return out;
}

std::vector<uint8_t> encodeJpeg(const JpegSpec& s)
{
    using Samples = tools::JpegOptions::Samples;
    tools::JpegOptions options;
    // Any component count other than 1 or 3 is written as CMYK.
    options.samples = s.components == 1 ? Samples::Grey : s.components == 3 ? Samples::Rgb : Samples::Cmyk;
    options.hSample = s.hSample;
    options.vSample = s.vSample;
    options.progressive = s.progressive;
    options.scanChain = s.scanChain;
    return tools::writeJpeg(s.width, s.height, samples(s), options);
}

// libjpeg's plain decoding (RGB or grey samples), made into the engine's
// pixels by the rules: grey v is 0xFF000000 + v x 0x010101, colour is
// 0xFF000000 | R << 16 | G << 8 | B.
std::vector<uint32_t> referencePixels(const std::vector<uint8_t>& file)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.output_message = [](j_common_ptr) {};  // the warning of a cut file
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    bool grey = info.num_components == 1;
    // Asking for RGB makes libjpeg upsample and convert the colour itself, so the reference is
    // fully decoded; grey stays one channel.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    // One row buffer of output_width x output_components bytes, reused for every scanline.
    std::vector<uint8_t> row(static_cast<size_t>(info.output_width) * info.output_components);
    std::vector<uint32_t> out;
    while (info.output_scanline < info.output_height) {
        JSAMPROW p = row.data();
        jpeg_read_scanlines(&info, &p, 1);
        for (JDIMENSION x = 0; x < info.output_width; ++x)
            out.push_back(grey ? 0xFF000000u + row[x] * 0x010101u
                               : 0xFF000000u | row[x * 3] << 16 | row[x * 3 + 1] << 8 | row[x * 3 + 2]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// 64 chains of scans adding up to `total` (64 to 704: an 8-bit file
// refines a coefficient at most 10 times).
std::vector<int> chainOfScans(int total)
{
    // Worked example, total 500: rest starts at 436; coefficients 0-42 get 10 more each (430),
    // coefficient 43 gets 6, so the chain is 43 elevens, one 7 and twenty ones.
    std::vector<int> chain(64, 1);
    for (int k = 0, rest = total - 64; rest > 0; ++k) {
        int more = std::min(10, rest);
        chain[k] += more;
        rest -= more;
    }
    return chain;
}

// JPEG loads here succeed without loading any plug-in.
struct JpegTest : test::ImageTest {};

class JpegDecode : public JpegTest, public ::testing::WithParamInterface<JpegSpec> {};

TEST_P(JpegDecode, MatchesLibjpegsOwnDecoding)
{
    const JpegSpec& s = GetParam();
    auto file = encodeJpeg(s);
    ASSERT_EQ(load("a.jpg", file), 0) << ::testing::PrintToString(errorNumbers());
    EXPECT_EQ(record.width, s.width);
    EXPECT_EQ(record.height, s.height);
    EXPECT_EQ(record.hasAlpha, 0);
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing every pixel.
    EXPECT_TRUE(pixels() == referencePixels(file)) << "pixels differ from libjpeg's decoding";
    EXPECT_TRUE(errorNumbers().empty());
}

// fiveHundredScans is the most scans a load accepts; the same picture with 501 scans is among the
// refused files.
INSTANTIATE_TEST_SUITE_P(Samplings, JpegDecode,
                         ::testing::Values(JpegSpec{"colour444"}, JpegSpec{"colour420", 3, 2, 2},
                                           JpegSpec{"colour422", 3, 2, 1}, JpegSpec{"grey", 1},
                                           JpegSpec{"progressive420", 3, 2, 2, true},
                                           JpegSpec{"onePixel", 3, 2, 2, false, 1, 1},
                                           JpegSpec{"fiveHundredScans", 1, 1, 1, true, 17, 9, chainOfScans(500)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegTest, ACutFileIsAWarningNotAFailure)
{
    auto file = encodeJpeg({"colour444"});
    // Two thirds of the file is kept; the load still succeeds with no error, matching libjpeg's
    // decoding of the same cut bytes.
    file.resize(file.size() * 2 / 3);
    ASSERT_EQ(load("cut.jpg", file), 0);
    EXPECT_TRUE(errorNumbers().empty());
    EXPECT_TRUE(pixels() == referencePixels(file));
}

struct BadJpeg {
    const char* name;
    std::vector<uint8_t> file;
    int error;
};

void PrintTo(const BadJpeg& c, std::ostream* os) { *os << c.name; }

// SOF0's height and width fields set, in a file libjpeg wrote.
std::vector<uint8_t> withSize(std::vector<uint8_t> file, uint16_t width, uint16_t height)
{
    // Bytes i + 5 to i + 8 must exist: after the marker come a 2-byte length and a precision byte,
    // then big-endian height and width. Example: 9000 is 0x2328, written as 0x23, 0x28.
    for (size_t i = 0; i + 9 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            return file;
        }
    // Only a baseline file has SOF0; the test is marked failed and the file is returned unchanged.
    ADD_FAILURE() << "no SOF0 marker";
    return file;
}

std::vector<BadJpeg> badJpegs()
{
    // `good` is a 4:2:0 colour picture; cut(n) copies its first n bytes.
    auto good = encodeJpeg({"good", 3, 2, 2});
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)); };
    // Unreadable or unsupported files give 100210; sides past 8192 give 100091, whether encoded
    // that way or only claimed by an edited header.
    return {
        {"empty", {}, 100210},
        {"onlyTheStartMarker", cut(2), 100210},
        {"cutInTheHeader", cut(100), 100210},
        {"notAJpeg", std::vector<uint8_t>(300, 0x42), 100210},
        {"cmyk", encodeJpeg({"cmyk", 4}), 100210},
        {"heightZero", withSize(good, 45, 0), 100210},
        {"widthZero", withSize(good, 0, 29), 100210},
        {"moreThan500Scans", encodeJpeg({"scans", 1, 1, 1, true, 17, 9, chainOfScans(501)}), 100210},
        {"wide8193", encodeJpeg({"wide", 1, 1, 1, false, 8193, 1}), 100091},
        {"tall8193", encodeJpeg({"tall", 1, 1, 1, false, 1, 8193}), 100091},
        {"sides9000", withSize(good, 9000, 9000), 100091},
    };
}

class JpegRefused : public JpegTest, public ::testing::WithParamInterface<BadJpeg> {};

TEST_P(JpegRefused, WithItsErrorAndTheRecordUnchanged)
{
    // A good picture is loaded first so that the snapshot has a picture to keep.
    ASSERT_EQ(load("before.jpg", encodeJpeg({"before"})), 0);
    test::RecordSnapshot before(*this);
    EXPECT_EQ(load("bad.jpg", GetParam().file), -1);
    EXPECT_EQ(errorNumbers(), std::vector<int>{GetParam().error});
    ASSERT_EQ(t.engine.diagnostics.errors.size(), 1u);
    // The error names the file.
    EXPECT_NE(t.engine.diagnostics.errors[0].text.find("bad.jpg"), std::string::npos);
    // A refused JPEG reports its error only, without a message box.
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(test::RecordSnapshot(*this) == before);
}

INSTANTIATE_TEST_SUITE_P(Malformed, JpegRefused, ::testing::ValuesIn(badJpegs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JpegTest, NoMemoryForThePicture)
{
    // The allocation for the decoded picture fails, giving error 104030.
    t.engine.images.failNextAllocation = true;
    EXPECT_EQ(load("a.jpg", encodeJpeg({"colour444"})), -1);
    EXPECT_EQ(errorNumbers(), std::vector<int>{104030});
}

}  // namespace
}  // namespace kv
