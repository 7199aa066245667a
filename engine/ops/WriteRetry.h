// When a failed WRITE (10) of the disc writer is tried again: the retry classes, judged by the
// sense of the failed command. A class matches a result, says what to do before the next
// attempt, and how many attempts (counted together for all classes of one write) it allows.
// A failure that no class takes, or that has used up its class, fails the write for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"
#include "engine/device/Transport.h"

namespace kav {

enum class TRetryAction : std::uint8_t {
    Pause,   // wait, then send the write again
    Format,  // format the never-formatted disc, wait until ready, send the write again
};

// What the judge knows besides the sense.
struct TRetryContext {
    TMedium Medium = mtUNKNOWN;
    bool FormatAllowed = false;  // the first write of a run, and no format tried yet
};

struct TRetryClass {
    const char* Name;
    bool (*Matches)(const TCommandResult&, const TRetryContext&);
    TRetryAction Action;
    std::chrono::milliseconds Pause;        // before the next attempt
    std::chrono::milliseconds ResetPause;   // added after a power-on or reset (ASC 29h)
    std::uint32_t Limit;                    // attempts counted so far must stay below it
};

namespace retry {

constexpr bool Busy(const TCommandResult& r) { return r.TargetBusy; }
constexpr bool NotReady(const TCommandResult& r) { return r.Asc == ascNotReady; }
// A failure without additional sense (the transport's own, or a BUSY status).
constexpr bool NoSense(const TCommandResult& r) { return r.Asc == ascNone; }
constexpr bool Reset(const TCommandResult& r) { return r.Asc == ascPowerOnReset; }
// "Cannot write medium - incompatible format" or "medium not formatted" on a DVD+RW or BD-RE:
// the disc was never formatted.
constexpr bool Unformatted(const TCommandResult& r, const TRetryContext& c)
{
    return c.FormatAllowed && (c.Medium == mtDVDPLUSRW || c.Medium == mtBDRE) && r.Asc == ascIncompatibleMedium &&
           (r.Ascq == ascqCannotWriteIncompatibleFormat || r.Ascq == ascqMediumNotFormatted);
}

}  // namespace retry

using namespace std::chrono_literals;

// The copy of the first packet to block 0 on overwritable media.
inline constexpr TRetryClass kFirstPacketRetry[] = {
    {"never formatted", retry::Unformatted, TRetryAction::Format, 0ms, 0ms, 1},
    {"busy or not ready", [](const TCommandResult& r, const TRetryContext&) { return retry::Busy(r) || retry::NotReady(r); },
     TRetryAction::Pause, 200ms, 0ms, 5000},
    {"busy, no sense or reset",
     [](const TCommandResult& r, const TRetryContext&) { return retry::Busy(r) || retry::NoSense(r) || retry::Reset(r); },
     TRetryAction::Pause, 200ms, 1000ms, 100},
};

// Every packet of the stream.
inline constexpr TRetryClass kPacketRetry[] = {
    {"never formatted", retry::Unformatted, TRetryAction::Format, 0ms, 0ms, 1},
    {"busy, not ready or no sense",
     [](const TCommandResult& r, const TRetryContext&) { return retry::Busy(r) || retry::NotReady(r) || retry::NoSense(r); },
     TRetryAction::Pause, 100ms, 0ms, 5000},
};

// The class that takes a failed write after `attempts` counted attempts, or nullptr: the
// write has failed for good.
inline const TRetryClass* JudgeWrite(std::span<const TRetryClass> classes, const TCommandResult& result,
                                     const TRetryContext& context, std::uint32_t attempts)
{
    for (const TRetryClass& c : classes)
        if (attempts < c.Limit && c.Matches(result, context)) return &c;
    return nullptr;
}

}  // namespace kav
