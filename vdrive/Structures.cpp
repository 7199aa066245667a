// The commands that describe the medium's physical side and the drive's performance: READ
// DISC STRUCTURE, GET PERFORMANCE, READ BUFFER.
#include "vdrive/Drive.h"

#include "platform/Mmc.h"

#include <algorithm>

namespace kav::vdrive {

namespace {

// READ DISC STRUCTURE format codes (MMC-5 table 400) the drive answers for DVD media.
constexpr std::uint8_t kPhysicalFormat = 0x00;
constexpr std::uint8_t kCopyright = 0x01;
constexpr std::uint8_t kLayerBoundary = 0x20;
constexpr std::uint8_t kStructureList = 0xFF;

// The physical sector number of the first block of the data area (ECMA-267 / ECMA-349).
constexpr std::uint32_t kDataAreaStart = 0x030000;
constexpr std::uint32_t kDvdRamDataAreaStart = 0x031000;

struct DvdBook {
    std::uint8_t BookType;   // bits 7-4 of byte 0
    std::uint8_t LayerType;  // bits 3-0 of byte 2: 1 embossed, 2 recordable, 4 rewritable
};

DvdBook BookOf(MediumKind k)
{
    switch (k) {
    case MediumKind::DvdRam: return {0x1, 0x4};
    case MediumKind::DvdR: return {0x2, 0x2};
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted: return {0x3, 0x4};
    case MediumKind::DvdPlusRw: return {0x9, 0x4};
    case MediumKind::DvdPlusR: return {0xA, 0x2};
    case MediumKind::DvdPlusRDl: return {0xE, 0x2};
    case MediumKind::HdDvdRom: return {0x4, 0x1};
    case MediumKind::HdDvdRam: return {0x5, 0x4};
    case MediumKind::HdDvdR: return {0x6, 0x2};
    default: return {0x0, 0x1};
    }
}

bool DualLayer(MediumKind k) { return k == MediumKind::DvdPlusRDl; }

}  // namespace

// MMC-5 6.23 READ DISC STRUCTURE, media type 0 (DVD and HD DVD): physical format information (00h),
// copyright information (01h), layer boundary information of dual-layer media (20h), and the
// list of the structures offered (FFh).
Sense Drive::ReadDiscStructure(Cmd& c)
{
    const std::uint8_t mediaType = c.Cdb[1] & 0x0F;
    const std::uint8_t layer = c.Cdb[6];
    const std::uint8_t format = c.Cdb[7];
    const std::uint32_t allocation = GetBE16(c.Cdb, 8);
    const Disc& d = disc_;
    if (mediaType != 0 || (d.Fam() != Family::Dvd && d.Fam() != Family::HdDvd)) return sense::IncompatibleMedium;
    const bool dl = DualLayer(d.Kind);
    std::vector<Byte> r(4, 0);
    switch (format) {
    case kPhysicalFormat: {
        if (layer > (dl ? 1 : 0)) return sense::InvalidFieldInCdb;
        // ECMA-267 3.3 / ECMA-349 (DVD+R): the first 17 bytes of the control data zone.
        r.resize(4 + 2048, 0);
        const DvdBook book = BookOf(d.Kind);
        const bool rom = d.IsRom();
        r[4] = Byte(book.BookType << 4 | (rom ? 0x01 : 0x02));  // book type, part version
        r[5] = Byte(0x00 << 4 | (rom ? 0x02 : 0x0F));          // 120 mm; maximum rate
        r[6] = Byte((dl ? 0x20 | 0x10 : 0) | book.LayerType);   // layers, opposite track path, layer type
        r[7] = dl ? 0x10 : 0x00;                                // linear / track density
        const std::uint32_t start = d.Kind == MediumKind::DvdRam ? kDvdRamDataAreaStart : kDataAreaStart;
        // A recordable disc reports its whole recordable area, a pressed one its recording.
        const std::uint32_t blocks = std::max(rom ? d.Capacity : Info(d.Kind).Capacity, 1u);
        if (dl) {
            // Opposite track path: layer 1 numbers its sectors as the complement of layer 0's.
            const std::uint32_t l0 = blocks / 2;
            const std::uint32_t l0End = start + l0 - 1;
            PutBE32(r, 8, start);
            PutBE32(r, 12, (0xFFFFFF - l0End) + (blocks - l0) - 1);
            PutBE32(r, 16, l0End);
        } else {
            PutBE32(r, 8, start);
            PutBE32(r, 12, start + blocks - 1);
        }
        break;
    }
    case kCopyright:
        r.resize(8, 0);  // no copy protection, all regions
        break;
    case kLayerBoundary:
        if (!dl) return sense::InvalidFieldInCdb;
        // The layer 0 capacity is fixed once the disc has data on it.
        r.resize(12, 0);
        r[4] = d.Tracks.empty() ? 0x00 : 0x80;
        PutBE32(r, 8, Info(d.Kind).Capacity / 2);
        break;
    case kStructureList: {
        // Format code, SDS/RDS (readable), structure length.
        const auto list = [&](std::uint8_t code, std::uint16_t length) {
            r.insert(r.end(), {code, 0x40, Byte(length >> 8), Byte(length)});
        };
        list(kPhysicalFormat, 2048 + 4);
        list(kCopyright, 8);
        if (dl) list(kLayerBoundary, 12);
        list(kStructureList, 0);
        break;
    }
    default:
        return sense::InvalidFieldInCdb;
    }
    PutBE16(r, 0, std::uint32_t(r.size() - 2));
    return Reply(c, r, allocation);
}

// MMC-5 6.8 GET PERFORMANCE: type 00h, the nominal performance over the disc (no exceptions
// to report); type 03h, the write speed descriptors of the medium, fastest first. Hosts ask
// for one descriptor, read the length, and ask again for all.
Sense Drive::GetPerformance(Cmd& c)
{
    const std::uint8_t type = c.Cdb[10];
    const std::uint32_t maxDescriptors = GetBE16(c.Cdb, 8);
    std::vector<Byte> r(8, 0);
    const auto descriptor = [&](std::uint32_t a, std::uint32_t b, std::uint32_t e, std::uint32_t f) {
        const std::size_t at = r.size();
        r.resize(at + 16, 0);
        PutBE32(r, at, a);
        PutBE32(r, at + 4, b);
        PutBE32(r, at + 8, e);
        PutBE32(r, at + 12, f);
    };
    if (type == 0x00) {
        if (auto s = NoMediumSense(); !s.Good()) return s;
        const bool write = c.Cdb[1] & 0x04;
        const std::uint8_t except = c.Cdb[1] & 0x03;
        r[4] = Byte((write ? 0x02 : 0) | (except ? 0x01 : 0));
        const std::uint32_t blocks = std::max(disc_.Capacity, disc_.RecordedEnd());
        const std::uint32_t speed = write ? CurrentWriteSpeed() : CurrentReadSpeed();
        if (except == 0 && (!write || Writes(disc_.Kind))) descriptor(0, speed, blocks ? blocks - 1 : 0, speed);
    } else if (type == 0x03) {
        // A written disc's speeds are those of its medium; no medium, none.
        if (MediumPresent() && Writes(disc_.Kind)) {
            const std::uint32_t end = disc_.Capacity ? disc_.Capacity - 1 : 0;
            for (const auto speed : WriteSpeedList()) descriptor(0, end, MaxReadSpeed(), speed);
        }
    } else {
        return sense::InvalidFieldInCdb;
    }
    // The length tells all there is, the reply holds as many descriptors as asked for.
    PutBE32(r, 0, std::uint32_t(r.size() - 4));
    r.resize(std::min<std::size_t>(r.size(), 8 + 16 * std::size_t(maxDescriptors)));
    return Reply(c, r, std::uint32_t(r.size()));
}

// SPC-3 6.15 READ BUFFER: the drive's data buffer in modes 00h (header and data), 02h (data)
// and 03h (descriptor). Its content is of no use to a host; it reads as zeros.
Sense Drive::ReadBuffer(Cmd& c)
{
    const std::uint8_t mode = c.Cdb[1] & 0x1F;
    const std::uint8_t id = c.Cdb[2];
    const std::uint32_t offset = GetBE24(c.Cdb, 3);
    const std::uint32_t allocation = GetBE24(c.Cdb, 6);
    const std::uint32_t capacity = BufferBytes();
    if (id != 0) return sense::InvalidFieldInCdb;
    std::vector<Byte> r;
    switch (mode) {
    case 0x00:
        if (offset != 0) return sense::InvalidFieldInCdb;
        r.assign(4 + std::min(allocation, capacity), 0);
        PutBE24(r, 1, capacity);
        break;
    case 0x02:
        if (offset > capacity) return sense::InvalidFieldInCdb;
        r.assign(std::min(allocation, capacity - offset), 0);
        break;
    case 0x03:
        r.assign(4, 0);
        PutBE24(r, 1, capacity);  // offset boundary 0: any byte offset
        break;
    default:
        return sense::InvalidFieldInCdb;
    }
    return Reply(c, r, allocation);
}

}  // namespace kav::vdrive
