#include "engine/ops/ImageFiles.h"

#include <algorithm>
#include <cerrno>

#include "engine/Status.h"
#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/ops/DiscWriter.h"
#include "engine/stream/Launcher.h"
#include "platform/FileIO.h"
#include "platform/FileKind.h"
#include "platform/FindFiles.h"

namespace kav {

namespace {

// Media written in place: an image may start at sector 0 whatever they hold.
constexpr bool Overwritable(TMedium m)
{
    return m == mtDVDPLUSRW || m == mtDVDRWRO || m == mtDVDRAM || m == mtBDRE;
}

}  // namespace

TResult<void> CheckImageFitsDisc(TSCSIDevice& device, TMedium medium, std::int64_t imageBytes)
{
    const std::uint32_t sectors = SectorCount(imageBytes);
    if (Overwritable(medium)) {
        if (sectors > TotalBlocksOnDisc(device)) return TError::Of(ERR_IMAGE_TOO_LARGE);
        return {};
    }
    // A sequential disc is written from sector 0 only while it is blank.
    if (const auto di = ReadDiscInformation(device); di && DiscStatusOf(di.Value()) != TDiscStatus::Empty)
        return TError::Of(ERR_DISC_NOT_BLANK);
    if (sectors > FreeBlocksOnDisc(device)) return TError::Of(ERR_IMAGE_TOO_LARGE);
    return {};
}

TResult<void> StartImageBurn(TOperationRun& run, TSCSIDevice& device, std::u16string_view fileName, TObject* Sender,
                             const TWriteDoneEvent& OnWriteDone)
{
    TCDFiles& cd = run.Files;
    const std::size_t keep = std::min<std::size_t>(fileName.size(), std::size(cd.ISOFileName) - 1);
    std::copy_n(fileName.begin(), keep, cd.ISOFileName);
    cd.ISOFileName[keep] = u'\0';
    cd.SaveToISOImage = false;
    cd.BurnISOImage = true;
    cd.TotalImageSize = 0;

    // A name longer than the record holds is refused rather than cut to another path.
    errno = fileName.empty() ? ENOENT : ENAMETOOLONG;
    TFileHandle file(keep == fileName.size() && !fileName.empty() ? OpenFileForRead(NativePath(fileName))
                                                                   : kInvalidHandle);
    if (!file.Valid()) {
        // The opener refuses what is not a regular file (a FIFO would block the read, a device
        // such as /dev/zero never ends): say so instead of a stray system error.
        const int reason = errno;
        const TFileKind kind = keep == fileName.size() && !fileName.empty() ? FileKindOf(NativePath(fileName))
                                                                            : TFileKind::Missing;
        cd.BurnISOImage = false;
        if (kind != TFileKind::Missing && kind != TFileKind::Regular && kind != TFileKind::Unknown)
            return TError::OfFile(ERR_NOT_AN_IMAGE, std::u16string(fileName), 0);
        return TError::OfFile(ERR_OPENING_FILE, std::u16string(fileName), reason);
    }
    const std::int64_t bytes = FileSizeOf(file.Get());
    // An empty file holds no volume: burning it would close a disc with nothing on it.
    if (bytes <= 0) {
        cd.BurnISOImage = false;
        return TError::OfFile(ERR_NOT_AN_IMAGE, std::u16string(fileName), 0);
    }
    device.Medium = DiscIs(device);
    if (TResult<void> fits = CheckImageFitsDisc(device, device.Medium, bytes); !fits) {
        cd.BurnISOImage = false;
        return std::move(fits).Error();
    }
    cd.ISOImage = file.Release();  // the producer closes it after the last piece
    const TLaunchDrive drive = DiscWriteLaunch(&device);
    return LaunchOperation(run, Sender, OnWriteDone, &drive);
}

}  // namespace kav
