// The identifiers an entry carries in the ISO 9660 and Joliet hierarchies. They are fixed once,
// by Prepare, and stored on the entries: the layout sizes every directory record and path table
// record from the stored identifier and the writers copy the same bytes, so lengths can never
// disagree.
//
// The base identifiers are those of the disc-name rules (IsoIdentifier, JolietIdentifier): a
// Joliet name longer than 110 UTF-16 units (34 + 2 x 110 = 254 bytes) becomes "start~N.ext",
// an ISO 9660:1999 name is cut at a whole character to 217 bytes. On top of them:
// - characters that readers refuse in identifiers (control characters and * / : ; ? \) are
//   recorded as '_';
// - an identifier changed that way, or cut, is made unique within its directory ("~1", "~2",
//   ... before the extension). Identifiers left as they are keep even their duplicates: two
//   short names may legitimately be equal.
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
// Iso9660v1999 selects long names for the ISO hierarchy.
void AssignRecordedNames(TDirEntry& d, bool Iso9660v1999);

// "start~N.ext" within limit units: the extension (from the last '.', at most 32 units) kept,
// the start cut between whole characters.
std::string NumberedIdentifier(std::string_view name, unsigned n, std::size_t limit);
std::u16string NumberedIdentifier(std::u16string_view name, unsigned n, std::size_t limit);

}  // namespace kav
