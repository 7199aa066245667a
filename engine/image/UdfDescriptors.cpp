#include "engine/image/UdfDescriptors.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/Text.h"
#include "platform/Time.h"

namespace kav {

namespace {

// ECMA-167 1/7.2.6: the table-driven form of the CCITT CRC. kCrcTables[0][v] is the CRC of the
// single byte v; kCrcTables[k][v] that of v followed by k zero bytes, so that four bytes are
// folded in per step (the CRC is linear: each byte's share depends only on its distance to the
// end).
constexpr std::uint16_t ZeroByteStep(std::uint16_t crc, const std::array<std::uint16_t, 256>& t)
{
    return std::uint16_t((crc << 8) ^ t[crc >> 8]);
}

constexpr std::array<std::array<std::uint16_t, 256>, 4> MakeCrcTables()
{
    std::array<std::array<std::uint16_t, 256>, 4> t{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = std::uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i) t[k][i] = ZeroByteStep(t[k - 1][i], t[0]);
    return t;
}

constexpr auto kCrcTables = MakeCrcTables();

// Descriptors are mostly zero padding (a File Entry carries 176 bytes of data in the 2032 its
// CRC covers). Running the CRC over n zero bytes is a linear map of the 16-bit register; the
// maps for n = 2^j are kept as tables for the register's low and high byte, so a run of zeros
// costs a few lookups whatever its length.
struct CrcMap {
    std::array<std::uint16_t, 256> low{};
    std::array<std::uint16_t, 256> high{};
    constexpr std::uint16_t operator()(std::uint16_t crc) const { return std::uint16_t(low[crc & 0xFF] ^ high[crc >> 8]); }
};

constexpr std::size_t kZeroRunMapCount = 16;

constexpr CrcMap MapFromBits(const std::array<std::uint16_t, 16>& images)
{
    CrcMap m;
    for (unsigned v = 0; v < 256; ++v)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (v & (1u << bit)) {
                m.low[v] ^= images[bit];
                m.high[v] ^= images[bit + 8];
            }
    return m;
}

constexpr std::array<CrcMap, kZeroRunMapCount> MakeZeroRunMaps()
{
    std::array<CrcMap, kZeroRunMapCount> maps{};
    std::array<std::uint16_t, 16> images{};
    for (std::size_t bit = 0; bit < 16; ++bit) images[bit] = ZeroByteStep(std::uint16_t(1u << bit), kCrcTables[0]);
    maps[0] = MapFromBits(images);
    for (std::size_t j = 1; j < kZeroRunMapCount; ++j) {
        for (std::size_t bit = 0; bit < 16; ++bit) images[bit] = maps[j - 1](maps[j - 1](std::uint16_t(1u << bit)));
        maps[j] = MapFromBits(images);
    }
    return maps;
}

constexpr auto kZeroRunMaps = MakeZeroRunMaps();

std::uint16_t CrcOverZeros(std::uint16_t crc, std::size_t count)
{
    constexpr std::size_t kLargest = std::size_t(1) << (kZeroRunMapCount - 1);
    for (; count >= 2 * kLargest && crc != 0; count -= kLargest) crc = kZeroRunMaps.back()(crc);
    for (std::size_t j = 0; count != 0 && crc != 0; ++j, count >>= 1)
        if (count & 1) crc = kZeroRunMaps[j](crc);
    return crc;
}

}  // namespace

std::uint16_t UDFCrc16(std::span<const Byte> bytes)
{
    // The trailing zeros go through the run maps; the rest four bytes a step.
    std::size_t end = bytes.size();
    for (std::uint64_t word = 0; end >= 8; end -= 8) {
        std::memcpy(&word, bytes.data() + end - 8, 8);
        if (word != 0) break;
    }
    while (end > 0 && bytes[end - 1] == 0) --end;
    const Byte* p = bytes.data();
    std::size_t n = end;
    std::uint16_t crc = 0;
    for (; n >= 4; n -= 4, p += 4) {
        const std::uint16_t x = std::uint16_t(crc ^ (p[0] << 8 | p[1]));
        crc = std::uint16_t(kCrcTables[3][x >> 8] ^ kCrcTables[2][x & 0xFF] ^ kCrcTables[1][p[2]] ^ kCrcTables[0][p[3]]);
    }
    for (; n > 0; --n, ++p) crc = std::uint16_t((crc << 8) ^ kCrcTables[0][((crc >> 8) ^ *p) & 0xFF]);
    return CrcOverZeros(crc, bytes.size() - end);
}

// ECMA-167 3/7.2: descriptor tag.
void PutUDFTag(std::span<Byte> descriptor, UDFTagId id, std::uint32_t location, std::uint16_t crcLength)
{
    PutLE16(At<2>(descriptor, 0), std::uint16_t(id));
    PutLE16(At<2>(descriptor, 2), 2);  // descriptor version (NSR02)
    descriptor[4] = 0;                 // checksum, filled last
    descriptor[5] = 0;
    PutLE16(At<2>(descriptor, 6), 1);  // tag serial number
    PutLE16(At<2>(descriptor, 8), UDFCrc16(descriptor.subspan(kUDFTagSize, crcLength)));
    PutLE16(At<2>(descriptor, 10), crcLength);
    PutLE32(At<4>(descriptor, 12), location);
    Byte sum = 0;
    for (std::size_t i = 0; i < kUDFTagSize; ++i)
        if (i != 4) sum = Byte(sum + descriptor[i]);
    descriptor[4] = sum;
}

// ECMA-167 1/7.4: entity identifier.
void PutRegid(Field<32> field, std::string_view identifier, std::span<const Byte> suffix)
{
    std::fill(field.begin(), field.end(), Byte(0));
    const std::size_t n = std::min<std::size_t>(identifier.size(), 23);
    std::memcpy(field.data() + 1, identifier.data(), n);
    std::copy_n(suffix.begin(), std::min<std::size_t>(suffix.size(), 8), field.begin() + 24);
}

// OSTA UDF 2.1.2: charspec CS0.
void PutCharspecCS0(Field<64> field)
{
    static constexpr std::string_view kOsta = "OSTA Compressed Unicode";
    std::fill(field.begin(), field.end(), Byte(0));
    field[0] = 0;  // CS0
    std::memcpy(field.data() + 1, kOsta.data(), kOsta.size());
}

// OSTA UDF 2.1.1: compressed Unicode (the CompressUnicode routine of OSTA UDF).
int OSTACompressedUnicode(std::u16string_view text, std::uint8_t compressionId, std::span<Byte> out)
{
    if (compressionId != 8 && compressionId != 16) return -1;
    const std::size_t unit = compressionId / 8;
    const std::size_t needed = 1 + unit * text.size();
    if (needed > out.size()) return -1;
    if (unit == 1 && std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; })) return -1;
    out[0] = compressionId;
    std::size_t pos = 1;
    for (char16_t c : text) {
        if (unit == 2) out[pos++] = Byte(c >> 8);
        out[pos++] = Byte(c);
    }
    return int(needed);
}

void PutDstringBytes(std::span<Byte> field, std::span<const Byte> compressed)
{
    std::fill(field.begin(), field.end(), Byte(0));
    const std::size_t n = std::min(compressed.size(), field.size() - 1);
    std::copy_n(compressed.begin(), n, field.begin());
    field.back() = Byte(n);
}

// ECMA-167 1/7.2.12: dstring.
void PutDstring(std::span<Byte> field, std::u16string_view text)
{
    // Room for the compression ID and whole two-byte characters before the length byte.
    const std::size_t chars = CutUnits(text, (field.size() - 2) / 2);
    std::array<Byte, 256> buffer{};
    const int n = OSTACompressedUnicode(text.substr(0, chars), 16, buffer);
    PutDstringBytes(field, std::span<const Byte>(buffer.data(), std::size_t(n)));
}

// ECMA-167 1/7.3: timestamp.
void PutTimestamp(Field<12> field, const timestamp& t)
{
    PutLE16(At<2>(field, 0), t.typeAndTimezone);
    PutLE16(At<2>(field, 2), std::uint16_t(t.year));
    field[4] = t.month;
    field[5] = t.day;
    field[6] = t.hour;
    field[7] = t.minute;
    field[8] = t.second;
    field[9] = t.centiseconds;
    field[10] = t.hundredsOfMicroseconds;
    field[11] = t.microseconds;
}

timestamp UDFTimestampFromUtc(const TSystemTime& utc)
{
    timestamp t;
    t.typeAndTimezone = 0x1000;  // type 1: local time; time zone offset 0 minutes
    t.year = std::int16_t(utc.wYear);
    t.month = std::uint8_t(utc.wMonth);
    t.day = std::uint8_t(utc.wDay);
    t.hour = std::uint8_t(utc.wHour);
    t.minute = std::uint8_t(utc.wMinute);
    t.second = std::uint8_t(utc.wSecond);
    return t;
}

timestamp UDFTimestampFromFileTime(const FILETIME& utc, const timestamp& fallback)
{
    TSystemTime st;
    if (utc.Value == 0 || !FileTimeToSystemTime(utc, st) || st.wYear > 9999) return fallback;
    timestamp t = UDFTimestampFromUtc(st);
    const std::uint64_t ticks = utc.Value % 10'000'000;  // 100 ns units within the second
    t.centiseconds = std::uint8_t(ticks / 100'000);
    t.hundredsOfMicroseconds = std::uint8_t(ticks / 1'000 % 100);
    t.microseconds = std::uint8_t(ticks / 10 % 100);
    return t;
}

void PutExtentAd(Field<8> field, std::uint32_t length, std::uint32_t location)
{
    PutLE32(field.first<4>(), length);
    PutLE32(field.last<4>(), location);
}

void PutShortAd(Field<8> field, std::uint32_t length, std::uint32_t position)
{
    PutLE32(field.first<4>(), length);
    PutLE32(field.last<4>(), position);
}

void PutLongAd(Field<16> field, std::uint32_t length, std::uint32_t lbn, std::uint16_t partition)
{
    std::fill(field.begin(), field.end(), Byte(0));
    PutLE32(At<4>(field, 0), length);
    PutLE32(At<4>(field, 4), lbn);
    PutLE16(At<2>(field, 8), partition);
}

}  // namespace kav
