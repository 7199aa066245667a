#include "platform/FindFiles.h"

#include "platform/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "platform/Text.h"

namespace kav {
namespace {

// Read permission the mode bits alone grant this process: to the owner when that is us, else to
// group and others alike (whichever class we fall in). Anything else (one class without read,
// access lists, a superuser) is asked of the kernel.
bool ModeGrantsRead(const struct stat& st)
{
    if (st.st_uid == geteuid()) return (st.st_mode & S_IRUSR) != 0;
    return (st.st_mode & (S_IRGRP | S_IROTH)) == (S_IRGRP | S_IROTH);
}

// Characters a short name may hold besides letters and digits.
constexpr std::u16string_view kShortNameSpecials = u"$%'-_@~`!(){}^#&";

bool IsShortNameChar(char16_t c)
{
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               kShortNameSpecials.find(c) != std::u16string_view::npos;
    }
    // Letters and digits of other scripts are kept, as a code page holding them keeps them.
    return (c & 0xF800) != 0xD800 && u_isalnum(c);
}

char16_t UpperAscii(char16_t c)
{
    return c >= 'a' && c <= 'z' ? char16_t(c - 'a' + 'A') : c;
}

// A character of an alias: ASCII only, so that an alias is never longer than 12 bytes.
char16_t AliasChar(char16_t c)
{
    if (c < 0x80 && IsShortNameChar(c)) return UpperAscii(c);
    return u'_';
}

std::uint16_t NameHash(std::u16string_view name)
{
    std::uint32_t h = 2166136261u;
    for (char16_t c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return std::uint16_t(h ^ (h >> 16));
}

std::u16string Hex4(std::uint16_t v)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out(4, u'0');
    for (int i = 3; i >= 0; --i, v >>= 4) out[std::size_t(i)] = kDigits[v & 0xF];
    return out;
}

// Splits a name into the base and extension an alias is made of.
void AliasParts(std::u16string_view name, std::u16string& base, std::u16string& ext)
{
    std::size_t start = 0;
    while (start < name.size() && (name[start] == u'.' || name[start] == u' ')) ++start;
    const std::u16string_view rest = name.substr(start);
    const std::size_t dot = rest.rfind(u'.');
    const std::u16string_view b = dot == std::u16string_view::npos ? rest : rest.substr(0, dot);
    const std::u16string_view e = dot == std::u16string_view::npos ? std::u16string_view() : rest.substr(dot + 1);
    base.clear();
    ext.clear();
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char16_t c = b[i];
        if (c == u' ' || c == u'.') continue;
        if ((c & 0xFC00) == 0xDC00 && i > 0 && (b[i - 1] & 0xFC00) == 0xD800) continue;  // second half of a pair
        base.push_back(AliasChar(c));
    }
    for (std::size_t i = 0; i < e.size() && ext.size() < 3; ++i) {
        const char16_t c = e[i];
        if (c == u' ') continue;
        if ((c & 0xFC00) == 0xDC00 && i > 0 && (e[i - 1] & 0xFC00) == 0xD800) continue;
        ext.push_back(AliasChar(c));
    }
    if (base.empty()) base = u"_";
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

FILETIME FromTimespec(const timespec& ts)
{
    return FILETIME{std::uint64_t((std::int64_t(ts.tv_sec) + 11'644'473'600LL) * 10'000'000LL + ts.tv_nsec / 100)};
}

bool ItemFromStat(const struct stat& st, TDirectoryListing::Item& item)
{
    if (S_ISDIR(st.st_mode)) {
        item.attributes = FILE_ATTRIBUTE_DIRECTORY;
        item.size = 0;
    } else if (S_ISREG(st.st_mode)) {
        item.attributes = FILE_ATTRIBUTE_ARCHIVE;
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) item.attributes |= FILE_ATTRIBUTE_READONLY;
        item.size = std::uint64_t(st.st_size);
    } else {
        return false;  // fifo, socket, device: never read
    }
    if (!item.name.empty() && item.name[0] == u'.') item.attributes |= FILE_ATTRIBUTE_HIDDEN;
    item.creation = FromTimespec(st.st_ctim);
    item.access = FromTimespec(st.st_atim);
    item.write = FromTimespec(st.st_mtim);
    item.device = std::uint64_t(st.st_dev);
    item.inode = std::uint64_t(st.st_ino);
    return true;
}

// The aliases of the directory read last, so that looking up many files of one folder one by
// one does not list the folder each time.
struct AliasCache {
    std::string dir;
    std::uint64_t device = 0, inode = 0;
    timespec modified{};
    std::unordered_map<std::u16string, std::u16string> aliases;
};

}  // namespace

std::string NativePath(std::u16string_view path)
{
    return ToNarrow(path);
}

std::u16string WidePath(std::string_view native)
{
    return ToWide(native);
}

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name)
{
    if (pattern.empty()) return false;
    if (pattern == u"*" || pattern == u"*.*") return true;

    // Positions of the name reachable after each pattern character, as a set of flags: linear
    // in name length per pattern character, with no backtracking.
    auto run = [&](std::u16string_view n) {
        std::vector<char> cur(n.size() + 1, 0), next(n.size() + 1, 0);
        cur[0] = 1;
        for (char16_t p : pattern) {
            std::fill(next.begin(), next.end(), 0);
            if (p == u'*') {
                bool reached = false;
                for (std::size_t i = 0; i <= n.size(); ++i) {
                    reached = reached || cur[i];
                    next[i] = reached;
                }
            } else if (p == u'?') {
                for (std::size_t i = 0; i <= n.size(); ++i) {
                    if (!cur[i]) continue;
                    if (i < n.size() && n[i] != u'.') next[i + 1] = 1;
                    if (i == n.size() || n[i] == u'.') next[i] = 1;  // may match nothing there
                }
            } else {
                const UChar32 fp = u_foldCase(p, U_FOLD_CASE_DEFAULT);
                for (std::size_t i = 0; i < n.size(); ++i)
                    if (cur[i] && u_foldCase(n[i], U_FOLD_CASE_DEFAULT) == fp) next[i + 1] = 1;
            }
            std::swap(cur, next);
        }
        return cur[n.size()] != 0;
    };
    if (run(name)) return true;
    if (name.find(u'.') == std::u16string_view::npos) {
        std::u16string dotted(name);
        dotted.push_back(u'.');
        return run(dotted);
    }
    return false;
}

bool IsValid83Name(std::u16string_view name)
{
    if (name.empty() || name[0] == u'.') return false;
    const std::size_t dot = name.find(u'.');
    if (dot != std::u16string_view::npos && name.find(u'.', dot + 1) != std::u16string_view::npos) return false;
    const std::u16string_view base = name.substr(0, dot);
    const std::u16string_view ext = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::u16string_view::npos && ext.empty()))
        return false;
    bool ascii = true;
    for (char16_t c : name) {
        if (c == u'.') continue;
        if (!IsShortNameChar(c)) return false;
        ascii = ascii && c < 0x80;
    }
    if (!ascii && (ToNarrow(base).size() > 8 || ToNarrow(ext).size() > 3)) return false;
    return true;
}

namespace {

// A short name of at most 16 ASCII characters packed into two words, the characters in order
// from the first byte: packed names compare equal exactly when the names do, and none packs to
// all zeros (names are never empty and hold no NUL).
struct PackedName {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const PackedName&) const = default;
};

bool Pack(std::u16string_view name, PackedName& out)
{
    if (name.empty() || name.size() > 16) return false;
    std::uint8_t bytes[16] = {};
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == 0 || name[i] >= 0x80) return false;
        bytes[i] = std::uint8_t(name[i]);
    }
    std::memcpy(&out.lo, bytes, 8);
    std::memcpy(&out.hi, bytes + 8, 8);
    return true;
}

// Packed names -> a number, open addressing: the short-name generator probes it a few times
// per name of a folder of any size, without an allocation per probe.
class TPackedTable {
public:
    explicit TPackedTable(std::size_t expected)
    {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots_.resize(capacity);
    }
    // The value of `key`, inserted as `initial` when missing (`inserted` says which).
    unsigned& FindOrInsert(const PackedName& key, unsigned initial, bool& inserted)
    {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = HashOf(key) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.key.lo == 0) {
                slot.key = key;
                slot.value = initial;
                ++count_;
                inserted = true;
                return slot.value;
            }
            if (slot.key == key) {
                inserted = false;
                return slot.value;
            }
        }
    }

private:
    struct Slot {
        PackedName key;
        unsigned value = 0;
    };
    static std::size_t HashOf(const PackedName& key)
    {
        std::uint64_t h = key.lo * 0x9E3779B97F4A7C15ull ^ (key.hi + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
        return std::size_t(h ^ (h >> 29));
    }
    void Grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        count_ = 0;
        bool inserted;
        for (const Slot& slot : old)
            if (slot.key.lo != 0) FindOrInsert(slot.key, slot.value, inserted);
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The short names of one directory taken so far (upper case). Aliases are ASCII and at most
// 12 characters, so they pack; a valid name that does not (one of other scripts) can only meet
// another such name.
class TTakenShortNames {
public:
    explicit TTakenShortNames(std::size_t expected) : packed_(expected) {}
    // Takes `name`; false when it was taken already.
    bool Take(std::u16string_view name)
    {
        PackedName key;
        if (!Pack(name, key)) return other_.emplace(name).second;
        bool inserted;
        packed_.FindOrInsert(key, 0, inserted);
        return inserted;
    }

private:
    TPackedTable packed_;
    std::unordered_set<std::u16string> other_;
};

// "base~N.ext" of an alias, into `out` (N one digit, so the base keeps six characters).
void ComposeNumbered(std::u16string& out, std::u16string_view base, unsigned n, std::u16string_view ext)
{
    out.assign(base.substr(0, 6));
    out += u'~';
    out += char16_t(u'0' + n);
    if (!ext.empty()) {
        out += u'.';
        out += ext;
    }
}

// GenerateShortNames over names given by position, so that a listing need not copy its names.
template <class NameAt>
std::vector<std::u16string> ShortNamesOf(std::size_t count, NameAt nameAt)
{
    std::vector<std::u16string> aliases(count);
    TTakenShortNames used(count);
    std::vector<bool> needsAlias(count, true);

    // Valid 8.3 names keep themselves first, so that no alias takes a name that exists.
    std::u16string folded;
    for (std::size_t i = 0; i < count; ++i) {
        if (!IsValid83Name(nameAt(i))) continue;
        FoldCaseInto(nameAt(i), folded);
        for (auto& c : folded) c = UpperAscii(c);
        if (used.Take(folded)) needsAlias[i] = false;
    }

    // A short name once taken stays taken, so a probe that failed never needs to be made again:
    // the first number still worth trying is kept per base and extension ("~1" to "~4") and per
    // hashed stem and extension ("~1" to "~9"). In a folder of many names of one prefix this
    // turns four failed probes per name into one look-up.
    TPackedTable nextNumber(64), nextHashed(count);
    std::u16string base, ext, key, candidate;
    for (std::size_t i = 0; i < count; ++i) {
        if (!needsAlias[i]) continue;
        const std::u16string_view name = nameAt(i);
        AliasParts(name, base, ext);
        bool found = false;
        bool inserted;
        PackedName packed;
        ComposeNumbered(key, base, 0, ext);  // the numbers' key: the candidate with "~0"
        Pack(key, packed);
        unsigned& number = nextNumber.FindOrInsert(packed, 1, inserted);
        for (; number <= 4 && !found; ++number) {
            ComposeNumbered(candidate, base, number, ext);
            found = used.Take(candidate);
        }
        // Hashed form: the hash spreads one prefix over 65,536 values, so a few probes suffice.
        std::uint16_t hash = NameHash(name);
        for (unsigned round = 0; !found && round < 65536; ++round) {
            const std::u16string stem = std::u16string(std::u16string_view(base).substr(0, 2)) + Hex4(hash);
            ComposeNumbered(key, stem, 0, ext);
            Pack(key, packed);
            unsigned& n = nextHashed.FindOrInsert(packed, 1, inserted);
            for (; n <= 9 && !found; ++n) {
                ComposeNumbered(candidate, stem, n, ext);
                found = used.Take(candidate);
            }
            hash = std::uint16_t(hash * 31u + 7u);
        }
        if (found) aliases[i] = candidate;
    }
    return aliases;
}

}  // namespace

std::vector<std::u16string> GenerateShortNames(const std::vector<std::u16string>& names)
{
    return ShortNamesOf(names.size(), [&names](std::size_t i) { return std::u16string_view(names[i]); });
}

bool TDirectoryListing::Read(std::u16string_view dir)
{
    items_.clear();
    leftOut_.clear();
    error_ = 0;
    std::string native = NativePath(dir);
    if (native.empty()) native = "/";
    const int fd = OpenPath(native, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    std::unique_ptr<DIR, DirCloser> d(fdopendir(fd));
    if (!d) {
        error_ = errno;
        close(fd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* ent = readdir(d.get());
        if (ent == nullptr) {
            if (errno != 0) error_ = errno;
            break;
        }
        const std::string_view raw(ent->d_name);
        if (raw == "." || raw == "..") continue;
        struct stat st;
        struct stat own;
        if (fstatat(dirfd(d.get()), ent->d_name, &st, 0) != 0) {
            const int err = errno;
            // A link that leads nowhere or into a loop is the link's own doing; any other name
            // (refused, an I/O error, gone since the folder was read) is a file the user meant
            // to have and did not get.
            if (fstatat(dirfd(d.get()), ent->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode))
                leftOut_.push_back({WidePath(raw),
                                    err == ENOENT || err == ENOTDIR ? TLeftOut::DanglingLink
                                    : err == ELOOP                  ? TLeftOut::LoopingLink
                                                                    : TLeftOut::UnreadableLink,
                                    err});
            else
                leftOut_.push_back({WidePath(raw), TLeftOut::Unreadable, err});
            continue;
        }
        // A file that cannot be opened would fail the whole write once its turn came: it is
        // left out now, and said. (Folders say so when their own listing is read.) The mode
        // answers for nearly every file without a further system call in a large folder.
        if (S_ISREG(st.st_mode) && !ModeGrantsRead(st) &&
            faccessat(dirfd(d.get()), ent->d_name, R_OK, AT_EACCESS) != 0) {
            leftOut_.push_back({WidePath(raw), TLeftOut::Unreadable, errno});
            continue;
        }
        Item item;
        item.name = WidePath(raw);
        item.link = ent->d_type == DT_LNK ||
                    (ent->d_type == DT_UNKNOWN && fstatat(dirfd(d.get()), ent->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(own.st_mode));
        if (!ItemFromStat(st, item)) {
            leftOut_.push_back({std::move(item.name), TLeftOut::Special});
            continue;
        }
        items_.push_back(std::move(item));
    }
    // A folder of a million names would otherwise keep up to twice the room it needs while its
    // entries are added.
    items_.shrink_to_fit();

    std::u16string buffer;
    for (auto& item : items_) {
        const std::u16string_view folded = FoldCaseInto(item.name, buffer);
        if (folded != item.name) item.folded = folded;
    }
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
        const int c = a.FoldedName().compare(b.FoldedName());
        return c != 0 ? c < 0 : a.name < b.name;
    });

    auto aliases = ShortNamesOf(items_.size(), [this](std::size_t i) { return std::u16string_view(items_[i].name); });
    for (std::size_t i = 0; i < items_.size(); ++i) items_[i].alias = std::move(aliases[i]);
    return error_ == 0;
}

void TDirectoryListing::Release(std::size_t i)
{
    Item& item = items_[i];
    std::u16string().swap(item.name);
    std::u16string().swap(item.folded);
    std::u16string().swap(item.alias);
}

void TDirectoryListing::Fill(const Item& item, WIN32_FIND_DATAW& fd)
{
    fd = {};
    fd.dwFileAttributes = item.attributes;
    fd.ftCreationTime = item.creation;
    fd.ftLastAccessTime = item.access;
    fd.ftLastWriteTime = item.write;
    fd.nFileSizeHigh = std::uint32_t(item.size >> 32);
    fd.nFileSizeLow = std::uint32_t(item.size);
    std::copy_n(item.name.begin(), std::min<std::size_t>(item.name.size(), MAX_PATH - 1), fd.cFileName);
    std::copy_n(item.alias.begin(), std::min<std::size_t>(item.alias.size(), 13), fd.cAlternateFileName);
}

bool FindFirstFileW(std::u16string_view path, WIN32_FIND_DATAW& fd)
{
    fd = {};
    std::string native = NativePath(path);
    if (native.empty()) return false;
    struct stat st;
    if (stat(native.c_str(), &st) != 0) return false;

    std::string parent = ".";
    std::string leaf = native;
    if (const std::size_t slash = native.rfind('/'); slash != std::string::npos) {
        parent = slash == 0 ? "/" : native.substr(0, slash);
        leaf = native.substr(slash + 1);
    }
    if (leaf.empty() || leaf == "." || leaf == "..") return false;

    TDirectoryListing::Item item;
    item.name = WidePath(leaf);
    if (!ItemFromStat(st, item)) return false;

    // The alias depends on the neighbours: take it from the listing of the parent, kept while
    // the parent stays unchanged.
    thread_local AliasCache cache;
    struct stat pst;
    if (stat(parent.c_str(), &pst) == 0) {
        const bool missing = !IsValid83Name(item.name) && cache.dir == parent && !cache.aliases.contains(item.name);
        if (missing || cache.dir != parent || cache.device != std::uint64_t(pst.st_dev) || cache.inode != std::uint64_t(pst.st_ino) ||
            cache.modified.tv_sec != pst.st_mtim.tv_sec || cache.modified.tv_nsec != pst.st_mtim.tv_nsec) {
            cache.aliases.clear();
            TDirectoryListing listing;
            listing.Read(WidePath(parent));
            for (const auto& it : listing.Items())
                if (!it.alias.empty()) cache.aliases.emplace(it.name, it.alias);
            cache.dir = parent;
            cache.device = std::uint64_t(pst.st_dev);
            cache.inode = std::uint64_t(pst.st_ino);
            cache.modified = pst.st_mtim;
        }
        if (const auto found = cache.aliases.find(item.name); found != cache.aliases.end()) item.alias = found->second;
    } else if (!IsValid83Name(item.name)) {
        item.alias = GenerateShortNames({item.name}).front();
    }
    TDirectoryListing::Fill(item, fd);
    return true;
}

std::u16string ResolvedPath(std::u16string_view path)
{
    const std::string native = NativePath(path);
    const std::unique_ptr<char, FreeDeleter> resolved(realpath(native.c_str(), nullptr));
    return resolved ? WidePath(resolved.get()) : std::u16string();
}

bool IsSymbolicLink(std::u16string_view path)
{
    struct stat st;
    return lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool DirectoryIdentity(std::u16string_view path, std::uint64_t& device, std::uint64_t& inode)
{
    std::string native = NativePath(path);
    if (native.empty()) native = "/";
    struct stat st;
    const int fd = OpenPath(native, O_PATH | O_DIRECTORY);
    if (fd < 0) return false;
    const bool known = fstat(fd, &st) == 0;
    close(fd);
    if (!known || !S_ISDIR(st.st_mode)) return false;
    device = std::uint64_t(st.st_dev);
    inode = std::uint64_t(st.st_ino);
    return true;
}

}  // namespace kav
