#include "engine/ops/SessionReader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "engine/Status.h"
#include "engine/device/DiscInfo.h"
#include "engine/device/DriveControl.h"
#include "engine/device/WriteCommands.h"
#include "engine/image/FileTree.h"
#include "platform/FileIO.h"
#include "platform/FindFiles.h"
#include "platform/Text.h"
#include "platform/Time.h"

namespace kav {

namespace {

// ECMA-119 8.1 / 9.1: descriptor types, the standard identifier and the directory record fields.
constexpr Byte kPrimary = 1;
constexpr Byte kSupplementary = 2;
constexpr Byte kTerminator = 255;
constexpr std::size_t kRootRecord = 156;
constexpr std::size_t kVolumeIdentifier = 40;
constexpr std::size_t kEscapeSequences = 88;
constexpr std::size_t kMinRecord = 34;  // 33 bytes of fields and at least one identifier byte
constexpr Byte kFlagDirectory = 0x02;
constexpr Byte kFlagMultiExtent = 0x80;
constexpr std::uint32_t kAttrNormal = 0x80;
// A directory extent longer than this is not a directory a writer made: more than the image
// tables could ever hold, even at the shortest records.
constexpr std::uint32_t kMaxDirectoryBytes = 64u * 1024 * 1024;
// In a sound tree directory extents never overlap, so all of them together are smaller than
// the medium; a tree whose extents overlap again and again stops at that budget.
constexpr std::uint32_t kMaxDirectorySectors = 4u * 1024 * 1024;

using TSector = std::array<Byte, kSectorSize>;

bool IsJolietEscape(std::span<const Byte> vd)
{
    // Joliet: "%/@", "%/C" or "%/E" among the escape sequences (UCS-2 levels 1-3).
    const auto esc = vd.subspan(kEscapeSequences, 32);
    for (std::size_t i = 0; i + 2 < esc.size(); ++i)
        if (esc[i] == '%' && esc[i + 1] == '/' && (esc[i + 2] == '@' || esc[i + 2] == 'C' || esc[i + 2] == 'E'))
            return true;
    return false;
}

bool ValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto c = Byte(s[i]);
        const std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (n == 4 || n >= s.size() - i) return n == 0;
        for (std::size_t k = 1; k <= n; ++k)
            if ((Byte(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// Names by the kind of tree: UCS-2 big-endian under a Joliet descriptor, otherwise 8-bit
// (UTF-8 when the bytes are valid UTF-8, else Latin-1). A file's version suffix ";n" goes, and
// the lone dot an ISO 9660 name without extension carries.
std::u16string DecodeName(std::span<const Byte> id, bool joliet, bool isFile)
{
    std::u16string name;
    if (joliet) {
        for (std::size_t i = 0; i + 1 < id.size(); i += 2) name.push_back(char16_t(id[i] << 8 | id[i + 1]));
    } else {
        const std::string_view bytes(reinterpret_cast<const char*>(id.data()), id.size());
        if (ValidUtf8(bytes))
            name = FromUtf8(bytes);
        else
            for (Byte b : id) name.push_back(char16_t(b));
    }
    if (const auto nul = name.find(u'\0'); nul != std::u16string::npos) name.resize(nul);
    if (!isFile) return name;
    // ECMA-119 7.5.1: a file identifier may end in ";" and the version digits; a ';' anywhere
    // else belongs to the name (Joliet allows it, and so do the names other writers record).
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
    if (digits > 0 && digits < name.size() && name[digits - 1] == u';') name.resize(digits - 1);
    if (!joliet && name.size() > 1 && name.back() == u'.') name.pop_back();
    return name;
}

// ECMA-119 9.1.5: the recording date and time with its offset from UTC in 15-minute units, so
// that a file keeps its moment whatever the zone of the machine that recorded it.
FILETIME RecordTime(std::span<const Byte> r)
{
    const unsigned month = r[19], day = r[20];
    if (month < 1 || month > 12 || day < 1 || day > 31 || r[21] > 23 || r[22] > 59 || r[23] > 60)
        return FileTimeFromUnix(0);
    const auto offset = std::int8_t(r[24]);
    const std::int64_t seconds = DaysFromCivil(1900 + std::int64_t(r[18]), month, day) * 86400 + r[21] * 3600 +
                                 r[22] * 60 + r[23] - std::int64_t(offset) * 15 * 60;
    return FileTimeFromUnix(seconds);
}

WIN32_FIND_DATAW FindData(std::u16string_view name, std::uint32_t attributes, std::int64_t size, FILETIME time)
{
    WIN32_FIND_DATAW fd{};
    fd.dwFileAttributes = attributes;
    fd.ftCreationTime = fd.ftLastAccessTime = fd.ftLastWriteTime = time;
    fd.nFileSizeHigh = std::uint32_t(std::uint64_t(size) >> 32);
    fd.nFileSizeLow = std::uint32_t(size);
    const std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::copy_n(name.begin(), n, fd.cFileName);
    return fd;
}

class TTreeReader {
public:
    TTreeReader(TCDFiles& cd, const TSectorSource& source, bool joliet)
        : cd_(cd), source_(source), joliet_(joliet), budget_(std::min(source.SectorLimit, kMaxDirectorySectors))
    {
    }

    void Run(std::uint32_t rootExtent, std::uint32_t rootLength, pDirEntry target)
    {
        pending_.push_back({rootExtent, rootLength, target});
        visited_.insert(rootExtent);
        while (!pending_.empty() && !full_) {
            const TPending p = pending_.front();
            pending_.pop_front();
            ReadDirectory(p);
        }
    }

private:
    struct TPending {
        std::uint32_t Extent;
        std::uint32_t Length;
        pDirEntry Target;
    };
    // The parts of a file recorded in several extents, gathered until its last record.
    struct TMultiExtent {
        std::u16string Name;
        std::uint32_t First = 0;
        std::uint32_t NextSector = 0;
        std::int64_t Size = 0;
        FILETIME Time;
        bool Open = false;
        std::u16string Skip;  // a file left out: its further extents are passed over
    };

    void Warn(const TPending& p, std::string_view why) { Warn(p, {}, why); }
    // A warning that names the entry it is about. A path of thousands of levels is shown by its
    // ends, so that one line stays readable.
    void Warn(const TPending& p, std::u16string_view name, std::string_view why)
    {
        constexpr std::size_t kShownEnd = 1000;
        std::u16string where = DirPathOf(cd_, p.Target) + std::u16string(name);
        if (where.size() > 3 * kShownEnd)
            where = where.substr(0, kShownEnd) + u"\u2026" + where.substr(where.size() - kShownEnd);
        cd_.Warnings.push_back(where + u": " + FromUtf8(why));
    }

    bool InsideSource(std::uint32_t extent, std::int64_t bytes) const
    {
        return std::uint64_t(extent) + SectorCount(bytes) <= source_.SectorLimit;
    }
    bool DataRecorded(std::uint32_t extent, std::int64_t bytes) const
    {
        return InsideSource(extent, bytes) &&
               (source_.RecordedBytes == 0 || std::uint64_t(extent) * kSectorSize + std::uint64_t(bytes) <= source_.RecordedBytes);
    }

    void ReadDirectory(const TPending& p)
    {
        if (p.Length > kMaxDirectoryBytes) return Warn(p, "directory of absurd length left out");
        if (!InsideSource(p.Extent, p.Length))
            return Warn(p, "directory beyond what the session recorded left out");
        const std::uint32_t sectors = SectorCount(p.Length);
        if (sectors > budget_) {
            Warn(p, "directories larger than the medium; the import stops here");
            full_ = true;
            return;
        }
        budget_ -= sectors;
        TMultiExtent multi;
        TSector sector;
        for (std::uint32_t s = 0; s < sectors; ++s) {
            if (!source_.Read(p.Extent + s, sector)) {
                if (s == 0) return Warn(p, "unreadable directory left out");
                Warn(p, "unreadable directory sector; its entries are left out");
                continue;
            }
            // The records of the extent's last sector end where its recorded length ends.
            const std::size_t end = s + 1 == sectors && p.Length % kSectorSize != 0 ? p.Length % kSectorSize
                                                                                    : kSectorSize;
            std::size_t pos = 0;
            while (pos < end) {
                const std::size_t len = sector[pos];
                if (len == 0) break;  // the rest of the sector is padding
                // A record never spans sectors (ECMA-119 6.8.1.1): with its length wrong the
                // next record cannot be found in this sector, but the next sector starts anew.
                if (len < kMinRecord || pos + len > end) {
                    Warn(p, "damaged directory record; the rest of its sector is left out");
                    break;
                }
                const std::span<const Byte> r(sector.data() + pos, len);
                pos += len;
                const std::size_t idLen = r[32];
                if (33 + idLen > len) {
                    Warn(p, "damaged directory record left out");
                    continue;
                }
                const auto id = r.subspan(33, idLen);
                if (idLen == 1 && (id[0] == 0 || id[0] == 1)) continue;  // "." and ".."
                const std::uint32_t extent = GetLE32(AtC<4>(r, 2));
                const std::uint32_t length = GetLE32(AtC<4>(r, 10));
                const Byte flags = r[25];
                const bool dir = (flags & kFlagDirectory) != 0;
                const std::u16string name = DecodeName(id, joliet_, !dir);
                if (name.empty()) {
                    Warn(p, "directory record without a readable name left out");
                    continue;
                }
                Entry(p, multi, name, extent, length, flags, RecordTime(r));
                if (full_) return;
            }
        }
        if (multi.Open) Warn(p, multi.Name, "file whose last extent is missing left out");
    }

    // One record; a record that cannot be taken is left out with a warning and the walk goes on.
    void Entry(const TPending& p, TMultiExtent& multi, const std::u16string& name, std::uint32_t extent,
               std::uint32_t length, Byte flags, FILETIME time)
    {
        if (flags & kFlagDirectory) {
            if (!visited_.insert(extent).second) return Warn(p, name, "directory met twice left out");
            const pDirEntry sub = AddDirEntry(cd_, p.Target, FindData(name, FILE_ATTRIBUTE_DIRECTORY, 0, time));
            if (sub == nullptr) return Full(p, name);
            if (sub != DirEntrySkipped) pending_.push_back({extent, length, sub});
            return;
        }
        // The further extents of a file left out go with it.
        if (!multi.Skip.empty()) {
            if (name == multi.Skip) return;
            multi.Skip.clear();
        }
        // ECMA-119 6.5.1: the extents of one file follow each other in its directory; all but
        // the last are whole sectors. They are imported as one entry over one contiguous run.
        if (multi.Open && (name != multi.Name || extent != multi.NextSector)) {
            multi.Open = false;
            Warn(p, multi.Name, "file with scattered extents left out");
            if (name == multi.Name) {
                multi.Skip = name;
                return;
            }
        }
        // Sector 0 is never file data; an entry there could not be told from a file to stream.
        if (length > 0 && extent == 0) return LeaveOut(p, multi, name, "file with its data at sector 0 left out");
        // What lies beyond the recorded end was never written (a write stopped short): the file
        // would read as zeros or not at all.
        if (length > 0 && !DataRecorded(extent, length))
            return LeaveOut(p, multi, name, "file data beyond what the session recorded; the file is left out");
        if (!multi.Open && (flags & kFlagMultiExtent)) multi = TMultiExtent{name, extent, extent, 0, time, true, {}};
        if (!multi.Open) return Add(p, name, extent, length, time);
        if ((flags & kFlagMultiExtent) && length % kSectorSize != 0)
            return LeaveOut(p, multi, name, "file with scattered extents left out");
        multi.Size += length;
        multi.NextSector = extent + SectorCount(length);
        if (flags & kFlagMultiExtent) return;
        multi.Open = false;
        Add(p, name, multi.First, multi.Size, multi.Time);
    }

    // Leaves a file out, and with it the remaining extents of a file recorded in several.
    void LeaveOut(const TPending& p, TMultiExtent& multi, const std::u16string& name, std::string_view why)
    {
        Warn(p, name, why);
        multi.Open = false;
        multi.Skip = name;
    }

    void Add(const TPending& p, const std::u16string& name, std::uint32_t extent, std::int64_t size, FILETIME time)
    {
        // An empty file has no extent; an imported entry needs a nonzero address to be one.
        const std::uint32_t address = size > 0 ? extent : 0;
        const pFileEntry e = AddEntry(cd_, p.Target, FindData(name, kAttrNormal, size, time), true, address, nullptr);
        if (e == nullptr) Full(p, name);
    }

    void Full(const TPending& p, std::u16string_view name)
    {
        if (cd_.FileCounter >= kMaxFiles || cd_.DirCounter >= kMaxDirs) {
            Warn(p, "the image holds no more entries; the import stops here");
            full_ = true;
        } else {
            Warn(p, name, "clashes with another entry of the same name; left out");
        }
    }

    TCDFiles& cd_;
    const TSectorSource& source_;
    bool joliet_;
    std::uint32_t budget_;  // directory sectors that may still be read
    bool full_ = false;
    std::deque<TPending> pending_;
    std::unordered_set<std::uint32_t> visited_;
};

TSectorSource DiscSource(TSCSIDevice& device, std::uint32_t limit)
{
    return {[&device](std::uint32_t sector, std::span<Byte, kSectorSize> out) {
                return Read10(device, sector, 1, out.data());
            },
            limit};
}

// Media written in place, where sessions are a matter of the file system and the drive's
// track reports neither a recorded end nor an open session from an interrupted write.
bool WrittenInPlace(TMedium m)
{
    switch (m) {
    case mtDVDRAM:
    case mtDVDRWRO:
    case mtDVDPLUSRW:
    case mtBDRRR:
    case mtBDRE:
    case mtHDDVDRAM: return true;
    default: return false;
    }
}

// The start of session s and the end of what it recorded: the drive's track of that number.
// On media written in sequence the track's recorded end is what the drive says was written
// (its last recorded address, or the next writable one of a track still open), never the
// volume's own size field, which a write stopped short leaves at its planned size.
std::optional<TTrackInformation> SessionTrack(TSCSIDevice& device, std::int32_t s, std::uint32_t& start,
                                              std::uint32_t& limit)
{
    // Changes drive state: the track is read as the burn's write parameters show it; a drive
    // that refuses the page keeps its own.
    Ignore(SetWriteParameters(device, device.TestWrite, device.BurnProof, device.Medium, false));
    if (s < 1 || s > 255) return std::nullopt;
    const auto track = ReadTrackInformation(device, std::uint8_t(s));
    if (!track) return std::nullopt;
    const TTrackInformation& ti = track.Value();
    start = ti.TrackStartAddress;
    std::uint64_t end = ti.TrackSize == 0 ? 0xFFFFFFFFu : std::uint64_t(start) + ti.TrackSize;
    if (!WrittenInPlace(device.Medium)) {
        constexpr std::uint8_t kBlank = 0x40, kLraValid = 0x02;
        if (ti.info2 & kBlank)
            end = start;
        else if ((ti.Reserved2 & kLraValid) && ti.LastRecordedAddress >= start)
            end = std::min<std::uint64_t>(end, std::uint64_t(ti.LastRecordedAddress) + 1);
        else if ((ti.Reserved2 & kNwaValid) && ti.NextWritableAddress >= start)
            end = std::min<std::uint64_t>(end, ti.NextWritableAddress);
    }
    limit = std::uint32_t(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
    return ti;
}

// MMC READ DISC INFORMATION byte 2: the last session is incomplete (bits 3-2 = 01b) on a disc
// that is not random-access (bits 1-0 = 11b): a write that was cut off left it open.
bool LastSessionLeftOpen(TMedium medium, const TDiscInformation& di)
{
    return !WrittenInPlace(medium) && LastSessionStateOf(di) == TSessionState::Incomplete &&
           DiscStatusOf(di) != TDiscStatus::Other;
}

// The track holds audio (a CD's track mode without the data bit): a session of music has no
// files to keep. Other media hold data only.
bool AudioTrack(TMedium medium, const TTrackInformation& track)
{
    constexpr std::uint8_t kDataTrack = 0x04;
    switch (medium) {
    case mtCDROM:
    case mtCDR:
    case mtCDRW:
    case mtDDCDROM:
    case mtDDCDR:
    case mtDDCDRW: return (track.info1 & kDataTrack) == 0;
    default: return false;
    }
}

// What the volume descriptor sectors of a session without an ISO 9660 descriptor hold: a UDF
// volume recognition sequence (ECMA-167 2/9.1: BEA01, then NSR02 or NSR03), nothing that names
// a file system (zeros of a formatted rewritable disc never written), or nothing readable.
enum class TOtherVolume { None, Udf, Unreadable };

TOtherVolume OtherVolume(const TSectorSource& source, std::uint32_t first, std::uint32_t count)
{
    TSector s;
    std::uint32_t tried = 0, read = 0;
    for (std::uint32_t i = 0; i < count && std::uint64_t(first) + i < source.SectorLimit; ++i) {
        ++tried;
        if (!source.Read(first + i, s)) continue;
        ++read;
        const std::string_view id(reinterpret_cast<const char*>(s.data()) + 1, 5);
        if (id == "NSR02" || id == "NSR03") return TOtherVolume::Udf;
    }
    return tried > 0 && read == 0 ? TOtherVolume::Unreadable : TOtherVolume::None;
}

}  // namespace

std::optional<TSessionDescriptor> FindSessionDescriptor(const TSectorSource& source, std::uint32_t first,
                                                        std::uint32_t count)
{
    std::optional<TSessionDescriptor> primary;
    TSector s;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (std::uint64_t(first) + i >= source.SectorLimit) break;
        if (!source.Read(first + i, s)) continue;
        if (std::string_view(reinterpret_cast<const char*>(s.data()) + 1, 5) != "CD001") continue;
        if (s[0] == kTerminator) break;
        if (s[0] != kPrimary && s[0] != kSupplementary) continue;
        TSessionDescriptor d;
        d.Joliet = s[0] == kSupplementary && IsJolietEscape(s);
        d.RootExtent = GetLE32(AtC<4>(s, kRootRecord + 2));
        d.RootLength = GetLE32(AtC<4>(s, kRootRecord + 10));
        d.Label = DecodeName(std::span<const Byte>(s).subspan(kVolumeIdentifier, 32), d.Joliet, false);
        // A supplementary descriptor of another character set (or the ISO 9660:1999 one, whose
        // tree is the primary's) gives nothing the primary tree does not.
        if (d.Joliet) return d;
        if (s[0] == kPrimary && !primary) primary = d;
    }
    return primary;
}

void ImportTree(TCDFiles& cd, const TSectorSource& source, const TSessionDescriptor& descriptor, pDirEntry target)
{
    if (target == nullptr) return;
    TTreeReader(cd, source, descriptor.Joliet).Run(descriptor.RootExtent, descriptor.RootLength, target);
}

TResult<std::int32_t> ImportSessionFromDisc(TCDFiles& cd, TSCSIDevice& device, std::int32_t sessionNo,
                                            std::u16string_view destPath)
{
    cd.ComponentStatus.store(csImportingSession);
    std::optional<TDiscInformation> info;
    const std::int32_t sessions = SessionsOnDisc(device, &info);
    const bool leftOpen = sessions > 0 && info && LastSessionLeftOpen(device.Medium, *info);
    const std::int32_t s = sessionNo != 0 ? sessionNo : sessions;
    pDirEntry target = FindDirByPath(cd, destPath);
    if (target == nullptr) target = cd.RootDir;
    TResult<std::int32_t> result = s;
    std::uint32_t start = 0, limit = 0;
    if (s == sessions && leftOpen) {
        // Its tree was written first and lists files whose data never came.
        result = TError::Of(ERR_SESSION_INCOMPLETE);
    } else if (const auto track = SessionTrack(device, s, start, limit)) {
        const TSectorSource source = DiscSource(device, limit);
        if (const auto d = FindSessionDescriptor(source, start + 16, 16)) {
            ImportTree(cd, source, *d, target);
        } else if (!AudioTrack(device.Medium, *track)) {
            // Files without an ISO 9660 tree (UDF only), or sectors that cannot be read: a new
            // session could not list those files and would hide them.
            switch (OtherVolume(source, start + 16, 16)) {
            case TOtherVolume::Udf:
                cd.Warnings.push_back(u"the session holds a UDF file system without an ISO 9660 tree");
                result = TError::Of(ERR_SESSION_UNREADABLE);
                break;
            case TOtherVolume::Unreadable:
                cd.Warnings.push_back(u"the volume descriptors of the session cannot be read");
                result = TError::Of(ERR_SESSION_UNREADABLE);
                break;
            case TOtherVolume::None: break;  // no file system: nothing to keep
            }
        }
    }
    cd.ComponentStatus.store(csIdle);
    return result;
}

TResult<void> MountImageFile(TCDFiles& cd, std::u16string_view fileName)
{
    TFileHandle file(fileName.empty() ? kInvalidHandle : OpenFileForRead(NativePath(fileName)));
    if (!file.Valid())
        return TError::OfFile(ERR_OPENING_FILE, std::u16string(fileName), errno);
    cd.ComponentStatus.store(csImportingSession);
    const std::int64_t size = FileSizeOf(file.Get());
    const int handle = file.Get();
    const TSectorSource source{[handle](std::uint32_t sector, std::span<Byte, kSectorSize> out) {
                                   // The partial last sector of a file reads as if padded with zeros.
                                   const std::int64_t got = ReadAt(handle, std::int64_t(sector) * kSectorSize, out);
                                   if (got <= 0) return false;
                                   std::fill(out.begin() + got, out.end(), Byte(0));
                                   return true;
                               },
                               SectorCount(size), std::uint64_t(std::max<std::int64_t>(size, 0))};
    if (const auto d = FindSessionDescriptor(source, 16, 17))
        ImportTree(cd, source, *d, cd.RootDir);
    else if (OtherVolume(source, 16, 17) == TOtherVolume::Udf)
        cd.Warnings.push_back(u"the image holds a UDF file system without an ISO 9660 tree; its files cannot be read");
    else
        cd.Warnings.push_back(u"the image holds no ISO 9660 volume");
    cd.ComponentStatus.store(csIdle);
    return {};
}

std::u16string ReadSessionLabel(TSCSIDevice& device, std::int32_t sessionNo)
{
    const std::int32_t s = sessionNo != 0 ? sessionNo : SessionsOnDisc(device);
    std::uint32_t start = 0, limit = 0;
    if (!SessionTrack(device, s, start, limit)) return {};
    const auto d = FindSessionDescriptor(DiscSource(device, limit), start + 16, 16);
    return d ? d->Label : std::u16string();
}

}  // namespace kav
