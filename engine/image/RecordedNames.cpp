#include "engine/image/RecordedNames.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/image/FileTree.h"
#include "engine/image/UdfNames.h"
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

// One tree's identifiers of a directory list. Each entry's full identifier is its recorded long
// name in that tree's form with the refused characters mapped. Identifiers that are full and
// unchanged are kept, even when equal (two short names may be); the others (mapped, or too long
// and shortened to "start~N.ext") are made unique against every identifier of the list,
// ignoring case, in case-folded order of their full forms, so that the result does not depend
// on the order of the list (the layout sorts it in between).
template <class String>
struct TTreeNames {
    struct Renamed {
        pFileEntry entry;
        String full;
        String key;
        bool tooLong;
    };
    std::vector<Renamed> renamed;
    std::unordered_set<String> taken;

    // `mapped`: `full` is not the long name as it is (characters replaced or stood in for).
    void Add(pFileEntry e, String full, bool mapped, std::size_t limit, String& id)
    {
        if (!mapped && full.size() <= limit) {
            taken.insert(FoldKey(full));
            id = std::move(full);
            return;
        }
        const bool tooLong = full.size() > limit;
        String key = FoldKey(full);
        renamed.push_back({e, std::move(full), std::move(key), tooLong});
    }

    template <class Member>
    void Finish(Member member, std::size_t limit)
    {
        std::stable_sort(renamed.begin(), renamed.end(),
                         [](const Renamed& a, const Renamed& b) { return a.key < b.key; });
        using View = std::basic_string_view<typename String::value_type>;
        for (Renamed& r : renamed) {
            String candidate = r.full;
            for (unsigned n = 1; r.tooLong || taken.count(FoldKey(candidate)) != 0; ++n) {
                candidate = Numbered(View(r.full), n, limit);
                if (taken.count(FoldKey(candidate)) == 0) break;
            }
            taken.insert(FoldKey(candidate));
            r.entry->*member = std::move(candidate);
        }
    }
};

bool HasRefused(std::u16string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char16_t c) { return IsRefusedIdentifierChar(c); });
}

// Whether an entry's identifiers need more than its long name as it is.
bool NeedsWork(const TFileEntry& e, bool Iso9660v1999)
{
    if (e.LongName.empty() || e.LongName.size() > kMaxJolietIdentifier || NeedsRecordedForm(e.LongName) ||
        HasRefused(e.LongName))
        return true;
    if (!Iso9660v1999) {
        for (const char* p = e.ShortName; *p != 0; ++p)
            if (IsRefusedIdentifierChar(char32_t(static_cast<unsigned char>(*p)))) return true;
        return e.ShortName[0] == 0;
    }
    // At most three bytes a unit: only a name of more than 72 units can overflow.
    return e.LongName.size() * 3 > kMaxIsoLongIdentifier && ToNarrow(e.LongName).size() > kMaxIsoLongIdentifier;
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

bool AssignRecordedNames(TDirEntry& d, bool Iso9660v1999)
{
    // The usual directory (every name fits and is recorded as it is) is done in one walk of
    // its list: in a large folder every walk costs a memory access per entry.
    bool work = false;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (NeedsWork(*e, Iso9660v1999)) {
            work = true;
            break;
        }
        std::u16string().swap(e->JolietIdentifier);  // the long name itself
        e->IsoIdentifier = Iso9660v1999 ? ToNarrow(e->LongName) : IsoIdentifier(*e, false);
        if (e->DirRecord) {
            e->DirRecord->IsoIdentifier = e->IsoIdentifier;
            e->DirRecord->JolietIdentifier = e->LongName;
        }
    }
    if (!work) return false;

    TTreeNames<std::string> iso;
    TTreeNames<std::u16string> joliet;
    bool changed = false;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        const std::u16string recorded = RecordedLongName(e->LongName);
        std::u16string j = recorded;
        bool refused = false;
        ReplaceRefused(j, refused);
        if (j.empty()) {
            j.assign(1, u'_');
            refused = true;
        }
        const bool mapped = recorded != e->LongName;
        changed = changed || refused || mapped || j.size() > kMaxJolietIdentifier;
        joliet.Add(e, std::move(j), refused || mapped, kMaxJolietIdentifier, e->JolietIdentifier);

        std::string i = Iso9660v1999 ? ToNarrow(recorded) : IsoIdentifier(*e, false);
        refused = false;
        ReplaceRefused(i, refused);
        if (i.empty()) {
            i.assign(1, '_');
            refused = true;
        }
        changed = changed || (Iso9660v1999 && (refused || i.size() > kMaxIsoLongIdentifier));
        iso.Add(e, std::move(i), refused || (Iso9660v1999 && mapped), kMaxIsoLongIdentifier, e->IsoIdentifier);
    }
    iso.Finish(&TFileEntry::IsoIdentifier, kMaxIsoLongIdentifier);
    joliet.Finish(&TFileEntry::JolietIdentifier, kMaxJolietIdentifier);
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (e->JolietIdentifier == e->LongName) std::u16string().swap(e->JolietIdentifier);
        if (!e->DirRecord) continue;
        e->DirRecord->IsoIdentifier = e->IsoIdentifier;
        e->DirRecord->JolietIdentifier = JolietNameOf(*e);
    }
    return changed;
}

}  // namespace kav

namespace kav {

namespace {

void AddTree(std::u16string& text, std::u16string_view id, std::u16string_view tree)
{
    text += text.empty() ? u" as \"" : u", \"";
    text += ShownName(id);
    text += u"\" in ";
    text += tree;
}

}  // namespace

void NoteRecordedNames(TCDFiles& cd, const TDirEntry& d)
{
    std::u16string folder;
    for (pFileEntry e = d.Files; e; e = e->NextFile) {
        if (e->NameNoted) continue;
        std::u16string text;
        const bool mapped = NeedsRecordedForm(e->LongName);
        if (cd.JolietFS && JolietNameOf(*e) != e->LongName) AddTree(text, JolietNameOf(*e), u"Joliet");
        if (cd.ISO9660v1999FS && e->IsoIdentifier != ToNarrow(e->LongName))
            AddTree(text, ToWide(e->IsoIdentifier), u"ISO 9660");
        if (cd.UDFBridge && (mapped || UDFNameIsShortened(*e))) AddTree(text, UDFFileIdentifier(d, *e), u"UDF");
        if (text.empty()) continue;
        e->NameNoted = true;
        if (folder.empty()) {
            folder = DirPathOf(cd, const_cast<pDirEntry>(&d));
            std::replace(folder.begin(), folder.end(), u'\\', u'/');
        }
        const bool shortened = e->LongName.size() > kMaxJolietIdentifier;
        cd.Warnings.push_back(u"\"" + ShownName(folder + e->LongName) + u"\" is recorded" + text +
                              (mapped      ? u": its name holds bytes that are not characters"
                               : shortened ? u": its name is too long for the file system"
                                           : u": its name holds characters the file system refuses"));
    }
}

}  // namespace kav
