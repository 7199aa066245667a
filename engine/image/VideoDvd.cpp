#include "engine/image/VideoDvd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "engine/Bytes.h"
#include "engine/image/FileTree.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"

namespace kav {

namespace {

constexpr std::uint32_t kSector = 2048;

// Fields of the IFO's first sector (VMGI and VTSI share these places), big-endian sector
// numbers relative to the IFO's first sector.
constexpr std::size_t kLastSectorOfSet = 0x0C;   // last sector of the set, backup included
constexpr std::size_t kLastSectorOfIfo = 0x1C;
constexpr std::size_t kMenuVobs = 0xC0;          // VMGM_VOBS / VTSM_VOBS, 0 when none
constexpr std::size_t kTitleVobs = 0xC4;         // VTSI: VTSTT_VOBS
constexpr std::size_t kTitleSearchTable = 0xC4;  // VMGI: TT_SRPT, sector of the table
// TT_SRPT: count at 0, entries of 12 bytes from 8; an entry's title set number at 6 and the
// set's first sector at 8.
constexpr std::size_t kTitleEntries = 8;
constexpr std::size_t kTitleEntrySize = 12;
constexpr std::size_t kTitleSetNumber = 6;
constexpr std::size_t kTitleSetSector = 8;

// Larger than any DVD (a dual-layer disc holds 4,173,824 sectors): IFOs that place a file
// further out are damaged.
constexpr std::uint64_t kMaxVideoSectors = 8u << 20;

constexpr char kVmgId[] = "DVDVIDEO-VMG";
constexpr char kVtsId[] = "DVDVIDEO-VTS";

std::uint32_t Sectors(std::int64_t bytes) { return std::uint32_t((bytes + kSector - 1) / kSector); }

struct TSourceFile {
    std::u16string Path;
    std::int64_t Size = 0;
};

// Upper-case names of the folder's regular files.
std::map<std::u16string, TSourceFile> ListFolder(const std::u16string& folder)
{
    std::map<std::u16string, TSourceFile> files;
    TDirectoryListing listing;
    if (!listing.Read(folder)) return files;
    for (const TDirectoryListing::Item& r : listing.Items()) {
        if (r.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::u16string upper = r.name;
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
        files[upper] = TSourceFile{folder + u"/" + r.name, std::int64_t(r.size)};
    }
    return files;
}

std::optional<std::vector<Byte>> ReadBytes(const std::u16string& path, std::size_t offset, std::size_t length)
{
    TFileHandle file(OpenFileForRead(NativePath(path)));
    if (!file) return std::nullopt;
    std::vector<Byte> all(offset + length);
    const std::int64_t got = ReadFull(file.Get(), all);
    if (got < std::int64_t(all.size())) return std::nullopt;
    return std::vector<Byte>(all.begin() + std::ptrdiff_t(offset), all.end());
}

std::uint32_t BE32(const std::vector<Byte>& b, std::size_t at) { return GetBE32(AtC<4>(b, at)); }

struct TPlaced {
    std::u16string Name;
    const TSourceFile* Source = nullptr;
    // Where its IFO puts it, relative to the first sector of its set's IFO; none when the IFO
    // leaves the place open (the file follows the previous one).
    std::optional<std::uint32_t> Offset;
    int Set = 0;          // 0 the video manager, else the title set's number
    bool Starts = false;  // the set's IFO: the set starts here
};

std::u16string TwoDigits(int n)
{
    return std::u16string{char16_t(u'0' + n / 10), char16_t(u'0' + n % 10)};
}

}  // namespace

TVideoDvdResult InsertVideoDvd(TCDFiles& cd, const std::u16string& VideoTsPath)
{
    TVideoDvdResult result;
    if (!CreateDirW(cd, u"\\", u"AUDIO_TS") || !CreateDirW(cd, u"\\", u"VIDEO_TS")) {
        result.Problem = u"the folders AUDIO_TS and VIDEO_TS cannot be created";
        return result;
    }
    const auto files = ListFolder(VideoTsPath);
    const auto find = [&](const std::u16string& name) -> const TSourceFile* {
        const auto it = files.find(name);
        return it == files.end() ? nullptr : &it->second;
    };

    const TSourceFile* vmg = find(u"VIDEO_TS.IFO");
    if (!vmg) {
        result.Problem = u"VIDEO_TS.IFO is missing";
        return result;
    }
    const auto vmgi = ReadBytes(vmg->Path, 0, kSector);
    if (!vmgi || std::memcmp(vmgi->data(), kVmgId, 12) != 0) {
        result.Problem = u"VIDEO_TS.IFO is not a video manager IFO";
        return result;
    }

    std::vector<TPlaced> order;
    const std::uint32_t vmgIfoSectors = BE32(*vmgi, kLastSectorOfIfo) + 1;
    order.push_back({u"VIDEO_TS.IFO", vmg, 0u, 0});
    if (const TSourceFile* vob = find(u"VIDEO_TS.VOB"))
        order.push_back({u"VIDEO_TS.VOB", vob,
                         BE32(*vmgi, kMenuVobs) ? std::optional<std::uint32_t>(BE32(*vmgi, kMenuVobs)) : std::nullopt, 0});
    if (const TSourceFile* bup = find(u"VIDEO_TS.BUP"))
        order.push_back({u"VIDEO_TS.BUP", bup, std::uint32_t(std::uint64_t(BE32(*vmgi, kLastSectorOfSet)) + 1 - vmgIfoSectors), 0});

    // Where each title set starts, from the title search table.
    std::map<int, std::uint32_t> setStart;
    if (const std::uint32_t table = BE32(*vmgi, kTitleSearchTable); table != 0) {
        const auto head = ReadBytes(vmg->Path, std::size_t(table) * kSector, kTitleEntries);
        if (head) {
            const std::size_t titles = GetBE16(AtC<2>(*head, 0));
            if (const auto entries =
                    ReadBytes(vmg->Path, std::size_t(table) * kSector + kTitleEntries, titles * kTitleEntrySize)) {
                for (std::size_t t = 0; t < titles; ++t) {
                    const std::size_t at = t * kTitleEntrySize;
                    setStart.emplace((*entries)[at + kTitleSetNumber], BE32(*entries, at + kTitleSetSector));
                }
            }
        }
    }

    for (int n = 1; n <= 99; ++n) {
        const std::u16string base = u"VTS_" + TwoDigits(n) + u"_";
        const TSourceFile* ifo = find(base + u"0.IFO");
        if (!ifo) continue;
        const auto vtsi = ReadBytes(ifo->Path, 0, kSector);
        if (!vtsi || std::memcmp(vtsi->data(), kVtsId, 12) != 0) {
            result.Problem = base + u"0.IFO is not a title set IFO";
            return result;
        }
        const auto recorded = [](std::uint32_t sector) {
            return sector ? std::optional<std::uint32_t>(sector) : std::nullopt;
        };
        order.push_back({base + u"0.IFO", ifo, 0u, n, true});
        if (const TSourceFile* menu = find(base + u"0.VOB"))
            order.push_back({base + u"0.VOB", menu, recorded(BE32(*vtsi, kMenuVobs)), n});
        bool first = true;
        for (int k = 1; k <= 9; ++k) {
            const std::u16string name = base + std::u16string(1, char16_t(u'0' + k)) + u".VOB";
            if (const TSourceFile* vob = find(name)) {
                // The title VOBs follow one another; only the first one's place is recorded.
                order.push_back({name, vob, first ? recorded(BE32(*vtsi, kTitleVobs)) : std::nullopt, n});
                first = false;
            }
        }
        if (const TSourceFile* bup = find(base + u"0.BUP"))
            order.push_back({base + u"0.BUP", bup,
                             std::uint32_t(std::uint64_t(BE32(*vtsi, kLastSectorOfSet)) - BE32(*vtsi, kLastSectorOfIfo)), n});
    }

    // Gaps from the recorded places. A title set starts where the manager's title search
    // table says, else right after what precedes it. A file that would overlap the next one's
    // place means the IFOs do not describe these files.
    std::vector<std::uint32_t> gaps;
    std::uint64_t cursor = 0;
    std::uint64_t setBase = 0;
    for (const TPlaced& p : order) {
        if (p.Starts) {
            const auto start = setStart.find(p.Set);
            setBase = start != setStart.end() ? start->second : cursor;
        }
        std::uint64_t gap = 0;
        if (p.Offset) {
            const std::uint64_t sector = setBase + *p.Offset;
            if (sector < cursor) {
                result.Problem = p.Name + u" does not fit where the IFO places it";
                return result;
            }
            gap = sector - cursor;
        }
        cursor += gap + Sectors(p.Source->Size);
        if (cursor > kMaxVideoSectors) {
            result.Problem = p.Name + u" lies beyond the end of any DVD where the IFO places it";
            return result;
        }
        gaps.push_back(std::uint32_t(gap));
    }

    for (std::size_t i = 0; i < order.size(); ++i) {
        pFileEntry e = InsertFileW(cd, u"\\VIDEO_TS", order[i].Source->Path.c_str());
        if (!e) {
            result.Problem = order[i].Name + u" cannot be read";
            return result;
        }
        e->GapBefore = gaps[i];
        e->Placed = true;
    }
    result.Ok = true;
    return result;
}

}  // namespace kav
