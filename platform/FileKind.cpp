/*
 * Sorts a path or an open handle by the file type in its stat mode, names that type in words for
 * messages, and opens an existing output for writing in place. OpenForWriteInPlace asks for a
 * block device exclusively, and WritesFromItsStart treats only a regular file as possibly
 * positioned past its start.
 */
#include "platform/FileKind.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIO.h"

namespace kav {

namespace {

TFileKind KindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return TFileKind::Regular;
    if (S_ISDIR(mode))
        return TFileKind::Folder;
    if (S_ISCHR(mode))
        return TFileKind::CharDevice;
    if (S_ISBLK(mode))
        return TFileKind::BlockDevice;
    if (S_ISFIFO(mode))
        return TFileKind::Fifo;
    if (S_ISSOCK(mode))
        return TFileKind::Socket;
    return TFileKind::Unknown;
}

}  // namespace

TFileKind FileKindOf(const std::string& nativePath)
{
    struct stat st {};
    // stat follows symbolic links, so a link reports the kind of its target, and a dangling link
    // gives Missing through ENOENT.
    if (stat(nativePath.c_str(), &st) == 0)
        return KindOfMode(st.st_mode);
    return errno == ENOENT ? TFileKind::Missing : TFileKind::Unknown;
}

TFileKind FileKindOfHandle(int handle)
{
    struct stat st {};
    return fstat(handle, &st) == 0 ? KindOfMode(st.st_mode) : TFileKind::Unknown;
}

const char* FileKindText(TFileKind kind)
{
    switch (kind) {
    case TFileKind::Missing: return "nothing";
    case TFileKind::Regular: return "a regular file";
    case TFileKind::Folder: return "a folder";
    case TFileKind::CharDevice: return "a character device";
    case TFileKind::BlockDevice: return "a block device";
    case TFileKind::Fifo: return "a FIFO";
    case TFileKind::Socket: return "a socket";
    case TFileKind::Unknown: break;
    }
    return "of an unknown kind";
}

int OpenForWriteInPlace(const std::string& nativePath, bool waitForReader)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting; for a block device O_EXCL asks for
    // the device to oneself and is refused while it is mounted or otherwise claimed.
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    if (!waitForReader)
        flags |= O_NONBLOCK;
    if (FileKindOf(nativePath) == TFileKind::BlockDevice)
        flags |= O_EXCL;
    const int fd = open(nativePath.c_str(), flags);
    // Without waitForReader, a FIFO that has no reader fails here at once (ENXIO) instead of
    // waiting.
    if (fd < 0)
        return kInvalidHandle;
    // Non-blocking mode was only for the open; it is cleared so that later writes to a FIFO wait
    // for the reader rather than failing.
    if ((flags & O_NONBLOCK) != 0) {
        const int current = fcntl(fd, F_GETFL);
        if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return kInvalidHandle;
        }
    }
    return fd;
}

bool WritesFromItsStart(int handle)
{
    // A pipe, a device or a handle whose fstat fails counts as writing from its start.
    if (FileKindOfHandle(handle) != TFileKind::Regular)
        return true;
    const int flags = fcntl(handle, F_GETFL);
    // A file in append mode, or one handed over at offset 512, gives false.
    return flags >= 0 && (flags & O_APPEND) == 0 && lseek(handle, 0, SEEK_CUR) == 0;
}

}  // namespace kav
