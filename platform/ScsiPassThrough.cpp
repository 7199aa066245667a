/*
 * Maps drive letters to Linux optical device nodes and sends SCSI commands to them through SG_IO,
 * with every kernel call routed through a TScsiSystemCalls object. DriveNodeOf resolves a letter
 * from the KAVRELLO_DRIVE_MAP variable or else from the /dev/srN nodes sorted by N. DriveTypeOf
 * stats that node, and OpenDrive opens it only when the type is DRIVE_CDROM. The returned
 * descriptor is the handle that CloseDrive, GetScsiAddress and ScsiPassThroughDirect take, so a
 * caller opens first and passes the same TScsiSystemCalls to each later call.
 */
#include "platform/ScsiPassThrough.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kav {

namespace {

constexpr std::uint32_t kScsiCdromMajor = 11;  // the sr driver
constexpr char kFirstMappedLetter = 'D';

// The real kernel calls; it holds no state of its own, so one static instance serves every caller.
class TLinuxScsiCalls final : public TScsiSystemCalls {
public:
    int Open(const std::string& path, bool readWrite) override
    {
        // Non-blocking so that an empty tray does not stall the open.
        const int flags = (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
        const int fd = ::open(path.c_str(), flags);
        // Packs both outcomes into one int, since a descriptor is never negative; OpenDrive
        // negates the value back into a positive error code.
        return fd >= 0 ? fd : -errno;
    }
    // Unlike Open, this gives errno itself, matching the 0-or-errno contract of the other calls.
    int Close(int fd) override { return ::close(fd) == 0 ? 0 : errno; }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        return ::ioctl(fd, request, arg) == 0 ? 0 : errno;
    }
    std::optional<TNodeInfo> Node(const std::string& path) override
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        // major() comes from sys/sysmacros.h; DriveTypeOf compares it with the sr driver's major
        // number.
        return TNodeInfo{S_ISBLK(st.st_mode), S_ISCHR(st.st_mode), major(st.st_rdev)};
    }
    std::vector<std::string> OpticalNodes() override
    {
        std::vector<std::string> nodes;
        DIR* dir = ::opendir("/dev");
        // When /dev cannot be read, no node is listed, so the default table maps no letter.
        if (!dir) return nodes;
        while (const dirent* e = ::readdir(dir)) {
            const char* n = e->d_name;
            // Accepts "sr" followed by one or more digits only: "sr0" and "sr12" pass, while "sr"
            // and "sr0a" fail because strspn must cover the whole suffix.
            if (std::strncmp(n, "sr", 2) == 0 && n[2] && std::strspn(n + 2, "0123456789") == std::strlen(n + 2))
                nodes.push_back(std::string("/dev/") + n);
        }
        ::closedir(dir);
        return nodes;
    }
    std::optional<std::string> Environment(const char* name) override
    {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    }
};

unsigned long NodeNumber(const std::string& node)
{
    // Reads the trailing digits: for "/dev/sr12" the last non-digit is 'r', so strtoul parses
    // "12". Sorting by this value puts sr2 before sr10, which a string sort would not.
    return std::strtoul(node.c_str() + node.find_last_not_of("0123456789") + 1, nullptr, 10);
}

// "E=/dev/sr1,F=/dev/sr0" -> the path of the letter, if listed.
std::string FromMap(const std::string& map, char letter)
{
    std::size_t pos = 0;
    // The condition is <= so that the item after the last comma is still read; pos passes the size
    // only once that item is done.
    while (pos <= map.size()) {
        std::size_t end = map.find(',', pos);
        if (end == std::string::npos) end = map.size();
        const std::string item = map.substr(pos, end - pos);
        // An item must be the letter, '=', then a path of at least two characters starting with
        // '/'. "E=/dev/sr1" yields "/dev/sr1"; empty items from ",," and lowercase letters never
        // match.
        if (item.size() > 3 && item[1] == '=' && item[2] == '/' && item[0] == letter) return item.substr(2);
        pos = end + 1;
    }
    return {};
}

}  // namespace

TScsiSystemCalls& SystemScsiCalls()
{
    // The language constructs a function-local static once, even when threads race on the first
    // call.
    static TLinuxScsiCalls calls;
    return calls;
}

std::string DriveNodeOf(TScsiSystemCalls& sys, char letter)
{
    // Letters outside C-Z name nothing, even when the environment table lists them.
    if (letter < 'C' || letter > 'Z') return {};
    // Once the variable is set, even to an empty value, it replaces the /dev scan, so a letter it
    // omits maps to nothing.
    if (const auto map = sys.Environment("KAVRELLO_DRIVE_MAP")) return FromMap(*map, letter);
    std::vector<std::string> nodes = sys.OpticalNodes();
    std::sort(nodes.begin(), nodes.end(),
              [](const std::string& a, const std::string& b) { return NodeNumber(a) < NodeNumber(b); });
    // 'D' maps to index 0. With nodes sr0 and sr3, D is sr0 and E is sr3, because gaps in N close
    // up; 'C' gives -1 and is refused.
    const int index = letter - kFirstMappedLetter;
    if (index < 0 || index >= int(nodes.size())) return {};
    return nodes[std::size_t(index)];
}

std::uint32_t DriveTypeOf(TScsiSystemCalls& sys, char letter)
{
    const std::string node = DriveNodeOf(sys, letter);
    // Both an unmapped letter and a failing stat report DRIVE_NO_ROOT_DIR.
    if (node.empty()) return DRIVE_NO_ROOT_DIR;
    const auto info = sys.Node(node);
    if (!info) return DRIVE_NO_ROOT_DIR;
    // Character nodes, such as sg devices, and block devices of other drivers count as
    // DRIVE_UNKNOWN.
    return info->IsBlockDevice && info->Major == kScsiCdromMajor ? DRIVE_CDROM : DRIVE_UNKNOWN;
}

std::uint32_t OpenDrive(TScsiSystemCalls& sys, char letter, bool readWrite, std::uint32_t& error)
{
    // Only an optical drive is ever opened: a mapped path that names anything else is refused
    // before the open, so a stray map entry cannot point the commands at a disk or a file.
    if (DriveTypeOf(sys, letter) != DRIVE_CDROM) {
        error = ENOENT;
        return kNoDriveHandle;
    }
    const int fd = sys.Open(DriveNodeOf(sys, letter), readWrite);
    if (fd < 0) {
        // Open returned -errno; negating it gives the positive code.
        error = std::uint32_t(-fd);
        return kNoDriveHandle;
    }
    error = 0;
    return std::uint32_t(fd);
}

bool CloseDrive(TScsiSystemCalls& sys, std::uint32_t handle)
{
    // As an int, kNoDriveHandle would be -1; it is refused without a system call.
    if (handle == kNoDriveHandle) return false;
    return sys.Close(int(handle)) == 0;
}

bool GetScsiAddress(TScsiSystemCalls& sys, std::uint32_t handle, TSCSI_ADDRESS& address)
{
    // The sg driver answers SG_GET_SCSI_ID; the sr driver answers the older
    // SCSI_IOCTL_GET_IDLUN (id | lun << 8 | channel << 16 | host << 24).
    sg_scsi_id id {};
    if (sys.Ioctl(int(handle), SG_GET_SCSI_ID, &id) == 0) {
        address.PortNumber = std::uint8_t(id.host_no);
        address.PathId = std::uint8_t(id.channel);
        address.TargetId = std::uint8_t(id.scsi_id);
        address.Lun = std::uint8_t(id.lun);
        return true;
    }
    struct {
        std::uint32_t dev_id;
        std::uint32_t host_unique_id;
    } idlun {};
    if (sys.Ioctl(int(handle), SCSI_IOCTL_GET_IDLUN, &idlun) == 0) {
        // dev_id packs one byte per field: 0x02010003 gives target 3, LUN 0, channel 1 and host 2.
        address.TargetId = std::uint8_t(idlun.dev_id);
        address.Lun = std::uint8_t(idlun.dev_id >> 8);
        address.PathId = std::uint8_t(idlun.dev_id >> 16);
        address.PortNumber = std::uint8_t(idlun.dev_id >> 24);
        return true;
    }
    return false;
}

std::uint32_t ScsiPassThroughDirect(TScsiSystemCalls& sys, std::uint32_t handle, TScsiPassThroughDirect& block)
{
    sg_io_hdr_t io {};
    io.interface_id = 'S';
    // SCSI_IOCTL_DATA_UNSPECIFIED and any unknown value send the command with no data phase.
    switch (block.DataIn) {
    case SCSI_IOCTL_DATA_IN: io.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case SCSI_IOCTL_DATA_OUT: io.dxfer_direction = SG_DXFER_TO_DEV; break;
    default: io.dxfer_direction = SG_DXFER_NONE; break;
    }
    // Clamping to the array sizes (16 and 32) keeps the driver inside Cdb and SenseBuffer whatever
    // lengths the caller sets.
    io.cmd_len = std::min<std::uint8_t>(block.CdbLength, sizeof block.Cdb);
    io.cmdp = block.Cdb;
    io.mx_sb_len = std::min<std::uint8_t>(block.SenseInfoLength, sizeof block.SenseBuffer);
    io.sbp = block.SenseBuffer;
    // With no data phase, the buffer pointer and length stay zero from the value initialisation
    // above.
    if (io.dxfer_direction != SG_DXFER_NONE) {
        io.dxfer_len = block.DataTransferLength;
        io.dxferp = block.DataBuffer;
    }
    // Converts seconds to milliseconds in 64 bits, then clamps to UINT_MAX. kPassThroughTimeOut,
    // 12000 s, becomes 12,000,000 ms, while a very large seconds value would overflow 32 bits.
    const std::uint64_t ms = std::uint64_t(block.TimeOutValue) * 1000;
    io.timeout = unsigned(std::min<std::uint64_t>(ms, UINT_MAX));

    const int rc = sys.Ioctl(int(handle), SG_IO, &io);
    // The ioctl failed outright (bad descriptor, driver refusal), so the errno value is returned
    // and ScsiStatus is left unchanged.
    if (rc != 0) return std::uint32_t(rc);
    // The status is stored before the transport check, so the caller sees it even when EIO
    // follows.
    block.ScsiStatus = io.status;
    // A command that never reached the target (host adapter or driver failure, time-out)
    // comes back with a good status byte; report it as a failed call.
    constexpr unsigned kDriverSense = 0x08;
    // Applies only when the status byte is good: a host error, or driver status bits other than
    // the sense flag in the low nibble, turns into EIO. A non-zero status returns 0, and the
    // caller reads ScsiStatus and SenseBuffer.
    if (io.status == 0 && (io.host_status != 0 || (io.driver_status & ~kDriverSense & 0x0F) != 0)) return EIO;
    return 0;
}

}  // namespace kav
