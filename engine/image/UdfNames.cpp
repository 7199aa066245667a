#include "engine/image/UdfNames.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/image/DiscNames.h"
#include "platform/Text.h"


namespace kav {

namespace {

// An extension longer than this is not worth keeping: it would leave too little of the name.
constexpr std::size_t kMaxKeptExtension = 32;

const std::u16string& SourceName(const TFileEntry& entry)
{
    if (!entry.LongNameWIN32.empty()) return entry.LongNameWIN32;
    if (entry.LongName.empty() && entry.DirRecord != nullptr) return entry.DirRecord->LongName;
    return entry.LongName;
}

// The entry's name as the trees record it (RecordedLongName); a view of the entry's own name
// unless it holds something to map, else of `buffer`.
std::u16string_view RecordedName(const TFileEntry& entry, std::u16string& buffer)
{
    const std::u16string& name = SourceName(entry);
    if (!NeedsRecordedForm(name)) return name;
    buffer = RecordedLongName(name);
    return buffer;
}

std::size_t CutLength(std::u16string_view name, std::size_t n) { return CutUnits(name, n); }

bool IsLatin1(std::u16string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x100; });
}

// Characters a descriptor holds of this name: one byte each when all are below U+0100.
std::size_t LimitFor(std::u16string_view name)
{
    return IsLatin1(name) ? kUDFMaxLatin1IdentifierChars : kUDFMaxIdentifierChars;
}

bool IsLongName(std::u16string_view name)
{
    return name.size() > kUDFMaxIdentifierChars && name.size() > LimitFor(name);
}

// The extension kept by a shortened name: from the last '.', when short and free of '~'.
std::u16string_view KeptExtension(std::u16string_view name)
{
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0 || name.size() - dot > kMaxKeptExtension) return {};
    const std::u16string_view ext = name.substr(dot);
    return ext.find(u'~') == std::u16string_view::npos ? ext : std::u16string_view{};
}

// A shortened form of a long name: the start of the name, "~" and the tag, the extension; at
// most what a descriptor holds of such a name.
std::u16string Shortened(std::u16string_view name, std::u16string_view tag)
{
    const std::u16string_view ext = KeptExtension(name);
    const std::size_t room = LimitFor(name) - ext.size() - 1 - tag.size();
    // A kept extension ends on a whole character; the cut only has to respect the base.
    std::u16string out(name.substr(0, CutLength(name.substr(0, name.size() - ext.size()), room)));
    out += u'~';
    out += tag;
    out += ext;
    return out;
}

std::u16string Digits(std::size_t n)
{
    std::u16string out;
    for (char c : std::to_string(n)) out.push_back(char16_t(c));
    return out;
}

// Whether the entry's identifier comes from the directory's list of renamed names: too long
// for a descriptor, or holding stand-ins (which could meet a real name of the folder).
bool IsLong(const TFileEntry& e)
{
    const std::u16string& name = SourceName(e);
    if (NeedsRecordedForm(name)) return true;
    return name.size() > kUDFMaxIdentifierChars && IsLongName(name);
}

}  // namespace

bool UDFNameIsShortened(const TFileEntry& entry) { return IsLong(entry); }

std::u16string_view UDFUnshortenedIdentifier(const TFileEntry& entry, std::u16string& buffer)
{
    return RecordedName(entry, buffer);
}

std::uint8_t UDFCompressionFor(std::u16string_view identifier)
{
    return identifier.size() > kUDFMaxIdentifierChars ? 8 : 16;
}

std::vector<std::u16string> UDFShortenedIdentifiers(const TDirEntry& dir)
{
    // Long name number N of the list becomes <start>~N<extension>. After its last '~' such a
    // name holds only N's digits (and "_k", below) and an extension without '~'; case folding
    // keeps '~', digits, '_' and '.' as they are and makes no new '~'. So two shortened names
    // never fold alike, and only a real name that contains a '~' can collide with one. Such a
    // collision moves the shortened name to <start>~N_k<extension>, k the smallest that is
    // free. Names compare equal ignoring case when their full case folds are equal, as the
    // tree compares them.
    //
    // A name with stand-ins (RecordedLongName) that fits keeps its recorded form unless that
    // equals, ignoring case, a real name of the folder (one whose source holds U+F7xx itself)
    // or an identifier given before; then it is numbered like a long name.
    std::unordered_set<std::u16string> real;
    std::size_t renamed = 0;
    bool mapped = false;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        if (IsLong(*e)) {
            ++renamed;
            mapped = mapped || NeedsRecordedForm(SourceName(*e));
        }
    }
    std::vector<std::u16string> out;
    if (renamed == 0) return out;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        const std::u16string& name = SourceName(*e);
        if (!IsLong(*e) && (mapped || name.find(u'~') != std::u16string::npos)) real.insert(FoldCase(name));
    }
    out.reserve(renamed);
    std::u16string buffer;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        if (!IsLong(*e)) continue;
        const std::u16string_view name = RecordedName(*e, buffer);
        const std::u16string number = Digits(out.size() + 1);
        std::u16string candidate = IsLongName(name) ? Shortened(name, number) : std::u16string(name);
        if (!IsLongName(name) && real.count(FoldCase(candidate)) != 0) candidate = Shortened(name, number);
        for (std::size_t k = 1; !real.empty() && real.count(FoldCase(candidate)) != 0; ++k)
            candidate = Shortened(name, number + u'_' + Digits(k));
        real.insert(FoldCase(candidate));
        out.push_back(std::move(candidate));
    }
    return out;
}

std::u16string UDFFileIdentifier(const TDirEntry& dir, const TFileEntry& entry)
{
    std::u16string buffer;
    const std::u16string_view name = RecordedName(entry, buffer);
    if (!IsLong(entry)) return std::u16string(name);
    std::size_t index = 0;
    for (pFileEntry e = dir.Files; e != nullptr && e != &entry; e = e->NextFile)
        if (IsLong(*e)) ++index;
    std::vector<std::u16string> all = UDFShortenedIdentifiers(dir);
    // Not in the list: still give a name of legal length.
    if (index < all.size()) return std::move(all[index]);
    return IsLongName(name) ? Shortened(name, u"1") : std::u16string(name);
}

std::uint32_t UDFFidSizeFor(std::u16string_view identifier)
{
    if (identifier.size() > kUDFMaxIdentifierChars) {
        const auto lfi = std::uint32_t(1 + identifier.size());
        return (38 + lfi + 3) & ~std::uint32_t(3);
    }
    return UDFFidSizeForChars(identifier.size());
}

std::uint32_t UDFFidSize(const TDirEntry& dir, const TFileEntry& entry)
{
    if (!IsLong(entry)) {
        std::u16string buffer;
        return UDFFidSizeFor(RecordedName(entry, buffer));
    }
    return UDFFidSizeFor(UDFFileIdentifier(dir, entry));
}

TUDFDirectorySizing SizeUDFDirectory(const TDirEntry& dir)
{
    TUDFDirectorySizing s;
    s.InformationLength = kUDFParentFidSize;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        ++(e->DirRecord ? s.Directories : s.Files);
        const std::u16string& name = SourceName(*e);
        // Names from the list of renamed ones are counted with that list.
        if (IsLong(*e))
            s.HasShortenedNames = true;
        else
            s.InformationLength += UDFFidSizeFor(name);
    }
    // The shortened names take a second walk, only in a directory that has them.
    if (s.HasShortenedNames)
        for (const auto& id : UDFShortenedIdentifiers(dir)) s.InformationLength += UDFFidSizeFor(id);
    return s;
}

std::int64_t UDFDirectoryInformationLength(const TDirEntry& dir) { return SizeUDFDirectory(dir).InformationLength; }

std::u16string UDFVolumeIdentifier(std::u16string_view label)
{
    return std::u16string(label.substr(0, CutLength(label, kUDFMaxVolumeIdentifierChars)));
}

}  // namespace kav
