// Explicit byte-order helpers for on-disc and on-wire records. Records are written by byte
// offset into fixed-size spans, so nothing depends on host byte order or struct packing, and a
// field of the wrong width is a compile error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kav {

using Byte = std::uint8_t;

template <std::size_t N>
using Field = std::span<Byte, N>;

// A fixed-width field at a byte offset of a record: Put(At<4>(rec, 8), v).
template <std::size_t N>
constexpr Field<N> At(std::span<Byte> record, std::size_t offset)
{
    return record.subspan(offset).template first<N>();
}

constexpr void PutLE16(Field<2> p, std::uint16_t v) { p[0] = Byte(v); p[1] = Byte(v >> 8); }
constexpr void PutBE16(Field<2> p, std::uint16_t v) { p[0] = Byte(v >> 8); p[1] = Byte(v); }

constexpr void PutLE32(Field<4> p, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i) p[i] = Byte(v >> (8 * i));
}
constexpr void PutBE32(Field<4> p, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i) p[i] = Byte(v >> (8 * (3 - i)));
}
constexpr void PutLE64(Field<8> p, std::uint64_t v)
{
    for (std::size_t i = 0; i < 8; ++i) p[i] = Byte(v >> (8 * i));
}
constexpr void PutBE64(Field<8> p, std::uint64_t v)
{
    for (std::size_t i = 0; i < 8; ++i) p[i] = Byte(v >> (8 * (7 - i)));
}

// ECMA-119 7.2.3 / 7.3.3: both-byte-order fields, little-endian half first.
constexpr void PutBoth16(Field<4> p, std::uint16_t v) { PutLE16(p.first<2>(), v); PutBE16(p.last<2>(), v); }
constexpr void PutBoth32(Field<8> p, std::uint32_t v) { PutLE32(p.first<4>(), v); PutBE32(p.last<4>(), v); }

constexpr std::uint16_t GetLE16(std::span<const Byte, 2> p) { return std::uint16_t(p[0] | p[1] << 8); }
constexpr std::uint16_t GetBE16(std::span<const Byte, 2> p) { return std::uint16_t(p[0] << 8 | p[1]); }
constexpr std::uint32_t GetLE32(std::span<const Byte, 4> p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
constexpr std::uint32_t GetBE32(std::span<const Byte, 4> p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
constexpr std::uint64_t GetLE64(std::span<const Byte, 8> p)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

// Read counterparts of At for const records.
template <std::size_t N>
constexpr std::span<const Byte, N> AtC(std::span<const Byte> record, std::size_t offset)
{
    return record.subspan(offset).template first<N>();
}

}  // namespace kav
