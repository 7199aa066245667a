#include "engine/image/RecordedNames.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace kav {

namespace {

// Longest extension kept when a name is shortened or numbered.
constexpr std::size_t kMaxKeptExtension = 32;

// Whether a cut at position i keeps whole characters.
bool IsCharBoundary(std::string_view s, std::size_t i)
{
    return i == 0 || i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}
bool IsCharBoundary(std::u16string_view s, std::size_t i)
{
    return i == 0 || i >= s.size() || !((s[i] & 0xFC00) == 0xDC00 && (s[i - 1] & 0xFC00) == 0xD800);
}

// Case-insensitive keys: readers of Joliet (and many of ISO 9660) fold case, so a renamed
// identifier must not collide with one that differs only in case.
std::string FoldKey(std::string_view s) { return IsoUpperCase(s); }
std::u16string FoldKey(std::u16string_view s) { return FoldCase(s); }

template <class String>
void ReplaceRefused(String& s, bool& changed)
{
    using Unit = std::make_unsigned_t<typename String::value_type>;
    for (auto& c : s) {
        if (IsRefusedIdentifierChar(char32_t(static_cast<Unit>(c)))) {
            c = '_';
            changed = true;
        }
    }
}

// ISO 9660 identifier: the disc-name rule, then the refused characters mapped. A long name cut
// to fit the record counts as changed, so that two cut names cannot end up equal.
std::string IsoIdentifierOf(const TFileEntry& e, bool v1999, bool& changed)
{
    std::string id = IsoIdentifier(e, v1999);
    if (v1999 && id.size() + 4 > kMaxIsoLongIdentifier && ToNarrow(e.LongName).size() > id.size()) changed = true;
    ReplaceRefused(id, changed);
    if (id.empty()) {
        id.assign(1, '_');
        changed = true;
    }
    return id;
}

// Joliet identifiers of a whole list at once, by the disc-name rule (JolietIdentifier): names
// that fit stay, longer ones become "start~N.ext", numbered in case-folded name order. Computed
// here in one pass per directory rather than one walk of the list per long name.
void AssignJolietIdentifiers(TDirEntry& d)
{
    std::vector<std::pair<std::u16string, pFileEntry>> longOnes;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (e->LongName.size() <= kMaxJolietIdentifier)
            e->JolietIdentifier = e->LongName;
        else
            longOnes.emplace_back(FoldCase(e->LongName), e);
    }
    if (longOnes.empty()) return;
    std::unordered_set<std::u16string> taken;
    for (pFileEntry e = d.Files; e; e = e->NextFile)
        if (e->LongName.size() <= kMaxJolietIdentifier) taken.insert(FoldCase(e->LongName));
    std::sort(longOnes.begin(), longOnes.end());
    for (const auto& [fold, e] : longOnes) {
        for (unsigned n = 1;; ++n) {
            std::u16string candidate = NumberedIdentifier(std::u16string_view(e->LongName), n, kMaxJolietIdentifier);
            if (taken.insert(FoldCase(candidate)).second) {
                e->JolietIdentifier = std::move(candidate);
                break;
            }
        }
    }
}

// Identifiers changed here yield to those kept as they are, and to changed ones earlier in the
// list.
template <class String, class Member>
void MakeRenamedUnique(TDirEntry& d, const std::vector<pFileEntry>& renamed, Member member, std::size_t limit)
{
    if (renamed.empty()) return;
    const std::unordered_set<pFileEntry> isRenamed(renamed.begin(), renamed.end());
    std::unordered_set<String> taken;
    for (pFileEntry e = d.Files; e; e = e->NextFile)
        if (!isRenamed.count(e)) taken.insert(FoldKey(e->*member));
    for (pFileEntry e : renamed) {
        String& id = e->*member;
        String candidate = id;
        for (unsigned n = 1; taken.count(FoldKey(candidate)); ++n)
            candidate = NumberedIdentifier(std::basic_string_view<typename String::value_type>(id), n, limit);
        id = std::move(candidate);
        taken.insert(FoldKey(id));
    }
}

template <class Char>
std::basic_string<Char> Numbered(std::basic_string_view<Char> name, unsigned n, std::size_t limit)
{
    std::basic_string_view<Char> ext;
    const std::size_t dot = name.rfind(Char('.'));
    if (dot != name.npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) ext = name.substr(dot);
    const auto stem = name.substr(0, name.size() - ext.size());
    std::basic_string<Char> tail(1, Char('~'));
    for (char c : std::to_string(n)) tail.push_back(Char(c));
    tail.append(ext);
    std::size_t keep = std::min(stem.size(), limit > tail.size() ? limit - tail.size() : 0);
    while (keep > 0 && !IsCharBoundary(stem, keep)) --keep;
    std::basic_string<Char> out(stem.substr(0, keep));
    out += tail;
    return out;
}

// The ISO identifier of one entry, and the refused characters of its Joliet identifier mapped;
// an entry whose identifier changed joins the list that is made unique.
void AssignEntryIdentifiers(TFileEntry& e, bool Iso9660v1999, std::vector<pFileEntry>& renamedIso,
                            std::vector<pFileEntry>& renamedJoliet)
{
    bool changed = false;
    e.IsoIdentifier = IsoIdentifierOf(e, Iso9660v1999, changed);
    if (changed) renamedIso.push_back(&e);
    changed = false;
    ReplaceRefused(e.JolietIdentifier, changed);
    if (e.JolietIdentifier.empty()) {
        e.JolietIdentifier.assign(1, u'_');
        changed = true;
    }
    if (changed) renamedJoliet.push_back(&e);
}

}  // namespace

std::string NumberedIdentifier(std::string_view name, unsigned n, std::size_t limit)
{
    return Numbered(name, n, limit);
}

std::u16string NumberedIdentifier(std::u16string_view name, unsigned n, std::size_t limit)
{
    return Numbered(name, n, limit);
}

void AssignRecordedNames(TDirEntry& d, bool Iso9660v1999)
{
    // The usual directory (no Joliet name to shorten, nothing to rename) is done in one walk of
    // its list: in a large folder every walk costs a memory access per entry.
    bool shortened = false;
    std::vector<pFileEntry> renamedIso, renamedJoliet;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (e->LongName.size() > kMaxJolietIdentifier) {
            shortened = true;
            break;
        }
        e->JolietIdentifier = e->LongName;
        AssignEntryIdentifiers(*e, Iso9660v1999, renamedIso, renamedJoliet);
        if (e->DirRecord) {
            e->DirRecord->IsoIdentifier = e->IsoIdentifier;
            e->DirRecord->JolietIdentifier = e->JolietIdentifier;
        }
    }
    if (!shortened && renamedIso.empty() && renamedJoliet.empty()) return;

    renamedIso.clear();
    renamedJoliet.clear();
    AssignJolietIdentifiers(d);
    for (pFileEntry e = d.Files; e; e = e->NextFile) AssignEntryIdentifiers(*e, Iso9660v1999, renamedIso, renamedJoliet);
    MakeRenamedUnique<std::string>(d, renamedIso, &TFileEntry::IsoIdentifier, kMaxIsoLongIdentifier);
    MakeRenamedUnique<std::u16string>(d, renamedJoliet, &TFileEntry::JolietIdentifier, kMaxJolietIdentifier);
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (!e->DirRecord) continue;
        e->DirRecord->IsoIdentifier = e->IsoIdentifier;
        e->DirRecord->JolietIdentifier = e->JolietIdentifier;
    }
}

}  // namespace kav
