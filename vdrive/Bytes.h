// Byte-order helpers of the virtual drive. The drive shares nothing with the engine but the
// ASPI request blocks, so it keeps its own small helpers for the big-endian fields of MMC
// replies and parameter lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kav::vdrive {

using Byte = std::uint8_t;

constexpr void PutBE16(std::span<Byte> p, std::size_t at, std::uint32_t v)
{
    p[at] = Byte(v >> 8);
    p[at + 1] = Byte(v);
}
constexpr void PutBE24(std::span<Byte> p, std::size_t at, std::uint32_t v)
{
    p[at] = Byte(v >> 16);
    p[at + 1] = Byte(v >> 8);
    p[at + 2] = Byte(v);
}
constexpr void PutBE32(std::span<Byte> p, std::size_t at, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i) p[at + i] = Byte(v >> (8 * (3 - i)));
}
constexpr std::uint32_t GetBE16(std::span<const Byte> p, std::size_t at)
{
    return std::uint32_t(p[at]) << 8 | p[at + 1];
}
constexpr std::uint32_t GetBE24(std::span<const Byte> p, std::size_t at)
{
    return std::uint32_t(p[at]) << 16 | std::uint32_t(p[at + 1]) << 8 | p[at + 2];
}
constexpr std::uint32_t GetBE32(std::span<const Byte> p, std::size_t at)
{
    return std::uint32_t(p[at]) << 24 | std::uint32_t(p[at + 1]) << 16 |
           std::uint32_t(p[at + 2]) << 8 | p[at + 3];
}

// MMC: CD addresses as 00 M S F. LBA 0 is 00:02:00; the lead-in area (negative addresses)
// wraps below 100:00:00 (MMC-5 table 21).
constexpr std::uint32_t LbaToMsf(std::int64_t lba)
{
    const std::int64_t frames = lba >= -150 ? lba + 150 : lba + 450150;
    const auto m = std::uint32_t(frames / (60 * 75));
    const auto s = std::uint32_t(frames / 75 % 60);
    const auto f = std::uint32_t(frames % 75);
    return m << 16 | s << 8 | f;
}
constexpr std::int64_t MsfToLba(std::uint32_t m, std::uint32_t s, std::uint32_t f)
{
    const std::int64_t frames = (std::int64_t(m) * 60 + s) * 75 + f;
    return m < 90 ? frames - 150 : frames - 450150;
}
static_assert(LbaToMsf(0) == 0x000200);
static_assert(MsfToLba(0, 2, 0) == 0 && MsfToLba(0, 0, 0) == -150 && MsfToLba(97, 26, 65) == -11635);
static_assert(LbaToMsf(359849) == 0x4F3B4A);  // 79:59:74, the lead-out of an 80-minute CD-R

}  // namespace kav::vdrive
