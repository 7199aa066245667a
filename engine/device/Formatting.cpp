#include "engine/device/Formatting.h"

#include <algorithm>

#include "engine/device/Transport.h"
#include "engine/device/WriteCommands.h"

namespace kav {

namespace {

TCommandResult SendFormatResult(TSCSIDevice& device, const TFormatList& list)
{
    TFormatList copy = list;  // the transport takes a mutable buffer
    return FormatUnitResult(device, kFormatUnitByte1, copy.data(), std::uint16_t(copy.size()));
}

// MMC READ FORMAT CAPACITIES: a 4-byte header (byte 3 the list length), the current/maximum
// capacity descriptor, then the formattable descriptors, 8 bytes each. The failed command, or
// a failure without sense when the drive offers nothing.
TCommandResult ReadFirstFormatOffer(TSCSIDevice& device, TFormatList& list)
{
    std::array<Byte, 252> reply{};
    const TCommandResult r = SendCommand(device, {mmc::READ_FORMAT_CAPACITIES, 0, 0, 0, 0, 0, 0, 0, Byte(reply.size()), 0},
                                         TDataDir::In, reply.data(), std::uint32_t(reply.size()));
    if (!Completed(r)) return r;
    const std::size_t length = std::min<std::size_t>(reply[3], reply.size() - 4);
    if (length < 16) return TCommandResult{};  // the capacity descriptor alone: nothing offered
    list = {0x00, 0x82, 0x00, 0x08};
    std::copy_n(reply.begin() + 12, 8, list.begin() + 4);
    return r;
}

}  // namespace

bool SendFormat(TSCSIDevice& device, const TFormatList& list) { return Accepted(SendFormatResult(device, list)); }

bool BdReFirstFormatList(TSCSIDevice& device, TFormatList& list) { return Completed(ReadFirstFormatOffer(device, list)); }

TCommandResult FormatBlankOverwritable(TSCSIDevice& device, TMedium medium)
{
    TFormatList list = kFormatDvdPlusRw;
    if (medium == mtBDRE)
        if (const TCommandResult offer = ReadFirstFormatOffer(device, list); !Completed(offer)) return offer;
    if (const TCommandResult format = SendFormatResult(device, list); !Accepted(format)) return format;
    TCommandResult last;
    const TWaitEnd end = WaitWhileNotReady(
        [&device, &last] { return last = ProbeDiscInformation(device, device.tmpBuffer.data()); }, true,
        kLongCommandCeiling);
    return end == TWaitEnd::Ready ? TCommandResult{aspi::SS_COMP} : last;
}

}  // namespace kav
