// The commands that move data or change the disc and the drive: READ (10), WRITE (10),
// SYNCHRONIZE CACHE, CLOSE TRACK/SESSION, BLANK, FORMAT UNIT, RESERVE TRACK, SEND DVD
// STRUCTURE (time stamp), SET STREAMING, SET CD SPEED, START STOP UNIT, PREVENT ALLOW MEDIUM
// REMOVAL, REZERO UNIT, SEEK (10).
#include "vdrive/Drive.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace kav::vdrive {

namespace {

bool Covers(std::optional<std::uint32_t> bad, std::uint32_t lba, std::uint32_t count)
{
    return bad && *bad >= lba && std::uint64_t(*bad) < std::uint64_t(lba) + count;
}

Sense At(Sense s, std::uint32_t lba)
{
    s.Information = lba;
    s.InformationValid = true;
    return s;
}

}  // namespace

Sense Drive::Read10(Cmd& c)
{
    const std::uint32_t lba = GetBE32(c.Cdb, 2);
    const std::uint32_t count = GetBE16(c.Cdb, 7);
    if (count == 0) return sense::Good;
    const std::size_t bytes = std::size_t(count) * kBlockSize;
    if (c.Data.size() < bytes) return sense::InvalidFieldInCdb;
    if (auto s = disc_.CheckRead(lba, count); !s.Good()) return s;
    if (Covers(faults_.ReadErrorLba, lba, count)) return At(sense::UnrecoveredRead, *faults_.ReadErrorLba);
    if (!store_.Read(lba, c.Data.first(bytes)).Ok()) return At(sense::UnrecoveredRead, lba);
    Transfer(bytes, false);
    return sense::Good;
}

Sense Drive::Write10(Cmd& c)
{
    const std::uint32_t lba = GetBE32(c.Cdb, 2);
    const std::uint32_t count = GetBE16(c.Cdb, 7);
    if (disc_.IsRom()) return sense::WriteProtected;
    if (!Writes(disc_.Kind)) return sense::CannotWriteIncompatible;
    // Session at once on CD: the cue sheet says how many bytes each block takes.
    const bool simulated = wp_.TestWrite && disc_.TestWriteMedium();
    const Disc& view = simulated && shadow_ ? *shadow_ : disc_;
    const bool cue = view.CueWrite(wp_);
    const std::uint64_t bytes = cue ? view.CueTransferBytes(lba, count) : std::uint64_t(count) * kBlockSize;
    if (c.Data.size() < bytes) return sense::ParameterListLength;
    if (count == 0) return sense::Good;
    // Simulation (test write) follows the write addresses on a copy and records nothing.
    if (simulated) {
        if (!shadow_) shadow_ = disc_;
        if (auto s = shadow_->CheckWrite(lba, count, wp_); !s.Good()) return s;
        shadow_->CommitWrite(lba, count, wp_);
        Transfer(bytes, true);
        return sense::Good;
    }
    if (auto s = disc_.CheckWrite(lba, count, wp_); !s.Good()) return s;
    if (Covers(faults_.WriteErrorLba, lba, count)) return At(sense::WriteError, *faults_.WriteErrorLba);
    const bool stored = cue ? StoreCueBlocks(lba, count, c.Data.first(bytes))
                            : store_.Write(lba, c.Data.first(bytes)).Ok();
    if (!stored) return At(sense::WriteError, lba);
    const auto tracks = disc_.Tracks.size();
    const bool lastClosed = tracks && disc_.Tracks.back().Closed;
    disc_.CommitWrite(lba, count, wp_);
    pendingWrites_ = true;
    lastWrite_ = Clock::now();
    // A track that appears or completes is saved at once, other writes at least once a second:
    // a program killed mid-burn leaves the disc as a drive shows it after a power loss.
    if (disc_.Tracks.size() != tracks || (tracks && disc_.Tracks.back().Closed != lastClosed) ||
        Clock::now() - lastSave_ >= std::chrono::seconds(1))
        dirty_ = true;
    Transfer(bytes, true);
    return sense::Good;
}

// The user data of each block of a session-at-once transfer goes to its address: pregaps and
// the first pregap's negative addresses hold no user data; a whole sector carries its 2048
// user bytes after the sync pattern and header.
bool Drive::StoreCueBlocks(std::uint32_t lba, std::uint32_t count, std::span<const Byte> data)
{
    const CuePlan& plan = *disc_.Cue;
    std::vector<Byte> cooked;
    std::size_t offset = 0;
    const std::int64_t end = std::int64_t(std::int32_t(lba)) + count;
    for (std::int64_t pos = std::int32_t(lba); pos < end;) {
        const CueRegion* r = plan.RegionAt(pos);
        if (!r) return false;
        const auto n = std::size_t(std::min(end, r->End) - pos);
        const auto sent = data.subspan(offset, n * r->BytesPerBlock);
        if (!r->Pregap && pos >= 0) {
            std::span<const Byte> blocks = sent;
            if (r->BytesPerBlock != kBlockSize) {
                cooked.resize(n * kBlockSize);
                for (std::size_t i = 0; i < n; ++i)
                    std::copy_n(sent.begin() + std::ptrdiff_t(i * r->BytesPerBlock + r->UserDataOffset), kBlockSize,
                                cooked.begin() + std::ptrdiff_t(i * kBlockSize));
                blocks = cooked;
            }
            if (!store_.Write(std::uint32_t(pos), blocks).Ok()) return false;
        }
        offset += sent.size();
        pos += std::int64_t(n);
    }
    return true;
}

// MMC-5 6.33: the cue sheet of the session that follows at once.
Sense Drive::SendCueSheet(Cmd& c)
{
    const std::uint32_t length = GetBE24(c.Cdb, 6);
    if (!Writes(disc_.Kind)) return disc_.IsRom() ? sense::WriteProtected : sense::CannotWriteIncompatible;
    if (c.Data.size() < length) return sense::ParameterListLength;
    if (length == 0) return sense::Good;
    if (length > kMaxCueSheet) return sense::InvalidFieldInCdb;
    if (wp_.TestWrite && disc_.TestWriteMedium()) {
        if (!shadow_) shadow_ = disc_;
        return shadow_->SetCueSheet(c.Data.first(length));
    }
    return disc_.SetCueSheet(c.Data.first(length));
}

// MMC-5 6.35: the drive calibrates its laser power; a file needs none.
Sense Drive::SendOpcInformation(Cmd& c)
{
    const std::uint32_t length = GetBE16(c.Cdb, 7);
    if (c.Data.size() < length) return sense::ParameterListLength;
    if (!Writes(disc_.Kind)) return disc_.IsRom() ? sense::WriteProtected : sense::CannotWriteIncompatible;
    return sense::Good;
}

// The data reaches the disc file (and the disc description its file) before the command
// completes, with or without the immediate bit.
Sense Drive::SynchronizeCache(Cmd& c)
{
    const bool immediate = c.Cdb[1] & 0x02;
    if (simulate_) {
        DrainBuffer();
        const double speed = std::max<double>(CurrentWriteSpeed(), 1) * 1000.0;
        std::this_thread::sleep_for(std::chrono::duration<double>(bufferLevel_ / speed));
        bufferLevel_ = 0;
    }
    if (!store_.Flush().Ok()) return sense::WriteError;
    if (shadow_) shadow_->Synchronize(wp_);
    else if (!(wp_.TestWrite && disc_.TestWriteMedium())) disc_.Synchronize(wp_);
    dirty_ = true;
    SaveIfDirty(true);
    if (dirty_) return sense::WriteError;
    if (immediate) RequestBusy(sense::OperationInProgress);
    return sense::Good;
}

Sense Drive::CloseTrackSession(Cmd& c)
{
    const bool immediate = c.Cdb[1] & 0x01;
    const std::uint8_t function = c.Cdb[2] & 0x07;
    const std::uint16_t number = std::uint16_t(GetBE16(c.Cdb, 4));
    if (!Writes(disc_.Kind)) return disc_.IsRom() ? sense::WriteProtected : sense::CannotWriteIncompatible;
    if (auto s = disc_.Close(function, number, wp_); !s.Good()) return s;
    if (function != 1) shadow_.reset();
    dirty_ = true;
    if (immediate) RequestBusy(sense::OperationInProgress);
    return sense::Good;
}

// MMC-5 6.2: BLANK of CD-RW and DVD-RW, the whole disc (000b) or minimally (001b).
Sense Drive::Blank(Cmd& c)
{
    const bool immediate = c.Cdb[1] & 0x10;
    const std::uint8_t type = c.Cdb[1] & 0x07;
    if (!Writes(disc_.Kind)) return disc_.IsRom() ? sense::WriteProtected : sense::CannotWriteIncompatible;
    bool discard = false;
    if (auto s = disc_.Blank(type, discard); !s.Good()) return s;
    if (discard && !store_.Discard().Ok()) return sense::WriteError;
    shadow_.reset();
    dirty_ = true;
    if (immediate) RequestBusy(sense::OperationInProgress);
    return sense::Good;
}

// MMC-5 6.5: FORMAT UNIT with a format list of one descriptor (FmtData 1, format code 001b).
Sense Drive::FormatUnit(Cmd& c)
{
    if ((c.Cdb[1] & 0x17) != 0x11) return sense::InvalidFieldInCdb;
    if (c.Data.size() < 4) return sense::ParameterListLength;
    const std::span<const Byte> list = c.Data;
    const std::uint8_t options = list[1];
    const std::uint32_t descriptorLength = GetBE16(list, 2);
    if (descriptorLength != 8) return sense::InvalidFieldInParameters;
    if (c.Data.size() < 12) return sense::ParameterListLength;
    if (options & 0x08) return sense::InvalidFieldInParameters;  // no initialization pattern
    if (!(options & 0x80) && (options & 0x7C)) return sense::InvalidFieldInParameters;  // options need FOV
    const bool immediate = options & 0x02;
    const bool tryOut = options & 0x04;
    const std::uint32_t blocks = GetBE32(list, 4);
    const std::uint8_t type = list[8] >> 2;
    const std::uint8_t subtype = list[8] & 0x03;
    const std::uint32_t tdp = GetBE24(list, 9);
    if (!Writes(disc_.Kind)) return sense::CannotFormat;
    Disc formatted = disc_;
    bool discard = false;
    if (auto s = formatted.Format(type, subtype, blocks, tdp, discard); !s.Good()) return s;
    if (tryOut) return sense::Good;
    if (discard && !store_.Discard().Ok()) return sense::WriteError;
    disc_ = std::move(formatted);
    shadow_.reset();
    dirty_ = true;
    if (immediate) RequestBusy(sense::FormatInProgress);
    return sense::Good;
}

Sense Drive::ReserveTrack(Cmd& c)
{
    if (c.Cdb[1] & 0x01) return sense::InvalidFieldInCdb;  // reservation by address not offered
    if (!Writes(disc_.Kind)) return disc_.IsRom() ? sense::WriteProtected : sense::CannotWriteIncompatible;
    // A simulated write reserves on the copy that follows its addresses: nothing is recorded.
    if (wp_.TestWrite && disc_.TestWriteMedium()) {
        if (!shadow_) shadow_ = disc_;
        return shadow_->Reserve(GetBE32(c.Cdb, 5));
    }
    if (auto s = disc_.Reserve(GetBE32(c.Cdb, 5)); !s.Good()) return s;
    dirty_ = true;
    return sense::Good;
}

// MMC-5 6.40: the only structure sent is the DVD-R/-RW time stamp (format 0Fh): 00 14, six
// reserved bytes, and the time as 14 ASCII digits YYYYMMDDHHMMSS.
Sense Drive::SendDvdStructure(Cmd& c)
{
    const std::uint8_t format = c.Cdb[7];
    const std::uint32_t length = GetBE16(c.Cdb, 8);
    if (disc_.Fam() != Family::Dvd) return sense::IncompatibleMedium;
    if (format != 0x0F) return sense::InvalidFieldInCdb;
    if (disc_.Kind != MediumKind::DvdR && disc_.Kind != MediumKind::DvdRwSequential) return sense::InvalidFieldInCdb;
    if (length < 22 || c.Data.size() < length) return sense::ParameterListLength;
    const std::span<const Byte> p = c.Data;
    if (GetBE16(p, 0) != 0x14) return sense::InvalidFieldInParameters;
    std::string time;
    for (std::size_t i = 8; i < 22; ++i) {
        if (!std::isdigit(p[i])) return sense::InvalidFieldInParameters;
        time += char(p[i]);
    }
    disc_.TimeStamp = time;
    dirty_ = true;
    return sense::Good;
}

// MMC-5 6.39: one performance descriptor; the speeds asked for are size / time and are
// snapped to the drive's list like SET CD SPEED.
Sense Drive::SetStreaming(Cmd& c)
{
    if (c.Cdb[8] != 0) return sense::InvalidFieldInCdb;
    const std::uint32_t length = GetBE16(c.Cdb, 9);
    if (length < 28 || c.Data.size() < length) return sense::ParameterListLength;
    const std::span<const Byte> d = c.Data;
    if (d[0] & 0x04) {  // restore drive defaults
        requestedRead_ = requestedWrite_ = 0xFFFF;
        return sense::Good;
    }
    const std::uint32_t startLba = GetBE32(d, 4), endLba = GetBE32(d, 8);
    const std::uint32_t readSize = GetBE32(d, 12), readTime = GetBE32(d, 16);
    const std::uint32_t writeSize = GetBE32(d, 20), writeTime = GetBE32(d, 24);
    if (readTime == 0 || writeTime == 0 || endLba < startLba) return sense::InvalidFieldInParameters;
    requestedRead_ = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(readSize) * 1000 / readTime, 0xFFFF));
    requestedWrite_ = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(writeSize) * 1000 / writeTime, 0xFFFF));
    return sense::Good;
}

// MMC-5 6.37: read and write speed in kB/s, FFFFh for the fastest; kept until changed and
// reported back in page 2Ah as the speed actually selected for the medium.
Sense Drive::SetCdSpeed(Cmd& c)
{
    requestedRead_ = GetBE16(c.Cdb, 2);
    requestedWrite_ = GetBE16(c.Cdb, 4);
    return sense::Good;
}

Sense Drive::StartStopUnit(Cmd& c)
{
    const bool immediate = c.Cdb[1] & 0x01;
    const std::uint8_t byte4 = c.Cdb[4];
    if (byte4 >> 4) return sense::Good;  // power condition: LoEj and Start are ignored
    const bool loej = byte4 & 0x02, start = byte4 & 0x01;
    if (!loej) return start && !MediumPresent() ? NoMediumSense() : sense::Good;
    if (!start) {
        if (prevent_) return MediumPresent() ? sense::RemovalPrevented : MakeSense(0x2, 0x53, 0x02);
        if (!trayOpen_) {
            trayOpen_ = true;
            MediumChanged(kMediaRemoval);
            dirty_ = true;
        }
        return sense::Good;
    }
    if (trayOpen_) {
        trayOpen_ = false;
        dirty_ = true;
        if (disc_.Kind != MediumKind::None && problem_.empty()) {
            MediumChanged(kNewMedia);
            if (immediate) RequestBusy(sense::BecomingReady);
        }
    }
    return sense::Good;
}

Sense Drive::PreventAllow(Cmd& c)
{
    prevent_ = c.Cdb[4] & 0x01;
    return sense::Good;
}

Sense Drive::RezeroUnit(Cmd&) { return sense::Good; }

Sense Drive::Seek(Cmd& c)
{
    const std::uint32_t lba = GetBE32(c.Cdb, 2);
    const std::uint32_t end = disc_.IsRom() ? disc_.Capacity : std::max(disc_.Capacity, disc_.RecordedEnd());
    return lba < end ? sense::Good : sense::LbaOutOfRange;
}

}  // namespace kav::vdrive
