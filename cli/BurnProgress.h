// The live line of a disc write, shared by burn and burn-iso: status, percent, MB written of
// MB, speed (x and MB/s) over the last seconds, drive buffer and ring fill, time left.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "cli/Media.h"
#include "cli/Runner.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"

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

class TBurnProgress {
public:
    TBurnProgress(TDiscBurner& burner, TMedium medium) : burner_(burner), medium_(medium) {}

    std::string operator()()
    {
        const auto now = std::chrono::steady_clock::now();
        const std::uint32_t written = burner_.BlocksWritten(), total = burner_.ImageSize();
        samples_.push_back({now, written});
        while (samples_.size() > 2 && now - samples_.front().At > std::chrono::seconds(3)) samples_.pop_front();
        const double seconds = std::chrono::duration<double>(now - samples_.front().At).count();
        const double rate = seconds > 0 ? double(written - samples_.front().Blocks) * kSectorSize / seconds : 0;  // B/s
        const std::uint32_t bufferSize = burner_.DeviceBufferSize();
        const double bufferFill = bufferSize ? 100.0 * burner_.DeviceBufferPosition() / bufferSize : 0;
        const double ringFill = 100.0 * burner_.CachePosition() / (double(burner_.CacheSize()) * 1024 * 1024);
        std::string left = "--:--";
        if (rate > 0 && total > written) {
            const auto s = static_cast<unsigned long>(double(total - written) * kSectorSize / rate);
            char t[32];
            std::snprintf(t, sizeof t, "%lu:%02lu", s / 60, s % 60);
            left = t;
        }
        char line[200];
        std::snprintf(line, sizeof line, "%-8s %3.0f%%  %s / %s MB  %4.1fx %5.1f MB/s  drive buffer %3.0f%%  ring %3.0f%%  %s left",
                      StatusWord(burner_.ComponentStatus()), total ? 100.0 * written / total : 0.0,
                      Megabytes(written).c_str(), Megabytes(total).c_str(), rate / 1000 / OneXKilobytes(medium_),
                      rate / 1e6, bufferFill, ringFill, left.c_str());
        return line;
    }

private:
    struct TSample {
        std::chrono::steady_clock::time_point At;
        std::uint32_t Blocks;
    };
    TDiscBurner& burner_;
    TMedium medium_;
    std::deque<TSample> samples_;
};

}  // namespace kav::cli
