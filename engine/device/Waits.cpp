/*
 * Maps drive time onto wall time through one atomic factor. DriveSleep divides a span by the
 * factor, and TDriveStopwatch multiplies elapsed steady-clock time by it, so with a factor of 1000
 * a 5000 ms poll sleeps 5 ms while ceilings are still measured in drive time. WaitWhileNotReady
 * polls a probe with both until the answer stops being not ready.
 */
#include "engine/device/Waits.h"

#include <atomic>
#include <thread>

#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"

namespace kav {

namespace {

std::atomic<double> gScale{1.0};

}  // namespace

// Zero and negative factors fall back to 1, so DriveSleep never divides by zero.
void SetDriveTimeScale(double factor) { gScale.store(factor > 0 ? factor : 1.0); }
double DriveTimeScale() { return gScale.load(); }

void DriveSleep(std::chrono::milliseconds span)
{
    const auto wall = std::chrono::duration<double, std::milli>(double(span.count()) / gScale.load());
    std::this_thread::sleep_for(wall);
}

TDriveStopwatch::TDriveStopwatch() : start_(std::chrono::steady_clock::now()) {}

std::chrono::milliseconds TDriveStopwatch::Elapsed() const
{
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start_;
    return std::chrono::milliseconds(std::int64_t(wall.count() * gScale.load()));
}

TWaitEnd WaitWhileNotReady(const std::function<TCommandResult()>& probe, bool sleepFirst,
                           std::chrono::milliseconds ceiling)
{
    const TDriveStopwatch watch;
    for (;;) {
        if (sleepFirst) DriveSleep(kNotReadyPoll);
        const TCommandResult r = probe();
        if (IsNoMedium(r)) return TWaitEnd::NoMedium;
        if (!IsNotReady(r)) return TWaitEnd::Ready;
        if (watch.Exceeded(ceiling)) return TWaitEnd::Ceiling;
        if (!sleepFirst) DriveSleep(kNotReadyPoll);
    }
}

TCommandResult ProbeDiscInformation(TSCSIDevice& device, Byte* buffer)
{
    return ReadDiscInformation(device, buffer, 42);
}

TCommandResult ProbeUnitReady(TSCSIDevice& device) { return TestUnitReadyResult(device); }

}  // namespace kav
