/*
 * Derives the names an entry gets on the disc from its long name. RecordedLongName replaces
 * control characters and lone surrogate halves one unit for one, and the ISO and Joliet
 * identifiers start from that form. JolietIdentifier numbers all too-long names of one directory
 * together with ShortenJoliet's ~n tail, so that no numbered name equals, after case folding,
 * another numbered name or a name that fits. SortDirectoryRecords relinks a file list in
 * short-name order.
 */
#include "engine/image/DiscNames.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/Text.h"


namespace kav {
namespace {

constexpr std::size_t kMaxJolietExtension = 32;

bool IsLead(char16_t c)
{
    return (c & 0xFC00) == 0xD800;
}

std::u16string_view Prefix(std::u16string_view text, std::size_t units) { return CutText(text, units); }

std::u16string ShortenJoliet(std::u16string_view name, unsigned n)
{
    std::u16string_view ext;
    const std::size_t dot = name.rfind(u'.');
    // The extension, dot included, is kept only when the dot is not the first unit and the
    // extension is at most 32 units long.
    if (dot != std::u16string_view::npos && dot > 0 && name.size() - dot <= kMaxJolietExtension) ext = name.substr(dot);
    const std::u16string_view stem = name.substr(0, name.size() - ext.size());
    std::u16string tail = u"~";
    for (char c : std::to_string(n)) tail.push_back(char16_t(c));
    tail.append(ext);
    // For n 3 and the extension ".txt", the tail "~3.txt" leaves the stem kMaxJolietIdentifier - 6
    // units.
    std::u16string out(Prefix(stem, kMaxJolietIdentifier - tail.size()));
    out += tail;
    return out;
}

bool IsStandInByte(char16_t c)
{
    // The lone low surrogates DC80 to DCFF, which RecordedLongName and ShownName treat as each
    // holding one byte in its low eight bits.
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool IsControl(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

}  // namespace

bool NeedsRecordedForm(std::u16string_view name)
{
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (IsControl(c)) return true;
        if ((c & 0xF800) != 0xD800) continue;
        // A surrogate pair is a character; only a lone half is changed.
        if (IsLead(c) && i + 1 < name.size() && (name[i + 1] & 0xFC00) == 0xDC00)
            ++i;
        else
            return true;
    }
    return false;
}

std::u16string RecordedLongName(std::u16string_view name)
{
    std::u16string out(name);
    // Each replacement below swaps one unit for one, so the recorded form keeps the name's length.
    if (!NeedsRecordedForm(name)) return out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (IsControl(c)) {
            out[i] = char16_t(kByteStandIn + c);
        } else if (IsLead(c) && i + 1 < out.size() && (out[i + 1] & 0xFC00) == 0xDC00) {
            ++i;  // a whole pair
        } else if (IsStandInByte(c)) {
            // A lone DC80 to DCFF unit is offset from kByteStandIn by its low byte, as control
            // characters are; any other lone half becomes U+FFFD.
            out[i] = char16_t(kByteStandIn + (c - 0xDC00));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out[i] = u'\uFFFD';
        }
    }
    return out;
}

std::u16string ShownName(std::u16string_view name)
{
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    std::u16string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        unsigned byte = 0x100;
        if (IsControl(c))
            byte = c;
        else if (IsStandInByte(c) && !(i > 0 && IsLead(name[i - 1])))
            byte = c - 0xDC00u;
        if (byte > 0xFF) {
            out.push_back(c);
            continue;
        }
        out += u"\\x";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

std::string IsoUpperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = IsoUpper(c);
    return out;
}

std::uint8_t MakeShortName(std::u16string_view longName, std::u16string_view alternateName, bool isDirectory,
                           bool upperCase, char (&out)[kShortNameSize])
{
    std::memset(out, 0, sizeof out);
    // An alternate name, when present, is used in place of the long one.
    const std::u16string_view source = !alternateName.empty() ? alternateName : Prefix(longName, kMaxShortNameSource);
    std::string narrow = ToNarrowBounded(source, kMaxShortNameSource);
    if (narrow.empty() && isDirectory && upperCase) narrow = kNoShortName;
    if (upperCase) narrow = IsoUpperCase(narrow);
    if (!isDirectory && narrow.find('.') == std::string::npos) narrow.push_back('.');
    std::memcpy(out, narrow.data(), narrow.size());
    return std::uint8_t(narrow.size());
}

std::string IsoIdentifier(const TFileEntry& entry, bool iso9660v1999)
{
    if (iso9660v1999) return ToNarrowBounded(RecordedLongName(entry.LongName), kMaxIsoLongIdentifier);
    // Without the long-name option, the short name is upper-cased and read up to FileNameLength,
    // never past kShortNameSize - 1 bytes.
    return IsoUpperCase(std::string_view(entry.ShortName, std::min<std::size_t>(entry.FileNameLength, kShortNameSize - 1)));
}

std::string IsoIdentifier(const TDirEntry& dir, bool iso9660v1999)
{
    if (iso9660v1999) return ToNarrowBounded(RecordedLongName(dir.LongName), kMaxIsoLongIdentifier);
    return IsoUpperCase(std::string_view(dir.ShortName, std::min<std::size_t>(dir.DirNameLength, kShortNameSize - 1)));
}

std::u16string JolietIdentifier(const TDirEntry& dir, const TFileEntry& entry)
{
    // Testing the long name's length also tests the recorded form, since RecordedLongName keeps
    // the length.
    if (entry.LongName.size() <= kMaxJolietIdentifier) return RecordedLongName(entry.LongName);

    // Names that fit are taken as they are; the long ones are numbered in folded-name order.
    std::unordered_set<std::u16string> taken;
    std::vector<std::pair<std::u16string, const TFileEntry*>> longOnes;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        const std::u16string recorded = RecordedLongName(e->LongName);
        if (recorded.size() <= kMaxJolietIdentifier)
            taken.insert(FoldCase(recorded));
        else
            longOnes.emplace_back(FoldCase(recorded), e);
    }
    // Sorting by folded name numbers the long names in the same order on every call, so each entry
    // always gets the same identifier.
    std::sort(longOnes.begin(), longOnes.end());
    std::u16string result;
    for (const auto& [fold, e] : longOnes) {
        for (unsigned n = 1;; ++n) {
            std::u16string candidate = ShortenJoliet(RecordedLongName(e->LongName), n);
            // The lowest free n wins and is taken: two long names whose shortened forms meet get
            // ~1 and ~2 in folded-name order.
            if (taken.insert(FoldCase(candidate)).second) {
                if (e == &entry) return candidate;
                break;
            }
        }
    }
    // Not in the list: shorten it on its own.
    return ShortenJoliet(RecordedLongName(entry.LongName), 1);
}

std::u16string JolietIdentifier(const TDirEntry& dir)
{
    if (dir.LongName.size() <= kMaxJolietIdentifier || dir.Parent == nullptr) return RecordedLongName(dir.LongName);
    const pFileEntry found = dir.Parent->NameIndex.Find(dir.LongName);
    // A directory is numbered among its parent's files, through the file entry that points to it;
    // the index is tried before the scan.
    if (found != nullptr && found->DirRecord == &dir) return JolietIdentifier(*dir.Parent, *found);
    for (pFileEntry e = dir.Parent->Files; e != nullptr; e = e->NextFile)
        if (e->DirRecord == &dir) return JolietIdentifier(*dir.Parent, *e);
    return ShortenJoliet(RecordedLongName(dir.LongName), 1);
}

std::array<std::uint8_t, 32> IsoVolumeIdentifier(const TCDFiles& cd)
{
    std::array<std::uint8_t, 32> out{};
    // Copies at most 32 label bytes, upper-cased, up to the first zero; the remaining bytes stay
    // zero.
    for (std::size_t i = 0; i < out.size() && cd.VolumeLabel[i] != 0; ++i) out[i] = std::uint8_t(IsoUpper(cd.VolumeLabel[i]));
    return out;
}

std::array<std::uint8_t, 32> JolietVolumeIdentifier(const TCDFiles& cd)
{
    std::array<std::uint8_t, 32> out{};
    std::size_t n = 0;
    while (n < 16 && cd.VolumeLabelW[n] != 0) ++n;
    // A lead surrogate in the 16th unit is dropped, so the 32 bytes never end in half a pair.
    if (n == 16 && IsLead(cd.VolumeLabelW[15])) n = 15;
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = std::uint8_t(cd.VolumeLabelW[i] >> 8);
        out[2 * i + 1] = std::uint8_t(cd.VolumeLabelW[i] & 0xFF);
    }
    return out;
}

int CompareShortNames(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const auto ca = std::uint8_t(IsoUpper(*a));
        const auto cb = std::uint8_t(IsoUpper(*b));
        // Compares unsigned upper-cased bytes, so a prefix sorts first when its terminating 0
        // meets a nonzero byte.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

void SortDirectoryRecords(TDirEntry& dir)
{
    // The keys are upper-cased once, beside the entries, so that the sort compares bytes in
    // one array instead of reaching into every entry at each comparison. Zero-padded, they
    // order as CompareShortNames does: bytewise, a prefix first.
    struct Keyed {
        std::array<std::uint8_t, kShortNameSize> key;
        pFileEntry entry;
    };
    std::vector<Keyed> entries;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        Keyed& k = entries.emplace_back();
        k.key.fill(0);
        for (std::size_t i = 0; i + 1 < kShortNameSize && e->ShortName[i] != 0; ++i)
            k.key[i] = std::uint8_t(IsoUpper(e->ShortName[i]));
        k.entry = e;
    }
    // Reversing before the stable sort puts entries with equal keys in the reverse of their list
    // order.
    std::reverse(entries.begin(), entries.end());
    std::stable_sort(entries.begin(), entries.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    dir.Files = entries.empty() ? nullptr : entries.front().entry;
    // Relinks the list in sorted order; for an empty directory, both Files and LastFile become
    // null.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].entry->NextFile = i + 1 < entries.size() ? entries[i + 1].entry : nullptr;
    dir.LastFile = entries.empty() ? nullptr : entries.back().entry;
}

int ComparePathTableNames(const TDirEntry& a, const TDirEntry& b)
{
    return CollateCompare(a.LongName, b.LongName);
}

}  // namespace kav
