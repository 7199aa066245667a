// The SCSI transport: every command to a drive goes through ExecuteCommand, over the SG_IO
// pass-through or an ASPI library, and may leave one line in the debug log.
//
// Results: the SRB_Status of the request (aspi::SS_COMP = completed without error). Details of
// a failure stay in the device: LastSenseInfo, DeviceError (ASC * 256 + ASCQ, kept until the
// component's error number is read), TargetBusy and LastWinError (system error code).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "engine/Result.h"
#include "engine/device/ScsiDevice.h"

namespace kav {

using TSRB_ExecSCSICmd = aspi::TSRB_ExecSCSICmd;

// Data direction of a command.
enum class TDataDir : std::uint8_t { None = 0, In = aspi::SRB_DIR_IN, Out = aspi::SRB_DIR_OUT };

// Sends a filled request (flags, CDB, lengths, buffer) to the selected device and waits for
// it; the block is updated in place. Status 4 without sending when the layer is not
// initialised or no device is selected.
std::uint8_t ExecuteCommand(TSCSIDevice& device, TSRB_ExecSCSICmd& request);

// The pass-through half of ExecuteCommand: opens the drive of DriveLetter on demand, sends,
// captures sense and status. Not logged.
std::uint8_t PassThrough(TSCSIDevice& device, TSRB_ExecSCSICmd& request);

// Hands a filled request to the ASPI library with a completion event and waits for it when
// the library answers SS_PENDING. Returns the library's status (the final SRB_Status is in
// the block). Status 4 when no library is loaded.
std::uint8_t SendAspiRequest(TSCSIDevice& device, void* request, aspi::TAspiEvent** postProc);

// A cleared request block for one command: SRB_Flags 40h plus the direction, the CDB and
// its length, and the data buffer (length in bytes) when there is data.
TSRB_ExecSCSICmd MakeRequest(std::initializer_list<Byte> cdb, TDataDir dir = TDataDir::None,
                             Byte* buffer = nullptr, std::uint32_t length = 0);

// The outcome of one command: the request's status with the sense the drive gave (all zero
// when it gave none), so that callers judge a failure by its sense without reading the device
// record. LastSenseInfo and DeviceError are filled as before.
struct [[nodiscard]] TCommandResult {
    std::uint8_t Status = aspi::SS_ERR;
    std::uint8_t SenseKey = 0;
    std::uint8_t Asc = 0;
    std::uint8_t Ascq = 0;
    bool TargetBusy = false;
    // The block the failure concerns: the sense's INFORMATION field when valid, else the
    // address of a command that reads or writes blocks, else -1.
    std::int64_t Block = -1;

    constexpr bool Is(std::uint8_t asc, std::uint8_t ascq) const { return Asc == asc && Ascq == ascq; }
    // ASC x 256 + ASCQ, the device error number of this result.
    constexpr std::uint16_t DeviceError() const { return std::uint16_t(Asc << 8 | Ascq); }
};

// How long the host waits for one command before it gives the drive up, by what the command
// asks of the drive (seconds; the burning programs' ceilings). A drive that stops answering
// costs at most this long instead of hanging the program.
inline constexpr std::uint32_t kQueryTimeOut = 30;      // answered from the drive's memory
inline constexpr std::uint32_t kTransferTimeOut = 200;  // moves blocks or the tray, spins up, or
                                                        // starts a long job and returns (immediate)
inline constexpr std::uint32_t kCloseTimeOut = 3600;    // drains the buffer, writes lead-in/out
inline constexpr std::uint32_t kBlankTimeOut = kPassThroughTimeOut;  // blank or format, waited for

// The time-out of one command, from its CDB and, for FORMAT UNIT, the parameter list (whose
// header carries the immediate bit).
std::uint32_t CommandTimeOut(std::span<const Byte> cdb, std::span<const Byte> parameters = {});

// The parts of a drive's sense data that a failure is judged by, in either format SPC-3 4.5
// defines: fixed (response code 70h current, 71h deferred) and descriptor (72h, 73h).
struct TSenseData {
    std::uint8_t Key = 0;
    std::uint8_t Asc = 0;
    std::uint8_t Ascq = 0;
    bool Deferred = false;          // 71h / 73h: the error belongs to an earlier command
    std::int64_t Information = -1;  // the INFORMATION field when the drive marks it valid, else -1
};

// Decodes sense data as the drive returned it (any length; missing bytes read as zero).
TSenseData DecodeSense(std::span<const Byte> sense);

// A command result dropped on purpose: the call says why next to it.
constexpr void Ignore(const TCommandResult&) {}
// The same for the device operations that answer with a Boolean.
constexpr void Ignore(bool) {}

// MakeRequest + ExecuteCommand.
TCommandResult SendCommand(TSCSIDevice& device, std::initializer_list<Byte> cdb, TDataDir dir = TDataDir::None,
                           Byte* buffer = nullptr, std::uint32_t length = 0);
// ExecuteCommand of a filled request, with its result.
TCommandResult SendRequest(TSCSIDevice& device, TSRB_ExecSCSICmd& request);

// Success rules of the commands.
constexpr bool Completed(std::uint8_t status) { return status == aspi::SS_COMP; }
constexpr bool Accepted(std::uint8_t status) { return status == aspi::SS_PENDING || status == aspi::SS_COMP; }
constexpr bool Completed(const TCommandResult& result) { return Completed(result.Status); }
constexpr bool Accepted(const TCommandResult& result) { return Accepted(result.Status); }

// Fills the command-name table (every name 22 characters; unlisted codes empty).
void FillCommandNames(TSCSIDevice& device);

// The log file the log switch of DeviceCan creates: dskwr.elg in the user's state folder
// ($XDG_STATE_HOME/kavrello, else ~/.local/state/kavrello).
std::string DefaultDebugLogPath();

// Closes an open log, creates (replaces) the file and writes the engine's version line.
// True when the log is open afterwards.
bool OpenDebugLog(TSCSIDevice& device, const std::string& path);

// Closes the log; true when one was open.
bool CloseDebugLog(TSCSIDevice& device);

// Appends text to the log when it is open.
void WriteDebugLog(TSCSIDevice& device, const std::string& text);

// The log line of one completed command, "\r\n" included (see the debug log format).
std::string FormatLogLine(const TSCSIDevice& device, const TSRB_ExecSCSICmd& request, int minute, int second,
                          int millisecond);

}  // namespace kav
