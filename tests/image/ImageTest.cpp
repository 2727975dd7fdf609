/*
 * Checks Image_open against files written for each case: raw .bin files sized by their name, PNGs
 * built from unfiltered rows, and 24-bit BMPs. PNG and BMP pixels are packed one bit each, the
 * first pixel in the top bit, each row starting on a new octet and a set bit meaning dark; raw
 * octets are taken as they are. load captures standard output around each open, copies the bitmap
 * out and closes a copy, so every successful case also checks what Image_close leaves.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "BmpFile.h"
#include "NeutralDir.h"
#include "PngFiles.h"
#include "image/Image.h"
#include "image/ImageLimits.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Each int is narrowed to char, so 255 becomes the octet FF and a 0 stays inside the string
// instead of ending a literal.
Bytes octets(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) {
        out += char(v);
    }
    return out;
}

Bytes asBytes(const std::vector<uint8_t>& v)
{
    return Bytes(v.begin(), v.end());
}

// Parent directories are made first because a raw case name such as logo_128x64/pic.bin holds a
// directory.
void writeBytes(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A PNG of the rows as given, each unfiltered.
Bytes pngOf(uint32_t width, uint8_t depth, uint8_t colourType, const std::vector<Bytes>& rows)
{
    // Each row is preceded by filter type 0, None, so the compressed data holds the rows as given
    // and the height is the number of rows.
    Bytes raw;
    for (const Bytes& row : rows) {
        raw += '\0' + row;
    }
    return pngFile({pngChunk("IHDR", ihdrData(width, uint32_t(rows.size()), depth, colourType)),
                    pngChunk("IDAT", zlibCompress(raw, 9, Z_DEFAULT_STRATEGY)), pngChunk("IEND", "")});
}

struct Opened
{
    int result;
    Image image;
    Bytes data;
};

// Opens and closes the image, keeping the bitmap's bytes.
Opened load(const std::string& path)
{
    Opened o{0, Image{-7, -7, -7, nullptr, 7}, {}};
    // Whatever Image_open prints to standard output is captured and dropped so it stays out of the
    // test log.
    testing::internal::CaptureStdout();
    o.result = Image_open(path.c_str(), &o.image);
    testing::internal::GetCapturedStdout();
    if (o.result == 0) {
        // The octets are copied out before the close below, so o.data does not depend on what
        // Image_close does to the buffer.
        o.data.assign(reinterpret_cast<const char*>(o.image.data), o.image.size);
        // Only the copy is closed, so o.image keeps width and height for the caller, while the
        // copy shows what Image_close leaves: null data, zero width, height and size, and depth 1.
        Image copy = o.image;
        Image_close(&copy);
        EXPECT_TRUE(copy.data == nullptr && copy.width == 0 && copy.height == 0 && copy.size == 0) << path;
        EXPECT_EQ(copy.depth, 1) << path;
    }
    return o;
}

struct RawCase
{
    const char* name;
    Bytes content;
    int result;
    int32_t width;
    int32_t height;
};

// The cases expect the size from the digits around the x after the last underscore of the path,
// for any extension starting with .bin, and the octets taken verbatim however many the size needs.
// No WxH gives -2, an empty file -5, and a file above IMAGE_MAX_RAW_FILE -6. A leading space or
// plus is accepted, a minus kept, non-digits read as 0, and a height past int32 is held at
// INT32_MAX.
TEST(ImageOpen, RawFilesTakeTheirSizeFromTheLastUnderscoreAndX)
{
    NeutralDir dir;
    const Bytes bmp = asBytes(bmpFile(twoByTwo(2)));
    const RawCase cases[] = {
        {"pic.bin", "ab", -2, 0, 0},
        {"pic_16.bin", "ab", -2, 0, 0},
        {"pic_16x8.bin", "abcde", 0, 16, 8},
        {"pic_16x8.bin2", "a", 0, 16, 8},
        {"logo_v2_128x64.bin", "a", 0, 128, 64},
        {"box_x_8x2.bin", "ab", 0, 8, 2},
        {"photo.bmp.bin", bmp, -2, 0, 0},
        {"photo_8x2.bmp.bin", bmp, 0, 8, 2},
        {"logo_128x64/pic.bin", "\xFF", 0, 128, 64},
        {"pic_-16x8.bin", "a", 0, -16, 8},
        {"empty_8x1.bin", "", -5, 0, 0},
        {"pic_ +16x8.bin", "a", 0, 16, 8},
        {"pic_ax8.bin", "a", 0, 0, 8},
        {"pic_1x99999999999.bin", "a", 0, 1, INT32_MAX},
        {"most_1x1.bin", Bytes(IMAGE_MAX_RAW_FILE, 'Z'), 0, 1, 1},
        {"over_1x1.bin", Bytes(IMAGE_MAX_RAW_FILE + 1, 'Z'), -6, 0, 0},
    };
    for (const RawCase& c : cases) {
        writeBytes(dir.file(c.name), c.content);
        const Opened o = load(dir.file(c.name));
        EXPECT_EQ(o.result, c.result) << c.name;
        if (o.result == 0) {
            EXPECT_EQ(o.image.width, c.width) << c.name;
            EXPECT_EQ(o.image.height, c.height) << c.name;
            EXPECT_EQ(o.data, c.content) << c.name;
        }
    }
}

// Extensions are matched case-sensitively, so .PNG is refused with -1 like a name with no known
// extension. A missing file keeps its decoder's code, -1 for raw and BMP but -2 for PNG; fifos, a
// directory, empty files and a BMP past IMAGE_MAX_FILE all give -5.
TEST(ImageOpen, OnlyRegularFilesOfAKnownExtensionAreRead)
{
    TempDir dir;
    for (const char* name : {"noextension", "pic_1x1.txt", "pic_1x1.PNG"}) {
        writeBytes(dir.file(name), "a");
    }
    for (const char* name : {"empty.bmp", "empty.png"}) {
        writeBytes(dir.file(name), "");
    }
    for (const char* name : {"fifo_8x1.bin", "fifo.bmp", "fifo.png"}) {
        ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
    }
    fs::create_directory(dir.file("dir_8x1.bin"));
    writeBytes(dir.file("huge.bmp"), asBytes(bmpFile(twoByTwo(2))));
    // The valid BMP is padded with zeros to one octet past IMAGE_MAX_FILE, so only the size limit
    // can reject it.
    fs::resize_file(dir.file("huge.bmp"), IMAGE_MAX_FILE + 1);
    // Missing files keep the decoders' codes; no file to read is -5.
    const std::pair<const char*, int> cases[] = {
        {"noextension", -1}, {"pic_1x1.txt", -1}, {"pic_1x1.PNG", -1}, {"missing_8x1.bin", -1},
        {"fifo_8x1.bin", -5}, {"dir_8x1.bin", -5},   {"missing.bmp", -1}, {"fifo.bmp", -5},
        {"huge.bmp", -5},     {"missing.png", -2},  {"fifo.png", -5}, {"empty.bmp", -5}, {"empty.png", -5},
    };
    for (const auto& [name, result] : cases) {
        EXPECT_EQ(load(dir.file(name)).result, result) << name;
    }
}

struct PngCase
{
    const char* name;
    uint8_t colourType;
    uint8_t depth;
    uint32_t width;
    std::vector<Bytes> rows;
    Bytes bitmap;
};

// A pixel is dark when its grey level is below 128. In the colour case full red gives 54, green
// 182 and blue 18, so the bits 1 0 1 make A0. Alpha blends toward white: black at alpha 0 is
// light, and black at alpha 120 comes to about 255 - 120 = 135, also light. A row of 9 pixels
// takes two octets, and a 3-pixel 1-bit row takes one.
TEST(ImageOpen, PngPixelsAreDarkBelowGrey128)
{
    const PngCase cases[] = {
        {"grey 127 is dark", 0, 8, 8, {Bytes(8, 127)}, "\xFF"},
        {"grey 128 is light", 0, 8, 8, {Bytes(8, char(128))}, octets({0})},
        {"red 54 and blue 18 dark, green 182 light", 2, 8, 3, {octets({255, 0, 0, 0, 255, 0, 0, 0, 255})}, "\xA0"},
        {"leftmost pixel alone dark", 0, 8, 8, {octets({0, 255, 255, 255, 255, 255, 255, 255})}, "\x80"},
        {"rows of 9 pixels take two bytes, the rest zero", 0, 8, 9, {Bytes(9, 0), Bytes(9, char(255))},
         octets({0xFF, 0x80, 0, 0})},
        {"1-bit grey rows follow each other bit for bit", 0, 1, 3, {"\x40", "\xA0"}, "\xA0\x40"},
        {"2-bit grey: 1 of 3 is 85, 2 of 3 is 170", 0, 2, 4, {"\x1B"}, "\xC0"},
        {"transparent black is light, opaque black dark", 4, 8, 2, {octets({0, 0, 0, 255})}, "\x40"},
        {"half-transparent black is light grey", 6, 8, 1, {octets({0, 0, 0, 120})}, octets({0})},
        {"16-bit samples by their high byte", 2, 16, 2,
         {octets({0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x80, 0, 0x80, 0, 0x80, 0})}, "\x80"},
        {"no rows, no bytes", 0, 8, 5, {}, ""},
        {"no columns, no bytes", 0, 8, 0, {"", ""}, ""},
        {"16-bit alpha over white", 6, 16, 2, {octets({0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF})},
         "\x80"},
    };
    // The 2-bit case reads 1B as samples 0, 1, 2 and 3, that is 0, 85, 170 and 255, giving dark,
    // dark, light, light, or C0. The 16-bit case reads 7FFF as dark and 8000 as light, giving 80.
    TempDir dir;
    for (const PngCase& c : cases) {
        writeBytes(dir.file("image.png"), pngOf(c.width, c.depth, c.colourType, c.rows));
        const Opened o = load(dir.file("image.png"));
        ASSERT_EQ(o.result, 0) << c.name;
        EXPECT_EQ(o.image.width, int32_t(c.width)) << c.name;
        EXPECT_EQ(o.image.height, int32_t(c.rows.size())) << c.name;
        EXPECT_EQ(o.data, c.bitmap) << c.name;
    }
}

// A PNG's own header wins over a WxH in its name, and 40 octets of x give the PNG decoder's -2.
// The pngsuite files are 32 by 32 pixels, hence 32 rows of 4 octets.
TEST(ImageOpen, PngSizeComesFromThePictureAndFailuresFromTheDecoder)
{
    TempDir dir;
    writeBytes(dir.file("logo_128x64.png"), pngOf(16, 8, 0, {Bytes(16, 0), Bytes(16, 0)}));
    const Opened o = load(dir.file("logo_128x64.png"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.image.width, 16);
    EXPECT_EQ(o.image.height, 2);
    EXPECT_EQ(o.data, Bytes(4, char(0xFF)));

    writeBytes(dir.file("bad.png"), Bytes(40, 'x'));
    EXPECT_EQ(load(dir.file("bad.png")).result, -2);

    // Formats beyond 8-bit RGB are converted within the decoder's buffer.
    const fs::path suite = fs::path(__FILE__).parent_path().parent_path() / "data" / "pngsuite";
    for (const char* name : {"basn0g01.png", "basn4a08.png", "basn6a16.png"}) {
        const Opened s = load((suite / name).string());
        EXPECT_EQ(s.result, 0) << name;
        EXPECT_EQ(s.data.size(), 32u * 4) << name;
    }
}

// BMP rows are stored bottom up, each pixel as blue, green, red, and only red decides: 100 is dark
// whatever green and blue are. The top row, light then dark, gives 40; the bottom row, dark then
// light, gives 80. Text named .bmp gives -1.
TEST(ImageOpen, BmpPixelsAreJudgedByRedAlone)
{
    TempDir dir;
    // Bottom row stored first: red 100 with green and blue 255 (dark), then
    // red 200 alone (light); the top row is the other way round.
    BmpSpec spec{2, 2, 24, {}, {255, 255, 100, 0, 0, 200, 0, 0, 0, 0, 200, 255, 255, 100, 0, 0}};
    writeBytes(dir.file("red.bmp"), asBytes(bmpFile(spec)));
    const Opened o = load(dir.file("red.bmp"));
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.image.width, 2);
    EXPECT_EQ(o.image.height, 2);
    EXPECT_EQ(o.data, "\x40\x80");

    writeBytes(dir.file("text.bmp"), Bytes(60, 'x'));
    EXPECT_EQ(load(dir.file("text.bmp")).result, -1);
}

// A 24-bit BMP of the picture (rows top first): '#' red 100 with green and
// blue 255, dark; '.' red 200 alone, light. Reading padding, green or blue
// in place of red turns a pixel over.
Bytes bmpPicture(const std::vector<std::string>& picture)
{
    const int32_t width = int32_t(picture[0].size());
    BmpSpec spec{width, int32_t(picture.size()), 24, {}, {}};
    for (auto row = picture.rbegin(); row != picture.rend(); ++row) {
        for (char pixel : *row) {
            const std::vector<uint8_t> bgr = pixel == '#' ? std::vector<uint8_t>{255, 255, 100}
                                                          : std::vector<uint8_t>{0, 0, 200};
            spec.rows.insert(spec.rows.end(), bgr.begin(), bgr.end());
        }
        // Earlier rows already end on a multiple of four, so rounding the whole buffer up pads
        // just this row: width 3 gives 9 octets, padded to 12.
        spec.rows.resize((spec.rows.size() + 3) / 4 * 4, 0);
    }
    return asBytes(bmpFile(spec));
}

// Widths 1, 2, 3, 5 and 7 leave 1, 2, 3, 1 and 3 padding octets per row. A reader that skips the
// wrong amount therefore takes padding, green or blue for red in the lower rows. Each picture row
// fills its own octet.
TEST(ImageOpen, BmpRowsAfterTheFirstStartPastTheReadersPadding)
{
    const std::pair<std::vector<std::string>, Bytes> cases[] = {
        {{"#", ".", ".", "#"}, octets({0x80, 0, 0, 0x80})},
        {{"#.", "..", ".#", "##"}, octets({0x80, 0, 0x40, 0xC0})},
        {{"#..", "...", "..#", ".#."}, octets({0x80, 0, 0x20, 0x40})},
        {{"#....", ".....", "....#", "#.#.#"}, octets({0x80, 0, 0x08, 0xA8})},
        {{"#......", ".......", "......#", "#.#.#.#"}, octets({0x80, 0, 0x02, 0xAA})},
    };
    TempDir dir;
    for (const auto& [picture, bitmap] : cases) {
        writeBytes(dir.file("rows.bmp"), bmpPicture(picture));
        const Opened o = load(dir.file("rows.bmp"));
        ASSERT_EQ(o.result, 0) << picture[0];
        EXPECT_EQ(o.data, bitmap) << picture[0];
    }
}

} // namespace
