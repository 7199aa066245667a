#include "platform/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace kav {

int OpenPath(const std::string& nativePath, int flags)
{
    if (nativePath.size() < PATH_MAX) return open(nativePath.c_str(), flags | O_CLOEXEC);
    // Too long for the kernel to take whole: folder by folder, each relative to the one before
    // (a name is at most 255 bytes), as the kernel would walk it.
    int dir = nativePath.front() == '/' ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    if (dir < 0 && dir != AT_FDCWD) return kInvalidHandle;
    const auto step = [&dir](const std::string& name, int stepFlags) {
        const int next = openat(dir, name.c_str(), stepFlags | O_CLOEXEC);
        const int saved = errno;
        if (dir != AT_FDCWD) close(dir);
        errno = saved;
        dir = next;
        return next >= 0;
    };
    const std::size_t last = nativePath.find_last_not_of('/');
    const std::size_t slash = nativePath.rfind('/', last);
    for (std::size_t at = 0; at < slash;) {
        std::size_t end = nativePath.find('/', at);
        if (end == std::string::npos || end > slash) end = slash;
        const std::string name = nativePath.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        if (!step(name, O_PATH | O_DIRECTORY)) return kInvalidHandle;
    }
    return step(nativePath.substr(slash + 1, last - slash), flags) ? dir : kInvalidHandle;
}

namespace {

int OpenRegularIn(int folder, const std::string& name, int extraFlags)
{
    // O_NONBLOCK keeps the open itself from hanging on a fifo; it is refused right after.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags);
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

// A path too long for the kernel to take whole: its folder is opened step by step, the file
// inside it.
template <typename OpenIn>
int OpenLongPath(const std::string& nativePath, OpenIn openIn)
{
    if (nativePath.size() < PATH_MAX) return openIn(AT_FDCWD, nativePath);
    const std::size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos) return kInvalidHandle;
    const int folder = OpenPath(slash == 0 ? std::string("/") : nativePath.substr(0, slash), O_PATH | O_DIRECTORY);
    if (folder < 0) return kInvalidHandle;
    const int fd = openIn(folder, nativePath.substr(slash + 1));
    const int saved = errno;
    close(folder);
    errno = saved;
    return fd;
}

}  // namespace

int OpenFileForReadIn(int folder, const std::string& name) { return OpenRegularIn(folder, name, 0); }

int OpenSourceFileIn(int folder, const std::string& name) { return OpenRegularIn(folder, name, O_NOFOLLOW); }

int OpenSourceFile(const std::string& nativePath) { return OpenLongPath(nativePath, OpenSourceFileIn); }

int OpenFileForRead(const std::string& nativePath) { return OpenLongPath(nativePath, OpenFileForReadIn); }

int OpenFolder(const std::string& nativePath)
{
    const int fd = OpenPath(nativePath, O_PATH | O_DIRECTORY);
    return fd < 0 ? kInvalidHandle : fd;
}

int CreateNewFile(const std::string& nativePath)
{
    const int fd = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    return fd < 0 ? kInvalidHandle : fd;
}

bool IsTerminal(int handle) { return isatty(handle) == 1; }

int CreateFileForWrite(const std::string& nativePath)
{
    // Truncated by hand, and only when there is something to cut: ext4 takes a truncation to
    // zero for a file being replaced and pushes all of it to the disk on close, which made
    // closing a freshly created image wait for gigabytes of writeback.
    const int fd = open(nativePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return kInvalidHandle;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return kInvalidHandle;
    }
    return fd;
}

namespace {

// Calls readSome(piece, done) for the rest of the buffer until it is full, the end of the file
// comes (0) or an error other than an interrupted call; gives the bytes read or -1.
template <class ReadSome>
std::int64_t ReadRepeated(std::span<std::uint8_t> buffer, ReadSome readSome)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = readSome(buffer.subspan(done), done);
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

}  // namespace

std::int64_t ReadAt(int handle, std::int64_t offset, std::span<std::uint8_t> buffer)
{
    if (offset < 0)
        return -1;
    return ReadRepeated(buffer, [&](std::span<std::uint8_t> piece, std::size_t done) {
        return pread(handle, piece.data(), piece.size(), off_t(offset + std::int64_t(done)));
    });
}

std::int64_t ReadFull(int handle, std::span<std::uint8_t> buffer)
{
    return ReadRepeated(buffer, [&](std::span<std::uint8_t> piece, std::size_t) {
        return read(handle, piece.data(), piece.size());
    });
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

namespace {

// Advances an iovec list past `n` transferred bytes; returns the first unfinished entry.
std::size_t Advance(std::vector<iovec>& iov, std::size_t first, std::size_t n)
{
    while (first < iov.size() && n >= iov[first].iov_len) {
        n -= iov[first].iov_len;
        ++first;
    }
    if (first < iov.size()) {
        iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + n;
        iov[first].iov_len -= n;
    }
    return first;
}

// The list is kept per thread: a producer reading 100,000 small files should not allocate
// for each of them.
template <typename Piece>
std::vector<iovec>& ToIovec(std::span<const Piece> pieces)
{
    thread_local std::vector<iovec> iov;
    iov.clear();
    for (const auto& p : pieces)
        if (!p.empty())
            iov.push_back(iovec{const_cast<std::uint8_t*>(p.data()), p.size()});
    return iov;
}

std::mutex hookLock;
TKernelCopyHook kernelCopyHook;

}  // namespace

std::int64_t ReadFullAt(int handle, std::span<const std::span<std::uint8_t>> pieces, std::int64_t offset)
{
    std::vector<iovec>& iov = ToIovec(pieces);
    std::size_t first = 0;
    std::int64_t done = 0;
    while (first < iov.size()) {
        const int count = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = preadv(handle, iov.data() + first, count, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
        first = Advance(iov, first, std::size_t(n));
    }
    return done;
}

bool WriteFullAt(int handle, std::span<const std::span<const std::uint8_t>> pieces, std::int64_t offset)
{
    std::vector<iovec>& iov = ToIovec(pieces);
    std::size_t first = 0;
    std::int64_t done = 0;
    while (first < iov.size()) {
        const int count = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = offset >= 0 ? pwritev(handle, iov.data() + first, count, off_t(offset + done))
                                      : writev(handle, iov.data() + first, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += n;
        first = Advance(iov, first, std::size_t(n));
    }
    return true;
}

bool IsRegularFile(int handle)
{
    struct stat st {};
    return handle != kInvalidHandle && fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

int DuplicateHandle(int handle)
{
    const int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? kInvalidHandle : fd;
}

std::int64_t CopyFileRange(int in, std::int64_t inOffset, int out, std::int64_t outOffset, std::int64_t length)
{
    {
        std::lock_guard lock(hookLock);
        if (kernelCopyHook) {
            length = std::min(length, kernelCopyHook(length));
            if (length <= 0) {
                errno = EXDEV;
                return -1;
            }
        }
    }
    loff_t from = inOffset;
    loff_t to = outOffset;
    for (;;) {
        const ssize_t n = copy_file_range(in, &from, out, &to, std::size_t(length), 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

void SetKernelCopyHookForTest(TKernelCopyHook hook)
{
    std::lock_guard lock(hookLock);
    kernelCopyHook = std::move(hook);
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
