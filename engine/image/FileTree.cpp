/*
 * Builds the image's file tree: adds files, memory-fed files, directories and whole source folders
 * into TDirEntry lists, finds directories by '\'-separated paths and forms the path of a
 * directory. Every addition goes through AddEntryEx: it hands a copy of the find data to the
 * optional add-file handler, refuses empty or over-long names, and looks the case-folded name up
 * in the directory's NameIndex. It then returns the existing entry, refills it through Fill when
 * ReplaceFile is set, or appends and indexes a new one. A directory entry also gets a TDirEntry
 * through DirRecord, with Parent, long name and upper-cased short name. Narrow entry points widen
 * their arguments and forward to the wide ones; InsertFolder resolves the source, may recreate its
 * path, and lets TInsertDirWalk recurse through listings, recording warnings and unread sources on
 * cd.
 */
#include "engine/image/FileTree.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/image/DiscNames.h"
#include "engine/image/SourceLinks.h"
#include "platform/FindFiles.h"
#include "platform/Time.h"
#include "platform/Text.h"

namespace kav {
namespace {

// Reserved objects whose addresses are the "skipped" results; they are never filled.
TFileEntry gSkippedEntry;
// Its address is DirEntrySkipped, which the handler's skip turns into; callers compare results
// against that address, never read through it.
TDirEntry gSkippedDir;

// Buffer sizes of the narrow forms, in UTF-16 units without the NUL.
constexpr std::size_t kInsertFilePath = 511;
// Limits, in UTF-16 units after widening, for the narrow entry points; a longer argument makes the
// call return nullptr (or -1 for FindFile) before anything is added.
constexpr std::size_t kLongPath = 2047;
constexpr std::size_t kLongNameOnDisc = 255;
constexpr std::size_t kShortNameOnDisc = 63;
constexpr std::size_t kDirName = 254;
constexpr std::size_t kFileSpecs = 511;
// Characters of a directory name that CreateDir takes as its short name.
constexpr std::size_t kCreateDirShortName = 11;

// Created: a new entry was appended. Replaced: an existing one was refilled because ReplaceFile is
// set. Existing: the entry was returned unchanged, and also the value left when AddEntryEx fails
// or skips.
enum class Outcome { Created, Replaced, Existing };

bool IsDirectory(const WIN32_FIND_DATAW& fd)
{
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Length of a fixed buffer that may lack its NUL: at most `max` units, e.g. a cFileName of
// MAX_PATH non-zero units gives MAX_PATH.
std::u16string_view Terminated(const char16_t* s, std::size_t max)
{
    std::size_t n = 0;
    while (n < max && s[n] != 0) ++n;
    return {s, n};
}

void SetName(char16_t (&dst)[MAX_PATH], std::u16string_view src)
{
    // The whole buffer is cleared so no units of an earlier name linger after the new NUL; the
    // copy stops at MAX_PATH - 1 so the last unit stays NUL.
    std::fill(std::begin(dst), std::end(dst), u'\0');
    std::copy_n(src.begin(), std::min<std::size_t>(src.size(), MAX_PATH - 1), dst);
}

void SetAlternate(char16_t (&dst)[14], std::u16string_view src, std::size_t max)
{
    std::fill(std::begin(dst), std::end(dst), u'\0');
    // First shortened with CutText to `max`, then copied to at most 13 units so the 14th unit of
    // the buffer stays NUL.
    src = CutText(src, max);
    std::copy_n(src.begin(), std::min<std::size_t>(src.size(), 13), dst);
}

// Narrow argument -> wide, refused (false) when it does not fit its buffer.
bool Widen(const char* text, std::size_t limit, std::u16string& out)
{
    // A nullptr argument counts as empty; the limit is checked on the widened UTF-16 length, not
    // on the narrow bytes.
    out = ToWide(text != nullptr ? text : "");
    return out.size() <= limit;
}

std::u16string_view Wide(const char16_t* text)
{
    // Makes nullptr and "" the same, so callers only test for emptiness.
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

std::u16string_view WithoutTrailingBackslash(std::u16string_view path)
{
    // Removes one trailing '\', e.g. "\docs\" -> "\docs".
    if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    return path;
}

pFileEntry LookUp(const TDirEntry& dir, std::u16string_view name)
{
    // The name is passed as given; AddEntryEx instead folds the name itself and passes its hash.
    return dir.NameIndex.Find(name);
}

void Append(TDirEntry& dir, pFileEntry entry)
{
    // LastFile is a hint: the layout may have reordered the list since it was set.
    pFileEntry last = dir.LastFile;
    // Start from the hint or the head, then walk forward to the real end, so the new entry goes
    // last even when LastFile no longer is.
    if (last == nullptr && dir.Files != nullptr) last = dir.Files;
    if (last != nullptr)
        while (last->NextFile != nullptr) last = last->NextFile;
    if (last == nullptr)
        dir.Files = entry;
    else
        last->NextFile = entry;
    // Cleared so the list ends at the new entry whatever its NextFile held.
    entry->NextFile = nullptr;
    dir.LastFile = entry;
}

void Fill(pFileEntry e, const WIN32_FIND_DATAW& fd, bool unicode, std::uint32_t importedAddress,
          const char16_t* sourcePath)
{
    const std::u16string_view name = Terminated(fd.cFileName, MAX_PATH);
    const std::u16string_view alternate = Terminated(fd.cAlternateFileName, 14);
    // Long name length in UTF-16 units, as the Joliet length.
    e->FileNameLengthJ = std::uint8_t(name.size());
    // Short name from the 8.3 alias when there is one, else from the long name; upperCase false
    // keeps its case, and a file without a dot gets one.
    e->FileNameLength = MakeShortName(name, alternate, IsDirectory(fd), false, e->ShortName);
    // Time holds local time for display; the UTC times follow unchanged.
    FileTimeToSystemTime(FileTimeToLocalFileTime(fd.ftLastWriteTime), e->Time);
    // Cleared when the long name changes, including the first fill of a new entry whose LongName
    // is still empty.
    if (e->LongName != name) e->NameNoted = false;
    e->WriteTimeUtc = fd.ftLastWriteTime;
    e->AccessTimeUtc = fd.ftLastAccessTime;
    e->ChangeTimeUtc = fd.ftCreationTime;  // the inode's change time on this platform
    // The first name is kept apart only once a replacement changes it.
    if (e->LongNameWIN32.empty() && !e->LongName.empty() && e->LongName != name) e->LongNameWIN32 = e->LongName;
    e->LongName.assign(name);
    // The two 32-bit halves joined: high 1, low 5 gives 4294967301 bytes.
    e->FileSize = std::int64_t((std::uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    // nullptr clears the source path (memory files, directories), "" keeps the previous one,
    // anything else replaces it.
    if (sourcePath == nullptr)
        e->Path.clear();
    else if (sourcePath[0] != 0)
        e->Path = sourcePath;
    e->Unicode = unicode;
    e->Address = importedAddress;
    // An entry counts as imported exactly when it carries a non-zero address.
    e->Imported = importedAddress != 0;
    e->attributes = std::int32_t(fd.dwFileAttributes);
    // The data now comes from the new source: a callback, a digest or a shared reference of the
    // entry it replaced would stream or verify the wrong bytes.
    e->mfcbFunction = nullptr;
    e->Hash.clear();
    e->ReferenceEntry = nullptr;
    // A directory's entry keeps its TDirEntry in step: same long name and length, and the short
    // name made again in directory form (upper-cased, "________.___" when empty).
    if (e->DirRecord != nullptr) {
        e->DirRecord->LongName = e->LongName;
        e->DirRecord->DirNameLengthJ = e->FileNameLengthJ;
        e->DirRecord->DirNameLength = MakeShortName(name, alternate, true, true, e->DirRecord->ShortName);
    }
}

// AddEntry with what callers inside the tree need to know: what happened, and the record as the
// handler left it. forceDirectory keeps the directory bit that a directory's entry must have.
pFileEntry AddEntryEx(TCDFiles& cd, pDirEntry dir, const WIN32_FIND_DATAW& fd, bool unicode,
                      std::uint32_t importedAddress, const char16_t* sourcePath, bool forceDirectory,
                      Outcome& outcome, WIN32_FIND_DATAW& work)
{
    // Set first so that every early return reports Existing.
    outcome = Outcome::Existing;
    if (dir == nullptr) return nullptr;
    work = fd;
    work.cFileName[MAX_PATH - 1] = 0;
    // The caller's find data is copied and both name fields are forced to end with NUL, so a name
    // without a terminator cannot run past its buffer.
    work.cAlternateFileName[13] = 0;
    if (cd.cbAddFileEvent) {
        bool skip = false;
        // The handler sees the copy and may rename it or change its data; skip makes the result
        // EntrySkipped with nothing added.
        cd.cbAddFileEvent(nullptr, sourcePath, work, skip);
        if (skip) return EntrySkipped;
        // Terminated again because the handler may have filled the buffers to the end.
        work.cFileName[MAX_PATH - 1] = 0;
        work.cAlternateFileName[13] = 0;
    }
    // Applied after the handler so it cannot turn a directory's entry into a file's.
    if (forceDirectory) work.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    const std::u16string_view name = Terminated(work.cFileName, MAX_PATH);
    // Longer than any Linux name: refused, never left out without a word.
    if (name.empty() || name.size() > kMaxLongName) return nullptr;

    // One reused buffer per thread for the folded name; `folded` points into it, so it is only
    // used before the next call on the same thread.
    thread_local std::u16string key;
    const std::u16string_view folded = FoldCaseInto(name, key);
    const std::uint64_t hash = TNameIndex::Hash(folded);
    // Names equal after case folding are one entry: adding "README" where "readme" exists finds
    // that entry.
    if (const pFileEntry existing = dir->NameIndex.Find(folded, hash)) {
        // A file and a directory of one name cannot share a directory.
        if ((existing->DirRecord != nullptr) != IsDirectory(work)) return nullptr;
        // Without ReplaceFile the first entry wins: it is returned unchanged with outcome
        // Existing.
        if (!cd.ReplaceFile) return existing;
        // Marks the image as not prepared, since the refilled entry changes names, sizes or
        // sources.
        cd.Prepared = false;
        Fill(existing, work, unicode, importedAddress, sourcePath);
        outcome = Outcome::Replaced;
        return existing;
    }
    const pFileEntry e = NewFileEntry(cd);
    // NewFileEntry can refuse; nothing is appended then.
    if (e == nullptr) return nullptr;
    Append(*dir, e);
    Fill(e, work, unicode, importedAddress, sourcePath);
    // Indexed with the hash already computed from the folded name, after Fill has set the entry's
    // names.
    dir->NameIndex.Insert(e, hash);
    outcome = Outcome::Created;
    return e;
}

pDirEntry AddDirEntryEx(TCDFiles& cd, pDirEntry parent, const WIN32_FIND_DATAW& fd)
{
    if (parent == nullptr) return nullptr;
    // An existing name is returned before the handler runs: its directory, or nullptr when that
    // name is a file's.
    if (const pFileEntry existing = LookUp(*parent, Terminated(fd.cFileName, MAX_PATH))) {
        return existing->DirRecord;  // nullptr when it is a file
    }
    // Check room first, so that a refusal leaves no entry without its directory.
    if (cd.DirCounter >= kMaxDirs || cd.FileCounter >= kMaxFiles) return nullptr;

    Outcome outcome;
    WIN32_FIND_DATAW work;
    // The entry is made as a Unicode directory with no source path; forceDirectory keeps the
    // directory bit whatever the handler does.
    const pFileEntry entry = AddEntryEx(cd, parent, fd, true, 0, nullptr, true, outcome, work);
    if (entry == nullptr) return nullptr;
    if (entry == EntrySkipped) return DirEntrySkipped;
    if (outcome != Outcome::Created) return entry->DirRecord;  // the handler renamed it onto an existing one

    const pDirEntry d = NewDirEntry(cd);
    entry->DirRecord = d;
    // The name comes from `work`, i.e. after the handler, so the entry and its directory carry the
    // same name.
    const std::u16string_view name = Terminated(work.cFileName, MAX_PATH);
    // Parent links the new directory into the tree for DirPathOf.
    d->Parent = parent;
    d->LongName.assign(name);
    d->DirNameLengthJ = std::uint8_t(name.size());
    d->DirNameLength = MakeShortName(name, Terminated(work.cAlternateFileName, 14), true, true, d->ShortName);
    return d;
}

pDirEntry CreateDirIn(TCDFiles& cd, pDirEntry parent, std::u16string_view name)
{
    // The name must be non-empty and fit cFileName with its NUL.
    if (parent == nullptr || name.empty() || name.size() >= MAX_PATH) return nullptr;
    WIN32_FIND_DATAW fd{};
    fd.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    // A created directory gets the image clock as its write time.
    fd.ftLastWriteTime = ImageClockAsFileTime();
    SetName(fd.cFileName, name);
    // Its short-name source is the first 11 units of the name itself, handed on as the 8.3 alias.
    SetAlternate(fd.cAlternateFileName, name, kCreateDirShortName);
    const pDirEntry d = AddDirEntryEx(cd, parent, fd);
    // A skip by the handler is reported as failure, so CreatePath stops there.
    return d == DirEntrySkipped ? nullptr : d;
}

std::u16string AbsoluteSource(std::u16string_view path)
{
    // Relative paths are joined to the working directory: cwd "/home/u" and "data" give
    // "/home/u/data"; if getcwd fails the path is returned as given.
    if (!path.empty() && path.front() == u'/') return std::u16string(path);
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return std::u16string(path);
    // Cut back to the length getcwd wrote, dropping the zero fill.
    cwd.resize(std::strlen(cwd.c_str()));
    std::u16string out = WidePath(cwd);
    if (out.empty() || out.back() != u'/') out.push_back(u'/');
    out.append(path);
    return out;
}

// The part of a source folder that SavePath recreates, with '\' separators.
std::u16string SavedPathOf(std::u16string_view dirPath)
{
    std::u16string_view rel = dirPath;
    if (rel.size() >= 2 && rel[0] == u'/' && rel[1] == u'/' && (rel.size() == 2 || rel[2] != u'/')) {
        // //server/share/rest: skip the server and the share components.
        rel.remove_prefix(2);
        for (int component = 0; component < 2; ++component) {
            const std::size_t slash = rel.find(u'/');
            rel = slash == std::u16string_view::npos ? std::u16string_view() : rel.substr(slash + 1);
        }
    }
    std::u16string out(rel);
    std::replace(out.begin(), out.end(), u'/', u'\\');
    return out;
}

// "name (2).ext": a name of one folder listing that differs from an earlier one only in case.
// The result depends only on the listing, so that adding the same folder again finds the entries
// of the first time through the duplicate rule.
std::u16string UniqueVariant(std::u16string_view name, const std::unordered_set<std::u16string>& taken)
{
    std::size_t dot = name.rfind(u'.');
    // A dot at position 0 is no extension: ".profile" gives ".profile (2)", "Read.me" gives "Read
    // (2).me".
    if (dot == std::u16string_view::npos || dot == 0) dot = name.size();
    const std::u16string_view ext = name.substr(dot);
    for (unsigned n = 2;; ++n) {
        std::u16string tail = u" (";
        for (char c : std::to_string(n)) tail.push_back(char16_t(c));
        tail += u')';
        tail.append(ext);
        std::u16string_view stem = name.substr(0, dot);
        // The stem is shortened so stem plus " (N)" plus extension stays within kMaxLongName.
        if (stem.size() + tail.size() > kMaxLongName)
            stem = CutText(stem, kMaxLongName > tail.size() ? kMaxLongName - tail.size() : 0);
        std::u16string candidate(stem);
        candidate += tail;
        const std::u16string key = FoldCase(candidate);
        // The candidate is checked folded, against the folded names of the whole folder plus the
        // variants made before, so N rises until a free one is found.
        if (!taken.contains(key)) return candidate;
    }
}

// A folder's device and inode, ordered so they can live in a std::set.
struct DirIdentity {
    std::uint64_t device, inode;
    auto operator<=>(const DirIdentity&) const = default;
};

// Walks one source folder per Level call, recursing into subfolders; ancestors_ holds the
// identities of the folders on the current path down, so a link leading back up is left out
// instead of looping.
class TInsertDirWalk {
public:
    // `root` is the folder being added, its links resolved: links are judged against it.
    TInsertDirWalk(TCDFiles& cd, std::u16string_view specs, bool recursive, bool unicode, std::u16string root)
        : cd_(cd), specs_(specs), recursive_(recursive), unicode_(unicode), root_(std::move(root))
    {
    }

    // Adds the contents of `source` into `target`; false when an entry could not be added.
    bool Level(pDirEntry target, const std::u16string& source)
    {
        TDirectoryListing listing;
        // An unreadable folder is warned about and counted as unread; when nothing at all was
        // listed the walk goes on with a true result.
        if (!listing.Read(source)) {
            const bool partly = !listing.Items().empty() || !listing.LeftOut().empty();
            Unread(UnreadFolderWarning(ShownName(source), listing.Error(), partly));
            if (!partly) return true;
        }
        DirIdentity self{};
        // A folder whose identity cannot be found is not added to ancestors_.
        const bool known = DirectoryIdentity(source, self.device, self.inode);
        if (known) ancestors_.insert(self);
        // Left-out names are reported only when they match the file specs; read failures also
        // count as unread.
        for (const auto& left : listing.LeftOut()) {
            if (!MatchesWildcard(specs_, left.name)) continue;
            std::u16string text = LeftOutWarning(ShownName(Join(source, left.name)), left.why, left.error);
            if (IsReadFailure(left.why))
                Unread(std::move(text));
            else
                Warn(std::move(text));
        }

        // A name that differs from the one before it only in case (the listing is sorted by
        // folded name, so such names sit side by side) is renamed instead of being dropped by
        // the duplicate rule. The new name avoids every name of the folder.
        const auto& items = listing.Items();
        std::unordered_set<std::u16string> taken;
        // The new names, made only when a folder has such names; an empty one keeps its item's.
        std::vector<std::u16string> renamed;
        // Neighbours "a.txt" and "A.txt" keep the first and add the second as "A (2).txt".
        for (std::size_t i = 1; i < items.size(); ++i) {
            if (items[i - 1].FoldedName() != items[i].FoldedName()) continue;
            // The set of taken names and the rename table are built only at the first clash, from
            // every folded name of the folder.
            if (taken.empty()) {
                for (const auto& item : items) taken.insert(item.FoldedName());
                renamed.resize(items.size());
            }
            renamed[i] = UniqueVariant(items[i].name, taken);
            taken.insert(FoldCase(renamed[i]));
            Warn(u"\"" + ShownName(items[i].name) + u"\" in \"" + ShownName(source) +
                 u"\" differs from another name only in case; added as \"" + ShownName(renamed[i]) + u"\"");
        }
        const auto nameOf = [&](std::size_t i) -> const std::u16string& {
            return renamed.empty() || renamed[i].empty() ? items[i].name : renamed[i];
        };
        target->NameIndex.Reserve(target->NameIndex.Size() + items.size());

        bool ok = true;
        WIN32_FIND_DATAW fd;
        // Subfolders are added first, all of them regardless of the file specs; the loop stops at
        // the first failure.
        if (recursive_) {
            for (std::size_t i = 0; i < items.size() && ok; ++i) {
                if ((items[i].attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
                const std::u16string child = Join(source, items[i].name);
                if (items[i].link && !Admitted(child)) continue;
                // An item whose device and inode match a folder on the current path leads into a
                // cycle.
                if (ancestors_.contains(DirIdentity{items[i].device, items[i].inode})) {
                    Warn(u"\"" + ShownName(child) + u"\" leads back into a folder being added; it is left out");
                    continue;
                }
                TDirectoryListing::Fill(items[i], fd);
                // The renamed name goes on disc; the source path (`child`) still uses the item's
                // real name.
                SetName(fd.cFileName, nameOf(i));
                const pDirEntry sub = AddDirEntryEx(cd_, target, fd);
                listing.Release(i);
                if (sub == nullptr) {
                    // Any nullptr stops the walk; only when the folder counter is at its limit
                    // does it say why.
                    if (cd_.DirCounter >= kMaxDirs)
                        Warn(u"\"" + ShownName(child) + u"\" cannot be added: a disc holds at most 65,535 folders");
                    ok = false;
                } else if (sub != DirEntrySkipped) {
                    // Recursion; a false from below ends this level too.
                    ok = Level(sub, child);
                }
            }
        }
        std::u16string path;
        for (std::size_t i = 0; i < items.size() && ok; ++i) {
            if ((items[i].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            if (!MatchesWildcard(specs_, items[i].name)) continue;
            TDirectoryListing::Fill(items[i], fd);
            SetName(fd.cFileName, nameOf(i));
            JoinInto(path, source, items[i].name);
            // A linked file is read through its target when PlanLink includes it, so the source
            // path holds no link.
            if (items[i].link) {
                // The entry reads the target itself, so that its source holds no link.
                const TLinkPlan plan = PlanLink(path, root_, cd_.FollowLinks);
                if (!plan.warning.empty()) Warn(plan.warning);
                if (!plan.include) continue;
                path = plan.target;
            }
            Outcome outcome;
            WIN32_FIND_DATAW work;
            // Only nullptr is a failure; a skip by the handler or an existing entry is not.
            if (AddEntryEx(cd_, target, fd, unicode_, 0, path.c_str(), false, outcome, work) == nullptr) ok = false;
            listing.Release(i);
        }
        // Removed on the way back up, so a sibling reaching the same folder by another path is
        // still walked.
        if (known) ancestors_.erase(self);
        return ok;
    }

private:
    static std::u16string Join(const std::u16string& dir, std::u16string_view name)
    {
        std::u16string out;
        JoinInto(out, dir, name);
        return out;
    }
    static void JoinInto(std::u16string& out, const std::u16string& dir, std::u16string_view name)
    {
        out.assign(dir);
        // Joined with '/', without doubling one already at the end.
        if (out.empty() || out.back() != u'/') out.push_back(u'/');
        out.append(name);
    }

    void Warn(std::u16string text) { cd_.Warnings.push_back(std::move(text)); }
    // A source the user meant to have that could not be read: warned, and counted against the
    // image's completeness.
    void Unread(std::u16string text)
    {
        // Copied into Unread, then moved into the warnings.
        cd_.Unread.push_back(text);
        Warn(std::move(text));
    }

    // Whether the folder link `link` is walked (the links' rule), with its warning given.
    bool Admitted(const std::u16string& link)
    {
        const TLinkPlan plan = PlanLink(link, root_, cd_.FollowLinks);
        if (!plan.warning.empty()) Warn(plan.warning);
        return plan.include;
    }

    TCDFiles& cd_;
    std::u16string specs_;
    bool recursive_;
    bool unicode_;
    std::u16string root_;
    std::set<DirIdentity> ancestors_;
};

}  // namespace

// InsertDir and InsertDirW; unicode is the Unicode flag of the file entries.
static pDirEntry InsertFolder(TCDFiles& cd, const char16_t* DestPath, const char16_t* DirPath,
                              const char16_t* FileSpecs, bool Recursive, bool SavePath, bool unicode);

const pFileEntry EntrySkipped = &gSkippedEntry;
const pDirEntry DirEntrySkipped = &gSkippedDir;

// Public form of AddEntryEx without the outcome and the handler's record.
pFileEntry AddEntry(TCDFiles& cd, pDirEntry dir, const WIN32_FIND_DATAW& fd, bool unicode,
                    std::uint32_t importedAddress, const char16_t* sourcePath)
{
    Outcome outcome;
    WIN32_FIND_DATAW work;
    return AddEntryEx(cd, dir, fd, unicode, importedAddress, sourcePath, false, outcome, work);
}

pDirEntry AddDirEntry(TCDFiles& cd, pDirEntry parent, const WIN32_FIND_DATAW& fd)
{
    return AddDirEntryEx(cd, parent, fd);
}

// InsertFile and InsertFileWithName: longName nullptr keeps the source's own names.
pFileEntry InsertSource(TCDFiles& cd, const char16_t* DestPath, const char16_t* FileName, const char16_t* longName,
                        const char16_t* shortName, bool unicode)
{
    const std::u16string_view file = Wide(FileName);
    if (file.empty() || Wide(DestPath).size() > kMaxDestPath) return nullptr;
    WIN32_FIND_DATAW fd;
    // The source must exist and be no directory.
    if (!FindFirstFileW(file, fd) || IsDirectory(fd)) return nullptr;
    const pDirEntry dir = FindDirByPath(cd, WithoutTrailingBackslash(Wide(DestPath)));
    if (dir == nullptr) return nullptr;
    // With a given long name, an empty or over-long one is refused; InsertFileWithNameW turns a
    // nullptr long name into "" and so into a refusal.
    if (longName != nullptr) {
        const std::u16string_view name = Wide(longName);
        if (name.empty()) return nullptr;
        if (name.size() > kMaxLongName) return nullptr;
        SetName(fd.cFileName, name);
        // The given short name becomes the 8.3 alias, cut to 12 units.
        SetAlternate(fd.cAlternateFileName, Wide(shortName), kMaxShortNameSource);
    }
    // A name that is a link is read through its target (the producer follows no link).
    const std::u16string source = SourcePathOf(AbsoluteSource(file));
    return AddEntry(cd, dir, fd, unicode, 0, source.c_str());
}

pDirEntry FindDirByPath(const TCDFiles& cd, std::u16string_view path)
{
    if (cd.RootDir == nullptr || path.size() > kMaxDestPath) return nullptr;
    pDirEntry current = cd.RootDir;
    std::size_t pos = 0;
    // Separators are skipped, so "", "\" and "\\" all give the root and "\a\\b\" equals "a\b";
    // every component must name a directory entry.
    while (pos < path.size()) {
        if (path[pos] == u'\\') {
            ++pos;
            continue;
        }
        std::size_t end = path.find(u'\\', pos);
        if (end == std::u16string_view::npos) end = path.size();
        const pFileEntry e = LookUp(*current, path.substr(pos, end - pos));
        if (e == nullptr || e->DirRecord == nullptr) return nullptr;
        current = e->DirRecord;
        pos = end;
    }
    return current;
}

std::u16string DirPathOf(const TCDFiles& cd, pDirEntry dir)
{
    std::vector<pDirEntry> chain;
    // Climbs until the root, a null parent or a directory that is its own parent; root -> "docs"
    // -> "x" gives "\docs\x\", the root itself "\".
    for (pDirEntry d = dir; d != nullptr && d != cd.RootDir && d->Parent != d; d = d->Parent) chain.push_back(d);
    std::u16string out = u"\\";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        out += (*it)->LongName;
        out += u'\\';
    }
    return out;
}

pDirEntry CreatePath(TCDFiles& cd, pDirEntry dir, std::u16string_view rel)
{
    // An empty relative path gives the root, not `dir`.
    if (rel.empty()) return cd.RootDir;
    std::size_t pos = 0;
    while (pos < rel.size() && dir != nullptr) {
        if (rel[pos] == u'\\') {
            ++pos;
            continue;
        }
        std::size_t end = rel.find(u'\\', pos);
        if (end == std::u16string_view::npos) end = rel.size();
        // Each component is found or made through CreateDirIn; an existing directory of that name
        // is reused, and a nullptr ends the loop.
        dir = CreateDirIn(cd, dir, rel.substr(pos, end - pos));
        pos = end;
    }
    return dir;
}

pFileEntry InsertFileW(TCDFiles& cd, const char16_t* DestPath, const char16_t* FileName)
{
    return InsertSource(cd, DestPath, FileName, nullptr, nullptr, true);
}

pFileEntry InsertFile(TCDFiles& cd, const char* DestPath, const char* FileName)
{
    std::u16string dest, file;
    if (!Widen(DestPath, kInsertFilePath, dest) || !Widen(FileName, kInsertFilePath, file)) return nullptr;
    return InsertSource(cd, dest.c_str(), file.c_str(), nullptr, nullptr, false);
}

pFileEntry InsertFileWithNameW(TCDFiles& cd, const char16_t* DestPath, const char16_t* FileName,
                               const char16_t* LongNameOnDisc, const char16_t* ShortNameOnDisc)
{
    return InsertSource(cd, DestPath, FileName, LongNameOnDisc != nullptr ? LongNameOnDisc : u"", ShortNameOnDisc, true);
}

pFileEntry InsertFileWithName(TCDFiles& cd, const char* DestPath, const char* FileName, const char* LongNameOnDisc,
                              const char* ShortNameOnDisc)
{
    std::u16string dest, file, longName, shortName;
    if (!Widen(DestPath, kLongPath, dest) || !Widen(FileName, kLongPath, file) ||
        !Widen(LongNameOnDisc, kLongNameOnDisc, longName) || !Widen(ShortNameOnDisc, kShortNameOnDisc, shortName))
        return nullptr;
    return InsertSource(cd, dest.c_str(), file.c_str(), longName.c_str(), shortName.c_str(), false);
}

pFileEntry InsertMemoryFileW(TCDFiles& cd, const char16_t* DestPath, const WIN32_FIND_DATAW& FindFileData,
                             TGetDataEvent OnGetData)
{
    if (Wide(DestPath).size() > kMaxDestPath || IsDirectory(FindFileData)) return nullptr;
    const pDirEntry dir = FindDirByPath(cd, WithoutTrailingBackslash(Wide(DestPath)));
    if (dir == nullptr) return nullptr;
    WIN32_FIND_DATAW fd = FindFileData;
    // The alias is cut to 12 units before the entry is made.
    SetAlternate(fd.cAlternateFileName, Terminated(FindFileData.cAlternateFileName, 14), kMaxShortNameSource);
    Outcome outcome;
    WIN32_FIND_DATAW work;
    const pFileEntry e = AddEntryEx(cd, dir, fd, true, 0, nullptr, false, outcome, work);
    // The callback is attached only to a new or replaced entry; Fill has just cleared any earlier
    // one, and an entry kept unchanged keeps its own data.
    if (e != nullptr && e != EntrySkipped && outcome != Outcome::Existing) e->mfcbFunction = std::move(OnGetData);
    return e;
}

pFileEntry InsertMemoryFile(TCDFiles& cd, const char* DestPath, const WIN32_FIND_DATAA& FindFileData,
                            TGetDataEvent OnGetData)
{
    std::u16string dest;
    if (!Widen(DestPath, kLongPath, dest)) return nullptr;
    WIN32_FIND_DATAW fd{};
    fd.dwFileAttributes = FindFileData.dwFileAttributes;
    fd.ftCreationTime = FindFileData.ftCreationTime;
    fd.ftLastAccessTime = FindFileData.ftLastAccessTime;
    fd.ftLastWriteTime = FindFileData.ftLastWriteTime;
    fd.nFileSizeHigh = FindFileData.nFileSizeHigh;
    fd.nFileSizeLow = FindFileData.nFileSizeLow;
    // Both narrow names are bounded by their buffers, so an unterminated field cannot be read
    // past.
    const std::string_view name(FindFileData.cFileName, strnlen(FindFileData.cFileName, MAX_PATH));
    const std::string_view alt(FindFileData.cAlternateFileName, strnlen(FindFileData.cAlternateFileName, 14));
    SetName(fd.cFileName, ToWide(name));
    SetAlternate(fd.cAlternateFileName, ToWide(alt), 13);
    return InsertMemoryFileW(cd, dest.c_str(), fd, std::move(OnGetData));
}

pDirEntry CreateDirW(TCDFiles& cd, const char16_t* DestPath, const char16_t* DirName)
{
    if (Wide(DestPath).size() > kMaxDestPath) return nullptr;
    // DestPath is used as given; FindDirByPath ignores a trailing '\'.
    const pDirEntry parent = FindDirByPath(cd, Wide(DestPath));
    if (parent == nullptr) return nullptr;
    return CreateDirIn(cd, parent, Wide(DirName));
}

pDirEntry CreateDir(TCDFiles& cd, const char* DestPath, const char* DirName)
{
    std::u16string dest, name;
    if (!Widen(DestPath, kLongPath, dest) || !Widen(DirName, kDirName, name)) return nullptr;
    return CreateDirW(cd, dest.c_str(), name.c_str());
}

pDirEntry InsertDirW(TCDFiles& cd, const char16_t* DestPath, const char16_t* DirPath, const char16_t* FileSpecs,
                     bool Recursive, bool SavePath)
{
    return InsertFolder(cd, DestPath, DirPath, FileSpecs, Recursive, SavePath, true);
}

static pDirEntry InsertFolder(TCDFiles& cd, const char16_t* DestPath, const char16_t* DirPath,
                              const char16_t* FileSpecs, bool Recursive, bool SavePath, bool unicode)
{
    if (Wide(DestPath).size() > kMaxDestPath) return nullptr;
    pDirEntry target = FindDirByPath(cd, Wide(DestPath));
    if (target == nullptr) return nullptr;

    std::u16string_view given = Wide(DirPath);
    if (given.empty()) return nullptr;
    // One trailing '/' is dropped, but "/" itself stays.
    if (given.size() > 1 && given.back() == u'/') given.remove_suffix(1);
    const std::u16string source = AbsoluteSource(given);
    // A missing source folder is an error, not an empty success.
    std::uint64_t device, inode;
    // The source must be a folder whose identity can be read; a missing one makes the call fail
    // instead of adding nothing.
    if (!DirectoryIdentity(source.empty() ? u"/" : source, device, inode)) return nullptr;

    if (SavePath && source.size() > 2) {
        const std::u16string rel = SavedPathOf(source);
        if (!rel.empty() && rel != u"\\") target = CreatePath(cd, target, rel);
        if (target == nullptr) return nullptr;
    }
    // Links are judged against the resolved root; when resolving fails the unresolved source
    // stands in.
    std::u16string root = ResolvedPath(source.empty() ? u"/" : source);
    if (root.empty()) root = source;
    // Missing or empty file specs mean "*.*".
    TInsertDirWalk walk(cd, FileSpecs != nullptr && FileSpecs[0] != 0 ? Wide(FileSpecs) : u"*.*", Recursive, unicode,
                        std::move(root));
    // On failure the result is nullptr; entries added before the failure stay in the tree.
    return walk.Level(target, source) ? target : nullptr;
}

pDirEntry InsertDir(TCDFiles& cd, const char* DestPath, const char* DirPath, const char* FileSpecs, bool Recursive,
                    bool SavePath)
{
    std::u16string dest, dir, specs;
    if (!Widen(DestPath, kLongPath, dest) || !Widen(DirPath, kLongPath, dir) || !Widen(FileSpecs, kFileSpecs, specs))
        return nullptr;
    return InsertFolder(cd, dest.c_str(), dir.c_str(), specs.c_str(), Recursive, SavePath, false);
}

std::int64_t FindFileW(TCDFiles& cd, const char16_t* Directory, const char16_t* FileToFind)
{
    const pDirEntry dir = FindDirByPath(cd, Wide(Directory));
    if (dir == nullptr) return -1;
    const pFileEntry e = LookUp(*dir, Wide(FileToFind));
    // -1 when the directory or the name is not found, else the entry's Slot.
    return e == nullptr ? -1 : e->Slot;
}

std::int64_t FindFile(TCDFiles& cd, const char* Directory, const char* FileToFind)
{
    std::u16string dir, name;
    if (!Widen(Directory, kLongPath, dir) || !Widen(FileToFind, kLongPath, name)) return -1;
    return FindFileW(cd, dir.c_str(), name.c_str());
}

}  // namespace kav
