#include "engine/device/Formatting.h"

#include <algorithm>

#include "engine/device/Transport.h"
#include "engine/device/WriteCommands.h"

namespace kav {

bool SendFormat(TSCSIDevice& device, const TFormatList& list)
{
    TFormatList copy = list;  // the transport takes a mutable buffer
    return FormatUnit(device, kFormatUnitByte1, copy.data(), std::uint16_t(copy.size()));
}

// MMC READ FORMAT CAPACITIES: a 4-byte header (byte 3 the list length), the current/maximum
// capacity descriptor, then the formattable descriptors, 8 bytes each.
bool BdReFirstFormatList(TSCSIDevice& device, TFormatList& list)
{
    std::array<Byte, 252> reply{};
    const TCommandResult r = SendCommand(device, {mmc::READ_FORMAT_CAPACITIES, 0, 0, 0, 0, 0, 0, 0, Byte(reply.size()), 0},
                                         TDataDir::In, reply.data(), std::uint32_t(reply.size()));
    if (!Completed(r)) return false;
    const std::size_t length = std::min<std::size_t>(reply[3], reply.size() - 4);
    if (length < 16) return false;  // the capacity descriptor alone: nothing offered
    list = {0x00, 0x82, 0x00, 0x08};
    std::copy_n(reply.begin() + 12, 8, list.begin() + 4);
    return true;
}

TCommandResult FormatBlankOverwritable(TSCSIDevice& device, TMedium medium)
{
    TFormatList list = kFormatDvdPlusRw;
    if (medium == mtBDRE && !BdReFirstFormatList(device, list)) return LastResult(device, false);
    if (!SendFormat(device, list)) return LastResult(device, false);
    const TWaitEnd end = WaitWhileNotReady([&device] { return ProbeDiscInformation(device, device.tmpBuffer.data()); },
                                           true, kLongCommandCeiling);
    return end == TWaitEnd::Ready ? TCommandResult{aspi::SS_COMP} : LastResult(device, false);
}

}  // namespace kav
