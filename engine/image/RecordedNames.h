// The identifiers an entry carries in the ISO 9660 and Joliet hierarchies. They are fixed once,
// by Prepare, and stored on the entries: the layout sizes every directory record and path table
// record from the stored identifier and the writers copy the same bytes, so lengths can never
// disagree.
//
// Every tree starts from the recorded long name (DiscNames.h RecordedLongName: bytes that are no
// characters and control characters as U+F7xx), so that Joliet, ISO 9660:1999 and UDF show one
// name. On top of it:
// - characters that Joliet and ISO readers refuse in identifiers (* / : ; ? \) are recorded
//   as '_';
// - a name longer than its tree holds (Joliet: 64 UTF-16 units; ISO 9660:1999: 217 bytes) is
//   shortened to "start~N.ext", the extension kept;
// - an identifier changed either way is made unique within its directory ("~1", "~2", ...
//   before the extension), ignoring case. Identifiers left as they are keep even their
//   duplicates: two short names may legitimately be equal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/image/DiscNames.h"
#include "engine/image/ImageModel.h"

namespace kav {

// ECMA-119 7.4 / Joliet: characters no reader accepts inside an identifier.
constexpr bool IsRefusedIdentifierChar(char32_t c)
{
    return c < 0x20 || c == 0x7F || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' ||
           c == u'\\';
}

// Fixes IsoIdentifier and JolietIdentifier of every entry of directory d, and copies the
// identifiers of each subdirectory entry into the directory it stands for (path tables).
// Iso9660v1999 selects long names for the ISO hierarchy. True when some long name of the list is
// recorded otherwise in Joliet or ISO 9660:1999 (mapped, or shortened).
bool AssignRecordedNames(TDirEntry& d, bool Iso9660v1999);

// Adds to cd.Warnings, once per entry of d's list, how a name is recorded where a tree that is
// written (Joliet, ISO 9660:1999, UDF) records it otherwise: shortened, or mapped. Run after
// AssignRecordedNames.
void NoteRecordedNames(TCDFiles& cd, const TDirEntry& d);

// "start~N.ext" within limit units: the extension (from the last '.', at most 32 units) kept,
// the start cut between whole characters.
std::string NumberedIdentifier(std::string_view name, unsigned n, std::size_t limit);
std::u16string NumberedIdentifier(std::u16string_view name, unsigned n, std::size_t limit);

}  // namespace kav
