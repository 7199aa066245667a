// SCSI pass-through to the optical drives of the machine, addressed by drive letter.
//
// Linux has no drive letters, so the optical device nodes are given letters:
//   - by default every /dev/srN node, in the order of N, gets the next letter from 'D' on
//     (sr0 = D, sr1 = E, ... up to Z); 'C' stays the system disk as users expect;
//   - the environment variable KAVRELLO_DRIVE_MAP replaces that table, for example
//     KAVRELLO_DRIVE_MAP="E=/dev/sr1,F=/dev/sr0". Letters C-Z, absolute paths; malformed
//     items are ignored. An empty value maps no drive at all.
// Only nodes that are SCSI CD-ROM block devices count as CD/DVD drives and are ever opened.
//
// Commands go through SG_IO. Every system call passes through TScsiSystemCalls, so tests stand
// in for the kernel and check the request the engine builds without any hardware.
// Handles are plain file descriptors; kNoDriveHandle (all bits set) means "none open".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kav {

inline constexpr std::uint32_t kNoDriveHandle = 0xFFFFFFFFu;

// Drive types of a drive letter; the numbers are those the device table and its callers store.
inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr std::uint32_t DRIVE_CDROM = 5;

// The longest time-out the engine gives a pass-through command (a blank or format the drive
// finishes before it answers), seconds.
inline constexpr std::uint32_t kPassThroughTimeOut = 12000;

// SCSI address of an open drive (8 bytes): host adapter, bus, target, logical unit.
struct TSCSI_ADDRESS {
    std::uint32_t Length = 0;
    std::uint8_t PortNumber = 0;
    std::uint8_t PathId = 0;
    std::uint8_t TargetId = 0;
    std::uint8_t Lun = 0;
};
static_assert(sizeof(TSCSI_ADDRESS) == 8);

// Data direction of a pass-through command (the DataIn field).
inline constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// One pass-through command with its sense buffer, filled by the caller. DataBuffer is not
// copied: it must stay valid until ScsiPassThroughDirect returns.
struct TScsiPassThroughDirect {
    std::uint16_t Length = 0;
    std::uint8_t ScsiStatus = 0;  // out: SCSI status byte of the target
    std::uint8_t PathId = 0;
    std::uint8_t TargetId = 0;
    std::uint8_t Lun = 0;
    std::uint8_t CdbLength = 0;
    std::uint8_t SenseInfoLength = 0;
    std::uint8_t DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    std::uint32_t DataTransferLength = 0;
    std::uint32_t TimeOutValue = 0;  // seconds
    void* DataBuffer = nullptr;
    std::uint32_t SenseInfoOffset = 0;
    std::uint8_t Cdb[16] = {};
    std::uint8_t SenseBuffer[32] = {};  // out: sense data when the command failed
};

// A device node as the system describes it.
struct TNodeInfo {
    bool IsBlockDevice = false;
    bool IsCharDevice = false;
    std::uint32_t Major = 0;
};

// The system calls behind the pass-through. Results: Open gives a descriptor >= 0 or -errno;
// the others give 0 or an errno value.
class TScsiSystemCalls {
public:
    virtual ~TScsiSystemCalls() = default;
    virtual int Open(const std::string& path, bool readWrite) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual std::optional<TNodeInfo> Node(const std::string& path) = 0;
    // Names of the optical device nodes present ("/dev/sr0", ...), in any order.
    virtual std::vector<std::string> OpticalNodes() = 0;
    virtual std::optional<std::string> Environment(const char* name) = 0;
};

// The real system; process-wide and stateless.
TScsiSystemCalls& SystemScsiCalls();

// The device node that drive letter X stands for, or empty when none.
std::string DriveNodeOf(TScsiSystemCalls& sys, char letter);

// Drive type of "X:": DRIVE_CDROM for an optical drive, DRIVE_NO_ROOT_DIR when the letter
// names nothing, DRIVE_UNKNOWN for a node that is not an optical drive.
std::uint32_t DriveTypeOf(TScsiSystemCalls& sys, char letter);

// Opens the optical drive of the letter, read-write or read-only. Gives the handle, or
// kNoDriveHandle with the system error code in error.
std::uint32_t OpenDrive(TScsiSystemCalls& sys, char letter, bool readWrite, std::uint32_t& error);

// Closes a handle; false when the system refuses.
bool CloseDrive(TScsiSystemCalls& sys, std::uint32_t handle);

// SCSI address of an open drive; false when the system cannot tell.
bool GetScsiAddress(TScsiSystemCalls& sys, std::uint32_t handle, TSCSI_ADDRESS& address);

// Sends one command and waits for it. Returns 0 when the command reached the drive and came
// back (ScsiStatus then tells how it ended, with sense data in SenseBuffer), otherwise the
// system error code (an invalid handle, a transport failure, a time-out).
std::uint32_t ScsiPassThroughDirect(TScsiSystemCalls& sys, std::uint32_t handle, TScsiPassThroughDirect& block);

}  // namespace kav
