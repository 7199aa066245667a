// The identifiers an entry carries in the ISO 9660 and Joliet hierarchies. They are fixed once,
// by Prepare, and stored on the entries: the layout sizes every directory record and path table
// record from the stored identifier and the writers copy the same bytes, so lengths can never
// disagree.
//
// Rules beyond the plain name sources:
// - characters that readers refuse in identifiers (control characters and * / : ; ? \) are
//   recorded as '_';
// - identifiers are kept short enough for their record: a Joliet identifier holds at most 110
//   UTF-16 units (34 + 2 x 110 = 254 bytes), an ISO 9660:1999 identifier at most 217 bytes,
//   cut only between whole characters and keeping the extension;
// - an identifier changed by either rule is made unique within its directory ("~1", "~2", ...
//   before the extension). Identifiers left as they are keep even their duplicates: two short
//   names may legitimately be equal.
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

// Cuts name to at most limit units between whole characters, keeping the extension when it is
// short enough. Exposed for tests.
std::string ShortenIdentifier(std::string_view name, std::size_t limit);
std::u16string ShortenIdentifier(std::u16string_view name, std::size_t limit);

}  // namespace kav
