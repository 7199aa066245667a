// The commands that prepare a drive for writing and close what was written: the write
// parameters page (MMC mode page 05h), MODE SELECT, CLOSE TRACK/SESSION, RESERVE TRACK, the
// DVD-R time stamp, SET STREAMING and FORMAT UNIT.
#pragma once

#include <cstdint>
#include <ctime>

#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"

namespace kav {

// MODE SELECT (10), page format, length bytes of buffer; true when accepted.
[[nodiscard]] bool ModeSelect10(TSCSIDevice& device, Byte* buffer, std::uint16_t length);

// Builds mode page 05h for the medium on the drive's own page and sends it. Multisession
// leaves the disc open for a next session. False without MODE SELECT when MODE SENSE fails.
[[nodiscard]] bool SetWriteParameters(TSCSIDevice& device, bool TestWrite, bool BurnProof, TMedium Medium, bool Multisession);

// CLOSE TRACK/SESSION with close function Function and track/session Number; accepted.
[[nodiscard]] bool CloseTrackSession(TSCSIDevice& device, TCloseFunction Function, std::uint8_t Number,
                                     TCompletion Completion);
// The same with the drive's answer.
[[nodiscard]] TCommandResult CloseTrackSessionResult(TSCSIDevice& device, TCloseFunction Function, std::uint8_t Number,
                                                     TCompletion Completion);
// The same with function cfCloseTrack or cfCloseSession; completed.
[[nodiscard]] bool CloseTrackOrSession(TSCSIDevice& device, TCloseFunction Function, TCompletion Completion,
                                       std::uint8_t Number);

[[nodiscard]] bool ReserveTrack(TSCSIDevice& device, std::uint32_t Blocks);
[[nodiscard]] bool SendDVDStructure(TSCSIDevice& device, std::uint8_t Format, Byte* buffer, std::uint16_t length);
// DVD-R time stamp (format 0Fh): time as YYYYMMDDHHMMSS in ASCII digits (UTC).
[[nodiscard]] bool SendTimeStamp(TSCSIDevice& device, const std::tm& time);
[[nodiscard]] bool SetStreaming(TSCSIDevice& device, Byte* buffer, std::uint16_t length);
[[nodiscard]] bool SetStreamingPerformance(TSCSIDevice& device, std::uint32_t EndLBA, std::uint32_t ReadSize,
                             std::uint32_t ReadTime, std::uint32_t WriteSize, std::uint32_t WriteTime);
// FORMAT UNIT with byte 1 of the CDB and a parameter list; accepted.
[[nodiscard]] bool FormatUnit(TSCSIDevice& device, Byte Byte1, Byte* list, std::uint16_t length);
[[nodiscard]] TCommandResult FormatUnitResult(TSCSIDevice& device, Byte Byte1, Byte* list, std::uint16_t length);

}  // namespace kav

namespace kav {

// Changes only the multi-session field of the write parameters page the drive holds (MODE
// SENSE, then MODE SELECT of the same page): NextSession true asks for 11b (a next session
// may follow), false for 00b (the disc is closed with the session). True when accepted.
[[nodiscard]] bool SetNextSessionAllowed(TSCSIDevice& device, bool NextSession);

}  // namespace kav
