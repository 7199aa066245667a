// ECMA-119 volume descriptors (primary, the version-2 descriptor of ISO 9660:1999, the Joliet
// supplementary descriptor, the set terminator) and the path tables of the ISO 9660 and Joliet
// hierarchies.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/Bytes.h"
#include "engine/image/DirectoryRecords.h"
#include "engine/image/HeaderBuilder.h"
#include "engine/image/ImageModel.h"

namespace kav {

enum class TVolumeDescriptorKind : std::uint8_t { Primary, Iso9660v1999, Joliet };

using TSector = std::span<Byte, 2048>;

// Byte helpers for fixed fields: narrow text upper-cased (ISO 9660), narrow text as it is, and
// wide text as UCS-2 big-endian (Joliet). Each stops at the text's end or the field's end,
// leaving the rest of the field as it was (zero).
void CopyNameUpper(std::span<Byte> field, std::string_view text);
void CopyName(std::span<Byte> field, std::string_view text);
void CopyWideBE(std::span<Byte> field, std::u16string_view text);

// ECMA-119 8.4 / 8.5: renders a volume descriptor into a zeroed sector.
void BuildVolumeDescriptor(TSector sector, const TCDFiles& cd, TVolumeDescriptorKind kind);
// ECMA-119 8.3: volume descriptor set terminator.
void BuildTerminator(TSector sector);

// ECMA-119 9.4: path table record length for an identifier of n bytes.
constexpr std::uint32_t PathTableRecordLength(std::size_t n) { return std::uint32_t(8 + n + (n % 2)); }

// Bytes of the path table of hierarchy h (the sum of its records), from the recorded identifiers.
std::uint32_t PathTableWidthOf(const TCDFiles& cd, THierarchy h);

// Writes one path table (L or M form) and the zeros up to the end of its last sector.
void WritePathTable(THeaderBuffer& hb, THierarchy h, bool bigEndian);

}  // namespace kav
