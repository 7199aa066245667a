// Directory enumeration in the engine's terms: find records (WIN32_FIND_DATAW) with attributes,
// file times, 64-bit size, the long name and the 8.3 alias, plus the Windows wildcard matching
// the tree operations filter with.
//
// Paths are native paths ('/' separated) held as UTF-16; they map to bytes through the narrow
// charset (platform/Text.h), which restores names that are not valid text byte for byte.
//
// Only directories and regular files are ever reported as items. Fifos, sockets and device nodes
// (reading one would block or never end) and symbolic links that lead nowhere or into a loop are
// listed apart, as left out; a link to a file or a directory reports its target, marked as a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace kav {

// Native byte path of a UTF-16 path and back.
std::string NativePath(std::u16string_view path);
std::u16string WidePath(std::string_view native);

// Windows wildcard matching, ignoring case: '*' any run, '?' one character (or none at the
// end of the name or before a '.'), "*.*" everything, a name without a dot matches as if it
// ended in '.' (so "*." finds names without extension and "readme.*" finds "readme").
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);

// True when the name is itself a valid 8.3 name in any case ("b.txt", "readme", "caf\u00e9.doc"):
// a base of 1 to 8 and an extension of 0 to 3 bytes in the narrow charset, one dot at most, and
// no character that a short name cannot hold (spaces, "+,;=[]" and the like).
bool IsValid83Name(std::u16string_view name);

// Generates the 8.3 aliases of one directory's names, as the Windows file system does: empty
// for a name that is a valid 8.3 name and not already taken (ignoring case) by an earlier one;
// otherwise up to six characters of the base (upper case, invalid characters as '_', spaces
// and extra dots dropped), "~N" and up to three characters of the extension
// ("Read Me First.txt" -> "README~1.TXT"). After four "~N" collisions of the same base the
// alias switches to a hashed form (two characters, four hex digits of a hash of the long name,
// "~N"), so that a folder of 200,000 names with one prefix stays linear. Aliases are unique,
// ignoring case, among themselves and the valid 8.3 names of the directory. The result depends
// only on the names and their order.
std::vector<std::u16string> GenerateShortNames(const std::vector<std::u16string>& names);

// One directory's listing, read at once and sorted by name (case-folded, then exact), with the
// aliases of all its names.
class TDirectoryListing {
public:
    struct Item {
        std::u16string name;
        std::u16string folded;  // FoldCase(name); empty when that is the name itself
        const std::u16string& FoldedName() const { return folded.empty() ? name : folded; }
        std::u16string alias;
        std::uint32_t attributes = 0;
        std::uint64_t size = 0;
        FILETIME creation, access, write;
        std::uint64_t device = 0, inode = 0;  // identity of the target (loop detection)
        bool link = false;                      // the name is a symbolic link to this item
    };
    // A name of the folder that is not an item, and why. Unreadable: the name itself could not be
    // looked up or its file cannot be opened for reading (permission, I/O error, gone since the
    // folder was read); `error` holds errno's value then.
    enum class TLeftOut { Special, DanglingLink, LoopingLink, UnreadableLink, Unreadable };
    struct LeftOutItem {
        std::u16string name;
        TLeftOut why;
        int error = 0;
    };

    // Reads `dir`. False (with errno's value in Error()) when it cannot be read.
    bool Read(std::u16string_view dir);
    int Error() const { return error_; }
    const std::vector<Item>& Items() const { return items_; }
    // The names left out, in the order read.
    const std::vector<LeftOutItem>& LeftOut() const { return leftOut_; }
    // The find record of an item.
    static void Fill(const Item& item, WIN32_FIND_DATAW& fd);
    // Frees the names of item i, which the caller no longer reads: a folder of a million names
    // need not hold each one twice while its entries are made from them.
    void Release(std::size_t i);

private:
    std::vector<Item> items_;
    std::vector<LeftOutItem> leftOut_;
    int error_ = 0;
};

// Looks one path up (FindFirstFile on a single name): true with the record when it names a
// directory or a regular file. The alias is the one the file's directory gives it.
bool FindFirstFileW(std::u16string_view path, WIN32_FIND_DATAW& fd);

// `path` with every symbolic link resolved, absolute; empty when it cannot be (a link leads
// nowhere or into a loop, or a folder on the way cannot be searched).
std::u16string ResolvedPath(std::u16string_view path);
// Whether `path` itself names a symbolic link.
bool IsSymbolicLink(std::u16string_view path);

// Identity of a directory (device, inode) after following links; false if it is none.
bool DirectoryIdentity(std::u16string_view path, std::uint64_t& device, std::uint64_t& inode);

}  // namespace kav
