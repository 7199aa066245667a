// The progress display: once a second the window reads the component's counters for the
// running operation and sets the main bar, the progress text, the speed, cache and drive
// buffer bars and the status text. Nothing is pushed by the component.
#pragma once

#include <QLabel>
#include <QProgressBar>

#include <cstdint>

namespace kav {
class TDiscBurner;
}

namespace kav::app {

// What the display reads. Counts are 2048-byte blocks unless noted. BMWriteSpeed and
// BMReadSpeed are measurements: each read returns the value measured at the previous read,
// so the display reads them in a fixed order and number.
class TProgressSource {
public:
    virtual ~TProgressSource() = default;
    virtual std::uint16_t ComponentStatus() = 0;
    virtual std::uint32_t ImageSize() = 0;
    virtual std::uint32_t BlocksWritten() = 0;
    virtual std::uint16_t BMWriteSpeed() = 0;  // KiB/s
    virtual std::uint32_t VerifySize() = 0;
    virtual std::uint32_t VerifyProgress() = 0;
    virtual std::uint16_t BMReadSpeed() = 0;  // KiB/s
    virtual std::uint32_t SmartReferencesSize() = 0;
    virtual std::uint32_t SmartReferencesProgress() = 0;
    virtual std::uint32_t CacheSize() = 0;      // MiB
    virtual std::uint32_t CachePosition() = 0;  // bytes held in the packet ring
    virtual std::uint32_t DeviceBufferSize() = 0;      // bytes
    virtual std::uint32_t DeviceBufferPosition() = 0;  // bytes
};

// The component as the display reads it.
class TBurnerProgress final : public TProgressSource {
public:
    explicit TBurnerProgress(TDiscBurner& burner) : Burner(burner) {}
    std::uint16_t ComponentStatus() override;
    std::uint32_t ImageSize() override;
    std::uint32_t BlocksWritten() override;
    std::uint16_t BMWriteSpeed() override;
    std::uint32_t VerifySize() override;
    std::uint32_t VerifyProgress() override;
    std::uint16_t BMReadSpeed() override;
    std::uint32_t SmartReferencesSize() override;
    std::uint32_t SmartReferencesProgress() override;
    std::uint32_t CacheSize() override;
    std::uint32_t CachePosition() override;
    std::uint32_t DeviceBufferSize() override;
    std::uint32_t DeviceBufferPosition() override;

private:
    TDiscBurner& Burner;
};

// The controls the display sets.
struct TProgressView {
    QProgressBar* pb = nullptr;
    QLabel* lblsize = nullptr;
    QProgressBar* pbWriteSpeed = nullptr;
    QProgressBar* scs = nullptr;
    QProgressBar* dbs = nullptr;
    QLabel* lblstatus = nullptr;
};

// One refresh for the status value the timer read.
void UpdateProgress(std::uint16_t ComponentStatus, TProgressSource& source, const TProgressView& view);

// A bar's range and position from 64-bit counts: scaled down to fit the bar's int range, the
// position kept inside the range (a bar ignores a position outside it), and a range of at
// least 1 (an empty range would turn the bar into a busy indicator).
void SetBar(QProgressBar& bar, std::uint64_t maximum, std::uint64_t position);
// The position alone, kept inside the bar's current range.
void SetBarPosition(QProgressBar& bar, std::uint64_t position);

}  // namespace kav::app
