// The names every entry carries on disc: how the short (ISO 9660) and long (Joliet, ISO
// 9660:1999, UDF) names are stored when entries are added, how they are written as identifiers,
// the volume identifiers, and the orders in which directory records and path-table records are
// written. The tree operations (FileTree.h) store names through MakeShortName; the layout and
// the writers read them back only through the functions here, so that both sides agree on every
// length.
//
// Narrow text is in the narrow charset of platform/Text.h. Lengths of narrow names are bytes and
// never end inside a multi-byte character.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/image/ImageModel.h"

namespace kav {

// Longest short name taken from a long name or given explicitly, in bytes (8.3 plus the dot).
inline constexpr std::size_t kMaxShortNameSource = 12;
// Longest identifier of the ISO 9660 hierarchy in ISO 9660:1999 mode, in bytes: a directory
// record is at most 255 bytes (33 + identifier + padding).
inline constexpr std::size_t kMaxIsoLongIdentifier = 217;
// Longest Joliet identifier in UTF-16 units: the 64 characters Joliet readers accept.
// Longer names fit a directory record (up to 110) but strict readers refuse them.
inline constexpr std::size_t kMaxJolietIdentifier = 64;
// The short name of a directory whose name yields nothing in the narrow charset.
inline constexpr char kNoShortName[] = "________.___";

// The stand-in on disc for a byte of a name that is no character: a byte of a name that is not
// UTF-8 (held in the long name as U+DC80..U+DCFF, so that the source still opens by its bytes) or
// a control character. It becomes the private-use character U+F700 + byte: every tree shows the
// same name, two names that differ in such a byte stay different, and the byte can be told
// from the name. (U+FFFD would make "a\xfe" and "a\xff" one name.) Any other lone surrogate
// becomes U+FFFD.
inline constexpr char16_t kByteStandIn = 0xF700;

// Whether `name` holds a unit that RecordedLongName changes.
bool NeedsRecordedForm(std::u16string_view name);
// The long name as every tree records it (Joliet, ISO 9660:1999, UDF), before any shortening:
// bytes that are no characters and control characters as U+F7xx (above).
std::u16string RecordedLongName(std::u16string_view name);
// A name or path for a message: control characters and bytes that are no characters shown as
// \xNN, so that a name cannot drive the terminal.
std::u16string ShownName(std::u16string_view name);

// ISO upper-casing: a..z become A..Z, every other byte (all of 0x80 and above) stays.
constexpr char IsoUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
std::string IsoUpperCase(std::string_view text);

// Stores the short name of a new entry into `out` (NUL-terminated) and returns its length in
// bytes. Source: `alternateName` (the 8.3 alias, or the short name a caller gave), else the
// first 12 units of `longName`; converted to the narrow charset and cut to 12 bytes at a whole
// character. A file's name (isDirectory false) keeps its case and gets a "." when it has none
// ("README" -> "README."). A directory's name (upperCase true, for TDirEntry) is upper-cased
// and becomes "________.___" when the conversion yields nothing; an entry's name keeps its case.
std::uint8_t MakeShortName(std::u16string_view longName, std::u16string_view alternateName, bool isDirectory,
                           bool upperCase, char (&out)[kShortNameSize]);

// Identifier of an entry (or of a directory, for the path tables) in the ISO 9660 hierarchy.
//   ISO9660v1999FS off: the short name upper-cased, FileNameLength (DirNameLength) bytes.
//   ISO9660v1999FS on: the recorded long name (RecordedLongName) in the narrow charset, case
//     kept, cut at a whole character to at most 217 bytes (the stored identifiers of
//     RecordedNames.h shorten it uniquely instead).
// No ";1" version is added. The root directory's identifier (a single 0 byte) is the writer's.
std::string IsoIdentifier(const TFileEntry& entry, bool iso9660v1999);
std::string IsoIdentifier(const TDirEntry& dir, bool iso9660v1999);

// Identifier of an entry of `dir`'s list in the Joliet hierarchy, UTF-16 (the writer stores it
// big-endian): the recorded long name (RecordedLongName). A name longer than 64 units is
// shortened to 64 units: the start of the name, "~N" and the extension (from the
// last '.', when at most 32 units), N the smallest number from 1 that keeps it unique, ignoring
// case, in the directory; the long names are numbered in case-folded name order, so the result
// does not depend on the order of the list (the layout sorts it in between). A surrogate pair
// is never cut. Cost: constant for names up to 64 units, one walk of the list otherwise.
std::u16string JolietIdentifier(const TDirEntry& dir, const TFileEntry& entry);
// The same for a directory (path tables): the identifier of its entry in its parent's list.
std::u16string JolietIdentifier(const TDirEntry& dir);

// Volume identifier of the primary and ISO 9660:1999 descriptors: the first 32 bytes of
// VolumeLabel upper-cased, zero bytes after the label's end (not spaces).
std::array<std::uint8_t, 32> IsoVolumeIdentifier(const TCDFiles& cd);
// Volume identifier of the Joliet descriptor: the first 16 units of VolumeLabelW big-endian (15
// when the 16th would cut a surrogate pair), zero bytes after.
std::array<std::uint8_t, 32> JolietVolumeIdentifier(const TCDFiles& cd);

// Order of directory records (ISO and Joliet alike, both name modes): by the stored short names,
// upper-cased, compared bytewise as unsigned values (a prefix sorts first).
int CompareShortNames(const char* a, const char* b);

// Puts `dir`'s list into directory-record order. The rule: take the entries one by one from the
// front of the list and insert each before the first already placed entry whose key is greater
// than or equal to its own, so that entries with equal keys end up in the reverse of their
// previous order. Done as a stable sort of the reversed list, O(n log n). Files and subdirectory
// entries are sorted together.
void SortDirectoryRecords(TDirEntry& dir);

// Order of path-table records among directories of the same parent: the long names compared
// with the user's locale collation, case-sensitive (platform/Text.h CollateCompare). The full
// order (root first, then by the parent's path-table number) is the layout's.
int ComparePathTableNames(const TDirEntry& a, const TDirEntry& b);

}  // namespace kav
