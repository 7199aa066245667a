#include "engine/ops/DiscVolume.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string_view>
#include <tuple>

#include "engine/device/Capabilities.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/WriteCommands.h"
#include "engine/ops/SessionReader.h"

namespace kav {

namespace {

constexpr bool Rewritable(TMedium m)
{
    switch (m) {
    case mtCDRW:
    case mtDVDRW:
    case mtDVDRWRO:
    case mtDVDRWSR:
    case mtDVDPLUSRW:
    case mtDVDRAM:
    case mtBDRE:
    case mtHDDVDRAM:
    case mtDDCDRW: return true;
    default: return false;
    }
}

// ECMA-119 8.4.26: volume creation date and time, 16 digits "YYYYMMDDHHMMSScc" (all zeros or
// blanks when not specified) and the offset from UTC, at byte 813 of the primary descriptor.
std::string CreationTime(const TSectorSource& source, std::uint32_t first)
{
    constexpr std::size_t kCreated = 813;
    std::array<Byte, kSectorSize> s{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (std::uint64_t(first) + i >= source.SectorLimit || !source.Read(first + i, s)) continue;
        if (std::string_view(reinterpret_cast<const char*>(s.data()) + 1, 5) != "CD001") continue;
        if (s[0] == 255) break;  // set terminator
        if (s[0] != 1) continue;
        const std::string_view digits(reinterpret_cast<const char*>(s.data()) + kCreated, 12);
        for (const char c : digits)
            if (c < '0' || c > '9') return {};
        if (digits.substr(0, 4) == "0000") return {};
        return std::string(digits.substr(0, 4)) + "-" + std::string(digits.substr(4, 2)) + "-" +
               std::string(digits.substr(6, 2)) + " " + std::string(digits.substr(8, 2)) + ":" +
               std::string(digits.substr(10, 2));
    }
    return {};
}

}  // namespace

std::optional<TDiscVolume> VolumeOnRewritableDisc(TSCSIDevice& device)
{
    const TMedium m = DiscIs(device);
    if (!Rewritable(m)) return std::nullopt;
    // The session readers see last; on the overwritable media one session from block 0.
    const std::uint8_t session = SessionsOnDisc(device);
    // Changes drive state: the track is read as a write without test write sees it; a drive
    // that refuses the page keeps its own.
    Ignore(SetWriteParameters(device, false, false, m, false));
    if (session == 0) return std::nullopt;
    const auto track = ReadTrackInformation(device, session);
    if (!track) return std::nullopt;
    const TTrackInformation& t = track.Value();
    const std::uint32_t start = t.TrackStartAddress;
    const std::uint64_t end = std::uint64_t(start) + t.TrackSize;
    const TSectorSource source{[&device](std::uint32_t sector, std::span<Byte, kSectorSize> out) {
                                   return Read10(device, sector, 1, out.data());
                               },
                               t.TrackSize == 0 || end > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                                                                          : std::uint32_t(end)};
    const auto descriptor = FindSessionDescriptor(source, start + 16, 16);
    if (!descriptor) return std::nullopt;

    TDiscVolume volume;
    volume.Label = descriptor->Label;
    volume.Written = CreationTime(source, start + 16);
    // The tree is read into an image of its own, so that the caller's image stays as it is.
    auto scratch = std::make_unique<TCDFiles>();
    ClearAll(*scratch);
    ImportTree(*scratch, source, *descriptor, scratch->RootDir);
    TSystemTime newest{};
    const auto later = [](const TSystemTime& a, const TSystemTime& b) {
        return std::tie(a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond) >
               std::tie(b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond);
    };
    for (std::int32_t i = 0; i < scratch->FileCounter; ++i) {
        const TFileEntry* e = scratch->Files[std::size_t(i)].get();
        if (e == nullptr || e->DirRecord != nullptr) continue;
        ++volume.Files;
        if (later(e->Time, newest)) newest = e->Time;
    }
    ClearAll(*scratch);
    if (volume.Written.empty() && newest.wYear > 1900) {
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned(newest.wYear), unsigned(newest.wMonth),
                      unsigned(newest.wDay), unsigned(newest.wHour), unsigned(newest.wMinute));
        volume.Written = text;
    }
    return volume;
}

}  // namespace kav
