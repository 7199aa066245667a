#include "engine/image/RecordedNames.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/image/DiscNames.h"
#include "platform/Text.h"

namespace kav {

namespace {

// Whether a cut at position i keeps whole characters.
bool IsCharBoundary(std::string_view s, std::size_t i)
{
    return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
bool IsCharBoundary(std::u16string_view s, std::size_t i)
{
    return i == 0 || i >= s.size() || !((s[i] & 0xFC00) == 0xDC00 && (s[i - 1] & 0xFC00) == 0xD800);
}

template <class View>
std::size_t BoundaryAtOrBelow(View s, std::size_t i)
{
    while (i > 0 && !IsCharBoundary(s, i)) --i;
    return i;
}

// Splits at the last '.' when what follows is a plausible extension; the whole name otherwise.
template <class View>
std::size_t ExtensionStart(View s, std::size_t limit)
{
    const std::size_t dot = s.rfind(typename View::value_type('.'));
    if (dot == View::npos || dot == 0 || s.size() - dot > limit / 4) return s.size();
    return dot;
}

template <class String>
String Shorten(std::basic_string_view<typename String::value_type> s, std::size_t limit, std::size_t reserve)
{
    using View = decltype(s);
    const std::size_t ext = ExtensionStart<View>(s, limit);
    const std::size_t extLen = s.size() - ext;
    const std::size_t stemLen = BoundaryAtOrBelow<View>(s, std::min(ext, limit - reserve - extLen));
    String out(s.substr(0, stemLen));
    out.append(s.substr(ext));
    return out;
}

// Case-insensitive keys: Joliet readers on Windows and UDF-aware readers fold case, so a renamed
// identifier must not collide with another one that differs only in case.
std::string FoldKey(std::string_view s)
{
    std::string k(s);
    for (char& c : k) c = IsoUpper(c);
    return k;
}
std::u16string FoldKey(std::u16string_view s) { return FoldCase(s); }

template <class String>
void ReplaceRefused(String& s, bool& changed)
{
    for (auto& c : s) {
        if (IsRefusedIdentifierChar(char32_t(static_cast<std::make_unsigned_t<typename String::value_type>>(c)))) {
            c = '_';
            changed = true;
        }
    }
}

std::string IsoIdentifierOf(const TFileEntry& e, bool v1999, bool& changed)
{
    std::string id;
    if (v1999) {
        id = ToNarrow(e.LongName);
    } else {
        id.assign(e.ShortName, strnlen(e.ShortName, std::min<std::size_t>(e.FileNameLength, kShortNameSize)));
        for (char& c : id) c = IsoUpper(c);
    }
    ReplaceRefused(id, changed);
    if (id.size() > kMaxIsoLongIdentifier) {
        id = Shorten<std::string>(id, kMaxIsoLongIdentifier, 0);
        changed = true;
    }
    if (id.empty()) {
        id.assign(1, '_');
        changed = true;
    }
    return id;
}

std::u16string JolietIdentifierOf(const TFileEntry& e, bool& changed)
{
    std::u16string id = e.LongName;
    ReplaceRefused(id, changed);
    if (id.size() > kMaxJolietIdentifier) {
        id = Shorten<std::u16string>(id, kMaxJolietIdentifier, 0);
        changed = true;
    }
    if (id.empty()) {
        id.assign(1, u'_');
        changed = true;
    }
    return id;
}

template <class String>
String Numbered(const String& id, std::size_t limit, unsigned n)
{
    const std::string digits = "~" + std::to_string(n);
    const String suffix(digits.begin(), digits.end());
    using View = std::basic_string_view<typename String::value_type>;
    const View s(id);
    const std::size_t ext = ExtensionStart<View>(s, limit);
    const std::size_t room = limit - suffix.size() - (s.size() - ext);
    String out(s.substr(0, BoundaryAtOrBelow<View>(s, std::min(ext, room))));
    out += suffix;
    out.append(s.substr(ext));
    return out;
}

// Renamed identifiers yield to those kept as they are, and to renamed ones earlier in the list.
template <class String, class Member>
void MakeRenamedUnique(TDirEntry& d, const std::vector<pFileEntry>& renamed, Member member, std::size_t limit)
{
    if (renamed.empty()) return;
    std::unordered_set<String> taken;
    std::unordered_set<pFileEntry> isRenamed(renamed.begin(), renamed.end());
    for (pFileEntry e = d.Files; e; e = e->NextFile)
        if (!isRenamed.count(e)) taken.insert(FoldKey(e->*member));
    for (pFileEntry e : renamed) {
        String& id = e->*member;
        String candidate = id;
        for (unsigned n = 1; taken.count(FoldKey(candidate)); ++n) candidate = Numbered(id, limit, n);
        id = std::move(candidate);
        taken.insert(FoldKey(id));
    }
}

}  // namespace

std::string ShortenIdentifier(std::string_view name, std::size_t limit)
{
    return name.size() <= limit ? std::string(name) : Shorten<std::string>(name, limit, 0);
}

std::u16string ShortenIdentifier(std::u16string_view name, std::size_t limit)
{
    return name.size() <= limit ? std::u16string(name) : Shorten<std::u16string>(name, limit, 0);
}

void AssignRecordedNames(TDirEntry& d, bool Iso9660v1999)
{
    std::vector<pFileEntry> renamedIso, renamedJoliet;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        bool changed = false;
        e->IsoIdentifier = IsoIdentifierOf(*e, Iso9660v1999, changed);
        if (changed) renamedIso.push_back(e);
        changed = false;
        e->JolietIdentifier = JolietIdentifierOf(*e, changed);
        if (changed) renamedJoliet.push_back(e);
    }
    MakeRenamedUnique<std::string>(d, renamedIso, &TFileEntry::IsoIdentifier, kMaxIsoLongIdentifier);
    MakeRenamedUnique<std::u16string>(d, renamedJoliet, &TFileEntry::JolietIdentifier, kMaxJolietIdentifier);
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (!e->DirRecord) continue;
        e->DirRecord->IsoIdentifier = e->IsoIdentifier;
        e->DirRecord->JolietIdentifier = e->JolietIdentifier;
    }
}

}  // namespace kav
