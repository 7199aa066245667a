// A stand-in for the kernel behind the pass-through: device nodes, opens and closes, and
// SG_IO answered by a handler. Test code may know the Linux request layouts; the engine does not.
#pragma once

#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ScsiPassThrough.h"

namespace kav::test {

// Describes one fake device node, which Open, Ioctl and Node look up by path. FailOpens counts
// down on each open: a value of 2 makes the first two opens fail and the third succeed.
struct TFakeNode {
    bool Optical = true;
    std::optional<TSCSI_ADDRESS> Address;  // none: the address query fails
    std::vector<std::uint8_t> Inquiry;     // reply to INQUIRY
    int FailOpens = 0;                     // the first N opens fail with OpenError
    int OpenError = EACCES;
    bool IdLunOnly = false;                // answers SCSI_IOCTL_GET_IDLUN, not SG_GET_SCSI_ID (the sr driver)
};

struct TSgCall {
    std::string Node;
    std::vector<std::uint8_t> Cdb;
    int Direction = 0;
    unsigned Length = 0;
    unsigned Timeout = 0;
    unsigned char SenseMax = 0;
};

// Answers the system calls from Nodes. Open hands out descriptors, and Ioctl answers address
// queries and SG_IO only for descriptors that are open. Every open, close and SG_IO call is logged
// for the tests to check.
class TFakeSystem final : public TScsiSystemCalls {
public:
    std::map<std::string, TFakeNode> Nodes;
    std::optional<std::string> DriveMap;
    std::vector<std::string> OpenLog, CloseLog;
    std::vector<TSgCall> Calls;
    // Answers SG_IO; default: good status, INQUIRY data of the node.
    std::function<int(sg_io_hdr_t&, const std::string& node)> OnSgIo;

    // Unknown paths fail with -ENOENT and are not logged. A known path is logged even when its
    // open fails. Descriptors start at 3 and are never reused.
    int Open(const std::string& path, bool) override
    {
        auto it = Nodes.find(path);
        if (it == Nodes.end()) return -ENOENT;
        OpenLog.push_back(path);
        if (it->second.FailOpens > 0) {
            --it->second.FailOpens;
            return -it->second.OpenError;
        }
        const int fd = NextFd++;
        Fds[fd] = path;
        return fd;
    }
    int Close(int fd) override
    {
        // Closing an unknown descriptor returns EBADF and logs nothing.
        if (!Fds.count(fd)) return EBADF;
        CloseLog.push_back(Fds[fd]);
        Fds.erase(fd);
        return 0;
    }
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        if (!Fds.count(fd)) return EBADF;
        const std::string node = Fds[fd];
        const TFakeNode& n = Nodes[node];
        if (request == 0x5382) {  // SCSI_IOCTL_GET_IDLUN
            if (!n.Address || !n.IdLunOnly) return EINVAL;
            auto* idlun = static_cast<std::uint32_t*>(arg);
            // Packs the address one byte per field: target in bits 0 to 7, lun in 8 to 15, path in
            // 16 to 23 and port in 24 to 31. For example, port 1, path 0, target 2, lun 0 gives
            // 0x01000002.
            idlun[0] = std::uint32_t(n.Address->TargetId) | std::uint32_t(n.Address->Lun) << 8 |
                       std::uint32_t(n.Address->PathId) << 16 | std::uint32_t(n.Address->PortNumber) << 24;
            return 0;
        }
        // IdLunOnly decides which of the two address queries a node answers; a node with no
        // address answers neither.
        if (request == SG_GET_SCSI_ID) {
            if (!n.Address || n.IdLunOnly) return EINVAL;
            auto* id = static_cast<sg_scsi_id*>(arg);
            id->host_no = n.Address->PortNumber;
            id->channel = n.Address->PathId;
            id->scsi_id = n.Address->TargetId;
            id->lun = n.Address->Lun;
            return 0;
        }
        if (request == SG_IO) {
            auto& io = *static_cast<sg_io_hdr_t*>(arg);
            // The call is logged before any answer, so it is recorded even when OnSgIo handles it.
            TSgCall call{node, std::vector<std::uint8_t>(io.cmdp, io.cmdp + io.cmd_len), io.dxfer_direction,
                         io.dxfer_len, io.timeout, io.mx_sb_len};
            Calls.push_back(call);
            if (OnSgIo) return OnSgIo(io, node);
            // Without a handler, only INQUIRY gets data: the node's reply, cut to the transfer
            // length. Every command gets status 0.
            if (io.cmdp[0] == 0x12 && io.dxferp)
                std::memcpy(io.dxferp, n.Inquiry.data(), std::min<std::size_t>(n.Inquiry.size(), io.dxfer_len));
            io.status = 0;
            return 0;
        }
        return EINVAL;
    }
    std::optional<TNodeInfo> Node(const std::string& path) override
    {
        auto it = Nodes.find(path);
        if (it == Nodes.end()) return std::nullopt;
        // The node's kind follows Optical: the third value is 11 for optical nodes and 8
        // otherwise.
        return TNodeInfo{it->second.Optical, !it->second.Optical, it->second.Optical ? 11u : 8u};
    }
    std::vector<std::string> OpticalNodes() override
    {
        std::vector<std::string> out;
        // Lists the keys that start with /dev/sr, in map order, whatever their Optical flag;
        // /dev/sda would be left out.
        for (const auto& [path, node] : Nodes)
            if (path.rfind("/dev/sr", 0) == 0) out.push_back(path);
        return out;
    }
    std::optional<std::string> Environment(const char* name) override
    {
        // Only KAVRELLO_DRIVE_MAP is known. An empty DriveMap reads as an unset variable.
        if (std::string(name) == "KAVRELLO_DRIVE_MAP") return DriveMap;
        return std::nullopt;
    }

private:
    std::map<int, std::string> Fds;
    int NextFd = 3;
};

// Builds a 64-byte reply padded with spaces: the type byte first, bytes 2 to 7 zero, then the
// vendor at 8, product at 16 and revision at 32, cut to 8, 16 and 4 bytes.
inline std::vector<std::uint8_t> InquiryData(const char* vendor, const char* product, const char* revision,
                                             std::uint8_t type = 5)
{
    std::vector<std::uint8_t> d(64, ' ');
    d[0] = type;
    d[1] = 0x80;
    for (int i = 2; i < 8; ++i) d[std::size_t(i)] = 0;
    std::memcpy(&d[8], vendor, std::min<std::size_t>(8, std::strlen(vendor)));
    std::memcpy(&d[16], product, std::min<std::size_t>(16, std::strlen(product)));
    std::memcpy(&d[32], revision, std::min<std::size_t>(4, std::strlen(revision)));
    return d;
}

}  // namespace kav::test
