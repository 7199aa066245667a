// What a name on the file system stands for (a file, a folder, a device, a FIFO), and opening
// an existing one for writing in place. Image output needs both: a file is replaced whole, but
// a device or a FIFO is written where it is and never replaced by a file.
#pragma once

#include <string>

namespace kav {

enum class TFileKind { Missing, Regular, Folder, CharDevice, BlockDevice, Fifo, Socket, Unknown };

// What nativePath names, symbolic links followed. Missing when nothing is there (a dangling
// link included); Unknown when it cannot be looked at (errno says why).
TFileKind FileKindOf(const std::string& nativePath);
// The same for an open handle.
TFileKind FileKindOfHandle(int handle);
// "a regular file", "a folder", "a character device", ... for messages.
const char* FileKindText(TFileKind kind);

// Opens an existing file, device or FIFO for writing in place: never created, never truncated.
// A block device is opened exclusively, so that one in use (mounted, say) is refused with
// EBUSY. A FIFO without a reader gives kInvalidHandle with ENXIO unless waitForReader, which
// blocks until one comes. The handle returned blocks on writes.
int OpenForWriteInPlace(const std::string& nativePath, bool waitForReader);

// Whether writes at byte offsets from 0 land at the start of what the handle names: not a
// regular file positioned past its start or opened for appending (`>>` of a shell).
bool WritesFromItsStart(int handle);

}  // namespace kav
