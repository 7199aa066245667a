#include "engine/image/UdfNames.h"

#include <unicode/utf16.h>

#include <string>
#include <unordered_set>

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

// Length of `name` cut to at most `n` units without separating a surrogate pair.
std::size_t CutLength(std::u16string_view name, std::size_t n)
{
    if (n >= name.size()) return name.size();
    if (n > 0 && U16_IS_LEAD(name[n - 1]) && U16_IS_TRAIL(name[n])) --n;
    return n;
}

// The n-th shortened form of a long name: start of the name, "~n", extension; at most 127 units.
std::u16string Shortened(std::u16string_view name, unsigned n)
{
    std::u16string_view ext;
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension)
        ext = name.substr(dot);
    std::u16string suffix = u"~";
    for (char c : std::to_string(n)) suffix.push_back(char16_t(c));
    const std::size_t room = kUDFMaxIdentifierChars - ext.size() - suffix.size();
    // A kept extension ends on a whole character; the cut only has to respect the base.
    std::u16string out(name.substr(0, CutLength(name.substr(0, name.size() - ext.size()), room)));
    out += suffix;
    out += ext;
    return out;
}

}  // namespace

std::u16string UDFFileIdentifier(const TDirEntry& dir, const TFileEntry& entry)
{
    const std::u16string& name = SourceName(entry);
    if (name.size() <= kUDFMaxIdentifierChars) return name;

    // Names compare equal ignoring case when their full case folds are equal (as the tree
    // compares them). Shortened names are 126 or 127 units long (126 when a surrogate pair would
    // be cut) and folding at most triples a length, so only names of 42 to 127 units can collide
    // with them. Long names are numbered in list order, each taking the first free number, until
    // `entry` is reached.
    constexpr std::size_t kShortestRival = (kUDFMaxIdentifierChars - 1) / 3;
    std::unordered_set<std::u16string> taken;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        const std::u16string& other = SourceName(*e);
        if (other.size() >= kShortestRival && other.size() <= kUDFMaxIdentifierChars)
            taken.insert(FoldCase(other));
    }
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) {
        const std::u16string& other = SourceName(*e);
        if (other.size() <= kUDFMaxIdentifierChars) continue;
        for (unsigned n = 1;; ++n) {
            std::u16string candidate = Shortened(other, n);
            if (taken.insert(FoldCase(candidate)).second) {
                if (e == &entry) return candidate;
                break;
            }
        }
    }
    // Not in the list: still give a name of legal length.
    return Shortened(name, 1);
}

std::uint32_t UDFFidSize(const TDirEntry& dir, const TFileEntry& entry)
{
    const std::size_t chars = SourceName(entry).size();
    if (chars <= kUDFMaxIdentifierChars) return UDFFidSizeForChars(chars);
    return UDFFidSizeForChars(UDFFileIdentifier(dir, entry).size());
}

std::int64_t UDFDirectoryInformationLength(const TDirEntry& dir)
{
    std::int64_t length = kUDFParentFidSize;
    for (pFileEntry e = dir.Files; e != nullptr; e = e->NextFile) length += UDFFidSize(dir, *e);
    return length;
}

std::u16string UDFVolumeIdentifier(std::u16string_view label)
{
    return std::u16string(label.substr(0, CutLength(label, kUDFMaxVolumeIdentifierChars)));
}

}  // namespace kav
