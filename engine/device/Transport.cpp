/*
 * Sends SCSI commands to a drive, either through a system pass-through or through an ASPI library,
 * and records the outcome in the device record. SendCommand builds a request with MakeRequest and
 * hands it to SendRequest. SendRequest fills in the address, dispatches to PassThrough or
 * SendAspiRequest, logs the command, decodes the sense, updates the device's error fields and
 * medium-change count, and returns a TCommandResult. PassThrough opens the drive lazily and takes
 * its time-out from CommandTimeOut. The debug log is a per-device file: FormatLogLine builds each
 * line using the names filled in by FillCommandNames.
 */
#include "engine/device/MmcTerms.h"
#include "engine/device/Transport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "engine/Version.h"

namespace kav {

namespace {

// Completion event handed to the ASPI library in SRB_PostProc; the library signals it once
// when a request it answered with SS_PENDING has completed.
struct TCompletionEvent : aspi::TAspiEvent {
    // Lock guards Signalled, and Done wakes the waiter. Because Signalled stays true, a signal
    // that arrives before Wait is called is not lost.
    std::mutex Lock;
    std::condition_variable Done;
    bool Signalled = false;

    // Installs SignalFn in the base's Signal pointer, so the library can reach this object through
    // the base type alone.
    TCompletionEvent() { Signal = &SignalFn; }

    // The downcast relies on the library passing back the same event it was given in SRB_PostProc.
    static void SignalFn(aspi::TAspiEvent* event)
    {
        auto* self = static_cast<TCompletionEvent*>(event);
        std::lock_guard guard(self->Lock);
        self->Signalled = true;
        self->Done.notify_all();
    }

    // The predicate returns at once if the signal already came, and it also covers spurious
    // wakeups.
    void Wait()
    {
        std::unique_lock guard(Lock);
        Done.wait(guard, [this] { return Signalled; });
    }
};

// Opcode-to-name pairs for the debug log. Every name is padded to 22 characters so that the log
// columns line up.
constexpr std::pair<Byte, const char*> kCommandNames[] = {
    {0x00, "TEST UNIT READY       "}, {0x01, "REWIND UNIT           "}, {0x03, "REQUEST SENSE         "},
    {0x04, "FORMAT UNIT           "}, {0x12, "INQUIRY               "}, {0x1B, "START STOP UNIT       "},
    {0x1E, "PREVENT/ALLOW REMOVAL "}, {0x23, "READ FORMAT CAPACITIES"}, {0x25, "READ CAPACITY         "},
    {0x28, "READ (10)             "}, {0x2A, "WRITE (10)            "}, {0x2B, "SEEK (10)             "},
    {0x2E, "WRITE AND VERIFY (10) "}, {0x2F, "VERIFY (10)           "}, {0x35, "SYNCHRONIZE CACHE     "},
    {0x42, "READ SUB-CHANNEL      "}, {0x43, "READ TOC/PMA/ATIP     "}, {0x45, "PLAY AUDIO (10)       "},
    {0x46, "GET CONFIGURATION     "}, {0x47, "PLAY AUDIO MSF        "}, {0x4A, "GET EVENT/STATUS NOTIF"},
    {0x4B, "PAUSE/RESUME          "}, {0x4E, "STOP PLAY/SCAN        "}, {0x51, "READ DISC INFORMATION "},
    {0x52, "READ TRACK INFORMATION"}, {0x53, "RESERVE TRACK         "}, {0x54, "SEND OPC INFORMATION  "},
    {0x55, "MODE SELECT (10)      "}, {0x58, "REPAIR TRACK          "}, {0x5A, "MODE SENSE (10)       "},
    {0x5B, "CLOSE TRACK/SESSION   "}, {0x5C, "READ BUFFER CAPACITY  "}, {0x5D, "SEND CUE SHEET        "},
    {0xA1, "BLANK                 "}, {0xA2, "SEND EVENT            "}, {0xA3, "SEND KEY              "},
    {0xA4, "REPORT KEY            "}, {0xA5, "PLAY AUDIO (12)       "}, {0xA6, "LOAD/UNLOAD CD/DVD    "},
    {0xA7, "SET READ AHEAD        "}, {0xA8, "READ (12)             "}, {0xAA, "WRITE (12)            "},
    {0xAC, "GET PERFORMANCE       "}, {0xAD, "READ DVD STRUCTURE    "}, {0xB6, "SET STREAMING         "},
    {0xB9, "READ CD MSF           "}, {0xBA, "SCAN                  "}, {0xBB, "SET CD SPEED          "},
    {0xBD, "MECHANISM STATUS      "}, {0xBE, "READ CD               "}, {0xBF, "SEND DVD STRUCTURE    "},
};
// Checks at compile time that every name is exactly 22 characters long, so a mistyped entry fails
// the build.
static_assert(std::all_of(std::begin(kCommandNames), std::end(kCommandNames),
                          [](const auto& e) { return std::char_traits<char>::length(e.second) == 22; }));

// Formats into a 160-byte stack buffer. snprintf returns the full length it wanted to write, so
// longer output is cut to 159 characters; a negative return appends nothing.
template <typename... Args>
void Append(std::string& out, const char* format, Args... args)
{
    char piece[160];
    const int n = std::snprintf(piece, sizeof piece, format, args...);
    if (n > 0) out.append(piece, std::size_t(std::min(n, int(sizeof piece) - 1)));
}

// Does nothing unless the log is open. The time stamp comes from wall-clock milliseconds: with ms
// = 3725042, secs = 3725, giving minute 62 % 60 = 2, second 5 and millisecond 42.
void WriteCommandLog(TSCSIDevice& device, const TSRB_ExecSCSICmd& request)
{
    if (!device.fdbg) return;
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    const auto ms = duration_cast<milliseconds>(now).count();
    const auto secs = ms / 1000;
    WriteDebugLog(device, FormatLogLine(device, request, int(secs / 60 % 60), int(secs % 60), int(ms % 1000)));
}

}  // namespace

// The request is value-initialised, so every field not set here is zero. The flags always ask for
// event notification, ORed with the direction bits.
TSRB_ExecSCSICmd MakeRequest(std::initializer_list<Byte> cdb, TDataDir dir, Byte* buffer, std::uint32_t length)
{
    TSRB_ExecSCSICmd request{};
    request.SRB_Flags = aspi::SRB_EVENT_NOTIFY | Byte(dir);
    // A CDB longer than CDBByte is cut to the array's size, and the stored length matches what was
    // copied.
    request.SRB_CDBLen = Byte(std::min<std::size_t>(cdb.size(), sizeof request.CDBByte));
    std::copy_n(cdb.begin(), request.SRB_CDBLen, request.CDBByte);
    // The buffer and its length are set only when both are given; otherwise they stay zero.
    if (buffer && length) {
        request.SRB_BufLen = length;
        request.SRB_BufPointer = buffer;
    }
    return request;
}

TCommandResult SendCommand(TSCSIDevice& device, std::initializer_list<Byte> cdb, TDataDir dir, Byte* buffer,
                           std::uint32_t length)
{
    TSRB_ExecSCSICmd request = MakeRequest(cdb, dir, buffer, length);
    return SendRequest(device, request);
}

// The completion event lives in this stack frame. Its pointer is placed in the caller's
// post-processing slot for the duration of the call only. Without a loaded library, the call
// returns SS_ERR and touches neither the request nor postProc.
std::uint8_t SendAspiRequest(TSCSIDevice& device, void* request, aspi::TAspiEvent** postProc)
{
    if (!device.SendASPI32Command) return aspi::SS_ERR;
    TCompletionEvent event;
    if (postProc) *postProc = &event;
    const auto status = std::uint8_t(device.SendASPI32Command(request));
    // A pending request is waited for only when a slot was given; with a null postProc, SS_PENDING
    // is returned without waiting.
    if (status == aspi::SS_PENDING && postProc) event.Wait();
    // Clears the slot so that the request never keeps a pointer to the event, which is destroyed
    // on return.
    if (postProc) *postProc = nullptr;
    return status;
}

// at() reads bytes past the end as zero. An empty span therefore takes the fixed-format path and
// yields key 0, ASC 0, ASCQ 0 and Information -1.
TSenseData DecodeSense(std::span<const Byte> sense)
{
    const auto at = [&sense](std::size_t i) { return i < sense.size() ? sense[i] : Byte(0); };
    TSenseData d;
    // Bit 7 of byte 0 is the VALID flag in fixed format, so it is masked off to leave the response
    // code.
    const Byte responseCode = at(0) & 0x7F;
    if (responseCode == 0x72 || responseCode == 0x73) {
        // SPC-3 4.5.2: key, ASC and ASCQ in bytes 1-3, then descriptors from byte 8; the
        // information descriptor (type 00h, VALID in bit 7 of its byte 2) holds 8 bytes at 4.
        d.Key = at(1) & 0x0F;
        d.Asc = at(2);
        d.Ascq = at(3);
        d.Deferred = responseCode == 0x73;
        // The descriptors end at 8 plus the additional length in byte 7, or at the end of the span
        // if that comes first.
        const std::size_t end = std::min<std::size_t>(sense.size(), 8 + std::size_t(at(7)));
        // Each descriptor has its type at p and its remaining length at p+1, so the next one
        // starts at p+2+length. The loop needs p+1 inside the data to read that length.
        for (std::size_t p = 8; p + 1 < end; p += 2 + std::size_t(at(p + 1))) {
            // Skips descriptors that are not type 0, that are cut short before 12 bytes, or whose
            // valid bit is clear.
            if (at(p) != 0x00 || p + 12 > end || !(at(p + 2) & 0x80)) continue;
            std::uint64_t info = 0;
            // Reads bytes 4 to 11 of the descriptor big-endian; 00 00 00 00 00 00 10 00 gives
            // 4096.
            for (std::size_t i = 4; i < 12; ++i) info = info << 8 | at(p + i);
            // Block addresses of optical media fit 32 bits; a larger value names no block.
            if (info <= 0xFFFFFFFFu) d.Information = std::int64_t(info);
            // The first information descriptor ends the search, even when its value was too large
            // to keep.
            break;
        }
        return d;
    }
    // SPC-3 4.5.3, fixed format; drives that answer otherwise are read the same way.
    d.Key = at(2) & 0x0F;
    d.Asc = at(12);
    d.Ascq = at(13);
    // Only response code 71h marks the error as deferred; 70h and any other code read as current.
    d.Deferred = responseCode == 0x71;
    // Information is taken from bytes 3 to 6, big-endian, only when the VALID bit is set. Bytes 00
    // 01 02 03 give 66051, which is never negative.
    if (at(0) & 0x80)
        d.Information = std::int64_t(std::uint32_t(at(3)) << 24 | std::uint32_t(at(4)) << 16 |
                                     std::uint32_t(at(5)) << 8 | at(6));
    return d;
}

namespace {

// The block a failed command concerns: the INFORMATION field when the sense marks it valid
// (the first block in error), else the address of a command that reads or writes blocks,
// else -1.
std::int64_t FailedBlockOf(const TSenseData& sense, const TSRB_ExecSCSICmd& request)
{
    // The drive's INFORMATION field takes priority over the address in the command.
    if (sense.Information >= 0) return sense.Information;
    switch (request.CDBByte[0]) {
    case mmc::READ_10:
    case mmc::WRITE_10:
    case mmc::WRITE_AND_VERIFY_10:
    case mmc::VERIFY_10:
    case mmc::READ_12:
    case mmc::WRITE_12:
        // These opcodes carry the block address big-endian in CDB bytes 2 to 5: 28 00 00 00 10 00
        // gives block 4096.
        return std::int64_t(std::uint32_t(request.CDBByte[2]) << 24 | std::uint32_t(request.CDBByte[3]) << 16 |
                            std::uint32_t(request.CDBByte[4]) << 8 | request.CDBByte[5]);
    default:
        return -1;
    }
}

}  // namespace

// Chooses the wait in seconds by opcode. An empty CDB gets the query limit. bit() is false when
// the CDB is too short to hold the byte, so a short CDB gets the longer wait.
std::uint32_t CommandTimeOut(std::span<const Byte> cdb, std::span<const Byte> parameters)
{
    if (cdb.empty()) return kQueryTimeOut;
    const auto bit = [&cdb](std::size_t at, Byte mask) { return cdb.size() > at && (cdb[at] & mask) != 0; };
    switch (cdb[0]) {
    case mmc::READ_10:
    case mmc::READ_12:
    case mmc::READ_CD:
    case mmc::READ_CD_MSF:
    case mmc::WRITE_10:
    case mmc::WRITE_12:
    case mmc::WRITE_AND_VERIFY_10:
    case mmc::VERIFY_10:
    case mmc::SEEK_10:
    case mmc::REZERO_UNIT:
    case mmc::START_STOP_UNIT:
    case mmc::LOAD_UNLOAD_MEDIUM:
    case mmc::SEND_OPC_INFORMATION:
    case mmc::RESERVE_TRACK:
    case mmc::SEND_CUE_SHEET:
        return kTransferTimeOut;
    // When the tested bit of byte 1 is set, the drive returns before the work ends and the
    // transfer limit is enough; otherwise the host waits for the whole close or blank.
    case mmc::SYNCHRONIZE_CACHE: return bit(1, 0x02) ? kTransferTimeOut : kCloseTimeOut;
    case mmc::CLOSE_TRACK_SESSION: return bit(1, 0x01) ? kTransferTimeOut : kCloseTimeOut;
    case mmc::BLANK: return bit(1, 0x10) ? kTransferTimeOut : kBlankTimeOut;
    case mmc::FORMAT_UNIT:
        // With format data the immediate bit is in the list header (byte 1 bit 1).
        return bit(1, 0x10) && parameters.size() > 1 && (parameters[1] & 0x02) ? kTransferTimeOut : kBlankTimeOut;
    default: return kQueryTimeOut;
    }
}

// Keeps only the status; the sense and block details remain in the device record.
std::uint8_t ExecuteCommand(TSCSIDevice& device, TSRB_ExecSCSICmd& request)
{
    return SendRequest(device, request).Status;
}

TCommandResult SendRequest(TSCSIDevice& device, TSRB_ExecSCSICmd& request)
{
    TCommandResult result;
    // Without initialisation or an address, the request's own status is also set to SS_ERR, so
    // callers reading the block see the failure. Nothing is sent or logged, and the device fields
    // are left unchanged.
    if (!device.ASPIInitialized || device.HaID == kNoAddress || device.Target == kNoAddress) {
        request.SRB_Status = aspi::SS_ERR;
        result.Status = aspi::SS_ERR;
        return result;
    }
    request.SRB_HaId = device.HaID;
    request.SRB_Target = device.Target;
    request.SRB_Lun = device.Lun;
    // Asks for 24 sense bytes, the same count PassThrough copies back.
    request.SRB_SenseLen = 24;
    request.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;

    // Truncation mode for drives that take only the low 16 bits of a write address.
    if (device.TV && request.CDBByte[0] == mmc::WRITE_10) {
        request.CDBByte[2] = 0;
        request.CDBByte[3] = 0;
    }

    std::uint8_t status;
    if (device.UsingSPTI) {
        status = PassThrough(device, request);
    } else {
        status = SendAspiRequest(device, &request, &request.SRB_PostProc);
        // Without a library, SendAspiRequest returned SS_ERR without anything writing SRB_Status,
        // so that status is copied into the block here.
        if (!device.SendASPI32Command) request.SRB_Status = status;
    }

    // Logged after sending, so the line shows the final status and sense.
    WriteCommandLog(device, request);

    // Busy is recorded only for a failed request whose target status is BUSY.
    device.TargetBusy = status != aspi::SS_PENDING && status != aspi::SS_COMP &&
                        request.SRB_TargStat == aspi::STATUS_BUSY;
    // The record keeps the sense bytes as received; the judgement reads them decoded.
    std::memcpy(&device.LastSenseInfo, request.SenseArea, sizeof device.LastSenseInfo);
    const TSenseData sense = DecodeSense(std::span<const Byte>(request.SenseArea, sizeof request.SenseArea));
    const std::int64_t block = FailedBlockOf(sense, request);
    // The device error fields change only when the drive reports a nonzero ASC, so an earlier
    // error survives later commands that report none.
    if (sense.Asc != 0) {
        device.DeviceError = std::uint16_t(sense.Asc << 8 | sense.Ascq);
        device.DeviceErrorKey = sense.Key;
        device.DeviceErrorCode = device.DeviceError;
        device.DeviceErrorBlock = block;
    }
    // Every report of a changed or missing medium is counted, whoever sent the command, so that
    // a write can tell whether its disc may have been swapped since it was checked.
    if (request.SRB_Status != aspi::SS_COMP &&
        (sense.Asc == ascMediumMayHaveChanged || sense.Asc == ascMediumNotPresent))
        ++device.MediumChanges;

    result.Status = request.SRB_Status;
    // Results that are complete or pending carry no sense, leaving the fields zero and Block -1.
    if (!Completed(result.Status) && !Accepted(result.Status)) {
        result.SenseKey = sense.Key;
        result.Asc = sense.Asc;
        result.Ascq = sense.Ascq;
        result.TargetBusy = device.TargetBusy;
        result.Block = block;
    }
    return result;
}

std::uint8_t PassThrough(TSCSIDevice& device, TSRB_ExecSCSICmd& request)
{
    TScsiSystemCalls& sys = *device.System;
    // Why the drive could not be opened (EBUSY: another program holds it exclusively) says
    // more than the pass-through's complaint about a missing handle, so it is the one kept.
    std::uint32_t openError = 0;
    // Opens the drive only when no handle is held, retrying with false as the third argument if
    // the first attempt fails. openError keeps the reason the open failed.
    if (device.Handle == kNoDriveHandle) {
        device.Handle = OpenDrive(sys, device.DriveLetter, true, openError);
        if (device.Handle == kNoDriveHandle) device.Handle = OpenDrive(sys, device.DriveLetter, false, openError);
    }

    TScsiPassThroughDirect block;
    block.Length = 44;
    // If both direction bits are set, the inbound direction wins.
    block.DataIn = (request.SRB_Flags & aspi::SRB_DIR_IN)    ? SCSI_IOCTL_DATA_IN
                   : (request.SRB_Flags & aspi::SRB_DIR_OUT) ? SCSI_IOCTL_DATA_OUT
                                                             : SCSI_IOCTL_DATA_UNSPECIFIED;
    block.CdbLength = request.SRB_CDBLen;
    block.SenseInfoLength = request.SRB_SenseLen;
    block.DataTransferLength = request.SRB_BufLen;
    // The buffer is passed as the parameter list only for outgoing data, which is how FORMAT
    // UNIT's list header reaches CommandTimeOut.
    block.TimeOutValue = CommandTimeOut(
        std::span<const Byte>(request.CDBByte, std::min<std::size_t>(request.SRB_CDBLen, sizeof request.CDBByte)),
        request.SRB_BufPointer && (request.SRB_Flags & aspi::SRB_DIR_OUT)
            ? std::span<const Byte>(request.SRB_BufPointer, request.SRB_BufLen)
            : std::span<const Byte>());
    block.DataBuffer = request.SRB_BufPointer;
    block.SenseInfoOffset = 48;
    std::copy_n(request.CDBByte, std::min<std::size_t>(request.SRB_CDBLen, sizeof block.Cdb), block.Cdb);

    const std::uint32_t error = ScsiPassThroughDirect(sys, device.Handle, block);
    // While no handle could be opened, the open error is reported instead of the pass-through's
    // error.
    device.LastWinError = device.Handle == kNoDriveHandle && openError != 0 ? openError : error;

    // Success requires both a zero system error and SCSI status 0. Otherwise the 24 sense bytes
    // and the target status are copied into the request.
    if (error == 0 && block.ScsiStatus == 0) {
        request.SRB_Status = aspi::SS_COMP;
    } else {
        request.SRB_Status = aspi::SS_ERR;
        std::memcpy(request.SenseArea, block.SenseBuffer, 24);
        request.SRB_TargStat = block.ScsiStatus;
    }

    // With CloseFH set, the handle is closed after each command. It is reset only when CloseDrive
    // reports success, so the next call reopens the drive.
    if (device.CloseFH && device.Handle != kNoDriveHandle && CloseDrive(sys, device.Handle))
        device.Handle = kNoDriveHandle;
    return request.SRB_Status;
}

// Clears every name first, so opcodes missing from kCommandNames log with an empty name.
void FillCommandNames(TSCSIDevice& device)
{
    for (auto& name : device.cn) name.clear();
    for (const auto& [code, name] : kCommandNames) device.cn[code] = name;
}

std::string DefaultDebugLogPath()
{
    std::filesystem::path folder;
    // XDG_STATE_HOME is used only when it is an absolute path. Otherwise HOME is used if it is
    // non-empty, and the temporary directory as a last resort.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        folder = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::filesystem::path(home) / ".local" / "state";
    else
        folder = std::filesystem::temp_directory_path();
    folder /= "kavrello";
    std::error_code ec;
    // Errors from creating the folder are caught in ec, and the path is returned anyway; the later
    // fopen then reports the failure.
    std::filesystem::create_directories(folder, ec);
    return (folder / "dskwr.elg").string();
}

bool OpenDebugLog(TSCSIDevice& device, const std::string& path)
{
    // Closes any open log before opening, so the same path can be opened again. "wb" replaces the
    // file's contents.
    device.fdbg.reset();
    device.fdbg.reset(std::fopen(path.c_str(), "wb"));
    if (!device.fdbg) return false;
    WriteDebugLog(device, std::string(EngineVersion()) + "\r\n");
    return true;
}

bool CloseDebugLog(TSCSIDevice& device)
{
    const bool wasOpen = device.fdbg != nullptr;
    device.fdbg.reset();
    return wasOpen;
}

void WriteDebugLog(TSCSIDevice& device, const std::string& text)
{
    if (!device.fdbg) return;
    // Flushes after each write so that the file holds every line written so far, even if the
    // process ends abruptly.
    std::fwrite(text.data(), 1, text.size(), device.fdbg.get());
    std::fflush(device.fdbg.get());
}

std::string FormatLogLine(const TSCSIDevice& device, const TSRB_ExecSCSICmd& request, int minute, int second,
                          int millisecond)
{
    std::string line;
    const auto address = reinterpret_cast<std::uintptr_t>(request.SRB_BufPointer);
    // A buffer address that is not a multiple of 4 is flagged with "- NAL -> address" before the
    // line.
    if (address % 4 != 0) Append(line, "- NAL -> %llX ", static_cast<unsigned long long>(address));
    const Byte op = request.CDBByte[0];
    // Time, padded name, opcode, flags, CDB length, adapter:target:LUN, status, and the buffer
    // length in five hex digits. The name is looked up only when the opcode indexes inside the
    // table.
    Append(line, "%.2d:%.2d:%.3d %s (%.2X) {%.2X:%.2X} - %.1X:%.1X:%.1X <%.2X> [%.5X] ", minute, second, millisecond,
           op < device.cn.size() ? device.cn[op].c_str() : "", unsigned(op), unsigned(request.SRB_Flags),
           unsigned(request.SRB_CDBLen), unsigned(request.SRB_HaId), unsigned(request.SRB_Target),
           unsigned(request.SRB_Lun), unsigned(request.SRB_Status), unsigned(request.SRB_BufLen));
    // CDB bytes 1 to 15 are always printed, whatever the CDB length; byte 0 is already shown as
    // the opcode.
    for (int i = 1; i < 16; ++i) Append(line, "%.2X ", unsigned(request.CDBByte[i]));
    line += "| ";
    if (request.SRB_BufPointer) {
        // The data dump is capped at 100 bytes, followed by the ASC:ASCQ from fixed-format sense
        // bytes 12 and 13.
        const std::uint32_t n = std::min<std::uint32_t>(request.SRB_BufLen, 100);
        for (std::uint32_t i = 0; i < n; ++i) Append(line, "%.2X ", unsigned(request.SRB_BufPointer[i]));
    }
    Append(line, "%.2X:%.2X", unsigned(request.SenseArea[12]), unsigned(request.SenseArea[13]));
    // Under pass-through, the system error code of the command is appended.
    if (device.UsingSPTI) Append(line, ", %u", unsigned(device.LastWinError));
    line += "\r\n";
    return line;
}

}  // namespace kav
