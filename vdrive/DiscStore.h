// The files of one drive folder: "disc.meta" (the disc model as versioned text, written whole
// and renamed into place), "disc.data" (the blocks, sparse, 2048 bytes each) and "lock" (an
// exclusive flock while a process has the drive open, so that a second process sees the drive
// in use instead of writing the same disc). The only part of the drive that calls the system.
#pragma once

#include "vdrive/Disc.h"
#include "vdrive/FileHandle.h"
#include "vdrive/VirtualDrive.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kav::vdrive {

inline constexpr std::uint32_t kBlockSize = 2048;

class DiscStore {
public:
    explicit DiscStore(std::string folder);
    ~DiscStore();
    DiscStore(const DiscStore&) = delete;
    DiscStore& operator=(const DiscStore&) = delete;

    const std::string& Folder() const { return folder_; }

    // Exclusive lock of the drive folder; false when another process holds it.
    bool TryLock();
    void Unlock();  // also closes the data file
    bool Locked() const { return lockFd_.Valid(); }
    // Why the last TryLock failed: another process, or the folder could not be used.
    const std::string& LockProblem() const { return lockProblem_; }

    // Handing the drive over between processes. A process that wants to change the disc while
    // another has the drive holds the "handover" lock, posts a request with a nonce and waits;
    // the holder answers it between commands, by letting go of the drive or by refusing.
    UniqueFd BeginHandover();            // the handover lock, or an invalid handle when taken
    bool HandoverInProgress() const;     // another process holds the handover lock
    void PostRequest(const std::string& nonce);
    std::optional<std::string> PendingRequest() const;
    void Answer(const std::string& nonce, const std::string& text);
    std::optional<std::string> AnswerTo(const std::string& nonce) const;
    void ClearRequest();

    // Reads the metadata. Returns false with `problem` empty when there is none yet (a new,
    // empty drive); false with `problem` set when the file is damaged or from a newer version.
    bool Load(Disc& disc, bool& trayOpen, std::string& problem);
    Status Save(const Disc& disc, bool trayOpen);

    // Block data. Reads of blocks never written return zeros.
    Status Read(std::uint32_t lba, std::span<std::uint8_t> out);
    Status Write(std::uint32_t lba, std::span<const std::uint8_t> data);
    Status Flush();                      // data reaches stable storage
    Status Discard();                    // forgets every block (blank, format)
    Status DiscardRange(std::uint32_t lba, std::uint32_t count);
    Status RemoveAll();                  // deletes the disc files
    // Moves the disc files into the folder `target`, which must not exist yet (a shelf place).
    Status MoveOut(const std::string& target);
    // Takes the disc files of the folder `source` (a shelf place) in place of this folder's;
    // the folder is gone afterwards. Fails cleanly when another process took it first.
    Status MoveIn(const std::string& source);
    // Fills the data file from an image file; returns its size in blocks (rounded up). Only a
    // regular file other than the data file itself is taken: a FIFO would block and a device
    // such as /dev/zero never ends.
    Status Import(const std::string& path, std::uint32_t& blocks);
    // Writes blocks [from, to) to `path` (zeros stay holes in the output). Never onto the
    // drive's own files; onto an existing file only with ExistingFile::Replace.
    Status Export(const std::string& path, std::uint32_t from, std::uint32_t to, ExistingFile existing);

private:
    Status OpenData();
    // Whether the file of this device and inode number is one of the drive's own: its data,
    // metadata or lock.
    bool IsOwnFile(std::uint64_t device, std::uint64_t inode) const;
    std::string folder_;
    UniqueFd lockFd_;
    std::string lockProblem_;
    UniqueFd dataFd_;
};

// The volume identifier of an ISO 9660 primary volume descriptor at block `lba` of a disc's
// data file, trailing spaces removed; empty when there is none.
std::string VolumeLabel(const std::string& folder, std::uint32_t lba);

// Creates a folder and its parents.
Status MakeFolders(const std::string& path);

}  // namespace kav::vdrive
