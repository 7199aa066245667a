/*
 * Models the recorded state of a virtual optical disc and derives every answer about it from that
 * state. Sequential media keep a list of tracks (start, next writable address, reservation,
 * session, closed and disc-at-once flags); overwrite media keep Formatted, WrittenEnd,
 * Intermediate and BgFormat instead. The Check methods only inspect and return sense, while
 * CommitWrite, Synchronize, Close, Blank, Format and Reserve change the state, so a write is
 * expected to pass CheckWrite before CommitWrite, which silently ignores an address it cannot
 * place. TrackViews, DiscStatus and the session and track counts report the same fields, and
 * Serialize and Parse carry them through a text file guarded by a hash line.
 */
#include "vdrive/Disc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace kav::vdrive {

namespace {

// CD: two run-out blocks follow every track-at-once track, outside its size (MMC-5 6.3.3.2);
// a track is at least 4 seconds long; the next track's 150-block pregap.
constexpr std::uint32_t kCdRunOut = 2;
// 4 seconds at 75 blocks a second; CloseTrack pads any shorter CD track up to this length.
constexpr std::uint32_t kCdMinTrack = 300;
constexpr std::uint32_t kCdPregap = 150;
// Blocks between the end of one session and the first track of the next: CD lead-out 6750
// (first session) or 2250, lead-in 4500, pregap 150; DVD-R border-out and border-in; DVD+R
// session closure.
constexpr std::uint32_t kCdFirstSessionGap = 6750 + 4500 + 150;
// 6900 blocks against 11400 for the first session, chosen in InvisibleStart by ClosedSessions: a
// first session ending at block 1002 puts the next track at 12402.
constexpr std::uint32_t kCdLaterSessionGap = 2250 + 4500 + 150;
constexpr std::uint32_t kDvdMinusBorderGap = 28688;
constexpr std::uint32_t kDvdPlusSessionGap = 2048;
// CloseSession finalizes a DVD+R disc once this many sessions are closed.
constexpr int kDvdPlusMaxSessions = 153;
// Reserve refuses a new reservation once 15 incomplete tracks are already open in the session.
constexpr int kDvdPlusMaxOpenFragments = 16;
// Once a CD holds this many tracks, HasInvisibleTrack reports none, so nothing more can be
// appended.
constexpr int kCdMaxTracks = 99;

bool IsCd(MediumKind k) { return IsCdLike(k); }
bool IsDvdMinus(MediumKind k) { return IsDvdMinusLike(k); }
bool IsDvdPlus(MediumKind k) { return k == MediumKind::DvdPlusR || k == MediumKind::DvdPlusRDl; }

// Integer ceiling to a multiple of unit, e.g. RoundUp(100, 16) gives 112 and RoundUp(112, 16)
// stays 112.
std::uint32_t RoundUp(std::uint32_t v, std::uint32_t unit) { return (v + unit - 1) / unit * unit; }

}  // namespace

// Capacity comes from the medium table; formatted matters only for DVD+RW, BD-RE and BD-R, while
// DVD-RAM, HD DVD-RAM and restricted DVD-RW always start fully formatted. On BD-R it changes only
// Capacity and leaves Formatted at 0.
Disc Disc::NewBlank(MediumKind kind, bool formatted)
{
    Disc d;
    d.Kind = kind;
    d.Capacity = Info(kind).Capacity;
    switch (kind) {
    case MediumKind::DvdRam:
    case MediumKind::HdDvdRam:
        d.Formatted = d.Capacity;
        break;
    case MediumKind::DvdRwRestricted:
        d.Formatted = d.Capacity;
        break;
    case MediumKind::DvdPlusRw:
        if (formatted) {
            d.Formatted = d.Capacity;
            d.BgFormat = 1;
        }
        break;
    case MediumKind::BdRe:
        if (formatted) d.Formatted = d.Capacity = kBdDefaultFormatted;
        break;
    case MediumKind::BdR:
        if (formatted) d.Capacity = kBdDefaultFormatted;
        break;
    default:
        break;
    }
    return d;
}

// A ROM medium takes blocks as its capacity; overwrite media record the content through
// WrittenEnd; sequential media get one closed track from block 0 to blocks in a finalized disc
// with one closed session. Zero blocks on sequential media returns the blank disc.
Disc Disc::NewRecorded(MediumKind kind, std::uint32_t blocks)
{
    Disc d = NewBlank(kind, true);
    if (d.IsRom()) d.Capacity = blocks;
    if (d.IsOverwrite()) {
        d.WrittenEnd = blocks;
        return d;
    }
    if (blocks == 0) return d;
    Track t;
    t.Start = 0;
    t.Nwa = blocks;
    t.Closed = true;
    d.Tracks.push_back(t);
    d.ClosedSessions = 1;
    d.Finalized = true;
    return d;
}

// Drives simulate on CD and on DVD-R/-RW in sequential recording; HD DVD-R drives, like those
// of the other media, accept the test-write bit and record for real.
bool Disc::TestWriteMedium() const
{
    return IsCd(Kind) || (IsDvdMinus(Kind) && Kind != MediumKind::HdDvdR);
}

// A reserved track ends at its reservation even when partly written. A closed track-at-once CD
// track gains its two run-out blocks, so Start 0 and Nwa 1000 give 1002.
std::uint32_t Disc::ExtentEnd(const Track& t) const
{
    std::uint32_t end = t.Reserved ? t.Start + t.Reserved : t.Nwa;
    if (IsCd(Kind) && t.Closed && !t.Dao) end += kCdRunOut;  // session at once has no run-out
    return end;
}

// Start of the next track: after a closed session the session gap of the medium is added; inside
// an open CD session only the 150-block pregap is.
std::uint32_t Disc::InvisibleStart() const
{
    if (Tracks.empty()) return 0;
    const Track& last = Tracks.back();
    const std::uint32_t end = ExtentEnd(last);
    if (last.Session <= ClosedSessions) {
        if (IsCd(Kind)) return end + (ClosedSessions == 1 ? kCdFirstSessionGap : kCdLaterSessionGap);
        if (IsDvdMinus(Kind)) return end + kDvdMinusBorderGap;
        if (IsDvdPlus(Kind)) return end + kDvdPlusSessionGap;
        return end;
    }
    return IsCd(Kind) ? end + kCdPregap : end;
}

// An open track without a reservation runs to the end of the disc, so no invisible track can
// follow it; nor can one follow a full CD track list or a start at or past Capacity.
bool Disc::HasInvisibleTrack() const
{
    if (!IsSequential() || Finalized) return false;
    if (!Tracks.empty() && !Tracks.back().Closed && !Tracks.back().Reserved) return false;
    if (IsCd(Kind) && int(Tracks.size()) >= kCdMaxTracks) return false;
    return InvisibleStart() < Capacity;
}

// The open session is numbered ClosedSessions + 1, so a higher session number on the last track
// means that session already holds tracks.
bool Disc::OpenSessionHasTracks() const
{
    return !Tracks.empty() && Tracks.back().Session > ClosedSessions;
}

std::uint32_t Disc::UsableEnd() const { return Capacity; }

// Returns 0 when no further track can be started.
std::uint32_t Disc::NextSessionStart() const { return HasInvisibleTrack() ? InvisibleStart() : 0; }

std::vector<TrackView> Disc::TrackViews() const
{
    std::vector<TrackView> views;
    const auto& m = Medium();
    const bool dvdMinus = IsDvdMinus(Kind);
    if (IsOverwrite()) {
        TrackView v;
        v.Number = 1;
        v.Session = 1;
        v.Start = 0;
        v.Blank = Formatted == 0 && WrittenEnd == 0;
        // Restricted overwrite DVD-RW is reported as a fixed-packet track of 16-block packets.
        if (Kind == MediumKind::DvdRwRestricted) {
            v.Packet = v.FixedPacket = true;
            v.PacketSize = 16;
            v.TrackMode = kTrackModeIncremental;
        }
        if (Formatted == 0) {
            v.Size = Capacity;
            v.Free = Capacity;
            v.DataMode = 0xF;
        } else if (Intermediate) {
            // Intermediate state: Formatted 1000 and WrittenEnd 1200 report size and next writable
            // address 1200, with Capacity - 1200 free.
            const std::uint32_t extent = std::max(Formatted, WrittenEnd);
            v.Size = extent;
            v.Nwa = extent;
            v.NwaValid = true;
            v.Free = Capacity - extent;
        } else {
            v.Size = Formatted;
        }
        // The last recorded address is the block before WrittenEnd.
        if (IsRandomAccessDvd(Kind) && WrittenEnd) {
            v.LraValid = true;
            v.Lra = WrittenEnd - 1;
        }
        views.push_back(v);
        return views;
    }
    for (std::size_t i = 0; i < Tracks.size(); ++i) {
        const Track& t = Tracks[i];
        TrackView v;
        v.Number = int(i) + 1;
        v.Session = t.Session;
        v.Start = t.Start;
        v.Reserved = t.Reserved != 0;
        v.Closed = t.Closed;
        v.Packet = dvdMinus || Kind == MediumKind::BdR;
        v.TrackMode = dvdMinus ? kTrackModeIncremental : kTrackModeUninterrupted;
        const bool last = i + 1 == Tracks.size();
        if (t.Closed) {
            v.Size = t.Nwa - t.Start;
        } else if (t.Reserved) {
            v.Size = t.Reserved;
            v.Nwa = t.Nwa;
            v.NwaValid = true;
            v.Free = t.Start + t.Reserved - t.Nwa;
        } else {
            // The incomplete track runs to the end of the disc.
            v.Nwa = t.Nwa;
            v.NwaValid = true;
            // Only the last track is credited with the free space to Capacity, and its size counts
            // written plus free blocks.
            v.Free = last && t.Nwa < Capacity ? Capacity - t.Nwa : 0;
            v.Size = t.Nwa - t.Start + v.Free;
        }
        // A track is blank while nothing has been written past its start.
        v.Blank = t.Nwa == t.Start;
        if (v.Blank) v.DataMode = 0xF;
        if (t.Nwa > t.Start) {
            v.LraValid = true;
            v.Lra = t.Nwa - 1;
        }
        views.push_back(v);
    }
    // The invisible track is numbered after every recorded track and belongs to the next session,
    // ClosedSessions + 1.
    if (HasInvisibleTrack()) {
        TrackView v;
        v.Number = int(Tracks.size()) + 1;
        v.Session = ClosedSessions + 1;
        v.Start = v.Nwa = InvisibleStart();
        v.NwaValid = true;
        v.Free = v.Size = Capacity - v.Start;
        v.Blank = v.Invisible = true;
        // After a minimal blank DVD-RW clears IncrementalAllowed, the invisible track is no longer
        // offered as a packet track.
        v.Packet = (dvdMinus && IncrementalAllowed) || Kind == MediumKind::BdR;
        v.TrackMode = dvdMinus ? kTrackModeIncremental : kTrackModeUninterrupted;
        v.DataMode = 0xF;
        v.LraValid = Kind == MediumKind::BdR;
        views.push_back(v);
    }
    (void)m;
    return views;
}

DiscStatusCode Disc::DiscStatus() const
{
    using enum DiscStatusCode;
    if (IsRom()) return Complete;
    if (IsOverwrite()) {
        // Random-access DVD reports Other whatever its format state.
        if (IsRandomAccessDvd(Kind)) return Other;
        if (Formatted == 0) return Blank;
        return Intermediate ? Incomplete : Complete;
    }
    if (Finalized) return Complete;
    if (Tracks.empty()) return Blank;
    return Incomplete;
}

SessionStateCode Disc::LastSessionState() const
{
    using enum SessionStateCode;
    if (IsRom()) return Complete;
    if (IsOverwrite()) {
        if (Formatted == 0) return Empty;
        return Intermediate ? Incomplete : Complete;
    }
    if (Finalized) return Complete;
    return OpenSessionHasTracks() ? Incomplete : Empty;
}

// A finalized disc counts only its closed sessions, at least one; an open disc also counts the
// open session even when it is empty, so two closed sessions give 3.
int Disc::SessionCount() const
{
    if (IsOverwrite()) return 1;
    if (Finalized) return std::max<int>(ClosedSessions, 1);
    return ClosedSessions + 1;
}

// Finds the first track numbered in the last session; when that session holds no track, the
// invisible track after all recorded ones opens it.
int Disc::FirstTrackInLastSession() const
{
    if (IsOverwrite() || Tracks.empty()) return 1;
    const int session = SessionCount();
    for (std::size_t i = 0; i < Tracks.size(); ++i)
        if (Tracks[i].Session == session) return int(i) + 1;
    return int(Tracks.size()) + 1;  // the invisible track opens the empty last session
}

int Disc::LastTrackInLastSession() const
{
    if (IsOverwrite() || Tracks.empty()) return 1;
    return int(Tracks.size()) + (HasInvisibleTrack() ? 1 : 0);
}

// On sequential media the highest next writable address of any track, ignoring run-out blocks and
// unwritten reservations.
std::uint32_t Disc::RecordedEnd() const
{
    if (IsOverwrite()) {
        if (Formatted == 0) return 0;
        return Intermediate ? std::max(Formatted, WrittenEnd) : Formatted;
    }
    std::uint32_t end = 0;
    for (const auto& t : Tracks) end = std::max(end, t.Nwa);
    return end;
}

// Takes the start of the first written track of each new session number, keeping the last: written
// tracks at 0 in session 1 and at 12402 in session 2 give 12402.
std::uint32_t Disc::LastVolumeStart() const
{
    std::uint32_t start = 0;
    int session = 0;
    for (const auto& t : Tracks)
        if (t.Nwa > t.Start && t.Session != session) {
            session = t.Session;
            start = t.Start;
        }
    return start;
}

// Walks the range track by track, jumping to the next writable address of the track holding each
// position; 64-bit arithmetic keeps lba + count from wrapping. A zero count succeeds at once;
// unwritten reservations and session gaps are out of range.
Sense Disc::CheckRead(std::uint32_t lba, std::uint32_t count) const
{
    const std::uint64_t end = std::uint64_t(lba) + count;
    if (IsOverwrite()) {
        if (end > RecordedEnd()) return sense::LbaOutOfRange;
        return sense::Good;
    }
    std::uint64_t pos = lba;
    while (pos < end) {
        const Track* found = nullptr;
        for (const auto& t : Tracks)
            if (pos >= t.Start && pos < t.Nwa) found = &t;
        if (!found) {
            for (const auto& t : Tracks)
                if (IsCd(Kind) && t.Closed && !t.Dao && pos >= t.Nwa && pos < t.Nwa + kCdRunOut)
                    return sense::IllegalModeForTrack;  // TAO run-out blocks
            return sense::LbaOutOfRange;
        }
        pos = std::min<std::uint64_t>(end, found->Nwa);
    }
    return sense::Good;
}

// Returns the index of the open track whose next writable address is lba, -1 for the start of the
// invisible track, or -2 when lba is not writable; a fully written reservation is skipped.
int Disc::WriteTarget(std::uint32_t lba) const
{
    for (std::size_t i = 0; i < Tracks.size(); ++i) {
        const Track& t = Tracks[i];
        if (t.Closed || t.Nwa != lba) continue;
        if (t.Reserved && t.Nwa >= t.Start + t.Reserved) continue;
        return int(i);
    }
    if (HasInvisibleTrack() && InvisibleStart() == lba) return -1;
    return -2;
}

Sense Disc::CheckWrite(std::uint32_t lba, std::uint32_t count, const WriteParams& wp) const
{
    if (IsRom()) return sense::WriteProtected;
    if (IsOverwrite()) {
        if (Formatted == 0) return sense::CannotWriteIncompatible;
        const std::uint64_t end = std::uint64_t(lba) + count;
        if (Intermediate) {
            // An intermediate disc accepts a write starting anywhere up to the end of its extent,
            // so recording can grow it contiguously up to Capacity.
            if (lba > std::max(Formatted, WrittenEnd) || lba >= Capacity) return sense::InvalidWriteAddress;
            if (end > Capacity) return sense::EndOfUserArea;
            return sense::Good;
        }
        // With Formatted 1000, a write at 999 of 2 blocks ends past the user area, and a write at
        // 1000 is an invalid address.
        if (lba >= Formatted) return sense::InvalidWriteAddress;
        if (end > Formatted) return sense::EndOfUserArea;
        return sense::Good;
    }
    // Sequential media: the write parameters must suit the medium (MMC-5 7.5.4).
    if (IsCd(Kind)) {
        if (CueWrite(wp)) return CheckCueWrite(lba, count);
        if (wp.WriteType == kWriteSessionAtOnce && !DiscAtOnceContinues(lba)) return sense::InvalidWriteAddress;  // DDCD
        // Write types above 2 are refused, and the data block type must be 8 or 10, the 2048-byte
        // user data formats of MMC.
        if (wp.WriteType > 2) return sense::IllegalModeForTrack;
        if (wp.DataBlockType != 8 && wp.DataBlockType != 10) return sense::IllegalModeForTrack;
    } else if (IsDvdMinus(Kind)) {
        if (wp.WriteType != kWritePacket && wp.WriteType != kWriteSessionAtOnce) return sense::IllegalModeForTrack;
        if (wp.WriteType == kWritePacket && !IncrementalAllowed) return sense::IllegalModeForTrack;
        if (wp.WriteType == kWriteSessionAtOnce && !DiscAtOnceContinues(lba)) return sense::InvalidWriteAddress;
    }
    // Checked after the parameters, so an unsuitable page 05h is reported as illegal mode first,
    // even on a finalized disc.
    if (Finalized) return sense::InvalidWriteAddress;
    const int target = WriteTarget(lba);
    if (target == -2) return sense::InvalidWriteAddress;
    std::uint64_t limit = Capacity;
    // A reserved track limits the write to its reservation: Start 100 and Reserved 50 allow
    // writing up to block 150.
    if (target >= 0 && Tracks[std::size_t(target)].Reserved) {
        const Track& t = Tracks[std::size_t(target)];
        limit = std::uint64_t(t.Start) + t.Reserved;
    }
    if (std::uint64_t(lba) + count > limit) return sense::EndOfUserArea;
    return sense::Good;
}

// Disc at once on DVD-R/-RW records the first session in one go: from block 0 of a blank disc,
// or into the track RESERVE TRACK made for it, then on from the next writable address.
bool Disc::DiscAtOnceContinues(std::uint32_t lba) const
{
    // Only the first session can be recorded disc-at-once.
    if (ClosedSessions > 0) return false;
    if (Tracks.empty()) return lba == 0;
    if (Tracks.size() != 1) return false;
    const Track& t = Tracks.front();
    // Continues a track already marked disc-at-once, or starts a reserved track that nothing has
    // been written into yet.
    return !t.Closed && t.Nwa == lba && (t.Dao || (t.Reserved && t.Nwa == t.Start));
}

// Assumes CheckWrite has passed: an address that maps to no track is ignored without error, and a
// zero count changes nothing.
void Disc::CommitWrite(std::uint32_t lba, std::uint32_t count, const WriteParams& wp)
{
    if (count == 0) return;
    if (IsOverwrite()) {
        WrittenEnd = std::max(WrittenEnd, lba + count);
        return;
    }
    if (CueWrite(wp)) {
        CommitCueWrite(lba, count);
        return;
    }
    int target = WriteTarget(lba);
    if (target == -2) return;
    if (target == -1) {
        Track t;
        t.Start = t.Nwa = lba;
        t.Session = std::uint16_t(ClosedSessions + 1);
        // A track opened by a session-at-once write on DVD-R/-RW or DDCD is marked disc-at-once,
        // which Synchronize uses to close the session.
        t.Dao = (IsDvdMinus(Kind) || IsDdcd(Kind)) && wp.WriteType == kWriteSessionAtOnce;
        Tracks.push_back(t);
        target = int(Tracks.size()) - 1;
    }
    Track& t = Tracks[std::size_t(target)];
    // A reservation written disc-at-once is marked disc-at-once as well.
    if (IsDvdMinus(Kind) && wp.WriteType == kWriteSessionAtOnce) t.Dao = true;
    t.Nwa += count;
    // A reserved track that is completely written is complete (MMC-5 6.44).
    if (t.Reserved && t.Nwa >= t.Start + t.Reserved) t.Closed = true;
}

// Disc-at-once recordings end their session here; otherwise only an incomplete, unreserved
// track-at-once CD track is closed, and packet tracks stay open for more writes.
void Disc::Synchronize(const WriteParams& wp)
{
    if (!IsSequential() || Tracks.empty()) return;
    Track& last = Tracks.back();
    if (last.Dao && last.Session > ClosedSessions) {
        // The end of a disc-at-once recording: a CD session once its cue sheet is written
        // through, a DVD-R/-RW disc with whatever was written (a reservation is padded).
        if (IsCd(Kind) && (Cue || !IsDdcd(Kind))) {
            // Nothing is closed until the cue sheet is written through; the session is finalized
            // unless MultiSession is 3.
            if (!Cue || !Cue->Complete()) return;
            for (auto& t : Tracks)
                if (t.Session > ClosedSessions) t.Closed = true;
            Cue.reset();
            CloseSession(wp.MultiSession != 3);
            return;
        }
        // An untouched disc-at-once track keeps its session open.
        if (last.Nwa == last.Start) return;
        if (!last.Closed) CloseTrack(last);
        // DVD-R/-RW disc at once always finalizes; DDCD follows MultiSession like CD.
        CloseSession(IsDdcd(Kind) ? wp.MultiSession != 3 : true);
        return;
    }
    if (last.Closed || last.Reserved || last.Nwa == last.Start) return;
    if (IsCd(Kind) && wp.WriteType == kWriteTrackAtOnce) CloseTrack(last);
}

void Disc::CloseTrack(Track& t)
{
    if (t.Reserved) t.Nwa = t.Start + t.Reserved;  // padded with zeros
    // A CD track written only to Start + 100 is extended to Start + 300.
    if (IsCd(Kind) && t.Nwa - t.Start < kCdMinTrack) t.Nwa = t.Start + kCdMinTrack;
    t.Closed = true;
}

// An empty open session closes to nothing, finalizing only a disc that already has tracks. On CD
// and DVD-R/-RW an incomplete track returns the sense below and changes nothing; other media close
// their incomplete tracks.
Sense Disc::CloseSession(bool finalize)
{
    if (!OpenSessionHasTracks()) {
        if (finalize && !Tracks.empty()) Finalized = true;
        return sense::Good;  // an empty session closes to nothing
    }
    for (auto& t : Tracks)
        if (t.Session > ClosedSessions && !t.Closed) {
            if (IsCd(Kind) || IsDvdMinus(Kind)) return MakeSense(0x5, 0x72, 0x03);  // incomplete track in session
            CloseTrack(t);
        }
    ++ClosedSessions;
    if (finalize || (IsDvdPlus(Kind) && ClosedSessions >= kDvdPlusMaxSessions)) Finalized = true;
    // InvisibleStart now counts the new session gap, so a session ending near Capacity finalizes
    // the disc.
    if (!Finalized && InvisibleStart() >= Capacity) Finalized = true;  // no room for another session
    return sense::Good;
}

// function is the close function of CLOSE TRACK/SESSION and number the track number.
Sense Disc::Close(std::uint8_t function, std::uint16_t number, const WriteParams& wp)
{
    if (IsRom()) return sense::CannotWriteIncompatible;
    if (IsOverwrite()) {
        switch (Kind) {
        case MediumKind::DvdPlusRw:
            if (function == 0) {
                // Closing stops a background format in progress (BgFormat 2) and leaves it at 1.
                if (BgFormat == 2) BgFormat = 1;
                return sense::Good;
            }
            if (function == 2 || function == 3) {
                if (Formatted == 0) return sense::MediumNotFormatted;
                if (BgFormat == 2) BgFormat = 1;
                return sense::Good;
            }
            return sense::InvalidFieldInCdb;
        case MediumKind::DvdRwRestricted:
            if (function == 2) {
                if (Intermediate) {
                    // Ending the intermediate state keeps the larger of the formatted and written
                    // extents as the formatted size.
                    Formatted = std::max(Formatted, WrittenEnd);
                    Intermediate = false;
                }
                return sense::Good;
            }
            return sense::InvalidFieldInCdb;
        default:
            return sense::InvalidFieldInCdb;  // DVD-RAM, BD-RE: nothing to close
        }
    }
    // Test writing on media that simulate leaves the disc unchanged, so closing must not record
    // anything either.
    if (wp.TestWrite && TestWriteMedium()) return sense::Good;  // simulation leaves the disc as it was
    switch (function) {
    case 1: {
        const int invisible = HasInvisibleTrack() ? int(Tracks.size()) + 1 : -1;
        // 0xFF closes every incomplete track of the open session.
        if (number == 0xFF) {  // the incomplete track(s) of the open session
            for (auto& t : Tracks)
                if (t.Session > ClosedSessions && !t.Closed) CloseTrack(t);
            return sense::Good;
        }
        if (number == invisible) return sense::Good;  // closing the invisible track records nothing
        // Track numbers count from 1 over the recorded tracks.
        if (number == 0 || number > Tracks.size()) return sense::InvalidFieldInCdb;
        Track& t = Tracks[number - 1];
        if (!t.Closed) CloseTrack(t);
        return sense::Good;
    }
    case 2:
        if (Finalized) return sense::Good;
        // CD and DVD-R/-RW leave the disc open only when page 05h allows a next session;
        // DVD+R and BD-R sessions stay appendable until finalized explicitly.
        return CloseSession((IsCd(Kind) || IsDvdMinus(Kind)) && wp.MultiSession != 3);
    case 5:  // finalize with minimal radius: DVD+R and DVD+R DL only
    case 6:  // finalize: DVD+R, DVD+R DL and BD-R
        // Function 5 serves DVD+R and DVD+R DL only; function 6 serves those and BD-R.
        if (!IsDvdPlus(Kind) && !(function == 6 && Kind == MediumKind::BdR)) return sense::InvalidFieldInCdb;
        if (Finalized) return sense::Good;
        return CloseSession(true);
    default:
        return sense::InvalidFieldInCdb;
    }
}

// Only CD-RW, DDCD-RW and both DVD-RW modes can be blanked; restricted DVD-RW returns to
// sequential. discardData tells the caller to drop the recorded data.
Sense Disc::Blank(std::uint8_t type, bool& discardData)
{
    discardData = false;
    if (Kind != MediumKind::CdRw && Kind != MediumKind::DdcdRw && Kind != MediumKind::DvdRwSequential &&
        Kind != MediumKind::DvdRwRestricted)
        return sense::CannotWriteIncompatible;
    if (type > 1) return sense::InvalidFieldInCdb;
    // Generation survives resetting the whole disc below.
    const auto keep = Generation;
    const MediumKind kind = IsCd(Kind) ? Kind : MediumKind::DvdRwSequential;
    *this = NewBlank(kind, false);
    Generation = keep;
    // A minimal blank leaves DVD-RW able to record disc-at-once only.
    IncrementalAllowed = !(type == 1 && kind == MediumKind::DvdRwSequential);
    discardData = true;
    return sense::Good;
}

// discardData is set only where the recorded data is lost: DVD-RW reformats and DVD-RAM type 00h;
// DVD+RW, BD-RE and BD-R formats leave it false.
Sense Disc::Format(std::uint8_t type, std::uint8_t subtype, std::uint32_t blocks, std::uint32_t tdp,
                   bool& discardData)
{
    discardData = false;
    const std::uint32_t max = Info(Kind).Capacity;
    switch (Kind) {
    case MediumKind::DvdPlusRw:
        if (type != 0x26) return sense::InvalidFieldInParameters;
        if (tdp > 1) return sense::InvalidFieldInParameters;
        Formatted = Capacity = max;
        // Capacity becomes the full medium size at once while BgFormat 2 marks the format as still
        // running; Close later ends it.
        BgFormat = 2;  // de-icing continues in the background
        return sense::Good;
    case MediumKind::DvdRwSequential:
    case MediumKind::DvdRwRestricted:
        switch (type) {
        case 0x00:
        case 0x10: {
            const auto keep = Generation;
            *this = NewBlank(MediumKind::DvdRwRestricted, true);
            Generation = keep;
            discardData = true;
            return sense::Good;
        }
        case 0x15: {
            const auto keep = Generation;
            *this = NewBlank(MediumKind::DvdRwRestricted, true);
            Generation = keep;
            Formatted = std::min(blocks, max);
            Intermediate = true;
            discardData = true;
            return sense::Good;
        }
        case 0x13:
            if (Kind != MediumKind::DvdRwRestricted) return sense::InvalidFieldInParameters;
            // The last session is opened again for growing from the end of the recorded data.
            // A completely formatted disc that holds nothing has nothing to grow: it stays
            // complete and is written from block 0.
            if (!Intermediate && Formatted >= max && WrittenEnd == 0) return sense::Good;
            // The grown session starts from the recorded data rounded up to 16 blocks: WrittenEnd
            // 1000 gives Formatted 1008, capped at the medium size.
            if (!Intermediate && WrittenEnd > 0) Formatted = std::min(RoundUp(WrittenEnd, 16), max);
            Intermediate = true;
            return sense::Good;
        default:
            return sense::InvalidFieldInParameters;
        }
    case MediumKind::DvdRam:
    case MediumKind::HdDvdRam:
        if (type != 0x00 && type != 0x01) return sense::InvalidFieldInParameters;
        // Zero blocks formats the whole medium; larger counts are capped at the medium size, and
        // type 01h keeps the data.
        Formatted = Capacity = std::min(blocks ? blocks : max, max);
        WrittenEnd = 0;
        discardData = type == 0x00;
        return sense::Good;
    case MediumKind::BdRe: {
        std::uint32_t size = kBdDefaultFormatted;
        if (type == 0x31) {
            size = kBdRawBlocks;
        } else if (type == 0x30) {
            // Quick reformat keeps the present format; otherwise the spare size follows the
            // type dependent parameter as in the formattable descriptors offered.
            if (subtype == 0 && Formatted) size = Formatted;
            else if (tdp == 0x5000) size = kBdReAltFormatted;
            else if (tdp == 0x1000 && blocks >= kBdMinSpareFormatted) size = kBdMinSpareFormatted;
        } else if (type != 0x00) {
            return sense::InvalidFieldInParameters;
        }
        // BD-RE capacity always equals the formatted size, here the default unless a type or
        // parameter above picked another.
        Formatted = Capacity = size;
        return sense::Good;
    }
    case MediumKind::BdR:
        if (type != 0x00 && type != 0x32) return sense::InvalidFieldInParameters;
        if (type == 0x32 && subtype == 2) return sense::InvalidFieldInParameters;  // RRM not offered
        if (!Tracks.empty()) return sense::CannotFormat;
        // Any other block count falls back to the default formatted capacity.
        Capacity = blocks == kBdRMaxSpareFormatted || blocks == kBdMinSpareFormatted ? blocks
                                                                                      : kBdDefaultFormatted;
        return sense::Good;
    default:
        return sense::CannotFormat;
    }
}

// Reserves at the invisible track start; DVD and BD sizes round up to 16 blocks (100 becomes 112)
// and HD DVD to 32, while CD keeps the exact count. A reservation past Capacity is an invalid
// field.
Sense Disc::Reserve(std::uint32_t blocks)
{
    if (!IsSequential()) return sense::CannotWriteIncompatible;
    if (blocks == 0) return sense::InvalidFieldInCdb;
    if (!HasInvisibleTrack()) return sense::NoMoreReservations;
    if (IsDvdPlus(Kind)) {
        int open = 0;
        for (const auto& t : Tracks)
            if (t.Session > ClosedSessions && !t.Closed) ++open;
        // Counts the open incomplete tracks in the session, refusing a new one once there are 15.
        if (open + 1 >= kDvdPlusMaxOpenFragments) return sense::NoMoreReservations;
    }
    const std::uint32_t size = Fam() == Family::Cd ? blocks : RoundUp(blocks, Fam() == Family::HdDvd ? 32 : 16);
    const std::uint32_t start = InvisibleStart();
    if (std::uint64_t(start) + size > Capacity) return sense::InvalidFieldInCdb;
    Track t;
    t.Start = t.Nwa = start;
    t.Reserved = size;
    t.Session = std::uint16_t(ClosedSessions + 1);
    Tracks.push_back(t);
    return sense::Good;
}

// Metadata text: one "key value" pair a line, a "track" line per track, and a check line
// with the FNV-1a hash of everything before it, so that a damaged file is recognised.
namespace {

std::uint64_t Fnv1a(const std::string& s)
{
    // The 64-bit FNV offset basis and, below, the FNV prime.
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

constexpr const char* kMagic = "kavrello-vdrive-disc";

}  // namespace

// Writes the keys in a fixed order and hashes everything before the check line, header included.
// An empty timestamp is written as "-" so the line always carries a value.
std::string Disc::Serialize(bool trayOpen) const
{
    std::ostringstream o;
    o << kMagic << ' ' << kMetaVersion << '\n';
    o << "tray " << (trayOpen ? "open" : "closed") << '\n';
    o << "kind " << (Kind == MediumKind::None ? std::string_view("none") : MediumName(Kind)) << '\n';
    o << "generation " << Generation << '\n';
    o << "capacity " << Capacity << '\n';
    o << "closed-sessions " << ClosedSessions << '\n';
    o << "finalized " << int(Finalized) << '\n';
    o << "incremental " << int(IncrementalAllowed) << '\n';
    o << "formatted " << Formatted << '\n';
    o << "intermediate " << int(Intermediate) << '\n';
    o << "bg-format " << int(BgFormat) << '\n';
    o << "written-end " << WrittenEnd << '\n';
    o << "timestamp " << (TimeStamp.empty() ? "-" : TimeStamp) << '\n';
    for (const auto& t : Tracks)
        o << "track " << t.Start << ' ' << t.Reserved << ' ' << t.Nwa << ' ' << t.Session << ' '
          << int(t.Closed) << ' ' << int(t.Dao) << '\n';
    std::string text = o.str();
    char check[40];
    // 16 lowercase hex digits, the form Parse compares against.
    std::snprintf(check, sizeof check, "check %016" PRIx64 "\n", Fnv1a(text));
    return text + check;
}

// The header line must carry the magic and a version from 1 to kMetaVersion, a newer version
// getting its own message; every other line is added to the hashed text until the check line.
std::optional<Disc> Disc::Parse(const std::string& text, bool& trayOpen, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    std::string hashed;
    int lineNo = 0;
    auto damaged = [&](const std::string& why) {
        error = "damaged (line " + std::to_string(lineNo) + ": " + why + ")";
        return std::nullopt;
    };
    if (!std::getline(in, line)) return damaged("empty");
    ++lineNo;
    {
        std::istringstream first(line);
        std::string magic;
        long version = 0;
        if (!(first >> magic >> version) || magic != kMagic) return damaged("not a disc description");
        if (version > kMetaVersion) {
            error = "written by a newer version of the virtual drive (format " + std::to_string(version) +
                    ", this one reads format " + std::to_string(kMetaVersion) + ")";
            return std::nullopt;
        }
        if (version < 1) return damaged("bad format version");
    }
    // The header is hashed as Serialize hashed it.
    hashed = line + '\n';
    Disc d;
    bool checked = false, haveKind = false;
    while (std::getline(in, line)) {
        ++lineNo;
        // The check line must be the last one.
        if (checked) return damaged("text after the check line");
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "check") {
            std::string hex;
            ls >> hex;
            char want[20];
            std::snprintf(want, sizeof want, "%016" PRIx64, Fnv1a(hashed));
            if (hex != want) return damaged("check value does not match");
            checked = true;
            continue;
        }
        // The check line itself stays out of the hashed text.
        hashed += line + '\n';
        // Reads an unsigned 64-bit value and refuses one that does not survive conversion to the
        // field: if the field is a bool, 2 becomes true, reads back as 1 and fails.
        auto number = [&](auto& out) {
            std::uint64_t v = 0;
            if (!(ls >> v)) return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(v);
            return std::uint64_t(out) == v;
        };
        bool ok = true;
        if (key == "tray") {
            std::string v;
            ls >> v;
            ok = v == "open" || v == "closed";
            // Set even for an unknown value, but ok is false then and Parse fails.
            trayOpen = v == "open";
        } else if (key == "kind") {
            std::string v;
            ls >> v;
            if (v == "none") d.Kind = MediumKind::None;
            else if (auto k = MediumFromName(v)) d.Kind = *k;
            else ok = false;
            haveKind = ok;
        } else if (key == "generation") ok = number(d.Generation);
        else if (key == "capacity") ok = number(d.Capacity);
        else if (key == "closed-sessions") ok = number(d.ClosedSessions);
        else if (key == "finalized") ok = number(d.Finalized);
        else if (key == "incremental") ok = number(d.IncrementalAllowed);
        else if (key == "formatted") ok = number(d.Formatted);
        else if (key == "intermediate") ok = number(d.Intermediate);
        else if (key == "bg-format") ok = number(d.BgFormat) && d.BgFormat <= 3;
        else if (key == "written-end") ok = number(d.WrittenEnd);
        else if (key == "timestamp") {
            // Only the first word of the timestamp is kept; "-" restores an empty one.
            ls >> d.TimeStamp;
            if (d.TimeStamp == "-") d.TimeStamp.clear();
        } else if (key == "track") {
            Track t;
            ok = number(t.Start) && number(t.Reserved) && number(t.Nwa) && number(t.Session) &&
                 number(t.Closed) && number(t.Dao);
            if (ok) d.Tracks.push_back(t);
        } else {
            // Unknown keys are refused rather than skipped.
            return damaged("unknown entry \"" + key + "\"");
        }
        if (!ok) return damaged("bad value of \"" + key + "\"");
    }
    // Without a check line the file ended early.
    if (!checked) return damaged("check line missing (file cut short)");
    if (!haveKind) return damaged("medium kind missing");
    // The recorded geometry must make sense for the medium.
    const std::uint32_t limit = d.Kind == MediumKind::None ? 0 : std::max(d.Capacity, Info(d.Kind).Capacity);
    std::uint32_t previousEnd = 0;
    for (const auto& t : d.Tracks) {
        // Tracks must not overlap, must be in ascending order, stay within their reservation and
        // Capacity, and belong to sessions 1 to ClosedSessions + 1.
        if (t.Nwa < t.Start || t.Start < previousEnd || t.Nwa > limit ||
            (t.Reserved && t.Nwa > t.Start + t.Reserved) || t.Session == 0 || t.Session > d.ClosedSessions + 1)
            return damaged("track geometry out of range");
        previousEnd = t.Nwa;
    }
    // Formatted and written extents must also fit within the same limit.
    if (d.Formatted > limit || d.WrittenEnd > limit) return damaged("formatted size out of range");
    return d;
}

}  // namespace kav::vdrive
