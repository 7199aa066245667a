// The commands that report: INQUIRY, TEST UNIT READY, REQUEST SENSE, GET CONFIGURATION, MODE
// SENSE / MODE SELECT (pages 05h, 2Ah, vendor 30h), READ DISC / TRACK INFORMATION, READ TOC,
// READ FORMAT CAPACITIES, READ CAPACITY, GET EVENT STATUS NOTIFICATION, READ BUFFER CAPACITY.
#include "vdrive/Drive.h"

#include "platform/Mmc.h"

#include <algorithm>
#include <cstring>

namespace kav::vdrive {

namespace {

// Fills exactly width bytes starting at at. Longer text is cut and shorter text is padded with
// spaces. Any byte outside printable ASCII 20h–7Eh becomes a space. The caller must make at +
// width fit in out.
void PutText(std::span<Byte> out, std::size_t at, std::size_t width, const std::string& text)
{
    for (std::size_t i = 0; i < width; ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        out[at + i] = c >= 0x20 && c < 0x7F ? c : ' ';
    }
}

// A family test, so unlike IsCdLike it also covers CdRom and all DDCD kinds.
bool IsCd(MediumKind k) { return Info(k).Fam == Family::Cd; }

// Mode page codes (MMC-5 7.1, SPC-3 7.4).
constexpr std::uint8_t kPageErrorRecovery = 0x01;
constexpr std::uint8_t kPageWriteParameters = 0x05;
constexpr std::uint8_t kPageCapabilities = 0x2A;
constexpr std::uint8_t kPageVendorUnderrun = 0x30;
// Page code 3Fh in MODE SENSE asks for every page the drive reports.
constexpr std::uint8_t kPageAll = 0x3F;

}  // namespace

// This handler returns Good unconditionally; not-ready conditions are reported by REQUEST SENSE.
Sense Drive::TestUnitReady(Cmd&) { return sense::Good; }

// SPC-3 6.27: with autosense the drive reports the condition it is in now.
Sense Drive::RequestSense(Cmd& c)
{
    Sense s;
    // A pending unit attention wins and is cleared by this read, so a second REQUEST SENSE falls
    // through to the busy and no-medium checks. When Busy returns true, the sense it left in s is
    // reported.
    if (unitAttention_) {
        unitAttention_ = false;
        s = sense::MediumMayHaveChanged;
    } else if (!Busy(s)) {
        s = NoMediumSense();
    }
    // Fixed-format sense is 18 bytes. Reply cuts it to the allocation length in CDB byte 4. The
    // command itself returns Good because the sense travels as data.
    std::array<Byte, 18> reply{};
    s.Write(reply);
    Reply(c, reply, c.Cdb[4]);
    return sense::Good;
}

// SPC-3 6.4: standard INQUIRY data, 96 bytes, peripheral type 05h (CD/DVD device), removable.
Sense Drive::Inquiry(Cmd& c)
{
    if (c.Cdb[1] & 0x01 || c.Cdb[2] != 0) return sense::InvalidFieldInCdb;  // no vital product data pages
    std::array<Byte, 96> reply{};
    reply[0] = 0x05;
    reply[1] = 0x80;
    reply[2] = 0x05;
    reply[3] = 0x32;
    // The additional length counts the bytes after byte 4: 96 - 5 = 91.
    reply[4] = Byte(reply.size() - 5);
    // Vendor, product and revision fill fixed fields of 8, 16 and 4 bytes at offsets 8, 16 and 32,
    // space-padded by PutText.
    PutText(reply, 8, 8, config_.Vendor);
    PutText(reply, 16, 16, config_.Product);
    PutText(reply, 32, 4, config_.Revision);
    // The allocation length is the 16-bit field at CDB bytes 3–4.
    return Reply(c, reply, GetBE16(c.Cdb, 3));
}

// MMC-5 5.3: the features, each descriptor with its Current bit for the medium in the drive.
std::vector<std::vector<Byte>> Drive::Features() const
{
    // A medium the drive cannot read is handled as no medium, so k becomes None and no
    // medium-specific feature is marked current.
    const bool present = MediumPresent() && Reads(disc_.Kind);
    const MediumKind k = present ? disc_.Kind : MediumKind::None;
    // is tests the current kind. readsAny and writesAny test the drive's abilities whatever the
    // medium, and they decide whether a feature is listed at all.
    const auto is = [&](std::initializer_list<MediumKind> kinds) {
        return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
    };
    const auto readsAny = [&](std::initializer_list<MediumKind> kinds) {
        return std::any_of(kinds.begin(), kinds.end(), [&](MediumKind m) { return Reads(m); });
    };
    const auto writesAny = [&](std::initializer_list<MediumKind> kinds) {
        return std::any_of(kinds.begin(), kinds.end(), [&](MediumKind m) { return Writes(m); });
    };
    using M = MediumKind;
    std::vector<std::vector<Byte>> out;
    // Builds one descriptor: the 2-byte code, then the version in bits 5–2, persistent in bit 1
    // and current in bit 0, then the payload length and the payload. Example: version 2,
    // persistent and current gives 2<<2 | 2 | 1 = 0Bh.
    const auto add = [&](std::uint16_t code, std::uint8_t version, bool persistent, bool current,
                         std::vector<Byte> payload) {
        std::vector<Byte> d(4);
        d[0] = Byte(code >> 8);
        d[1] = Byte(code);
        d[2] = Byte(version << 2 | (persistent ? 2 : 0) | (current ? 1 : 0));
        d[3] = Byte(payload.size());
        d.insert(d.end(), payload.begin(), payload.end());
        out.push_back(std::move(d));
    };
    const Byte buf = config_.UnderrunProtection ? 0x40 : 0;
    const Byte test = config_.TestWrite ? 0x04 : 0;
    const Family fam = disc_.Fam();
    // The blocking factor is counted in blocks: 32 for BD and HD DVD, 16 for DVD, and 1 otherwise.
    // It follows disc_.Fam(), not k, so an unreadable medium still sets it.
    const Byte blocking = fam == Family::Bd || fam == Family::HdDvd ? 32 : fam == Family::Dvd ? 16 : 1;

    // 0000h Profile List: every profile the drive reads, highest first.
    std::vector<Byte> profiles;
    auto all = AllMedia();
    // Sorting by descending profile number gives the highest-first order. Unreadable profiles are
    // dropped, and only the entry equal to k gets its CurrentP byte set to 1.
    std::sort(all.begin(), all.end(), [](M a, M b) { return Info(a).Profile > Info(b).Profile; });
    for (const M m : all) {
        if (!Reads(m)) continue;
        const std::uint16_t p = Info(m).Profile;
        profiles.insert(profiles.end(), {Byte(p >> 8), Byte(p), Byte(m == k ? 1 : 0), 0});
    }
    add(mmc::FEATURE_PROFILE_LIST, 0, true, true, profiles);
    add(mmc::FEATURE_CORE, 2, true, true, {0, 0, 0, 1, 0x01, 0, 0, 0});     // Core: SCSI, DBE
    add(mmc::FEATURE_MORPHING, 1, true, true, {0x02, 0, 0, 0});                  // Morphing: OCEvent
    add(mmc::FEATURE_REMOVABLE_MEDIUM, 0, true, true, {0x39, 0, 0, 0});                  // Removable: tray, load, eject, lock
    // Random Readable is current only for a readable medium whose RecordedEnd is above 0.
    const bool hasData = present && (disc_.RecordedEnd() > 0);
    add(mmc::FEATURE_RANDOM_READABLE, 0, false, hasData, {0, 0, 0x08, 0, 0, blocking, 0x01, 0});  // Random Readable
    if (readsAny({M::CdRom, M::CdR, M::CdRw})) {
        // DDCD kinds belong to the CD family, so they are excluded to keep Multi-Read and CD Read
        // non-current for them.
        add(mmc::FEATURE_MULTI_READ, 0, false, IsCd(k) && !IsDdcd(k), {});                    // Multi-Read
        add(mmc::FEATURE_CD_READ, 1, false, IsCd(k) && !IsDdcd(k), {0, 0, 0, 0});          // CD Read
    }
    if (readsAny({M::DvdRom, M::DvdR, M::DvdRwRestricted, M::DvdRwSequential, M::DvdPlusR, M::DvdPlusRDl,
                  M::DvdPlusRw, M::DvdRam}))
        add(mmc::FEATURE_DVD_READ, 1, false, Info(k).Fam == Family::Dvd, {0x01, 0, 0x03, 0});  // DVD Read
    if (writesAny({M::DvdRam, M::BdRe, M::HdDvdRam})) {
        // Current requires a random-access medium with a nonzero Formatted count. The payload's
        // last LBA is Formatted - 1; for example, 2236704 formatted blocks report 2236703.
        const bool cur = is({M::DvdRam, M::BdRe, M::HdDvdRam}) && disc_.Formatted;
        std::vector<Byte> p(12, 0);
        PutBE32(p, 0, cur ? disc_.Formatted - 1 : 0);
        PutBE32(p, 4, kBlockSize);
        PutBE16(p, 8, blocking);
        p[10] = 1;
        add(mmc::FEATURE_RANDOM_WRITABLE, 0, false, cur, p);  // Random Writable
    }
    if (writesAny({M::CdR, M::CdRw, M::DvdR, M::DvdRwSequential, M::BdR, M::HdDvdR})) {
        // DVD-RW sequential is current only when the disc allows incremental writing. The link
        // size is 7 for CD and 16 for everything else, including no medium.
        const bool cur = is({M::CdR, M::CdRw, M::DvdR, M::HdDvdR}) || (k == M::DvdRwSequential && disc_.IncrementalAllowed);
        const Byte link = IsCd(k) ? 7 : 16;
        add(mmc::FEATURE_INCREMENTAL_STREAMING_WRITABLE, 1, false, cur, {0x05, 0x00, Byte(buf ? 1 : 0), 1, link, 0, 0, 0});  // Incremental Streaming
    }
    // BD-R is current for Formattable only while it has no tracks; the other listed kinds are
    // current whenever loaded.
    if (writesAny({M::CdRw, M::DvdRwSequential, M::DvdRwRestricted, M::DvdPlusRw, M::DvdRam, M::BdRe, M::BdR, M::HdDvdRam}))
        add(mmc::FEATURE_FORMATTABLE, 1, false,
            is({M::CdRw, M::DvdRwSequential, M::DvdRwRestricted, M::DvdPlusRw, M::DvdRam, M::BdRe, M::HdDvdRam}) ||
                (k == M::BdR && disc_.Tracks.empty()),
            {0, 0, 0, 0, 0, 0, 0, 0});  // Formattable
    if (writesAny({M::DvdRam, M::BdRe, M::HdDvdRam}))
        add(mmc::FEATURE_DEFECT_MANAGEMENT, 0, false, is({M::DvdRam, M::BdRe, M::HdDvdRam}), {0x80, 0, 0, 0});  // Hardware Defect Management
    if (writesAny({M::DvdRwSequential, M::DvdRwRestricted}))
        add(mmc::FEATURE_RESTRICTED_OVERWRITE, 0, false, k == M::DvdRwRestricted, {});  // Restricted Overwrite
    // The DVD+RW feature is listed for a drive that reads either DVD+RW or DVD+R, and its first
    // payload byte says whether DVD+RW is written.
    if (Reads(M::DvdPlusRw) || Reads(M::DvdPlusR))
        add(mmc::FEATURE_DVD_PLUS_RW, 1, false, k == M::DvdPlusRw, {Byte(Writes(M::DvdPlusRw) ? 1 : 0), 0, 0, 0});  // DVD+RW
    if (Reads(M::DvdPlusR))
        add(mmc::FEATURE_DVD_PLUS_R, 0, false, k == M::DvdPlusR, {Byte(Writes(M::DvdPlusR) ? 1 : 0), 0, 0, 0});  // DVD+R
    if (writesAny({M::DvdRwSequential, M::DvdRwRestricted}))
        add(mmc::FEATURE_RIGID_RESTRICTED_OVERWRITE, 1, false, k == M::DvdRwRestricted, {0x0F, 0, 0, 0});  // Rigid Restricted Overwrite
    if (writesAny({M::CdR, M::CdRw}))
        add(mmc::FEATURE_CD_TRACK_AT_ONCE, 2, false, is({M::CdR, M::CdRw}),
            {Byte(buf | test | (Writes(M::CdRw) ? 0x02 : 0)), 0, 0, 0x01});  // CD Track at Once
    if (writesAny({M::CdR, M::CdRw})) {
        // CD Mastering: session at once with a cue sheet; no raw mode.
        std::vector<Byte> p(4, 0);
        // Byte 0 combines underrun protection, the session-at-once bit 20h, test write and the
        // rewritable bit. Bytes 1–3 carry the maximum cue sheet length.
        p[0] = Byte(buf | 0x20 | test | (Writes(M::CdRw) ? 0x02 : 0));
        PutBE24(p, 1, kMaxCueSheet);
        add(mmc::FEATURE_CD_MASTERING, 1, false, is({M::CdR, M::CdRw}), p);
    }
    if (writesAny({M::DvdR, M::DvdRwSequential, M::DvdRwRestricted}))
        add(mmc::FEATURE_DVD_R_RW_WRITE, 1, false, is({M::DvdR, M::DvdRwSequential}),
            {Byte(buf | test | (Writes(M::DvdRwSequential) ? 0x02 : 0)), 0, 0, 0});  // DVD-R/-RW Write
    // DDCD Read, DDCD-R Write (test write), DDCD-RW Write (blank).
    if (readsAny({M::DdcdRom, M::DdcdR, M::DdcdRw})) add(mmc::FEATURE_DDCD_READ, 0, false, IsDdcd(k), {0, 0, 0, 0});
    if (Writes(M::DdcdR)) add(mmc::FEATURE_DDCD_R_WRITE, 0, false, k == M::DdcdR, {test, 0, 0, 0});
    if (Writes(M::DdcdRw)) add(mmc::FEATURE_DDCD_RW_WRITE, 0, false, k == M::DdcdRw, {0x01, 0, 0, 0});
    if (Reads(M::DvdPlusRDl))
        add(mmc::FEATURE_DVD_PLUS_R_DL, 0, false, k == M::DvdPlusRDl, {Byte(Writes(M::DvdPlusRDl) ? 1 : 0), 0, 0, 0});  // DVD+R DL
    if (readsAny({M::BdRom, M::BdR, M::BdRe})) {
        // BD Read carries per-class bitmaps; only the low byte of each class-0 field is set, at
        // offsets 5, 13 and 21.
        std::vector<Byte> p(28, 0);
        p[5] = Reads(M::BdRe) ? 0x06 : 0;   // BD-RE class 0 versions 1, 2
        p[13] = Reads(M::BdR) ? 0x02 : 0;   // BD-R class 0 version 1
        p[21] = Reads(M::BdRom) ? 0x02 : 0; // BD-ROM class 0 version 1
        add(mmc::FEATURE_BD_READ, 0, false, Info(k).Fam == Family::Bd, p);  // BD Read
    }
    if (writesAny({M::BdR, M::BdRe})) {
        std::vector<Byte> p(20, 0);
        p[5] = Writes(M::BdRe) ? 0x06 : 0;
        p[13] = Writes(M::BdR) ? 0x02 : 0;
        add(mmc::FEATURE_BD_WRITE, 0, false, is({M::BdR, M::BdRe}), p);  // BD Write
    }
    // HD DVD Read and Write: byte 4 bit 0 HD DVD-R, byte 6 bit 0 HD DVD-RAM.
    if (readsAny({M::HdDvdRom, M::HdDvdR, M::HdDvdRam}))
        add(mmc::FEATURE_HD_DVD_READ, 0, false, fam == Family::HdDvd && present,
            {Byte(Reads(M::HdDvdR) ? 1 : 0), 0, Byte(Reads(M::HdDvdRam) ? 1 : 0), 0});
    if (writesAny({M::HdDvdR, M::HdDvdRam}))
        add(mmc::FEATURE_HD_DVD_WRITE, 0, false, is({M::HdDvdR, M::HdDvdRam}),
            {Byte(Writes(M::HdDvdR) ? 1 : 0), 0, Byte(Writes(M::HdDvdRam) ? 1 : 0), 0});
    // Power Management and Real Time Streaming are persistent and always current, whatever the
    // medium.
    add(mmc::FEATURE_POWER_MANAGEMENT, 0, true, true, {});                    // Power Management
    // Real Time Streaming: READ BUFFER CAPACITY in blocks, SET CD SPEED, speeds in page 2Ah,
    // write speeds of GET PERFORMANCE and SET STREAMING, stream writing.
    add(mmc::FEATURE_REAL_TIME_STREAMING, 3, true, true, {0x1F, 0, 0, 0});
    // Descriptors come out in the order they were added, and GetConfiguration copies them in that
    // order.
    return out;
}

Sense Drive::GetConfiguration(Cmd& c)
{
    // RT 0 lists every feature from start on, RT 1 only the current ones from start on, and RT 2
    // only the feature whose code equals start. Value 3 is refused.
    const std::uint8_t rt = c.Cdb[1] & 0x03;
    if (rt == 3) return sense::InvalidFieldInCdb;
    const std::uint16_t start = std::uint16_t(GetBE16(c.Cdb, 2));
    std::vector<Byte> reply(8, 0);
    const bool present = MediumPresent() && Reads(disc_.Kind);
    // Header bytes 6–7 carry the current profile, or 0 when no readable medium is present.
    PutBE16(reply, 6, present ? disc_.Medium().Profile : 0);
    for (const auto& d : Features()) {
        const std::uint16_t code = std::uint16_t(d[0] << 8 | d[1]);
        const bool current = d[2] & 1;
        if ((rt == 0 && code >= start) || (rt == 1 && code >= start && current) || (rt == 2 && code == start))
            reply.insert(reply.end(), d.begin(), d.end());
    }
    // The data length excludes its own 4 bytes. It is set after the loop because the number of
    // features depends on RT and start.
    PutBE32(reply, 0, std::uint32_t(reply.size() - 4));
    // Features is rebuilt on every call, so the Current bits follow the medium at this moment. The
    // allocation length is at CDB bytes 7–8.
    return Reply(c, reply, GetBE16(c.Cdb, 7));
}

// MMC-5 7.3: the CD/DVD capabilities and mechanical status page.
std::vector<Byte> Drive::Page2A(bool defaults) const
{
    // At most 8 write speed descriptors are kept. The page grows by 4 bytes per descriptor from
    // byte 32, so 8 speeds give 64 bytes and a page length of 62.
    auto speeds = WriteSpeedList();
    if (speeds.size() > 8) speeds.resize(8);
    std::vector<Byte> p(32 + 4 * speeds.size(), 0);
    p[0] = kPageCapabilities;
    p[1] = Byte(p.size() - 2);
    using M = MediumKind;
    p[2] = Byte((Reads(M::CdR) ? 0x01 : 0) | (Reads(M::CdRw) ? 0x02 : 0) | 0x04 | (Reads(M::DvdRom) ? 0x08 : 0) |
                (Reads(M::DvdR) ? 0x10 : 0) | (Reads(M::DvdRam) ? 0x20 : 0));
    const auto all = AllMedia();
    // Test write is advertised only when the option is set and the drive writes at least one kind.
    const bool writer = std::any_of(all.begin(), all.end(), [&](M m) { return Writes(m); });
    p[3] = Byte((Writes(M::CdR) ? 0x01 : 0) | (Writes(M::CdRw) ? 0x02 : 0) | (config_.TestWrite && writer ? 0x04 : 0) |
                (Writes(M::DvdR) ? 0x10 : 0) | (Writes(M::DvdRam) ? 0x20 : 0));
    p[4] = Byte((config_.UnderrunProtection ? 0x80 : 0) | 0x40 | 0x30);
    p[6] = Byte(0x20 | 0x08 | (prevent_ ? 0x02 : 0) | 0x01);  // tray, eject, lock state, lock
    const std::uint16_t maxRead = MaxReadSpeed();
    const std::uint16_t maxWrite = speeds.empty() ? 0 : speeds.front();
    PutBE16(p, 8, maxRead);
    PutBE16(p, 10, 256);
    PutBE16(p, 12, std::uint16_t(std::min<std::uint32_t>(config_.BufferKiB, 0xFFFF)));
    // The buffer size in KiB is clamped to 65535 to fit 16 bits. With defaults (page control 2)
    // the current speeds are reported as the maximums.
    PutBE16(p, 14, defaults ? maxRead : CurrentReadSpeed());
    PutBE16(p, 18, maxWrite);
    PutBE16(p, 20, defaults ? maxWrite : CurrentWriteSpeed());
    PutBE16(p, 22, 1);
    PutBE16(p, 28, defaults ? maxWrite : CurrentWriteSpeed());
    PutBE16(p, 30, std::uint16_t(speeds.size()));
    // Each descriptor's speed sits at offset 2 of its 4 bytes; bytes 0–1 stay zero.
    for (std::size_t i = 0; i < speeds.size(); ++i) PutBE16(p, 32 + 4 * i + 2, speeds[i]);
    return p;
}

std::vector<Byte> Drive::Page05(std::uint8_t control) const
{
    // Starts from the stored page05_. Control 0 returns it unchanged, 1 turns it into the
    // changeable mask and 2 into the defaults. ModeSense refuses 3 before it reaches this point.
    std::vector<Byte> p(page05_.begin(), page05_.end());
    if (control == 1) {  // changeable bits
        std::fill(p.begin() + 2, p.end(), Byte(0xFF));
        // BUFE (40h) is reported changeable only with underrun protection; 3Fh covers the other
        // byte 2 bits.
        p[2] = config_.UnderrunProtection ? 0x7F : 0x3F;
        p[4] = 0x0F;
        p[6] = p[9] = 0;
    } else if (control == 2) {
        std::fill(p.begin() + 2, p.end(), Byte(0));
        p[2] = 0x01;
        p[3] = 0x04;
        p[4] = 0x08;
        p[15] = 0x96;
    }
    return p;
}

// Vendor page 30h: the buffer underrun protection switch of drives that offer it.
std::vector<Byte> Drive::Page30(std::uint8_t control) const
{
    // Byte 2 bit 0 carries the switch: the changeable mask and the defaults report 1, and the
    // current values report vendorBufe_.
    std::vector<Byte> p{kPageVendorUnderrun, 0x06, 0, 0, 0, 0, 0, 0};
    if (control == 1) p[2] = 0x01;
    else if (control == 0) p[2] = vendorBufe_ ? 0x01 : 0;
    else p[2] = 0x01;
    return p;
}

// MMC-5 7.3.2: the read/write error recovery page; the retry counts and recovery bits may be
// set, a file needs none of them.
std::array<Byte, 12> Page01Defaults()
{
    std::array<Byte, 12> p{};
    p[0] = kPageErrorRecovery;
    // The page length 0Ah is the 12 bytes minus the 2-byte header.
    p[1] = 0x0A;
    p[3] = 0x10;  // read retry count
    p[8] = 0x10;  // write retry count
    return p;
}

namespace {
// A per-byte mask of the bits MODE SELECT may alter in page 01h. ModeSelect refuses a page whose
// other bits differ from page01_.
constexpr std::array<Byte, 12> kPage01Changeable = {0, 0, 0xF7, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0};
}  // namespace

std::vector<Byte> Drive::Page01(std::uint8_t control) const
{
    if (control == 1) return {kPage01Changeable.begin(), kPage01Changeable.end()};
    const auto p = control == 2 ? Page01Defaults() : page01_;
    std::vector<Byte> out(p.begin(), p.end());
    // Bytes 0 and 1 are written again, so the header is always 01h, 0Ah whatever the stored copy
    // holds.
    out[0] = kPageErrorRecovery;
    out[1] = 0x0A;
    return out;
}

Sense Drive::ModeSense(Cmd& c)
{
    // The page control sits in CDB byte 2 bits 7–6: 0 current, 1 changeable, 2 default. Value 3
    // (saved) is refused.
    const std::uint8_t control = c.Cdb[2] >> 6;
    const std::uint8_t page = c.Cdb[2] & 0x3F;
    if (control == 3) return sense::SavingNotSupported;
    if (c.Cdb[3] != 0 && c.Cdb[3] != 0xFF) return sense::InvalidFieldInCdb;  // no subpages
    // The 8-byte mode parameter header carries no block descriptors and is zero except the data
    // length; the pages follow it.
    std::vector<Byte> reply(8, 0);
    const auto append = [&](const std::vector<Byte>& p) { reply.insert(reply.end(), p.begin(), p.end()); };
    // Page 30h exists only when underrun protection is configured, both here and in ModeSelect.
    const bool vendor30 = config_.UnderrunProtection;
    if (page == kPageErrorRecovery || page == kPageAll) append(Page01(control));
    if (page == kPageWriteParameters || page == kPageAll) append(Page05(control));
    if (page == kPageCapabilities || page == kPageAll) {
        auto p = Page2A(control == 2);
        // Nothing in page 2Ah is changeable, so its mask keeps only the code and the length.
        if (control == 1) std::fill(p.begin() + 2, p.end(), Byte(0));
        append(p);
    }
    if ((page == kPageVendorUnderrun || page == kPageAll) && vendor30) append(Page30(control));
    // A reply still at 8 bytes means no page matched, for example page 30h on a drive without
    // underrun protection.
    if (reply.size() == 8) return sense::InvalidFieldInCdb;
    // The mode data length counts the bytes after bytes 0–1.
    PutBE16(reply, 0, std::uint32_t(reply.size() - 2));
    return Reply(c, reply, GetBE16(c.Cdb, 7));
}

Sense Drive::SelectPage05(std::span<const Byte> p)
{
    // Only a page length of 32h, 52 bytes with the header, is accepted. This keeps the reads up to
    // byte 13 and the 52-byte copy inside the span.
    if (p[1] != 0x32) return sense::InvalidFieldInParameters;
    WriteParams w;
    w.WriteType = p[2] & 0x0F;
    w.TestWrite = p[2] & 0x10;
    w.LinkSizeValid = p[2] & 0x20;
    w.Bufe = p[2] & 0x40;
    w.MultiSession = p[3] >> 6;
    w.FixedPacket = p[3] & 0x20;
    w.TrackMode = p[3] & 0x0F;
    w.DataBlockType = p[4] & 0x0F;
    w.LinkSize = p[5];
    w.PacketSize = GetBE32(p, 10);
    // Write types 0–4 and the listed data block types are allowed; multi-session value 2 is
    // refused.
    static constexpr std::uint8_t kBlockTypes[] = {0, 1, 2, 3, 8, 9, 10, 11, 12, 13};
    if (w.WriteType > 4 || w.MultiSession == 2 ||
        std::find(std::begin(kBlockTypes), std::end(kBlockTypes), w.DataBlockType) == std::end(kBlockTypes))
        return sense::InvalidFieldInParameters;
    // BUFE and test write each need the matching drive option.
    if ((w.Bufe && !config_.UnderrunProtection) || (w.TestWrite && !config_.TestWrite))
        return sense::InvalidFieldInParameters;
    // The page is checked against the medium where drives use it (CD, DVD-R/-RW sequential);
    // DVD+R/+RW, DVD-RAM, restricted overwrite DVD-RW and BD accept it and ignore it.
    if (MediumPresent()) {
        const MediumKind k = disc_.Kind;
        if (IsCd(k)) {
            // On CD a given link size must be 7, and test write is refused together with raw
            // writing.
            if ((w.LinkSizeValid && w.LinkSize != 7) || (w.TestWrite && w.WriteType == kWriteRaw))
                return sense::InvalidFieldInParameters;
        } else if (k == MediumKind::DvdR || k == MediumKind::DvdRwSequential) {
            // DVD-R and sequential DVD-RW take only packet or session-at-once writing, and a given
            // link size or fixed packet size must be 16.
            if ((w.WriteType != kWritePacket && w.WriteType != kWriteSessionAtOnce) || (w.LinkSizeValid && w.LinkSize != 16) ||
                (w.FixedPacket && w.PacketSize != 16))
                return sense::InvalidFieldInParameters;
        }
    }
    // The page is stored only after every check has passed, so a refused page leaves page05_ and
    // wp_ as they were.
    std::copy(p.begin(), p.begin() + 52, page05_.begin());
    page05_[0] = kPageWriteParameters;
    if (!w.TestWrite) shadow_.reset();
    wp_ = w;
    return sense::Good;
}

// MMC-5 7.2 / SPC-3 6.8: MODE SELECT(10) with the page format bit; pages 05h, 2Ah (nothing
// changeable), vendor 30h.
Sense Drive::ModeSelect(Cmd& c)
{
    // Requires PF (byte 1 bit 4) and refuses SP (bit 0), since saving is not offered.
    if (!(c.Cdb[1] & 0x10) || (c.Cdb[1] & 0x01)) return sense::InvalidFieldInCdb;
    const std::uint32_t length = GetBE16(c.Cdb, 7);
    // A zero parameter list length transfers nothing and succeeds with no change.
    if (length == 0) return sense::Good;
    if (length < 8 || c.Data.size() < length) return sense::ParameterListLength;
    const std::span<const Byte> list = c.Data.first(length);
    // Pages start after the 8-byte header and the block descriptors, whose length sits at header
    // bytes 6–7. For example, a descriptor length of 8 puts the first page at offset 16.
    std::size_t pos = 8 + GetBE16(list, 6);
    if (pos > length) return sense::ParameterListLength;
    // Pages are applied one at a time, so an error in a later page leaves the earlier pages
    // already stored.
    while (pos < length) {
        if (pos + 2 > length) return sense::ParameterListLength;
        const std::uint8_t code = list[pos] & 0x3F;
        // The page size is the length byte plus the 2 header bytes, and each page must fit inside
        // the list.
        const std::size_t size = std::size_t(list[pos + 1]) + 2;
        if (pos + size > length) return sense::ParameterListLength;
        const auto page = list.subspan(pos, size);
        if (code == kPageErrorRecovery) {
            // Page 01h must match page01_ in size and may change only the masked bits. Bytes 0–1
            // are never copied.
            if (size != page01_.size()) return sense::InvalidFieldInParameters;
            for (std::size_t i = 2; i < size; ++i)
                if ((page[i] ^ page01_[i]) & ~kPage01Changeable[i]) return sense::InvalidFieldInParameters;
            std::copy(page.begin() + 2, page.end(), page01_.begin() + 2);
        } else if (code == kPageWriteParameters) {
            if (size < 52) return sense::InvalidFieldInParameters;
            if (auto s = SelectPage05(page); !s.Good()) return s;
        } else if (code == kPageCapabilities) {
            // Page 2Ah is accepted only when every byte after its header equals the current page,
            // so selecting it changes nothing.
            const auto mine = Page2A(false);
            if (size != mine.size() || !std::equal(page.begin() + 2, page.end(), mine.begin() + 2))
                return sense::InvalidFieldInParameters;
        } else if (code == kPageVendorUnderrun && config_.UnderrunProtection) {
            // Only bit 0 of byte 2 may be set.
            if (size != 8 || (page[2] & 0xFE)) return sense::InvalidFieldInParameters;
            vendorBufe_ = page[2] & 1;
        } else {
            // Any other page, including 30h without underrun protection, fails the whole command.
            return sense::InvalidFieldInParameters;
        }
        pos += size;
    }
    return sense::Good;
}

// MMC-5 6.22: standard disc information, 34 bytes.
Sense Drive::ReadDiscInformation(Cmd& c)
{
    // The data type in byte 1 bits 2–0 must be 0, which selects standard disc information.
    if (c.Cdb[1] & 0x07) return sense::InvalidFieldInCdb;
    std::array<Byte, 34> r{};
    const Disc& d = disc_;
    // The length 20h is 34 - 2.
    PutBE16(r, 0, 0x20);
    // Byte 2 packs erasable (10h), the last session state in bits 3–2 and the disc status in bits
    // 1–0.
    r[2] = Byte((d.Medium().Erasable ? 0x10 : 0) | std::uint8_t(d.LastSessionState()) << 2 | std::uint8_t(d.DiscStatus()));
    r[3] = 1;
    const int sessions = d.SessionCount();
    const int first = d.FirstTrackInLastSession();
    const int last = d.LastTrackInLastSession();
    r[4] = Byte(sessions);
    r[5] = Byte(first);
    r[6] = Byte(last);
    // 20h is always set; for DVD+RW the background format state is ORed into the low bits.
    r[7] = Byte(0x20 | (d.Kind == MediumKind::DvdPlusRw ? d.BgFormat : 0));
    // Bytes 9–11 hold the high bytes of the session and track numbers whose low bytes sit at 4–6.
    r[9] = Byte(sessions >> 8);
    r[10] = Byte(first >> 8);
    r[11] = Byte(last >> 8);
    // Overwrite media never count as closed, so they always report a lead-in and a lead-out.
    // Closed discs report FFFFFFFFh for both.
    const bool closed = d.DiscStatus() == DiscStatusCode::Complete && !d.IsOverwrite();
    std::uint32_t leadIn = 0xFFFFFFFF, leadOut = 0xFFFFFFFF;
    if (!closed) {
        if (d.Fam() == Family::Cd) {
            // The next session's lead-in: 4500 blocks of lead-in and the 150-block pregap
            // before its first track; the first session's lead-in starts at the ATIP value.
            const std::int64_t next = d.Tracks.empty() ? -11635 : std::int64_t(d.NextSessionStart()) - 4650;
            leadIn = LbaToMsf(next);
            leadOut = LbaToMsf(d.Capacity);
        } else {
            // Non-CD media report plain block addresses, with 0 as the lead-in of an empty disc.
            leadIn = d.Tracks.empty() ? 0 : d.NextSessionStart();
            leadOut = d.Capacity;
        }
    }
    PutBE32(r, 16, leadIn);
    PutBE32(r, 20, leadOut);
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

// MMC-5 6.27: track information, 48 bytes.
Sense Drive::ReadTrackInformation(Cmd& c)
{
    // Address type 0 is an LBA, 1 a track number (FFh meaning the open last track), and 2 a
    // session number.
    const std::uint8_t type = c.Cdb[1] & 0x03;
    const std::uint32_t address = GetBE32(c.Cdb, 2);
    const auto views = disc_.TrackViews();
    const TrackView* v = nullptr;
    if (type == 0) {
        for (const auto& t : views)
            if (address >= t.Start && address < t.Start + std::max<std::uint32_t>(t.Size, 1)) v = &t;
        if (!v) return sense::LbaOutOfRange;
    } else if (type == 1) {
        // FFh selects the last view only on sequential media when that view is open and
        // unreserved; otherwise FFh is refused.
        if (address == 0xFF && !disc_.IsOverwrite() && !views.empty() && !views.back().Closed &&
            !views.back().Reserved)
            v = &views.back();
        else if (address >= 1 && address <= views.size() && address != 0xFF)
            v = &views[address - 1];
        if (!v) return sense::InvalidFieldInCdb;
    } else if (type == 2) {
        for (const auto& t : views)
            if (std::uint32_t(t.Session) == address) {
                v = &t;
                break;
            }
        if (!v) return sense::InvalidFieldInCdb;
    } else {
        return sense::InvalidFieldInCdb;
    }
    std::array<Byte, 48> r{};
    // The length 2Eh is 48 - 2.
    PutBE16(r, 0, 0x2E);
    r[2] = Byte(v->Number);
    r[3] = Byte(v->Session);
    r[5] = v->TrackMode;
    r[6] = Byte((v->Reserved ? 0x80 : 0) | (v->Blank ? 0x40 : 0) | (v->Packet ? 0x20 : 0) |
                (v->FixedPacket ? 0x10 : 0) | v->DataMode);
    r[7] = Byte((v->LraValid ? 0x02 : 0) | (v->NwaValid ? 0x01 : 0));
    PutBE32(r, 8, v->Start);
    PutBE32(r, 12, v->Nwa);
    PutBE32(r, 16, v->Free);
    PutBE32(r, 20, v->FixedPacket ? v->PacketSize : 0);
    PutBE32(r, 24, v->Size);
    PutBE32(r, 28, v->Lra);
    // Bytes 32–33 hold the high bytes of the track and session numbers.
    r[32] = Byte(v->Number >> 8);
    r[33] = Byte(v->Session >> 8);
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

// MMC-5 6.26: formatted TOC (0), session information (1) and ATIP (4).
Sense Drive::ReadToc(Cmd& c)
{
    const bool msf = c.Cdb[1] & 0x02;
    std::uint8_t format = c.Cdb[2] & 0x0F;
    if (format == 0 && (c.Cdb[9] >> 6)) format = c.Cdb[9] >> 6;  // SFF-8020 placement
    const std::uint8_t number = c.Cdb[6];
    const Disc& d = disc_;
    const auto address = [&](std::uint32_t lba) { return msf ? LbaToMsf(lba) : lba; };
    std::vector<Byte> r(4, 0);
    if (format == 4) {
        // ATIP is refused for every medium except CD-R/RW and DDCD-R/RW.
        if (!IsCdLike(d.Kind)) return sense::InvalidFieldInCdb;
        r.resize(28, 0);
        PutBE16(r, 0, 26);
        r[4] = 0x50;                                       // indicative target writing power
        r[6] = Byte(0x80 | (d.Medium().Erasable ? 0x40 : 0));  // disc type: rewritable
        PutBE24(r, 8, LbaToMsf(-11635));                   // start time of lead-in
        PutBE24(r, 12, LbaToMsf(Info(d.Kind).Capacity));   // last possible lead-out
        return Reply(c, r, GetBE16(c.Cdb, 7));
    }
    if (format == 2) return FullToc(c);
    struct Entry {
        int Track;
        std::uint32_t Start;
    };
    std::vector<Entry> entries;
    std::uint32_t leadOut = 0;
    int lastSession = 0, lastSessionFirst = 0;
    std::uint32_t lastSessionStart = 0;
    // Overwrite media show a single track 1 running from LBA 0 to RecordedEnd. With nothing
    // recorded there is no TOC.
    if (d.IsOverwrite()) {
        if (d.RecordedEnd() == 0) return sense::InvalidFieldInCdb;
        entries.push_back({1, 0});
        leadOut = d.RecordedEnd();
        lastSession = 1;
        lastSessionFirst = 1;
    } else {
        for (std::size_t i = 0; i < d.Tracks.size(); ++i) {
            const Track& t = d.Tracks[i];
            // The first track of an open session stops the scan, so only closed sessions appear.
            // leadOut and the last session's first track come from the tracks scanned.
            if (t.Session > d.ClosedSessions) break;
            entries.push_back({int(i) + 1, t.Start});
            leadOut = d.LeadOutOf(t);
            if (t.Session != lastSession) {
                lastSession = t.Session;
                lastSessionFirst = int(i) + 1;
                lastSessionStart = t.Start;
            }
        }
        if (entries.empty()) return sense::InvalidFieldInCdb;  // no complete session: no TOC yet
    }
    if (format == 0) {
        r[2] = Byte(entries.front().Track);
        r[3] = Byte(entries.back().Track);
        // A starting track beyond the last is refused unless it is AAh, which skips every track
        // and returns only the lead-out entry.
        if (number > entries.back().Track && number != 0xAA) return sense::InvalidFieldInCdb;
        for (const auto& e : entries) {
            if (e.Track < number) continue;
            // Each entry is 8 bytes: control 14h, the track number, and the address in bytes 4–7
            // as LBA or MSF.
            r.insert(r.end(), {0, 0x14, Byte(e.Track), 0, 0, 0, 0, 0});
            PutBE32(r, r.size() - 4, address(e.Start));
        }
        r.insert(r.end(), {0, 0x14, 0xAA, 0, 0, 0, 0, 0});
        PutBE32(r, r.size() - 4, address(leadOut));
    } else if (format == 1) {
        // Format 1 reports first session 1, the last session number, and the last session's first
        // track with its start.
        r[2] = 1;
        r[3] = Byte(lastSession);
        r.insert(r.end(), {0, 0x14, Byte(lastSessionFirst), 0, 0, 0, 0, 0});
        PutBE32(r, r.size() - 4, address(lastSessionStart));
    } else {
        return sense::InvalidFieldInCdb;
    }
    // The TOC data length excludes bytes 0–1.
    PutBE16(r, 0, std::uint32_t(r.size() - 2));
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

// MMC-5 6.26.3.4 READ TOC format 0010b: the full TOC of a CD, as the Q subcode of each
// complete session's lead-in carries it: A0h first track (and disc type), A1h last track, A2h
// lead-out, one entry per track, B0h where the next session's program area may start and
// the last possible lead-out (absent once the disc is closed), C0h in the first session (lead-in
// start of the disc). Addresses are always M S F in binary.
Sense Drive::FullToc(Cmd& c)
{
    const Disc& d = disc_;
    if (d.Fam() != Family::Cd) return sense::InvalidFieldInCdb;
    // The starting session comes from CDB byte 6, and 0 is treated as 1.
    const int firstSession = std::max(1, int(c.Cdb[6]));
    std::vector<Byte> r(4, 0);
    const auto entry = [&](int session, Byte adrCtl, Byte point, std::int64_t atime, Byte zero, std::int64_t ptime) {
        // A negative ATIME is written as 0; callers pass -1 for points with no ATIME.
        const std::uint32_t a = atime < 0 ? 0 : LbaToMsf(atime);
        const std::uint32_t p = LbaToMsf(ptime);
        // Each descriptor is 11 bytes: session, ADR/control, TNO 0, point, ATIME M S F, the zero
        // byte, and PTIME M S F.
        r.insert(r.end(), {Byte(session), adrCtl, 0, point, Byte(a >> 16), Byte(a >> 8), Byte(a), zero, Byte(p >> 16),
                           Byte(p >> 8), Byte(p)});
    };
    // Track numbers, starts and lead-outs of the complete sessions.
    int lastComplete = 0;
    for (const auto& t : d.Tracks)
        if (t.Session <= d.ClosedSessions) lastComplete = std::max<int>(lastComplete, t.Session);
    if (lastComplete == 0 || firstSession > lastComplete) return sense::InvalidFieldInCdb;
    constexpr Byte kData = 0x14, kMode5 = 0x54;  // ADR 1 / ADR 5, data track recorded uninterrupted
    const std::int64_t atipLeadIn = -11635;
    for (int session = firstSession; session <= lastComplete; ++session) {
        int first = 0, last = 0;
        std::int64_t leadOut = 0;
        // Track numbers are 1-based positions in d.Tracks. first, last and the lead-out come from
        // the tracks of this session.
        for (std::size_t i = 0; i < d.Tracks.size(); ++i)
            if (d.Tracks[i].Session == session) {
                if (!first) first = int(i) + 1;
                last = int(i) + 1;
                leadOut = d.LeadOutOf(d.Tracks[i]);
            }
        // A session without tracks yields no descriptors.
        if (!first) continue;
        // Point A0h carries the disc type in PSEC (00h: CD-DA or CD-ROM); A0h and A1h carry
        // track numbers in PMIN, with PSEC/PFRAME zero.
        r.insert(r.end(), {Byte(session), kData, 0, 0xA0, 0, 0, 0, 0, Byte(first), 0x00, 0});
        r.insert(r.end(), {Byte(session), kData, 0, 0xA1, 0, 0, 0, 0, Byte(last), 0, 0});
        entry(session, kData, 0xA2, -1, 0, leadOut);
        for (int n = first; n <= last; ++n) entry(session, kData, Byte(n), -1, 0, d.Tracks[std::size_t(n - 1)].Start);
        const bool lastOfClosedDisc = d.Finalized && session == lastComplete;
        if (!lastOfClosedDisc) {
            std::int64_t next = d.NextSessionStart();
            // B0h points at the next track's start when a later track exists, and at
            // NextSessionStart otherwise. Session 1 puts 2 in the zero byte, later sessions put 1.
            if (std::size_t(last) < d.Tracks.size()) next = d.Tracks[std::size_t(last)].Start;
            // B0h: next program area in MIN/SEC/FRAME, number of mode 5 pointers, last
            // possible lead-out in PMIN/PSEC/PFRAME.
            entry(session, kMode5, 0xB0, next, session == 1 ? 2 : 1, d.Capacity);
        }
        if (session == 1) {
            // C0h: recording power and the start of the first lead-in (ATIP).
            r.insert(r.end(), {1, kMode5, 0, 0xC0, 0x50, 0, 0, 0});
            const std::uint32_t p = LbaToMsf(atipLeadIn);
            r.insert(r.end(), {Byte(p >> 16), Byte(p >> 8), Byte(p)});
        }
    }
    // Bytes 2–3 carry first session 1 and the last complete session; the length counts from byte
    // 2.
    r[2] = 1;
    r[3] = Byte(lastComplete);
    PutBE16(r, 0, std::uint32_t(r.size() - 2));
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

// MMC-5 6.24: the current/maximum capacity and the formats offered.
Sense Drive::ReadFormatCapacities(Cmd& c)
{
    const Disc& d = disc_;
    std::vector<Byte> r(12, 0);
    // current fills the current/maximum descriptor at bytes 4–11, with descriptor type 1 for
    // unformatted and 2 for formatted. offer appends an 8-byte descriptor with the format type in
    // bits 7–2 and a type-dependent parameter in bytes 5–7.
    const auto current = [&](std::uint32_t blocks, std::uint8_t type) {
        PutBE32(r, 4, blocks);
        r[8] = type;
        PutBE24(r, 9, kBlockSize);
    };
    const auto offer = [&](std::uint32_t blocks, std::uint8_t type, std::uint8_t subtype, std::uint32_t tdp) {
        const std::size_t at = r.size();
        r.resize(at + 8, 0);
        PutBE32(r, at, blocks);
        r[at + 4] = Byte(type << 2 | subtype);
        PutBE24(r, at + 5, tdp);
    };
    // max is the table capacity of the kind, not disc_.Capacity.
    const std::uint32_t max = Info(d.Kind).Capacity;
    switch (d.Kind) {
    case MediumKind::DvdPlusRw:
        current(max, d.Formatted ? 2 : 1);
        offer(max, 0x26, 0, 0);
        break;
    case MediumKind::DvdRwSequential:
        if (d.Tracks.empty()) current(max, 1);
        else current(d.RecordedEnd(), 2);
        offer(max, 0x00, 0, kBlockSize);
        offer(max, 0x10, 0, 16);
        offer(max, 0x15, 0, 16);
        break;
    case MediumKind::DvdRwRestricted: {
        // extent is the larger of the formatted size and the written end, and the 13h offer is the
        // room beyond it. For example, max 2297888 and extent 1000000 offer 1297888. A fully
        // formatted disc that is not intermediate offers 0.
        const std::uint32_t extent = std::max(d.Formatted, d.WrittenEnd);
        if (d.Intermediate) current(max, 3);
        else current(d.Formatted, 2);
        offer(max, 0x00, 0, kBlockSize);
        offer(max, 0x10, 0, 16);
        offer(d.Intermediate || d.Formatted < max ? max - extent : 0, 0x13, 0, 16);
        offer(max, 0x15, 0, 16);
        break;
    }
    case MediumKind::DvdRam:
    case MediumKind::HdDvdRam:
        current(d.Formatted, 2);
        offer(max, 0x00, 0, kBlockSize);
        offer(max, 0x01, 0, kBlockSize);
        break;
    case MediumKind::BdRe:
        // An unformatted BD-RE reports the raw block count as its maximum.
        if (d.Formatted) current(d.Formatted, 2);
        else current(kBdRawBlocks, 1);
        offer(kBdDefaultFormatted, 0x00, 0, 0x3000);
        offer(kBdDefaultFormatted, 0x30, 0, 0x3000);
        offer(kBdReAltFormatted, 0x30, 0, 0x5000);
        offer(kBdMinSpareFormatted, 0x30, 0, 0x1000);
        offer(kBdRawBlocks, 0x31, 0, kBlockSize);
        break;
    case MediumKind::BdR:
        if (d.Tracks.empty()) {
            // A blank BD-R reads as unformatted only while its capacity equals the raw count, and
            // formats are offered only while no track exists.
            current(d.Capacity, d.Capacity == kBdRawBlocks ? 1 : 2);
            offer(kBdDefaultFormatted, 0x00, 0, 0x3000);
            offer(kBdDefaultFormatted, 0x32, 0, 0);
            offer(kBdRMaxSpareFormatted, 0x32, 0, 0);
            offer(kBdMinSpareFormatted, 0x32, 0, 0);
        } else {
            current(d.Capacity, 2);
        }
        break;
    default:
        // ROM always reports formatted; other media report unformatted while they have no tracks.
        if (d.IsRom()) current(d.Capacity, 2);
        else current(d.Capacity, d.Tracks.empty() ? 1 : 2);
        break;
    }
    // The capacity list length excludes the 4-byte header and fits in one byte for these few
    // descriptors.
    r[3] = Byte(r.size() - 4);
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

// SBC-2 5.10: the last readable block and the block length.
Sense Drive::ReadCapacity(Cmd& c)
{
    std::array<Byte, 8> r{};
    // ROM reports its whole capacity and recordable media only up to the recorded end. An empty
    // disc reports last LBA 0 instead of wrapping to FFFFFFFFh.
    const std::uint32_t end = disc_.IsRom() ? disc_.Capacity : disc_.RecordedEnd();
    PutBE32(r, 0, end ? end - 1 : 0);
    PutBE32(r, 4, kBlockSize);
    // The full 8 bytes are always requested; the CDB's allocation field is not consulted.
    return Reply(c, r, 8);
}

// MMC-5 6.6: polled event status; the drive reports the media class.
Sense Drive::GetEventStatus(Cmd& c)
{
    if (!(c.Cdb[1] & 0x01)) return sense::InvalidFieldInCdb;  // asynchronous reporting not offered
    std::vector<Byte> r;
    // Only the media class, 10h, is served. Its event is reported once and then reset to
    // kNoMediaEvent.
    if (c.Cdb[4] & 0x10) {
        r = {0, 6, 0x04, 0x10, 0, 0, 0, 0};
        r[4] = mediaEvent_;
        mediaEvent_ = kNoMediaEvent;
        // Media status is 02h when a medium is present and 01h when the tray is open.
        r[5] = Byte((MediumPresent() ? 0x02 : 0) | (trayOpen_ ? 0x01 : 0));
    } else {
        r = {0, 2, 0x80, 0x10};  // no event of the classes asked for
    }
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

// MMC-5 6.20: buffer length and free space, in bytes or (Block = 1) in blocks.
Sense Drive::ReadBufferCapacity(Cmd& c)
{
    // DrainBuffer runs first, so the free space reflects the buffer level at this moment.
    DrainBuffer();
    std::array<Byte, 12> r{};
    PutBE16(r, 0, 10);
    const auto size = BufferBytes();
    // free is clamped at 0 when bufferLevel_ is at or above the size.
    const auto free = std::uint32_t(std::max(0.0, double(size) - bufferLevel_));
    if (c.Cdb[1] & 0x01) {
        r[3] = 0x01;
        // In block mode only the free space is given, as free / kBlockSize rounded down, so a
        // partial block is not counted.
        PutBE32(r, 8, free / kBlockSize);
    } else {
        PutBE32(r, 4, size);
        PutBE32(r, 8, free);
    }
    return Reply(c, r, GetBE16(c.Cdb, 7));
}

}  // namespace kav::vdrive
