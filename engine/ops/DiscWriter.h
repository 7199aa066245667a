// Writing a prepared image to the disc in the selected drive: the drive preparation that the
// launcher runs before it builds the image header, and the writer thread's drive side (setup
// before the first packet, the copy of the first packet to block 0 on overwritable media, one
// WRITE (10) per packet with its retries, the UDF anchor at sector 256 brought up to date on
// those media, the closing sequence of each medium, the release of the drive).
//
// Errors: a WRITE that fails for good leaves its device error (ASC x 256 + ASCQ) as the
// operation's error number and its block address in Device.FailedBlockAddress; the disc is
// closed with what was written and OnWriteDone reports failure. A wait that runs past its
// ceiling, or ends because the medium went away, fails the run with the device error as well.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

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
void PrepareDriveForWrite(TCDFiles& cd, TSCSIDevice& device, TDiscWriteJob& job);

class TDiscWriteThread : public TWriteThread {
public:
    TDiscWriteThread(TCDFiles* CDFiles_, TSCSIDevice* Device_, std::shared_ptr<TDiscWriteJob> Job);

protected:
    void DeviceStart() override;
    bool DriveSetup() override;
    void FirstPacket(std::int32_t n) override;
    bool WritePacketToDisc(std::span<const std::uint8_t> packet) override;
    void CloseDisc() override;

private:
    // On overwritable media, the UDF anchor at sector 256 is pointed at the volume just written
    // (or cleared, for a volume without UDF).
    void UpdateDiscStartAnchor();
    void CloseSequence();
    void ReleaseDrive();
    // One WRITE (10) with the retries of its classes; false when it failed for good.
    bool WriteWithRetries(std::uint32_t lba, std::span<const std::uint8_t> data, bool firstPacketCopy);
    // Ends the packet loop after a WRITE that failed for good.
    void WriteFailed(std::uint8_t asc, std::uint8_t ascq, std::uint32_t lba);
    // Records an unexpected failure (an exception) and stops the stream.
    void Internal();
    // The 5-second polls while the drive is not ready; a wait that does not end with the drive
    // ready fails the run with the device error of its last answer.
    void WaitReady(bool discInformation, bool sleepFirst);

    std::shared_ptr<TDiscWriteJob> job_;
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

}  // namespace kav
