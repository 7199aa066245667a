/*
 * Turns the component's counters into the window's progress display. TBurnerProgress forwards each
 * read to the TDiscBurner. UpdateProgress picks one of three displays by status: smart-reference
 * generation, verifying, or writing and closing a track. It sets the bars through SetBar, which
 * scales 64-bit counts into a bar's int range. The status label is set on every refresh, whatever
 * the status.
 */
#include "app/Progress.h"

#include <algorithm>
#include <climits>

#include "app/Display.h"
#include "engine/Status.h"
#include "engine/component/DiscBurner.h"

namespace kav::app {

std::uint16_t TBurnerProgress::ComponentStatus() { return Burner.ComponentStatus(); }
std::uint32_t TBurnerProgress::ImageSize() { return Burner.ImageSize(); }
std::uint32_t TBurnerProgress::BlocksWritten() { return Burner.BlocksWritten(); }
std::uint16_t TBurnerProgress::BMWriteSpeed() { return Burner.BMWriteSpeed(); }
std::uint32_t TBurnerProgress::VerifySize() { return Burner.VerifySize(); }
std::uint32_t TBurnerProgress::VerifyProgress() { return Burner.VerifyProgress(); }
std::uint16_t TBurnerProgress::BMReadSpeed() { return Burner.BMReadSpeed(); }
std::uint32_t TBurnerProgress::SmartReferencesSize() { return Burner.SmartReferencesSize(); }
std::uint32_t TBurnerProgress::SmartReferencesProgress() { return Burner.SmartReferencesProgress(); }
std::uint32_t TBurnerProgress::CacheSize() { return Burner.CacheSize(); }
std::uint32_t TBurnerProgress::CachePosition() { return Burner.CachePosition(); }
std::uint32_t TBurnerProgress::DeviceBufferSize() { return Burner.DeviceBufferSize(); }
std::uint32_t TBurnerProgress::DeviceBufferPosition() { return Burner.DeviceBufferPosition(); }

void SetBar(QProgressBar& bar, std::uint64_t maximum, std::uint64_t position)
{
    // Halving both values keeps their ratio: a maximum of 5,000,000,000 becomes 2,500,000,000 and
    // then 1,250,000,000, below INT_MAX, and the position is shifted twice too.
    while (maximum > std::uint64_t(INT_MAX)) {
        maximum >>= 1;
        position >>= 1;
    }
    bar.setRange(0, std::max(1, int(maximum)));
    SetBarPosition(bar, position);
}

void SetBarPosition(QProgressBar& bar, std::uint64_t position)
{
    bar.setValue(int(std::clamp<std::uint64_t>(position, std::uint64_t(bar.minimum()), std::uint64_t(bar.maximum()))));
}

namespace {

// Blocks are 2048 bytes, so 512 blocks make 1 MB and 1000 blocks about 1.95 MB.
QString MegaBytes(std::uint64_t blocks) { return FormatGrouped2(double(blocks * 2048) / 1024 / 1024); }

QString ShortText(std::uint64_t done, std::uint64_t total)
{
    return MegaBytes(done) + QLatin1Char('/') + MegaBytes(total) + QStringLiteral(" MB");
}

QString PercentText(std::uint64_t done, std::uint64_t total)
{
    // The share of total in percent: 250 of 1000 blocks gives 25.
    return ShortText(done, total) + QStringLiteral(" (") + FormatPlain2(double(done) / double(total) * 100) +
           QStringLiteral("%)");
}

// Writing and verifying share their text; only the counters and the measured speed differ.
// The speed is read once for the text (only when something is done) and once more for the bar.
void ShowTransfer(std::uint64_t total, std::uint64_t done, std::uint16_t (TProgressSource::*speed)(),
                  TProgressSource& source, const TProgressView& view)
{
    SetBar(*view.pb, total, done);
    QString text = ShortText(done, total);
    // With nothing done yet, the text stays "done/total MB" without percentage or speed, and the
    // speed is read only once, for the bar.
    if (done != 0)
        text = PercentText(done, total) + QStringLiteral(" @ ") + FormatPlain2((source.*speed)()) +
               QStringLiteral(" KB/s");
    // The speed bar's position is clamped to its current range, whose maximum the window sets to
    // the write speed when a write starts.
    SetBarPosition(*view.pbWriteSpeed, (source.*speed)());
    view.lblsize->setText(text);
}

}  // namespace

void UpdateProgress(std::uint16_t ComponentStatus, TProgressSource& source, const TProgressView& view)
{
    // This branch tests the status value the timer passed; the two below read the component's
    // status afresh.
    if (ComponentStatus == csGeneratingSmartReferences) {
        const std::uint64_t total = source.SmartReferencesSize();
        const std::uint64_t done = source.SmartReferencesProgress();
        SetBar(*view.pb, total, done);
        view.lblsize->setText(done == 0 ? ShortText(done, total) : PercentText(done, total));
    } else if (source.ComponentStatus() == csVerifying) {
        const std::uint64_t total = source.VerifySize();
        const std::uint64_t done = source.VerifyProgress();
        ShowTransfer(total, done, &TProgressSource::BMReadSpeed, source, view);
    } else if (const auto status = source.ComponentStatus(); status == csWriting || status == csClosingTrack) {
        const std::uint64_t total = source.ImageSize();
        const std::uint64_t done = source.BlocksWritten();
        ShowTransfer(total, done, &TProgressSource::BMWriteSpeed, source, view);
        // The ring's capacity is set in MiB and its fill counted in bytes: both in KiB here,
        // so that the bar shows the fill rather than always standing full.
        const std::uint64_t cacheKiB = std::uint64_t(source.CacheSize()) * 1024;
        // E.g. a 16 MiB ring gives 16384 KiB, and 8,388,608 bytes held give 8192 KiB, a half-full
        // bar.
        SetBar(*view.scs, cacheKiB, source.CachePosition() / 1024);
        const std::uint64_t buffer = source.DeviceBufferSize();
        // The drive buffer's size and fill are both in bytes and need no conversion.
        SetBar(*view.dbs, buffer, source.DeviceBufferPosition());
    }
    view.lblstatus->setText(StatusName(source.ComponentStatus()));
}

}  // namespace kav::app
