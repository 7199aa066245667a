// The device state record and the MMC records it keeps. One TSCSIDevice lives inside the burner
// component for its whole life; every device operation is a free function taking it first.
//
// Records that hold a drive's reply "as received" keep their multi-byte fields as big-endian
// byte arrays; the fields the engine converts are plain host-order integers. Nothing depends on
// host byte order or struct packing: replies are read into byte buffers and copied by offset.
//
// Threads: the record has no lock. Commands on one device must not overlap: the owner issues
// one command at a time (main thread for queries; the write, erase or verify thread while it
// runs). The measurement fields are plain values read by the progress timer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "engine/Bytes.h"
#include "engine/Events.h"
#include "platform/Aspi.h"
#include "platform/ScsiPassThrough.h"
#include "platform/Sync.h"

namespace kav {

class TDynamicLibrary;
class TNotifyQueue;

inline constexpr int kMaxDevices = 26;
inline constexpr std::size_t kTmpBufferSize = 65536;
inline constexpr std::uint8_t kNoAddress = 255;  // HaID/Target/Lun of "no device selected"
inline constexpr int kMeasureSlots = 64;

// Medium in the drive, by current profile.
enum TMedium : std::uint8_t {
    mtUNKNOWN, mtCDROM, mtCDR, mtCDRW, mtDVDROM, mtDVDR, mtDVDRAM, mtDVDRW, mtDVDRWRO, mtDVDRWSR,
    mtDVDPLUSRW, mtDVDPLUSR, mtDVDPLUSRDL, mtBDROM, mtBDRSR, mtBDRRR, mtBDRE, mtHDDVDROM, mtHDDVDR,
    mtHDDVDRAM, mtDDCDROM, mtDDCDR, mtDDCDRW,
};

// SPC fixed-format sense data (response code 70h), 32 bytes as the drive returns them.
struct TSENSE {
    std::uint8_t ErrorCode;
    std::uint8_t SegmentNum;
    std::uint8_t SenseKey;
    std::uint8_t InfoByte0, InfoByte1, InfoByte2, InfoByte3;
    std::uint8_t AddSenLen;
    std::uint8_t ComSpecInf0, ComSpecInf1, ComSpecInf2, ComSpecInf3;
    std::uint8_t AddSenseCode;  // ASC
    std::uint8_t AddSenQual;    // ASCQ
    std::uint8_t FieldRepUCode;
    std::uint8_t SenKeySpec15, SenKeySpec16, SenKeySpec17;
    std::uint8_t AddSenseBytes[14];
};
static_assert(sizeof(TSENSE) == 32 && offsetof(TSENSE, AddSenseCode) == 12);

// MMC mode page 2Ah (CD/DVD capabilities and mechanical status), first 64 bytes as received,
// with the speed and buffer fields in host order, plus the default-values page's maxima.
struct TModePage2A {
    std::uint8_t PageCode;
    std::uint8_t PageLen;
    std::uint8_t ReadInfo;    // bit 0 CD-R, 1 CD-RW, 2 method 2, 3 DVD-ROM, 4 DVD-R, 5 DVD-RAM
    std::uint8_t WriteInfo;   // bit 0 CD-R, 1 CD-RW, 2 test write, 4 DVD-R, 5 DVD-RAM
    std::uint8_t OtherInfo;   // bit 7 buffer-underrun-free recording
    std::uint8_t CDDASupported;
    std::uint8_t Lock;
    std::uint8_t SepChanVol;
    std::uint16_t MaxReadSpeed;  // KB/s
    std::uint8_t NumVolLevels[2];
    std::uint16_t BufferSize;    // KB
    std::uint16_t CurReadSpeed;  // KB/s
    std::uint8_t Reserved16;
    std::uint8_t BCK;
    std::uint16_t MaxWriteSpeed;  // KB/s
    std::uint16_t CurWriteSpeed;  // KB/s
    std::uint8_t Others[50];
    std::uint16_t DeviceMaxReadSpeed;   // from the default-values page
    std::uint16_t DeviceMaxWriteSpeed;  // from the default-values page
};
static_assert(offsetof(TModePage2A, MaxReadSpeed) == 8 && offsetof(TModePage2A, MaxWriteSpeed) == 18);
static_assert(offsetof(TModePage2A, Others) == 22 && offsetof(TModePage2A, DeviceMaxReadSpeed) == 72);
static_assert(sizeof(TModePage2A) == 76);

// Capability flags, from page 2Ah and the feature probes.
struct TDC {
    bool Read_CDR, Read_CDRW, Read_Method2, Read_DVDR, Read_DVDRW, Read_DVDRAM, Read_DVDPLUSR,
        Read_DVDPLUSRDL, Read_DVDPLUSRW, Read_DVDROM, Read_BDROM, Read_BDR, Read_BDRE, Read_HDDVDROM,
        Read_HDDVDR, Read_HDDVDRAM, Write_CDR, Write_CDRW, Write_DVDR, Write_DVDRW, Write_DVDRAM,
        Write_DVDPLUSR, Write_DVDPLUSRDL, Write_DVDPLUSRW, Write_BDR, Write_BDRE, Write_HDDVDR,
        Write_HDDVDRAM, TestWrite, UnderRunProtection;
};
static_assert(sizeof(TDC) == 30);

// MMC GET CONFIGURATION reply: header and first feature descriptor, as received except
// CurrentProfile, which DiscIs rewrites in host order.
struct TConfigHeader {
    std::uint8_t DataLength[4];
    std::uint8_t Reseverd1[2];
    std::uint16_t CurrentProfile;
    std::uint8_t FeatureCode[2];
    std::uint8_t Version;
    std::uint8_t AdditionalLength;
    std::uint8_t info;
    std::uint8_t OtherData[101];
};
static_assert(offsetof(TConfigHeader, FeatureCode) == 8 && offsetof(TConfigHeader, info) == 12);
static_assert(sizeof(TConfigHeader) == 114);

// MMC READ DISC INFORMATION reply (standard disc information), first 64 bytes as received.
struct TDiscInformation {
    std::uint8_t DataLen[2];
    std::uint8_t info;  // bits 1-0 disc status, 3-2 state of last session, bit 4 erasable
    std::uint8_t FirstTrack;
    std::uint8_t Sessions;
    std::uint8_t FirstTrackOfLastSession;
    std::uint8_t LastTrackOfLastSession;
    std::uint8_t info2;
    std::uint8_t DiscType;
    std::uint8_t Resvd1, Resvd2, Resvd3;
    std::uint8_t DiscIdentification[4];
    std::uint8_t Resvd4[48];
};
static_assert(sizeof(TDiscInformation) == 64);

// MMC READ TRACK INFORMATION reply (38 bytes), length and addresses in host order.
struct TTrackInformation {
    std::uint16_t DataLength;
    std::uint8_t TrackNumber;
    std::uint8_t SessionNumber;
    std::uint8_t Reserved1;
    std::uint8_t info1;
    std::uint8_t info2;      // bit 7 reserved, 6 blank, 5 packet/incremental, 4 fixed packet
    std::uint8_t Reserved2;  // bit 1 LRA valid, bit 0 NWA valid
    std::uint32_t TrackStartAddress;
    std::uint32_t NextWritableAddress;
    std::uint32_t FreeBlocks;
    std::uint32_t FixedPacketSize;
    std::uint32_t TrackSize;
    std::uint32_t LastRecordedAddress;
    std::uint8_t TrackNumber2;
    std::uint8_t SessionNumber2;
    std::uint8_t Res3, Res4, Res5, Res6;
};

// MMC mode page 05h (write parameters) as sent, 72 bytes.
struct TModePage05 {
    std::uint8_t PageCode;
    std::uint8_t PageLen;
    std::uint8_t WriteType;  // bit 6 BUFE, 5 LS_V, 4 test write, 3-0 write type
    std::uint8_t TrackMode;  // bits 7-6 multi-session, 5 FP, 4 copy, 3-0 track mode
    std::uint8_t DBType;
    std::uint8_t LinkSize;
    std::uint8_t Res6;
    std::uint8_t Init_App_Code;
    std::uint8_t SessionFormat;
    std::uint8_t Res9;
    std::uint8_t PacketSize[4];   // big-endian
    std::uint8_t PauseLength[2];  // big-endian
    std::uint8_t MediaCatNo[16];
    std::uint8_t ISRC[16];
    std::uint8_t SubHeader[4];
    std::uint8_t Vendors[20];
};
static_assert(sizeof(TModePage05) == 72 && offsetof(TModePage05, MediaCatNo) == 16);

// Which disc is in the drive, as far as a write cares: taken when the medium is locked in for a
// write and compared just before the first write, so that a disc swapped meanwhile is never
// written (nor formatted).
struct TDiscIdentity {
    bool Held = false;               // the medium is locked in for a write and this is its disc
    TMedium Medium = mtUNKNOWN;
    std::uint8_t Status = 0;         // disc information byte 2, bits 3-0 (disc, last session)
    std::uint8_t Sessions = 0;       // disc information byte 4
    std::uint8_t LastTrack = 0;      // disc information byte 6
    std::uint32_t TrackStart = 0, NextWritable = 0, FreeBlocks = 0, TrackSize = 0;  // last track
    std::uint32_t VolumeSize = 0;    // the ISO 9660 volume on an overwritable disc, 0 when none
    std::uint32_t MediumChanges = 0; // the device's MediumChanges when taken
};

// One entry of the device table.
struct TDeviceEntry {
    char DriveLetter;  // 'C'-'Z', or '?'
    std::uint8_t DeviceType;
    std::uint8_t HaID;
    std::uint8_t Target;
    std::uint8_t Lun;
    char Name[128];  // display name, NUL-terminated
};
static_assert(sizeof(TDeviceEntry) == 133);

// Byte view of a record made of bytes, for reading replies into it and writing it by offset.
template <typename T>
std::span<Byte, sizeof(T)> RecordBytes(T& record)
{
    return std::span<Byte, sizeof(T)>(reinterpret_cast<Byte*>(&record), sizeof(T));
}

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The fields of the device record, in their declared order.
struct TSCSIDeviceFields {
    std::uint32_t Handle = kNoDriveHandle;  // pass-through handle, kNoDriveHandle when none
    TNotifyQueue* hWNDFE = nullptr;         // notification queue of the component, or none
    alignas(16) std::array<Byte, kTmpBufferSize> tmpBuffer{};
    std::array<std::string, 255> cn;  // command names by operation code, for the log
    TSCSI_ADDRESS SCSI_ADDRESS{};
    std::array<TDeviceEntry, kMaxDevices> Devices{};
    std::uint8_t NoOfDevices = 0;
    char DriveLetter = 0;
    std::uint32_t LastWinError = 0;
    bool CloseFH = false;
    bool DoNotUseSPTI = false;
    bool ASPIInitialized = false;
    bool UsingSPTI = false;
    aspi::SendASPI32CommandFn SendASPI32Command = nullptr;
    aspi::TSRB_GetDiskInfo srbdi{};
    std::uint8_t SelectedDevice = 0;
    std::uint8_t HaID = 0, Target = 0, Lun = 0;
    char Vendor[9] = {};
    char ProductID[17] = {};
    TMedium Medium = mtUNKNOWN;
    TSENSE LastSenseInfo{};
    bool TargetBusy = false;
    bool BurnProof = false;
    std::unique_ptr<std::FILE, TFileCloser> fdbg;  // open debug log, or none
    std::uint16_t DeviceError = 0;                 // ASC * 256 + ASCQ of the last sense
    // Written by the operation's worker, read by the owner's progress display.
    TSharedValue<std::uint32_t> DeviceBufferSize = 0, DeviceBufferPosition = 0;
    TTrackInformation TrackInformation{};
    TDiscInformation DiscInformation{};
    TDiscInformation BGFDI{};
    TConfigHeader ConfigHeader{};
    double bmWStart = 0, bmWStop = 0, bmWTotal = 0, bmWSize = 0;
    std::uint8_t bmWCounter = 0;
    std::uint16_t bmWriteSpeed = 0;
    TSharedValue<std::uint16_t> bmAvgWriteSpeed = 0;
    double bmRStart = 0, bmRStop = 0, bmRTotal = 0, bmRSize = 0;
    std::uint8_t bmRCounter = 0;
    TSharedValue<std::uint16_t> bmAvgReadSpeed = 0;
    std::uint16_t bmReadSpeed = 0;
    TModePage2A ModePage2A{};
    bool TV = false;  // send only the low 16 bits of WRITE (10) addresses
    TDC dc{};
    char ErrStr[257] = {};
    char16_t ErrStrW[259] = {};
    TEraseDoneEvent cbEraseDone;
    bool QuickErase = false;
    TModePage05 ModePage05{};
    std::uint16_t WriteSpeed = 0, ReadSpeed = 0;  // KB/s, 0 = highest
    std::uint16_t MaxReadSpeed = 0, CurReadSpeed = 0, MaxWriteSpeed = 0, CurWriteSpeed = 0;
    bool TestWrite = false;
    bool FinalizeDisc = false;
    std::array<TSharedValue<std::int64_t>, kMeasureSlots + 1> qTime{}, qBytes{};
    std::int32_t qIndex = 0;
    double QPFreq = 0;  // milliseconds per performance-counter tick
    // Block address of the WRITE that failed for good in the last disc write, -1 when none.
    std::int64_t FailedBlockAddress = -1;
    // The sense key and the block of the command whose sense set DeviceError, for the words of
    // a message: the block the sense names, else the block the command addressed, else -1.
    // Unlike DeviceError they are not cleared by reading the error number.
    std::uint8_t DeviceErrorKey = 0;
    std::uint16_t DeviceErrorCode = 0;  // ASC * 256 + ASCQ of that sense
    std::int64_t DeviceErrorBlock = -1;
    // A full erase's overwrite: the first block not yet overwritten and the end of the area it
    // overwrites (0 and 0 when it overwrites nothing). Written by the erase thread, read by the
    // owner's progress display and, after an abort, to say which blocks keep old data.
    TSharedValue<std::uint32_t> EraseNext = 0, EraseEnd = 0;
    // Medium changes the drive has reported (unit attention 28h, or no medium: 3Ah) to any
    // command; only differences of the count mean something.
    std::uint32_t MediumChanges = 0;
    TDiscIdentity HeldDisc{};  // the disc locked in for a write, Held false when none
};

struct TSCSIDevice : TSCSIDeviceFields {
    TSCSIDevice();
    ~TSCSIDevice();
    TSCSIDevice(const TSCSIDevice&) = delete;
    TSCSIDevice& operator=(const TSCSIDevice&) = delete;

    // Plumbing of this implementation, kept across InitializeASPI: the system calls of the
    // pass-through (tests replace them) and the loaded ASPI library.
    TScsiSystemCalls* System;
    std::unique_ptr<TDynamicLibrary> AspiLibrary;

    // Resets every field of the record except BurnProof, hWNDFE and the plumbing; closes an
    // open log and drive handle first.
    void Reset();
};

}  // namespace kav
