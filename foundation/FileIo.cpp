/*
 * Gives files whole reads, durable replacement and cleanup with file-descriptor calls. Both
 * readRegular overloads share one template, which judges kind and size with the same rule
 * regularWithin uses: first on the path, then on the opened descriptor. replaceDurably builds on
 * writeAll and syncDirectory, and syncDirectory and finalTarget both locate directories through
 * directoryOf. Descriptor closes whatever a failing path leaves open.
 */
#include "foundation/FileIo.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every path out.
struct Descriptor {
    // A negative value means nothing to close; replaceDurably sets -1 once it closes the
    // descriptor itself.
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Whether a file of this kind and size is read.
FileIo::ReadResult judgement(const struct stat& info, std::size_t maxBytes)
{
    // Kind is judged before size, so the size of a directory or a device never matters.
    if (!S_ISREG(info.st_mode)) {
        return FileIo::ReadResult::NotRegular;
    }
    // With maxBytes 4096, a 4096-octet file is Ok and a 4097-octet one is TooLarge.
    return static_cast<unsigned long long>(info.st_size) > maxBytes ? FileIo::ReadResult::TooLarge
                                                                    : FileIo::ReadResult::Ok;
}

// Bytes is a std::vector<uint8_t> or a std::string: both give clear, resize and data.
template <typename Bytes>
FileIo::ReadResult readRegularInto(const std::string& path, std::size_t maxBytes, Bytes& out, long long* size)
{
    out.clear();
    long long found = -1;
    // Each judgement records the size it saw, so a failure reports the latest size found; a failed
    // first stat leaves -1.
    const auto judged = [&](const struct stat& info) {
        found = static_cast<long long>(info.st_size);
        return judgement(info, maxBytes);
    };
    const auto result = [&](FileIo::ReadResult r) {
        if (size != nullptr) {
            *size = found;
        }
        return r;
    };
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return result(FileIo::ReadResult::OpenFailed);
    }
    if (const FileIo::ReadResult r = judged(info); r != FileIo::ReadResult::Ok) {
        return result(r);
    }
    // O_NONBLOCK and O_NOCTTY: the kind may change between stat and open.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
        return result(FileIo::ReadResult::OpenFailed);
    }
    // The second judgement catches a path swapped for another file between stat and open.
    if (const FileIo::ReadResult r = judged(info); r != FileIo::ReadResult::Ok) {
        return result(r);
    }
    try {
        // A large maxBytes can make this allocation throw; that becomes NoMemory rather than an
        // exception.
        out.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return result(FileIo::ReadResult::NoMemory);
    }
    // Cleared so that an early end of file, which sets no errno, is reported with errno 0.
    errno = 0;
    // Exactly the size from fstat is read: a file that grew since gives its first st_size octets,
    // one that shrank gives ShortRead.
    if (!FileIo::readAll(file.fd, out.data(), out.size())) {
        const int error = errno;
        out.clear();
        errno = error;
        return result(FileIo::ReadResult::ShortRead);
    }
    return result(FileIo::ReadResult::Ok);
}

} // namespace

std::size_t FileIo::writeAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // Cleared so that a write taking nothing leaves errno 0; callers such as replaceDurably
        // turn that into EIO.
        errno = 0;
        const ssize_t written = ::write(fd, next + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 ends the loop, since retrying it could go on forever.
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    return done;
}

bool FileIo::readAll(int fd, void* data, std::size_t size)
{
    char* next = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, next + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

FileIo::ReadResult FileIo::readRegular(const std::string& path, std::size_t maxBytes, std::vector<uint8_t>& out,
                                       long long* size)
{
    return readRegularInto(path, maxBytes, out, size);
}

FileIo::ReadResult FileIo::readRegular(const std::string& path, std::size_t maxBytes, std::string& out,
                                       long long* size)
{
    return readRegularInto(path, maxBytes, out, size);
}

FileIo::ReadResult FileIo::regularWithin(const std::string& path, std::size_t maxBytes)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? judgement(info, maxBytes) : ReadResult::OpenFailed;
}

FileIo::ReplaceResult FileIo::replaceDurably(const std::string& target, const std::string& temporary,
                                             const void* data, std::size_t size)
{
    ReplaceResult result;
    // errno is saved before the unlink, so removing the temporary file cannot change the error
    // reported.
    const auto failed = [&](ReplaceStep step, bool created) {
        result.failed = step;
        result.error = errno;
        if (created) {
            ::unlink(temporary.c_str());
        }
        errno = result.error;
        return result;
    };
    // A stale file or a link planted under the name goes; O_EXCL|O_NOFOLLOW
    // refuses whatever appears there again before the open.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return failed(ReplaceStep::Open, false);
    }
    Descriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
        return failed(ReplaceStep::Open, false);
    }
    struct stat old;
    // stat follows target; when target is absent, fchmod is skipped. The mask 07777 keeps the
    // permission, setuid, setgid and sticky bits and drops the file type.
    if (::stat(target.c_str(), &old) == 0 && ::fchmod(file.fd, old.st_mode & 07777) != 0) {
        return failed(ReplaceStep::Open, true);
    }
    result.written = writeAll(file.fd, data, size);
    if (result.written != size) {
        if (errno == 0) {
            errno = EIO;
        }
        return failed(ReplaceStep::Write, true);
    }
    if (::fsync(file.fd) != 0) {
        return failed(ReplaceStep::Sync, true);
    }
    // The descriptor is taken out of Descriptor so the destructor does not close it twice, and a
    // failed close can be reported.
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) {
        return failed(ReplaceStep::Close, true);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return failed(ReplaceStep::Rename, true);
    }
    // created is false here because the rename has already moved the temporary name onto target.
    return syncDirectory(target) ? result : failed(ReplaceStep::SyncDirectory, false);
}

std::string FileIo::finalTarget(const std::string& path)
{
    std::string target = path;
    // Up to kMaxLinks links are followed; if the target is still a link after that, the result is
    // empty. A failed lstat ends the chain at a name that may not exist.
    for (int links = 0;; ++links) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return target;
        }
        if (links == kMaxLinks) {
            errno = ELOOP;
            return std::string();
        }
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error) {
            errno = error.value();
            return std::string();
        }
        // A relative link counts from its own directory: "/etc/a" pointing to "b" gives "/etc/b",
        // and a bare "a" gives "./b".
        target = next.is_absolute() ? next.string() : (std::filesystem::path(directoryOf(target)) / next).string();
    }
}

std::string FileIo::directoryOf(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

bool FileIo::syncDirectory(const std::string& path)
{
    const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // Saved across close so that fsync's error survives.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

std::string FileIo::between(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    // At least one character must lie between: "tmp.7.part" with "tmp." and ".part" gives "7", and
    // "tmp..part" gives empty. The size check also keeps the suffix offset from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::string();
    }
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

pid_t FileIo::processId(const std::string& text)
{
    // Nine digits keep stol within range. "0" gives 0, which removeOrphans skips, and "0012" gives
    // 12.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(text));
}

void FileIo::removeOrphans(const std::string& directory, const std::function<pid_t(const std::string& name)>& ownerOf)
{
    std::error_code error;
    // With error_code, a failure to open or to read the directory ends the loop instead of
    // throwing.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const pid_t owner = ownerOf(it->path().filename().string());
        // ESRCH only: a process of another user answers EPERM and still runs.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            ::unlink(it->path().c_str());
        }
    }
}
