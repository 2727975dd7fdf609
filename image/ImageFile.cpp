/*
 * Reads an image file whole through FileIo::readRegular under the caller's cap and turns each of
 * its results into the ImageFileResult of the same name; any other result becomes OpenFailed.
 */
#include "image/ImageFile.h"

#include "foundation/FileIo.h"

ImageFileResult imageFileRead(const char* path, uint64_t maxBytes, std::vector<uint8_t>& out)
{
    // A cap above what size_t holds is clamped to SIZE_MAX, so a 32-bit build does not cut it down
    // to a small number.
    const std::size_t cap = maxBytes > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(maxBytes);
    switch (FileIo::readRegular(path, cap, out)) {
    case FileIo::ReadResult::Ok:
        return ImageFileResult::Ok;
    case FileIo::ReadResult::NotRegular:
        return ImageFileResult::NotRegular;
    case FileIo::ReadResult::TooLarge:
        return ImageFileResult::TooLarge;
    case FileIo::ReadResult::NoMemory:
        return ImageFileResult::NoMemory;
    case FileIo::ReadResult::ShortRead:
        return ImageFileResult::ShortRead;
    default:
        return ImageFileResult::OpenFailed;
    }
}
