// The ASPI request blocks: the one contract between the engine's device layer and an ASPI
// library (the virtual drive is one). Both sides include this header and nothing else of
// each other. The blocks are in-memory structures handed across a C call, so they are
// declared as structs with their offsets pinned; pointer fields are pointer-sized, which
// makes the execute block 112 bytes on 64-bit hosts (96 on 32-bit ones).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kav::aspi {

// Request codes (SRB_Cmd).
inline constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SC_GET_DISK_INFO = 0x06;

// Completion status (SRB_Status).
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_CMD = 0x80;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;

// SRB_Flags.
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;
inline constexpr std::uint8_t SRB_EVENT_NOTIFY = 0x40;

// SCSI status bytes (SRB_TargStat).
inline constexpr std::uint8_t STATUS_GOOD = 0x00;
inline constexpr std::uint8_t STATUS_CHKCOND = 0x02;
inline constexpr std::uint8_t STATUS_BUSY = 0x08;

// Completion event of a request with SRB_EVENT_NOTIFY. A library that answers SS_PENDING
// calls Signal(event) exactly once when the request has completed.
struct TAspiEvent {
    void (*Signal)(TAspiEvent* event);
};

// Execute SCSI command request.
struct TSRB_ExecSCSICmd {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint16_t SRB_Rsvd1;
    std::uint32_t SRB_BufLen;
    std::uint8_t* SRB_BufPointer;
    std::uint8_t SRB_SenseLen;
    std::uint8_t SRB_CDBLen;
    std::uint8_t SRB_HaStat;
    std::uint8_t SRB_TargStat;
    TAspiEvent* SRB_PostProc;
    void* SRB_Rsvd2;
    std::uint8_t SRB_Rsvd3[16];
    std::uint8_t CDBByte[16];
    std::uint8_t SenseArea[32];
};
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_SenseLen) == 16 + sizeof(void*));
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_TargStat) == 19 + sizeof(void*));
static_assert(offsetof(TSRB_ExecSCSICmd, CDBByte) == 32 + 4 * sizeof(void*));
static_assert(sizeof(TSRB_ExecSCSICmd) == 80 + 4 * sizeof(void*));

// Host adapter inquiry: request code 0, adapter 0; the reply's byte 8 is the adapter count.
struct TSRB_HAInquiry {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t HA_Count;
    std::uint8_t HA_SCSI_ID;
    std::uint8_t HA_ManagerId[16];
    std::uint8_t HA_Identifier[16];
    std::uint8_t HA_Unique[16];
    std::uint16_t HA_Rsvd1;
};
static_assert(offsetof(TSRB_HAInquiry, HA_Count) == 8);
static_assert(sizeof(TSRB_HAInquiry) == 60);

// Disk information request: SRB_Int13HDriveInfo carries the drive letter as 'A' + n.
struct TSRB_GetDiskInfo {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint8_t SRB_DriveFlags;
    std::uint8_t SRB_Int13HDriveInfo;
    std::uint8_t SRB_Heads;
    std::uint8_t SRB_Sectors;
    std::uint8_t SRB_Rsvd1[10];
};
static_assert(offsetof(TSRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11);
static_assert(sizeof(TSRB_GetDiskInfo) == 24);

// The two entry points an ASPI library exports (C linkage, looked up by name).
// GetASPI32SupportInfo: nonzero when the library is usable; the low byte is the number of
// host adapters. SendASPI32Command: takes any of the blocks above, returns SRB_Status.
using GetASPI32SupportInfoFn = std::uint32_t (*)();
using SendASPI32CommandFn = std::uint32_t (*)(void* srb);
inline constexpr const char* kGetASPI32SupportInfoName = "GetASPI32SupportInfo";
inline constexpr const char* kSendASPI32CommandName = "SendASPI32Command";

// File name of the default ASPI library, installed beside the programs (the virtual drive).
inline constexpr const char* kDefaultAspiLibrary = "libkavrello-vdrive.so";

}  // namespace kav::aspi
