// Reading a PNG file whole for the decoder. Names of files reach here from
// remote clients, so only a regular file of bounded size is read, and
// nothing waits (a FIFO would block the calling thread).

#include "image/Upng.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/ImageFile.h"
#include "image/ImageLimits.h"
#include "image/UpngCheck.h"

namespace {

// Reads the file into the record, or sets the record's error.
void loadFile(upng_decoder* upng, const char* path)
{
    std::vector<uint8_t> bytes;
    uint8_t* data = nullptr;
    switch (imageFileRead(path, IMAGE_MAX_FILE, bytes)) {
    case ImageFileResult::Ok:
        // The record frees its source with free().
        data = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        if (data == nullptr) {
            upng->error = UPNG_NO_MEMORY;
            upng->error_line = UPNG_CHECK_FILE_ALLOC;
            return;
        }
        std::copy(bytes.begin(), bytes.end(), data);
        upng->source = data;
        upng->source_size = static_cast<unsigned long>(bytes.size());
        upng->source_owned = 1;
        return;
    case ImageFileResult::OpenFailed:
        upng->error = UPNG_NOT_OPENED;
        upng->error_line = UPNG_CHECK_FILE_OPEN;
        return;
    case ImageFileResult::NotRegular:
        upng->error = UPNG_NOT_OPENED;
        upng->error_line = UPNG_CHECK_FILE_NOT_REGULAR;
        return;
    case ImageFileResult::TooLarge:
        upng->error = UPNG_NOT_OPENED;
        upng->error_line = UPNG_CHECK_FILE_TOO_LARGE;
        return;
    case ImageFileResult::NoMemory:
        upng->error = UPNG_NO_MEMORY;
        upng->error_line = UPNG_CHECK_FILE_ALLOC;
        return;
    case ImageFileResult::ShortRead:
        upng->error = UPNG_NOT_OPENED;
        upng->error_line = UPNG_CHECK_FILE_SHORT_READ;
        return;
    }
}

} // namespace

upng_decoder* upng_new_from_file(const char* path)
{
    upng_decoder* upng = upng_new_from_bytes(nullptr, 0);
    if (upng) {
        loadFile(upng, path);
    }
    return upng;
}
