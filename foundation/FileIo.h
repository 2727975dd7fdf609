#pragma once
// Reading a file whole, replacing one durably (write a temporary file, sync
// it, rename it over the old one, sync the directory), and clearing away the
// temporary files of writers that were killed before their rename. No
// function logs; errno is left as the failing call set it. Any thread may
// call them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

class FileIo
{
public:
    FileIo() = delete;

    // Writes size octets, retrying interrupted and short writes. Returns the
    // count written: size, or fewer when a write failed (errno says why) or
    // took nothing (errno 0).
    static std::size_t writeAll(int fd, const void* data, std::size_t size);
    // Reads exactly size octets, retrying interrupted reads; false on an error
    // or an early end of file.
    static bool readAll(int fd, void* data, std::size_t size);

    enum class ReadResult {
        Ok,
        // Missing or not openable; errno says why.
        OpenFailed,
        // The final target is a FIFO, a device, a directory or a socket.
        NotRegular,
        TooLarge,
        NoMemory,
        // An error (errno) or an early end (errno 0) before the size read.
        ShortRead,
    };
    // Reads a file that a host or a peer names whole into out, when its final
    // target is a regular file of at most maxBytes octets. Kind and size are
    // judged before the open, so a FIFO, a terminal or a device is never
    // opened (it could block or act), and again on the opened descriptor.
    // size, when given, gets the size found (-1 while unknown). out is empty
    // after any failure.
    static ReadResult readRegular(const std::string& path, std::size_t maxBytes, std::vector<uint8_t>& out,
                                  long long* size = nullptr);
    static ReadResult readRegular(const std::string& path, std::size_t maxBytes, std::string& out,
                                  long long* size = nullptr);
    // readRegular's judgement of the final target of path before it opens
    // it: Ok, NotRegular, TooLarge, or OpenFailed when there is nothing to
    // judge (missing; errno says why). Opens nothing.
    static ReadResult regularWithin(const std::string& path, std::size_t maxBytes);

    // The step of a durable replace that failed.
    enum class ReplaceStep {
        Done,
        // Clearing the temporary file's name, creating it, or giving it the mode.
        Open,
        Write,
        Sync,
        Close,
        Rename,
        SyncDirectory,
    };
    struct ReplaceResult {
        ReplaceStep failed = ReplaceStep::Done;
        // errno of the failing call; EIO for a write that took nothing.
        int error = 0;
        // Octets that reached the temporary file.
        std::size_t written = 0;
    };
    // Replaces target, which must be a final target (no link), by the size
    // octets at data through temporary, a name beside it. Whatever is at that
    // name is removed first, never followed, and the temporary file is created
    // afresh with target's mode (0644, less the umask, for a new file), then
    // written, synced, closed, renamed over target, and the directory synced.
    // target is untouched until the rename, and the temporary file is gone
    // after any failure before it. errno is the result's error.
    static ReplaceResult replaceDurably(const std::string& target, const std::string& temporary, const void* data,
                                        std::size_t size);

    // The most symbolic links finalTarget follows, as the kernel's lookup.
    static constexpr int kMaxLinks = 40;
    // Where the chain of symbolic links that starts at path ends, whether or
    // not that exists yet: path itself when it is no link; a relative link
    // counts from its own directory. Empty after kMaxLinks links (errno
    // ELOOP) or when a link cannot be read.
    static std::string finalTarget(const std::string& path);
    // The directory holding path, "." for a bare file name.
    static std::string directoryOf(const std::string& path);
    // Syncs the directory holding path, making a rename into it durable;
    // false when the directory could not be opened or synced.
    static bool syncDirectory(const std::string& path);
    // What name holds between prefix and suffix; empty when it does not
    // start with prefix and end with suffix, apart.
    static std::string between(const std::string& name, const std::string& prefix, const std::string& suffix);
    // The process id that text spells in decimal (one to nine digits and
    // nothing else); 0 for any other text.
    static pid_t processId(const std::string& text);
    // Removes each file in directory whose name ownerOf maps to the id of a
    // process that no longer runs. Names mapped to 0 and the files of running
    // processes stay; a directory that cannot be read is left alone.
    static void removeOrphans(const std::string& directory,
                              const std::function<pid_t(const std::string& name)>& ownerOf);
};
