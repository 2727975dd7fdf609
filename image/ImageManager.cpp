/*
 * Turns image files, and image bytes held in memory, into the LCD bitmap that Image_open builds. A
 * memory image is typed by its signature and written under bufferMutex to a temporary file named
 * for that type. That file then goes by path through imageFileToBin, which loads it, trims a raw
 * bitmap to the size its name gives, copies the octets out, closes the Image and maps Image_open's
 * code onto Failure. The lock spans both the write and the conversion.
 */
#include "image/ImageManager.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/Utils.h"
#include "image/Image.h"

namespace {

// Held from writing a memory image's temporary file to the end of its
// conversion; guards temporaryDirectory.
std::mutex bufferMutex;
// Read and changed only under bufferMutex.
std::string temporaryDirectory = "/dev/shm";

// Image_open takes a path whose last extension holds "bin" as a raw bitmap.
bool isRawPath(const std::string& path)
{
    // Looks for "bin" only from the last dot on, as Image_open does: "a.bin.png" is not raw, while
    // "x.binary" is.
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && path.find("bin", dot) != std::string::npos;
}

// The octets of the loaded image to hand out, or Image_open's code for what
// a raw bitmap's name may get wrong: -2 for a negative size, -4 for more
// octets than the file holds.
int64_t bitmapLength(const std::string& path, const Image& image)
{
    if (!isRawPath(path)) {
        return int64_t(image.size);
    }
    // strtol takes a sign, so a name such as img_-8x2.bin gives a width of -8.
    if (image.width < 0 || image.height < 0) {
        return -2;
    }
    // Width × height × depth bits, rounded down to octets; depth is 1 after a successful open, so
    // a name ending _16x2 asks for 16 × 2 / 8 = 4 octets.
    const uint64_t length = uint64_t(image.width) * uint64_t(image.height) * uint64_t(image.depth) / 8;
    return length > image.size ? -4 : int64_t(length);
}

// Replaces whatever stands at path (a planted link included, which is
// removed, not followed) by a new file of ours holding the bytes.
bool writeTemporary(const std::string& path, const std::vector<uint8_t>& bytes)
{
    ::unlink(path.c_str());
    // With O_EXCL and O_NOFOLLOW, anything that reappears at the path between unlink and open
    // makes the open fail instead of being written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is tried again; a zero or failed write ends the loop, and the short
        // count then makes the result false.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    // The descriptor is closed even after a short write; both the close and the full count must
    // hold.
    return ::close(fd) == 0 && done == bytes.size();
}

bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

std::vector<uint8_t> ImageManager::imageFileToBin(const std::string& path)
{
    Failure failure;
    return imageFileToBin(path, failure);
}

std::vector<uint8_t> ImageManager::imageFileToBin(const std::string& path, Failure& failure)
{
    Image image{};
    int result = Image_open(path.c_str(), &image);
    std::vector<uint8_t> bitmap;
    if (result == 0) {
        const int64_t length = bitmapLength(path, image);
        if (length < 0) {
            // The raw size errors reuse Image_open's own codes, so the mapping below treats them
            // like any other.
            result = int(length);
        } else {
            bitmap.assign(image.data, image.data + length);
        }
        Image_close(&image);
    }
    // Only -5 and -6 have reasons of their own; every other negative code, -2 and -4 from
    // bitmapLength included, is NotAnImage. Success with an empty bitmap stays None.
    failure = result == -5 ? Failure::NoFile : result == -6 ? Failure::TooLarge : result < 0 ? Failure::NotAnImage
                                                                                           : Failure::None;
    if (result < 0) {
        Log::error("[ImageManager] ERROR: Could not convert image (result=%d) : %s", result, path.c_str());
    }
    return bitmap;
}

bool ImageManager::checkPNG(const std::vector<uint8_t>& bytes)
{
    static const std::vector<uint8_t> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return startsWith(bytes, signature);
}

bool ImageManager::checkBMP(const std::vector<uint8_t>& bytes)
{
    static const std::vector<uint8_t> signature{'B', 'M'};
    constexpr size_t fileHeaderSize = 14;
    // A lone "BM" shorter than the 14-octet header is typed "bin".
    return bytes.size() >= fileHeaderSize && startsWith(bytes, signature);
}

std::string ImageManager::detectImageType(const std::vector<uint8_t>& bytes)
{
    if (checkPNG(bytes)) {
        Log::debug("[ImageManager] Detected PNG image buffer.");
        return "png";
    }
    if (checkBMP(bytes)) {
        Log::debug("[ImageManager] Detected BMP image buffer.");
        return "bmp";
    }
    Log::debug("[ImageManager] Could not detect image buffer type. Defaulting to BIN.");
    return "bin";
}

std::vector<uint8_t> ImageManager::imageBufferToBin(const std::vector<uint8_t>& bytes)
{
    Failure failure;
    return imageBufferToBin(bytes, failure);
}

std::vector<uint8_t> ImageManager::imageBufferToBin(const std::vector<uint8_t>& bytes, Failure& failure)
{
    // Set first because a failed write returns before imageFileToBin can set it.
    failure = Failure::NotAnImage;
    const std::string type = detectImageType(bytes);
    // Typing needs no lock, but the fixed per-type file must stay this caller's from the write
    // until its conversion ends.
    std::lock_guard<std::mutex> lock(bufferMutex);
    const std::string path = Utils::combinePath(temporaryDirectory, "tmp-img." + type);
    if (!writeTemporary(path, bytes)) {
        Log::error("[ImageManager] ERROR: Could not write temporary file : %s", path.c_str());
        return {};
    }
    return imageFileToBin(path, failure);
}

std::string ImageManager::temporaryDirectorySet(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(bufferMutex);
    // The previous directory is returned so a caller can put it back.
    std::string previous = temporaryDirectory;
    temporaryDirectory = directory;
    return previous;
}
