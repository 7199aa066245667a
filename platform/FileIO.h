// Plain file access for the streaming engine: source files read in large pieces, image files
// written whole. Paths are native (NativePath / WidePath of platform/FindFiles.h convert).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kav {

inline constexpr int kInvalidHandle = -1;

// open() of a path with `flags` (close-on-exec added), also for a path longer than the kernel
// takes whole (PATH_MAX): then folder by folder, each relative to the one before. A deep tree of
// the user's reads as well as a shallow one. kInvalidHandle with errno on failure.
int OpenPath(const std::string& nativePath, int flags);
// Opens an existing regular file for reading (a path of any length); fifos, sockets and devices are refused so that a
// stream never blocks on one. Returns kInvalidHandle on failure.
int OpenFileForRead(const std::string& nativePath);
// A handle on a folder for opening the files in it by name (search permission suffices), or
// kInvalidHandle.
int OpenFolder(const std::string& nativePath);
// As OpenFileForRead, for the file `name` in the folder `folder` (from OpenFolder).
int OpenFileForReadIn(int folder, const std::string& name);
// As OpenFileForReadIn, for a source file found by an earlier scan: a name that has become a
// symbolic link since is refused (errno ELOOP) rather than followed to wherever it leads.
int OpenSourceFileIn(int folder, const std::string& name);
// The same by path: its last component must not be a link.
int OpenSourceFile(const std::string& nativePath);
// Creates a new file that must not exist yet (mode 0666 less the umask). kInvalidHandle when
// it exists or cannot be created.
int CreateNewFile(const std::string& nativePath);
// Whether the handle is a terminal (progress lines are drawn only there).
bool IsTerminal(int handle);
// Creates (or truncates) a file for writing. Returns kInvalidHandle on failure.
int CreateFileForWrite(const std::string& nativePath);
// Reads until buffer is full or the file ends; returns bytes read, or -1 on a read error.
std::int64_t ReadFull(int handle, std::span<std::uint8_t> buffer);
// Reads at a byte offset until buffer is full or the file ends, leaving the file position alone;
// returns bytes read, or -1 on a read error (or a negative offset).
std::int64_t ReadAt(int handle, std::int64_t offset, std::span<std::uint8_t> buffer);
// Writes the whole buffer; false on any failure or short write (disk full).
bool WriteFull(int handle, std::span<const std::uint8_t> buffer);
// Vectored forms: one system call moves a run of packets. The pieces are filled (or written)
// in order as one contiguous range starting at `offset`; the file position is neither used nor
// moved, so two threads can work on one file at different places.
// Reads until every piece is full or the file ends; returns bytes read, or -1 on a read error.
std::int64_t ReadFullAt(int handle, std::span<const std::span<std::uint8_t>> pieces, std::int64_t offset);
// Writes every piece; false on any failure or short write. An offset below 0 writes at the
// current position instead (for outputs that cannot seek, such as a pipe).
bool WriteFullAt(int handle, std::span<const std::span<const std::uint8_t>> pieces, std::int64_t offset);
// Whether the handle is an open regular file (seekable, usable for kernel copies).
bool IsRegularFile(int handle);
// Another handle for the same open file, closed independently (kInvalidHandle on failure).
int DuplicateHandle(int handle);

// Kernel copy of `length` bytes from `in` at `inOffset` to `out` at `outOffset`, without the
// bytes passing through user space (file systems that share extents copy nothing at all).
// Returns the bytes copied, which may be fewer than asked; 0 when `in` ends at `inOffset`;
// -1 with errno when the kernel refuses or fails (then copy the ordinary way instead).
std::int64_t CopyFileRange(int in, std::int64_t inOffset, int out, std::int64_t outOffset, std::int64_t length);
// Test seam standing in for a file system that refuses kernel copies: called before each copy
// with the bytes asked for, it returns how many the copy may take; 0 refuses the copy as
// another file system would (errno EXDEV). An empty hook removes the seam.
using TKernelCopyHook = std::function<std::int64_t(std::int64_t length)>;
void SetKernelCopyHookForTest(TKernelCopyHook hook);

// Size in bytes of an open file, -1 on failure.
std::int64_t FileSizeOf(int handle);
// Closes and invalidates the handle; false when closing reported an error (a late write error).
bool CloseFile(int& handle);

// Owns one open file handle and closes it when it goes, on every path. Close() reports the
// close's own result where a late write error matters.
class TFileHandle {
public:
    TFileHandle() = default;
    explicit TFileHandle(int handle) : handle_(handle) {}
    TFileHandle(TFileHandle&& other) noexcept : handle_(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() { Close(); }

    int Get() const { return handle_; }
    bool Valid() const { return handle_ != kInvalidHandle; }
    explicit operator bool() const { return Valid(); }
    // Gives the handle up without closing it.
    int Release() noexcept
    {
        const int handle = handle_;
        handle_ = kInvalidHandle;
        return handle;
    }
    bool Close() { return handle_ == kInvalidHandle || CloseFile(handle_); }

private:
    int handle_ = kInvalidHandle;
};

}  // namespace kav
