// Writing a prepared image to the disc in the selected drive: the drive preparation that the
// launcher runs before it builds the image header, and the writer thread's drive side (setup
// before the first packet, one WRITE (10) per packet with its retries, on overwritable media
// the copy of the first packet to block 0 and the UDF anchor at sector 256, the closing
// sequence of each medium, the release of the drive).
//
// On overwritable media the new volume comes into force only once it is whole: the blocks
// where readers look for a volume (the descriptors at 16, the UDF anchor at 256) are written
// after every other block of the volume has reached the disc and the drive's cache has been
// flushed. A write that stops earlier, however it stops, leaves the disc's earlier volume (or
// none) in force.
//
// Errors: a WRITE that fails for good leaves its device error (ASC x 256 + ASCQ) as the
// operation's error number and its block address in Device.FailedBlockAddress; the disc is
// closed with what was written and OnWriteDone reports failure. A wait that runs past its
// ceiling, or ends because the medium went away, fails the run with the device error as well.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/Result.h"
#include "engine/device/ScsiDevice.h"
#include "engine/stream/Launcher.h"
#include "engine/stream/WriteThread.h"

namespace kav {

// What the drive preparation of one run leaves for its writer.
struct TDiscWriteJob {
    std::uint32_t PreparationError = 0;  // the error that failed the preparation, 0 when none
    // A sequential DVD-RW that already holds data: written like a DVD-R (a new session behind
    // the last), never formatted.
    bool AppendToSequentialDvdRw = false;
};

// Owner thread, before the header is built: write parameters, formatting where the medium
// needs it, FirstWritableSector, VDImageSize and, with the UDF bridge, SessionStarting_LSA.
// Fails with ERR_DISC_CHANGED (nothing sent), the device error of a stopped session that stays
// open or of a format that did not end, or ERR_DISC_CHANGED when the disc cannot be taken anew.
[[nodiscard]] TResult<void> PrepareDriveForWrite(TCDFiles& cd, TSCSIDevice& device, TDiscWriteJob& job);

class TDiscWriteThread : public TWriteThread {
public:
    TDiscWriteThread(TOperationRun& run, TSCSIDevice* Device_, std::shared_ptr<TDiscWriteJob> Job);

protected:
    void DeviceStart() override;
    [[nodiscard]] TResult<void> DriveSetup() override;
    void FirstPacket(std::int32_t n) override;
    bool WritePacketToDisc(std::span<const std::uint8_t> packet) override;
    void CloseDisc() override;

private:
    // Overwritable media: a packet that covers block 0 or the UDF anchor at 256 of a volume
    // written from block 0 is kept back until the volume is whole; true when it was.
    bool HoldBack(std::span<const std::uint8_t> packet);
    // Overwritable media, after a complete write: the drive's cache flushed, then the held
    // packets written, and with them the new volume put in force.
    void CommitVolume();
    // On overwritable media, the UDF anchor at sector 256 is pointed at the volume just written
    // (or cleared, for a volume without UDF).
    void UpdateDiscStartAnchor();
    void CloseSequence();
    void ReleaseDrive();
    // One WRITE (10) with the retries of its classes. Fails with the device error, sense key
    // and block of a write that failed for good, or ERR_ABORTED when the run was stopped.
    [[nodiscard]] TResult<void> WriteWithRetries(std::uint32_t lba, std::span<const std::uint8_t> data,
                                                 bool firstPacketCopy);
    // Ends the packet loop after a write that did not succeed: a failure becomes the run's
    // error and failed block; a stop leaves the run's own error.
    void WriteFailed(const TError& error);
    // Records an unexpected failure (an exception) and stops the stream.
    void Internal();
    // The 5-second polls while the drive is not ready; a wait that does not end with the drive
    // ready fails with the device error of its last answer.
    [[nodiscard]] TResult<void> WaitReady(bool discInformation, bool sleepFirst);
    // A failure of the closing steps becomes the run's error unless the run has one already.
    void KeepFirstError(const TResult<void>& result);

    std::shared_ptr<TDiscWriteJob> job_;
    // Packets to be written only once the volume is whole: their block and their bytes.
    struct THeldPacket {
        std::uint32_t Lba = 0;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<THeldPacket> held_;
    TMedium medium_ = mtUNKNOWN;
    std::uint32_t address_ = 0;    // block of the next packet
    std::uint8_t sessions_ = 0;    // sessions on the disc before this write
    int probeCountdown_ = 2;
    bool probe_ = true;            // READ BUFFER CAPACITY every sixth packet
    bool failed_ = false;          // a write failed for good: no further packet is sent
    bool written_ = false;         // a WRITE succeeded in this run
    bool formatTried_ = false;
    bool discChanged_ = false;     // not the disc checked: nothing is written or closed
};

// The launch of a disc write on the device: the preparation and the writer of one run.
TLaunchDrive DiscWriteLaunch(TSCSIDevice* device);

// What a disc write that stopped (aborted, or a WRITE that failed for good) left off the disc,
// for the messages that tell the user.
struct TFilesNotWritten {
    // The block where the write stopped: the first block of the image it did not write.
    std::uint32_t StopBlock = 0;
    // An image file was written as it is: the engine knows no files in it.
    bool ImageFile = false;
    // Overwritable media: the new volume never came into force; the disc keeps the volume it
    // held before (or none), and none of the new files is on it for a reader.
    bool EarlierVolumeKept = false;
    // The files of the image (FileId) whose data does not lie wholly before StopBlock (with
    // EarlierVolumeKept: every file of this burn), in image order, and their paths on the disc
    // ("/photos/one.jpg"). Files kept from an earlier session are on the disc already and
    // never here.
    std::vector<std::int32_t> Files;
    std::vector<std::u16string> Paths;
};
// After OnWriteDone of a failed Burn: the block from FailedBlockAddress, else from the first
// writable sector and the blocks written.
[[nodiscard]] TFilesNotWritten FilesNotWritten(const TCDFiles& cd, const TSCSIDevice& device);
// The sentence both front ends add to their failure message: where the write stopped and
// which files did not reach the disc (the first `most` named, then how many more).
[[nodiscard]] std::u16string DescribeFilesNotWritten(const TFilesNotWritten& notWritten, std::size_t most = 10);

}  // namespace kav
