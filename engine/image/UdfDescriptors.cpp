#include "engine/image/UdfDescriptors.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kav {

namespace {

// ECMA-167 1/7.2.6: the table-driven form of the CCITT CRC, one entry per high byte.
constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = std::uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint16_t UDFCrc16(std::span<const Byte> bytes)
{
    std::uint16_t crc = 0;
    for (Byte b : bytes) crc = std::uint16_t((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
    return crc;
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

// OSTA UDF 2.1.1: compressed Unicode, the CompressUnicode routine of the OSTA specification.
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
    std::size_t chars = std::min(text.size(), (field.size() - 2) / 2);
    if (chars > 0 && chars < text.size() && text[chars - 1] >= 0xD800 && text[chars - 1] <= 0xDBFF) --chars;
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
