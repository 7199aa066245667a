#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kav {

int OpenFileForRead(const std::string& nativePath)
{
    // O_NONBLOCK keeps the open itself from hanging on a fifo; it is refused right after.
    const int fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return kInvalidHandle;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kInvalidHandle;
    }
    // O_NONBLOCK stays: it does not change reads of a regular file, and two system calls per
    // file count when a folder holds 100,000 small files.
    return fd;
}

int CreateNewFile(const std::string& nativePath)
{
    const int fd = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    return fd < 0 ? kInvalidHandle : fd;
}

bool IsTerminal(int handle) { return isatty(handle) == 1; }

int CreateFileForWrite(const std::string& nativePath)
{
    const int fd = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    return fd < 0 ? kInvalidHandle : fd;
}

std::int64_t ReadAt(int handle, std::int64_t offset, std::span<std::uint8_t> buffer)
{
    if (offset < 0)
        return -1;
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = pread(handle, buffer.data() + done, buffer.size() - done, off_t(offset + std::int64_t(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

std::int64_t ReadFull(int handle, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = read(handle, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

bool WriteFull(int handle, std::span<const std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = write(handle, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

std::int64_t FileSizeOf(int handle)
{
    struct stat st {};
    if (fstat(handle, &st) != 0)
        return -1;
    return std::int64_t(st.st_size);
}

bool CloseFile(int& handle)
{
    if (handle == kInvalidHandle)
        return true;
    const int rc = close(handle);
    handle = kInvalidHandle;
    return rc == 0;
}

}  // namespace kav
