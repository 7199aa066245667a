// The live line of a disc write, shared by burn and burn-iso: status, percent, MB written of
// MB, speed (x and MB/s) over the last seconds, drive buffer and ring fill, time left.
#pragma once

#include <cstdio>
#include <string>

#include "cli/Runner.h"
#include "engine/Status.h"
#include "engine/job/BurnJob.h"

namespace kav::cli {

inline const char* StatusWord(std::uint16_t status)
{
    switch (status) {
    case csWriting: return "writing";
    case csClosingTrack:
    case csClosingDisc: return "closing";
    case csWriteErrorAborting: return "write error, closing";
    case csAborting: return "aborting";
    default: return "preparing";
    }
}

inline std::string WriteProgressLine(const TJobProgress& p)
{
    std::string left = "--:--";
    if (p.SecondsLeft) {
        char t[32];
        std::snprintf(t, sizeof t, "%lu:%02lu", static_cast<unsigned long>(*p.SecondsLeft / 60),
                      static_cast<unsigned long>(*p.SecondsLeft % 60));
        left = t;
    }
    char line[200];
    std::snprintf(line, sizeof line, "%-8s %3.0f%%  %s / %s MB  %4.1fx %5.1f MB/s  drive buffer %3.0f%%  ring %3.0f%%  %s left",
                  StatusWord(p.Status), p.Total ? 100.0 * p.Done / p.Total : 0.0, Megabytes(p.Done).c_str(),
                  Megabytes(p.Total).c_str(), p.BytesPerSecond / 1000 / p.OneXKilobytes, p.BytesPerSecond / 1e6,
                  p.DriveBufferPercent, p.RingPercent, left.c_str());
    return line;
}

}  // namespace kav::cli
