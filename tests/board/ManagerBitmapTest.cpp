// LCD bitmap storage through the manager, checked in the simulated board's
// banks: raw bitmaps as they are, PNG and BMP images converted, refusals
// with one error line and nothing uploaded.

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "ManagerFixture.h"
#include "image/ImageManager.h"
#include "support/PngHeader.h"

using tavo::Board::ErrorCode;
using Octets = std::vector<uint8_t>;

namespace {

// The data directory is found two levels above this source file, so the test images are located
// from the source tree and not from the working directory.
const std::string kData = std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
const std::string kPng = kData + "/pngsuite/basn0g01.png"; // 32 × 32
const std::string kBmp = kData + "/bmpsuite/g/pal1.bmp";   // 127 × 64

Octets fileOctets(const std::string& path)
{
    const std::string text = readFile(path);
    return Octets(text.begin(), text.end());
}

// Builds the expected bitmap by calling ImageManager::imageFileToBin directly. Anything it prints
// is captured and dropped, so it stays out of the test's output.
Octets converted(const std::string& path)
{
    testing::internal::CaptureStdout();
    Octets bitmap = ImageManager::imageFileToBin(path);
    testing::internal::GetCapturedStdout();
    return bitmap;
}

// One store into bank 1 and what it must end in: Ok with the bank holding
// `stored`, or a refusal with this one error line of the manager's and the
// bank as it was.
struct StoreCase {
    const char* name;
    std::function<ErrorCode(tavo::Board::Manager&)> store;
    ErrorCode result;
    Octets stored;
    // An empty errorLine means the case expects no "[Manager] " error line at all.
    std::string errorLine;
};

class ManagerBitmapTest : public ManagerTest {
protected:
    // Points ImageManager's temporary directory at `files` and keeps the previous setting, which
    // the destructor puts back. This works only because `files` is declared before
    // previousDirectory, and members are initialized in declaration order.
    ManagerBitmapTest() : previousDirectory(ImageManager::temporaryDirectorySet(files.path())) {}
    ~ManagerBitmapTest() override { ImageManager::temporaryDirectorySet(previousDirectory); }

    void run(const std::vector<StoreCase>& cases)
    {
        open();
        // Bank 1 is reset to this single octet before every case. A refusal must leave {0xEE} in
        // place, and an Ok case must replace it with `stored`.
        const Octets before{0xEE};
        for (const StoreCase& c : cases) {
            // The lambda returns the assignment only because boardState hands back whatever its
            // callback returns.
            boardState([&before](SimDeviceState& s) { return s.bitmapBanks[1].pixels = before; });
            // Clearing the capture for each case means countLines sees only this store's lines.
            // For example, a case with `invalid` expects exactly one "[Manager] ERROR: Could not
            // store image buffer : invalid argument".
            capture.clear();
            testing::internal::CaptureStdout();
            EXPECT_EQ(c.store(*manager), c.result) << c.name;
            testing::internal::GetCapturedStdout();
            const Octets bank = boardState([](SimDeviceState& s) { return s.bitmapBanks[1].pixels; });
            EXPECT_EQ(bank, c.result == ErrorCode::Ok ? c.stored : before) << c.name;
            EXPECT_EQ(countLines("[Manager] " + c.errorLine), c.errorLine.empty() ? 0u : 1u) << c.name;
        }
    }

    TempDir files;
    std::string previousDirectory;
};

// The width comes before the bank and the height, so buffer({1}, 8, 256) is bank 256 at 8 by 64.
// The defaults are bank 1, 128 by 64, with compress set to true.
std::function<ErrorCode(tavo::Board::Manager&)> buffer(Octets octets, int width = 128, int bank = 1, int height = 64)
{
    return [=](tavo::Board::Manager& m) { return m.lcdStoreBitmapBuffer(bank, width, height, true, octets); };
}

std::function<ErrorCode(tavo::Board::Manager&)> file(std::string path)
{
    // Every file case stores into bank 1 at 128 by 64 with compress set to false.
    return [=](tavo::Board::Manager& m) { return m.lcdStoreBitmapFile(1, 128, 64, false, path); };
}

TEST_F(ManagerBitmapTest, BuffersAreStoredRawOrConverted)
{
    Octets pngSized(1024, 0);
    const std::string signature = "\x89PNG\r\n\x1A\n";
    std::copy(signature.begin(), signature.end(), pngSized.begin());
    // The first 40 octets hold the 8-octet signature followed by zeros, so the buffer carries a
    // signature but no image.
    const Octets brokenPng(pngSized.begin(), pngSized.begin() + 40);
    const std::string invalid = "ERROR: Could not store image buffer : invalid argument";
    const std::string unsupported = "ERROR: Could not store image buffer : unsupported type";
    const std::string tooLarge = "ERROR: Could not store image buffer : too large";
    const std::string widePng = pngHeaderOnly(4097, 1);
    // A 24-bit BMP header announcing 5000 x 1 pixels, fields in rising order.
    Octets wideBmp(54, 0);
    for (const auto& [offset, value] : {std::pair{0, 0x4D42}, {10, 54}, {14, 40}, {18, 5000}, {22, 1}, {26, 1},
                                        {28, 24}}) {
        for (int i = 0; i < 4; ++i) {
            // Each field is written as four little-endian octets; for example, 5000 (0x1388)
            // becomes 0x88, 0x13, 0, 0 at offsets 18 to 21. The two-octet field at 26 also writes
            // zeros into 28 and 29, and these are replaced only because 28 is written after it.
            wideBmp[size_t(offset + i)] = uint8_t(value >> (8 * i));
        }
    }
    run({
        {"the raw size with a PNG signature", buffer(pngSized), ErrorCode::Ok, pngSized, ""},
        {"another size of no known kind", buffer({1, 2, 3}), ErrorCode::Ok, {1, 2, 3}, ""},
        {"10 x 10 with 12 octets", buffer(Octets(12, 7), 10, 1, 10), ErrorCode::Ok, Octets(12, 7), ""},
        {"a PNG image", buffer(fileOctets(kPng), 32), ErrorCode::Ok, converted(kPng), ""},
        {"a BMP image 127 wide", buffer(fileOctets(kBmp), 127), ErrorCode::Ok, converted(kBmp), ""},
        {"empty with width 0", buffer({}, 0), ErrorCode::UnsupportedType, {}, unsupported},
        {"a PNG signature on no image", buffer(brokenPng), ErrorCode::UnsupportedType, {}, unsupported},
        {"a PNG 4097 wide", buffer(Octets(widePng.begin(), widePng.end())), ErrorCode::InvalidArgument, {},
         tooLarge},
        {"a BMP 5000 wide", buffer(wideBmp), ErrorCode::InvalidArgument, {}, tooLarge},
        {"bank 256", buffer({1}, 8, 256), ErrorCode::InvalidArgument, {}, invalid},
        {"width 65536", buffer({1}, 65536), ErrorCode::InvalidArgument, {}, invalid},
        {"height -1", buffer({1}, 8, 1, -1), ErrorCode::InvalidArgument, {}, invalid},
    });
    // Only the last case, height -1, remains in the capture. This line shows that the refused
    // request is still logged with its arguments.
    EXPECT_TRUE(capture.contains("[Manager] Storing LCD image buffer : bankId=1, width=8, height=-1, "
                                 "compress=true, size=1"));
    ASSERT_EQ(converted(kBmp).size(), 64u * 16);
}

TEST_F(ManagerBitmapTest, FilesAreSentAsTheyAreWhenRawAndConvertedOtherwise)
{
    std::ofstream(files.file("raw.bin")) << "\x01\x02\x03";
    // Flushing without writing leaves a file of zero length.
    std::ofstream(files.file("empty.bin")).flush();
    std::ofstream(files.file("big.bin")) << std::string(65536, '\x55');
    // This is an assertion because the FIFO case cannot run without the FIFO.
    ASSERT_EQ(::mkfifo(files.file("fifo.bin").c_str(), 0600), 0);
    std::ofstream(files.file("text.png")) << "no image";
    std::ofstream(files.file("tall.png")) << pngHeaderOnly(1, 5000);
    const std::string openFailed = "ERROR: Could not store image file : open failed";
    const std::string tooLarge = "ERROR: Could not store image file : too large";
    run({
        {"a raw file of any length", file(files.file("raw.bin")), ErrorCode::Ok, {1, 2, 3}, ""},
        {"a PNG file", file(kPng), ErrorCode::Ok, converted(kPng), ""},
        {"a missing file", file(files.file("no.png")), ErrorCode::OpenFailed, {},
         "ERROR: File does not exist : " + files.file("no.png")},
        {"a FIFO", file(files.file("fifo.bin")), ErrorCode::OpenFailed, {}, openFailed},
        {"an empty raw file", file(files.file("empty.bin")), ErrorCode::OpenFailed, {}, openFailed},
        {"a PNG 5000 tall", file(files.file("tall.png")), ErrorCode::InvalidArgument, {}, tooLarge},
        {"a text as a PNG", file(files.file("text.png")), ErrorCode::UnsupportedType, {},
         "ERROR: Could not store image file : unsupported type"},
        {"a raw file over one upload", file(files.file("big.bin")), ErrorCode::InvalidArgument, {}, tooLarge},
    });
    // The capture holds only the last case, big.bin, so this checks that the refused file's
    // request line was logged before the refusal.
    EXPECT_TRUE(capture.contains("[Manager] Storing LCD image file : bankId=1, width=128, height=64, "
                                 "compress=false, file=" + files.file("big.bin")));
}

} // namespace
