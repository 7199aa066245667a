// Names as the UDF bridge records them: the file identifier of a directory entry, the size of
// its File Identifier Descriptor, and the volume identifier. The layout sizes every directory's
// identifier stream with these functions and the UDF writer renders the same names, so the two
// agree byte for byte as long as the directory's entry list does not change in between (the
// layout and the producer both run on a prepared, unchanged tree).
//
// All names are UTF-16, mapped as every tree maps them (DiscNames.h RecordedLongName), and are
// recorded with OSTA compressed Unicode (ECMA-167 1/7.2.12, OSTA UDF 2.1.1): compression ID 16
// (two bytes per UTF-16 unit, high byte first), or ID 8 (one byte per character) for a name of
// more than 127 characters that are all below U+0100, which only that form can hold whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/ImageModel.h"

namespace kav {

// L_FI is one byte and holds the compression ID plus two bytes per character: (255 - 1) / 2.
inline constexpr std::size_t kUDFMaxIdentifierChars = 127;
// The same with compression ID 8, for names whose characters are all below U+0100: 255 - 1.
inline constexpr std::size_t kUDFMaxLatin1IdentifierChars = 254;
// A 32-byte dstring holds a length byte, the compression ID and 15 two-byte characters.
inline constexpr std::size_t kUDFMaxVolumeIdentifierChars = 15;
// The longest File Identifier Descriptor: 38 + 255 rounded up to a multiple of 4.
inline constexpr std::uint32_t kUDFMaxFidSize = 296;
// The parent entry of every directory: no name, 38 bytes rounded up to 40.
inline constexpr std::uint32_t kUDFParentFidSize = 40;

// The identifier under which `entry` (a file or a subdirectory entry of `dir`'s list) appears in
// the UDF file system. It is the entry's long name as first created (`LongNameWIN32`; `LongName`
// if that is empty), mapped (RecordedLongName). A name longer than a descriptor holds (254
// characters all below U+0100, else 127 UTF-16 units) is shortened to at most that: the start of the name, "~N", and the extension (the part from
// the last '.', when it is at most 32 units long and holds no '~'), N counting the directory's
// long names in list order from 1. Should that equal, ignoring case, a name of the directory
// that was not shortened, "~N_k" takes its place with the smallest free k. The result is unique
// within the directory and depends only on the names and the order of `dir`'s list. A surrogate
// pair is never cut. `entry` must be in `dir`'s list when its name is long.
// Cost: constant for names that fit; one walk of `dir`'s list otherwise.
std::u16string UDFFileIdentifier(const TDirEntry& dir, const TFileEntry& entry);

// True when `entry`'s identifier comes from its directory's list of renamed names
// (UDFShortenedIdentifiers): its name is too long for a descriptor, or holds stand-ins for bytes
// that are no characters, which keep their recorded form unless it meets a name of the folder.
bool UDFNameIsShortened(const TFileEntry& entry);
// UDFFileIdentifier of an entry whose name is not shortened, without a copy where no character
// is mapped: a view of the entry's own name, else of `buffer`.
std::u16string_view UDFUnshortenedIdentifier(const TFileEntry& entry, std::u16string& buffer);
// The compression ID an identifier is recorded with: 8 only where 16 cannot hold it.
std::uint8_t UDFCompressionFor(std::u16string_view identifier);

// The identifiers of all renamed entries (UDFNameIsShortened) of `dir`'s list, in list order: what
// UDFFileIdentifier gives for each of them, in one walk of the list.
std::vector<std::u16string> UDFShortenedIdentifiers(const TDirEntry& dir);

// Bytes of a File Identifier Descriptor naming `chars` UTF-16 units: 38 + L_FI rounded up to a
// multiple of 4, L_FI = 1 + 2 x chars (0 for the nameless parent entry, chars == 0).
constexpr std::uint32_t UDFFidSizeForChars(std::size_t chars)
{
    const std::uint32_t lfi = chars == 0 ? 0 : std::uint32_t(1 + 2 * chars);
    return (38 + lfi + 3) & ~std::uint32_t(3);
}

// Bytes of a File Identifier Descriptor naming `identifier` in its compression (above).
std::uint32_t UDFFidSizeFor(std::u16string_view identifier);

// Bytes of the File Identifier Descriptor of `entry` in `dir`'s identifier stream.
std::uint32_t UDFFidSize(const TDirEntry& dir, const TFileEntry& entry);

// What the layout needs of one directory's list, gathered in one walk of it.
struct TUDFDirectorySizing {
    std::int64_t InformationLength = 0;  // bytes of the identifier stream (see below)
    std::uint32_t Files = 0;             // entries that are files
    std::uint32_t Directories = 0;       // entries that are directories
    bool HasShortenedNames = false;      // some name is too long for a descriptor, or mapped
};
TUDFDirectorySizing SizeUDFDirectory(const TDirEntry& dir);

// Bytes of `dir`'s whole identifier stream: the parent entry plus one descriptor per entry of its
// list (its File Entry's information length). One walk of the list, whatever the names.
std::int64_t UDFDirectoryInformationLength(const TDirEntry& dir);

// The volume label as the 32-byte dstrings carry it (primary volume identifier, file set
// identifier): its first 15 UTF-16 units, never cutting a surrogate pair. The 128-byte
// logical volume identifiers carry the whole label.
std::u16string UDFVolumeIdentifier(std::u16string_view label);

}  // namespace kav
