/*
 * Keeps the image model's bookkeeping: a per-directory open-addressing index of entries by
 * case-folded long name, the time-zone offset written into records, the reset and growth of the
 * file and directory tables, both copies of the volume label, and the error file name that worker
 * threads set. ClearAll reads the zone, empties every table, then creates the root through
 * NewDirEntry so it takes slot 0 of Dirs and PathTableEntries. The tables own each entry in its
 * own heap block, so the pointers handed out stay put when the vectors grow.
 */
#include "engine/image/ImageModel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Text.h"
#include "platform/Time.h"

namespace kav {
namespace {

// floor(a / b) for a positive b.
constexpr std::int32_t FloorDiv(std::int32_t a, std::int32_t b)
{
    // Rounds toward minus infinity: FloorDiv(-50, 15) gives -((50 + 14) / 15) = -4, where plain
    // division would give -3.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

std::uint64_t TNameIndex::Hash(std::u16string_view folded)
{
    return std::hash<std::u16string_view>{}(folded);
}

pFileEntry TNameIndex::Find(std::u16string_view folded, std::uint64_t hash) const
{
    // An empty table may have no slots at all; the mask below would then wrap to the largest
    // size_t.
    if (count_ == 0) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    // Separate from the buffer in the other Find, so folding a stored name here never overwrites
    // the folded query the caller's view points into.
    thread_local std::u16string buffer;
    // Linear probing ends because Insert keeps at least a quarter of the slots empty.
    for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == nullptr) return nullptr;
        // Hashes are compared first, so a stored name is folded only when the hashes meet.
        if (slot.hash == hash && FoldCaseInto(slot.entry->LongName, buffer) == folded) return slot.entry;
    }
}

pFileEntry TNameIndex::Find(std::u16string_view name) const
{
    thread_local std::u16string buffer;
    const std::u16string_view folded = FoldCaseInto(name, buffer);
    return Find(folded, Hash(folded));
}

void TNameIndex::Insert(pFileEntry entry, std::uint64_t hash)
{
    // Keeps the table at most three quarters full: with 8 slots holding 6, adding a seventh gives
    // 28 > 24 and doubles the table to 16. The first insert creates 8 slots.
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow(std::max<std::size_t>(8, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = std::size_t(hash) & mask;
    while (slots_[i].entry != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{hash, entry};
    ++count_;
}

void TNameIndex::Reserve(std::size_t count)
{
    std::size_t capacity = std::max<std::size_t>(8, slots_.size());
    while (count * 4 > capacity * 3) capacity *= 2;
    if (capacity > slots_.size()) Grow(capacity);
}

void TNameIndex::Grow(std::size_t capacity)
{
    // Capacities are always 8 times a power of two, so the mask works; stored hashes are reused
    // and no name is refolded.
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == nullptr) continue;
        std::size_t i = std::size_t(slot.hash) & mask;
        while (slots_[i].entry != nullptr) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

std::int32_t TimeZoneDifferenceOf(const TTimeZoneInformation& tzi, std::uint32_t zoneId)
{
    // Directory records carry the offset from UTC in 15-minute units. The times in the records
    // are converted with the bias in effect now, so the offset written beside them is that same
    // bias: standard plus daylight only while daylight saving time is in effect.
    const std::int32_t bias = tzi.Bias + (zoneId == TIME_ZONE_ID_DAYLIGHT ? tzi.DaylightBias : tzi.StandardBias);
    // The bias is negated and split into quarter hours: a bias of -60 gives 4, and a bias of 50
    // gives -4.
    return FloorDiv(-bias, 15);
}

void ClearAll(TCDFiles& cd)
{
    // Read on each reset so the offset follows the current daylight state.
    const std::uint32_t zoneId = GetTimeZoneInformation(cd.TimeZoneInfo);
    cd.TimeZoneDifference = TimeZoneDifferenceOf(cd.TimeZoneInfo, zoneId);

    cd.Files.clear();
    cd.Dirs.clear();
    cd.PathTableEntries.clear();
    cd.FileCounter = 0;
    cd.DirCounter = 0;
    cd.Warnings.clear();
    cd.Unread.clear();

    cd.isom.reset();
    // ISOHeader aliases isom, so it is cleared with it.
    cd.ISOHeader = nullptr;

    // Created only after the tables are emptied, so the root lands in slot 0, the first path table
    // record.
    cd.RootDir = NewDirEntry(cd);
    cd.RootDir->Parent = cd.RootDir;
    std::memset(cd.BootImage, 0, sizeof cd.BootImage);
    std::strcpy(cd.RootDir->ShortName, "ROOT_DIR");
    cd.RootDir->DirNameLength = 8;
    cd.IsoHeaderSize = 0;
}

pFileEntry NewFileEntry(TCDFiles& cd)
{
    if (cd.FileCounter >= kMaxFiles) return nullptr;
    auto entry = std::make_unique<TFileEntry>();
    entry->Slot = cd.FileCounter;
    pFileEntry p = entry.get();
    // Drops any vector elements beyond the counter, so the new entry lands at index FileCounter,
    // which is its Slot.
    cd.Files.resize(std::size_t(cd.FileCounter));
    cd.Files.push_back(std::move(entry));
    ++cd.FileCounter;
    // Forces Prepare to fix identifiers and layout again.
    cd.Prepared = false;
    return p;
}

pDirEntry NewDirEntry(TCDFiles& cd)
{
    if (cd.DirCounter >= kMaxDirs) return nullptr;
    auto dir = std::make_unique<TDirEntry>();
    pDirEntry p = dir.get();
    cd.Dirs.resize(std::size_t(cd.DirCounter));
    cd.PathTableEntries.resize(std::size_t(cd.DirCounter));
    cd.Dirs.push_back(std::move(dir));
    cd.PathTableEntries.push_back(p);
    ++cd.DirCounter;
    cd.Prepared = false;
    return p;
}

void SetVolumeLabelW(TCDFiles& cd, const char16_t* label)
{
    // Both arrays are one longer than the label and zeroed first, so a full 32-character label
    // stays terminated.
    std::memset(cd.VolumeLabelW, 0, sizeof cd.VolumeLabelW);
    std::memset(cd.VolumeLabel, 0, sizeof cd.VolumeLabel);
    std::u16string_view text(label != nullptr ? label : u"");
    text = CutText(text, kVolumeLabelSize);
    std::copy(text.begin(), text.end(), cd.VolumeLabelW);
    const std::string narrow = ToNarrowBounded(text, kVolumeLabelSize);
    std::memcpy(cd.VolumeLabel, narrow.data(), narrow.size());
}

void SetVolumeLabel(TCDFiles& cd, const char* label)
{
    // The narrow label is kept as given (at most 32 bytes, whole characters); the wide copy is
    // its conversion.
    const std::u16string wide = ToWide(label != nullptr ? label : "");
    std::memset(cd.VolumeLabelW, 0, sizeof cd.VolumeLabelW);
    std::memset(cd.VolumeLabel, 0, sizeof cd.VolumeLabel);
    const std::string narrow = ToNarrowBounded(wide, kVolumeLabelSize);
    std::memcpy(cd.VolumeLabel, narrow.data(), narrow.size());
    // The wide copy is converted back from the kept narrow bytes, so it matches what survived
    // truncation.
    const std::u16string back = ToWide(narrow);
    std::copy_n(back.begin(), std::min(back.size(), kVolumeLabelSize), cd.VolumeLabelW);
}

void SetErrorFileName(TCDFiles& cd, std::u16string_view name)
{
    std::lock_guard lock(cd.CriticalSection);
    cd.FileName.assign(name);
}

std::u16string ErrorFileName(TCDFiles& cd)
{
    std::lock_guard lock(cd.CriticalSection);
    return cd.FileName;
}

void FailWithFile(TCDFiles& cd, std::uint32_t error, std::u16string_view name)
{
    SetErrorFileName(cd, name);
    // The name is stored before the error number, so a thread that sees the error can already find
    // its file.
    cd.ErrorNumber.store(error);
}

void FailWithFile(TCDFiles& cd, std::uint32_t error, std::u16string_view name, int systemError)
{
    cd.SystemError.store(systemError);
    FailWithFile(cd, error, name);
}

}  // namespace kav
