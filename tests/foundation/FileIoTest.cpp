/*
 * Checks the low-level file helpers against real descriptors: writeAll and readAll over a pipe and
 * a short file, failures reported through errno, directoryOf on sample paths, and readRegular
 * under a race. In that race a thread keeps exchanging a regular file with a FIFO, and readRegular
 * must either return the file's text or report NotRegular, without blocking on the FIFO.
 */
#include "foundation/FileIo.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

TEST(FileIo, PipeCarriesEveryOctetThroughPartialReadsAndWrites)
{
    // Larger than a pipe's buffer, so both sides see partial transfers.
    std::string sent(1 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The bytes cycle through 251 values. A chunk that is lost, repeated or shifted by any
        // length that is not a multiple of 251 therefore changes what arrives in received.
        sent[i] = static_cast<char>(i % 251);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received(sent.size(), 'x');
    bool readOk = false;
    // The reader runs on its own thread because a 1 MiB writeAll blocks once the pipe is full. It
    // can only return after the reader drains the pipe.
    std::thread reader([&] { readOk = FileIo::readAll(fds[0], received.data(), received.size()); });
    EXPECT_EQ(FileIo::writeAll(fds[1], sent.data(), sent.size()), sent.size());
    reader.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(readOk);
    EXPECT_TRUE(received == sent);
}

TEST(FileIo, FailuresAreReported)
{
    TempDir dir;
    const int fd = open(dir.file("three").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(FileIo::writeAll(fd, "abc", 3), 3u);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char buffer[5];
    // Five octets are asked of a three-octet file, and readAll reports failure instead of
    // returning a short count.
    EXPECT_FALSE(FileIo::readAll(fd, buffer, sizeof buffer)) << "an early end of file";
    close(fd);
    // writeAll returns the count written, here 0 for an invalid descriptor, and leaves EBADF in
    // errno.
    EXPECT_EQ(FileIo::writeAll(-1, "abc", 3), 0u);
    EXPECT_EQ(errno, EBADF);
    // syncDirectory works on the directory of the path it is given. missing/ does not exist, hence
    // ENOENT, while conf.json need not exist for its existing parent to be synced.
    EXPECT_FALSE(FileIo::syncDirectory(dir.file("missing/conf.json")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(FileIo::syncDirectory(dir.file("conf.json")));
}

TEST(FileIo, DirectoryOf)
{
    const std::pair<const char*, const char*> rows[] = {
        {"conf.json", "."}, {"/conf.json", "/"}, {"/etc/lumacore/conf.json", "/etc/lumacore"}, {"a/b/c", "a/b"}};
    for (const auto& [path, directory] : rows) {
        EXPECT_EQ(FileIo::directoryOf(path), directory) << path;
    }
}

// A file swapped for a FIFO between the check of its kind and its opening is
// refused, never read as empty nor waited on: a thread swaps the two while
// reads run for a second.
TEST(FileIo, AFileSwappedForAFifoIsRefusedNeitherReadNorWaitedOn)
{
    TempDir dir;
    const std::string path = dir.file("conf.json");
    const std::string fifo = dir.file("fifo");
    std::ofstream(path) << "text";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        while (swapping) {
            // RENAME_EXCHANGE swaps the two names atomically, so path always names either the text
            // file or the FIFO. A failed exchange is ignored and simply retried.
            renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
        }
    });
    auto reads = std::async(std::launch::async, [&] {
        std::string wrong;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (wrong.empty() && std::chrono::steady_clock::now() < end) {
            std::string out;
            const FileIo::ReadResult result = FileIo::readRegular(path, 100, out);
            // Only NotRegular, or Ok with exactly "text", is accepted. Any other outcome, an empty
            // read included, is recorded with its result number.
            if (result != FileIo::ReadResult::NotRegular && (result != FileIo::ReadResult::Ok || out != "text")) {
                wrong = "result " + std::to_string(static_cast<int>(result)) + ", text '" + out + "'";
            }
        }
        return wrong;
    });
    // The wait is bounded, so a read stuck on the FIFO fails the test instead of hanging it.
    const bool ended = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    swapping = false;
    swapper.join();
    EXPECT_TRUE(ended) << "a read waits on the FIFO";
    for (const std::string& name : {path, fifo}) {
        close(open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // lets a waiting open go on
    }
    // get() is reached only after both names were opened for writing above. A read blocked in open
    // can then finish, and the future can deliver its result.
    EXPECT_EQ(reads.get(), "");
}
