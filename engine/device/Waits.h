// How the engine waits for a drive: the polls while a drive reports "not ready" (additional
// sense code 04h) after a long command, and the pauses between retries of a command. Every
// pause goes through one clock whose pace tests may speed up, and every wait has a ceiling, so
// that a drive that never becomes ready ends the operation instead of hanging it.
//
// Threads: the wait functions run on the thread that owns the device at that moment (the
// writer or the erase thread). The time scale is process-wide and atomic.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"

namespace kav {

// The pauses the drive operations use, in drive time.
inline constexpr std::chrono::milliseconds kNotReadyPoll{5000};      // between polls while ASC 04h
inline constexpr std::chrono::milliseconds kResetPause{1000};        // after a power-on / reset (29h)
inline constexpr std::chrono::milliseconds kBusyRetryPause{200};     // between retries of the first-packet copy
inline constexpr std::chrono::milliseconds kPacketRetryPause{100};   // between retries of a packet write
// Ceilings, the ones burning programs use: a full blank of a 1x CD-RW takes 80 minutes.
inline constexpr std::chrono::hours kLongCommandCeiling{3};  // waits after BLANK and FORMAT UNIT
inline constexpr std::chrono::hours kWaitCeiling{1};         // every other wait

// Drive time runs this many times faster than wall time (1 normally). For tests only: a fast
// suite sets a large factor so that the 5-second polls take milliseconds.
void SetDriveTimeScale(double factor);
double DriveTimeScale();

// Pauses the calling thread for a span of drive time.
void DriveSleep(std::chrono::milliseconds span);

// Drive time elapsed since construction, for the ceilings.
class TDriveStopwatch {
public:
    TDriveStopwatch();
    std::chrono::milliseconds Elapsed() const;
    bool Exceeded(std::chrono::milliseconds ceiling) const { return Elapsed() >= ceiling; }

private:
    std::chrono::steady_clock::time_point start_;
};

constexpr bool IsNotReady(const TCommandResult& r) { return !Accepted(r) && r.Asc == ascNotReady; }
constexpr bool IsNoMedium(const TCommandResult& r) { return !Accepted(r) && r.Asc == ascMediumNotPresent; }

// How a wait ended.
enum class TWaitEnd : std::uint8_t {
    Ready,      // the drive answered something other than "not ready"
    NoMedium,   // the medium went away
    Ceiling,    // the drive stayed "not ready" past the ceiling
};

// Polls while the drive answers "not ready": probe, then a 5-second pause, until the answer
// changes (SleepFirst: the pause comes before each probe). A caller that needs the last answer
// keeps it from its probe.
TWaitEnd WaitWhileNotReady(const std::function<TCommandResult()>& probe, bool SleepFirst,
                           std::chrono::milliseconds ceiling);

// The two probes the drive operations poll with: READ DISC INFORMATION of 42 bytes into
// buffer, and TEST UNIT READY.
TCommandResult ProbeDiscInformation(TSCSIDevice& device, Byte* buffer);
TCommandResult ProbeUnitReady(TSCSIDevice& device);

}  // namespace kav
