// The recorded state of one disc: tracks and sessions of sequential media, the formatted area
// of overwritable media, and the MMC rules that govern how each may change. No I/O here: the
// drive keeps the blocks in the disc's data file (DiscStore) and asks this model where a write
// may go, what may be read, and what READ DISC / TRACK INFORMATION report.
#pragma once

#include "vdrive/Media.h"
#include "vdrive/Sense.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kav::vdrive {

// Write types of the write parameters page, byte 2 bits 3-0.
enum WriteType : std::uint8_t {
    kWritePacket = 0,        // packet / incremental
    kWriteTrackAtOnce = 1,
    kWriteSessionAtOnce = 2, // session at once; disc at once on DVD-R
    kWriteRaw = 3,
    kWriteLayerJump = 4,
};

// Data track modes of the write parameters page (byte 3 bits 3-0) and the track information.
enum TrackMode : std::uint8_t {
    kTrackModeUninterrupted = 4,  // data recorded uninterrupted
    kTrackModeIncremental = 5,    // data recorded incrementally
};

// Disc status of READ DISC INFORMATION, byte 2 bits 1-0, and the state of the last session,
// bits 3-2.
enum class DiscStatusCode : std::uint8_t { Blank = 0, Incomplete = 1, Complete = 2, Other = 3 };
enum class SessionStateCode : std::uint8_t { Empty = 0, Incomplete = 1, Damaged = 2, Complete = 3 };

// The fields of the write parameters page (MMC mode page 05h) that govern recording.
struct WriteParams {
    std::uint8_t WriteType = kWriteTrackAtOnce;  // a WriteType as the host sent it (may be any value)
    bool TestWrite = false;
    bool Bufe = false;
    bool LinkSizeValid = false;
    std::uint8_t MultiSession = 0;  // 00b no next session, 01b, 11b next session allowed
    bool FixedPacket = false;
    std::uint8_t TrackMode = kTrackModeUninterrupted;
    std::uint8_t DataBlockType = 8;
    std::uint8_t LinkSize = 0;
    std::uint32_t PacketSize = 0;
};

// A session-at-once CD recording as SEND CUE SHEET describes it: the regions of the session
// in address order, each with the form of its main data, and how far the host has written.
struct CueRegion {
    std::int64_t Start = 0, End = 0;  // [Start, End), CD addresses (the first pregap is negative)
    std::uint8_t Form = 0;            // data form of main data
    std::uint8_t TrackNumber = 0;
    std::int64_t TrackStart = 0;      // index 1 of the region's track
    bool Pregap = false;              // index 0: not part of the track's user data
    std::uint16_t BytesPerBlock = 0;  // what the host sends per block; 0 = the drive generates it
    std::uint16_t UserDataOffset = 0; // where the 2048 user bytes sit in a sent block
};
struct CuePlan {
    std::vector<CueRegion> Regions;
    std::int64_t Next = 0;     // next address the host must write
    std::int64_t LeadOut = 0;  // start of the session's lead-out
    const CueRegion* RegionAt(std::int64_t lba) const;
    bool Complete() const { return Next >= LeadOut; }
};

struct Track {
    std::uint32_t Start = 0;
    std::uint32_t Reserved = 0;  // reserved size in blocks, 0 = not reserved
    std::uint32_t Nwa = 0;       // first unrecorded block of the track
    std::uint16_t Session = 1;
    bool Closed = false;
    bool Dao = false;  // written disc-at-once: closed with the disc at SYNCHRONIZE CACHE
};

// One row of READ TRACK INFORMATION, as the model reports it.
struct TrackView {
    int Number = 0, Session = 0;
    std::uint32_t Start = 0, Size = 0, Nwa = 0, Free = 0, Lra = 0, PacketSize = 0;
    bool Blank = false, Reserved = false, Closed = false, Invisible = false;
    bool NwaValid = false, LraValid = false, Packet = false, FixedPacket = false;
    std::uint8_t TrackMode = kTrackModeUninterrupted, DataMode = 1;
};

class Disc {
public:
    MediumKind Kind = MediumKind::None;
    std::uint32_t Capacity = 0;  // user blocks now available (formatted size when formatted)
    std::vector<Track> Tracks;
    std::uint16_t ClosedSessions = 0;
    bool Finalized = false;
    bool IncrementalAllowed = true;  // DVD-RW sequential: cleared by a minimal blank
    std::uint32_t Formatted = 0;     // overwritable: formatted blocks, 0 = unformatted
    bool Intermediate = false;       // DVD-RW restricted overwrite: quick format not closed
    std::uint8_t BgFormat = 0;       // DVD+RW background format: 0 none, 1 stopped, 2 running, 3 done
    std::uint32_t WrittenEnd = 0;    // overwritable: first block after the highest written
    std::uint64_t Generation = 0;    // changes with every new disc
    std::string TimeStamp;           // DVD-R time stamp (SEND DVD STRUCTURE 0Fh)
    std::optional<CuePlan> Cue;      // CD session at once: the cue sheet sent (not saved)

    static Disc NewBlank(MediumKind kind, bool formatted);
    // A disc holding `blocks` recorded blocks in one closed session, finalized (pressed ROM).
    static Disc NewRecorded(MediumKind kind, std::uint32_t blocks);

    const MediumInfo& Medium() const { return Info(Kind); }
    bool IsOverwrite() const { return Medium().Rec == Recording::Overwrite; }
    bool IsSequential() const { return Medium().Rec == Recording::Sequential; }
    bool IsRom() const { return Medium().Rec == Recording::Rom; }
    Family Fam() const { return Medium().Fam; }
    // Media on which the test-write bit simulates instead of recording.
    bool TestWriteMedium() const;

    // READ TRACK INFORMATION / READ DISC INFORMATION view.
    std::vector<TrackView> TrackViews() const;
    DiscStatusCode DiscStatus() const;
    SessionStateCode LastSessionState() const;
    int SessionCount() const;
    int FirstTrackInLastSession() const;
    int LastTrackInLastSession() const;
    std::uint32_t RecordedEnd() const;  // first block after the last recorded one
    // Where the newest volume of the disc begins: the first track of the last session with data.
    std::uint32_t LastVolumeStart() const;
    // The lead-in start of the next session (CD) and the last possible lead-out start.
    std::uint32_t NextSessionStart() const;
    std::uint32_t UsableEnd() const;

    Sense CheckRead(std::uint32_t lba, std::uint32_t count) const;
    Sense CheckWrite(std::uint32_t lba, std::uint32_t count, const WriteParams& wp) const;
    void CommitWrite(std::uint32_t lba, std::uint32_t count, const WriteParams& wp);
    // Effects of SYNCHRONIZE CACHE: a CD track-at-once track ends (run-out written), a
    // disc-at-once recording is closed with its disc.
    void Synchronize(const WriteParams& wp);

    // The changing commands. `zeroFrom`/`zeroTo` name blocks whose old data is gone.
    Sense Close(std::uint8_t function, std::uint16_t number, const WriteParams& wp);
    Sense Blank(std::uint8_t type, bool& discardData);
    Sense Format(std::uint8_t type, std::uint8_t subtype, std::uint32_t blocks, std::uint32_t tdp,
                 bool& discardData);
    Sense Reserve(std::uint32_t blocks);
    // A session-at-once write that follows a cue sheet: always on CD; on DDCD, whose drives
    // also record a disc at once without one, when a cue sheet was sent.
    bool CueWrite(const WriteParams& wp) const
    {
        return IsCdLike(Kind) && wp.WriteType == kWriteSessionAtOnce && (Cue || !IsDdcd(Kind));
    }
    // SEND CUE SHEET: the plan of the next session, written at once.
    Sense SetCueSheet(std::span<const Byte> sheet);
    // Where the blocks [lba, lba+count) of a disc-at-once CD write go; the host's bytes for them.
    std::uint64_t CueTransferBytes(std::uint32_t lba, std::uint32_t count) const;
    // The lead-out of the session that ends with track `t` starts here (CD: after the run-out).
    std::uint32_t LeadOutOf(const Track& t) const { return ExtentEnd(t); }

    // The versioned metadata text ("kavrello-vdrive-disc 1"). Parse refuses damaged text and
    // newer versions with a message naming the problem.
    std::string Serialize(bool trayOpen) const;
    static std::optional<Disc> Parse(const std::string& text, bool& trayOpen, std::string& error);

    static constexpr int kMetaVersion = 1;

private:
    std::uint32_t ExtentEnd(const Track& t) const;
    bool HasInvisibleTrack() const;
    std::uint32_t InvisibleStart() const;
    bool OpenSessionHasTracks() const;
    // Where a write at `lba` goes: index of a track, -1 for the invisible track, -2 nowhere.
    int WriteTarget(std::uint32_t lba) const;
    bool DiscAtOnceContinues(std::uint32_t lba) const;
    Sense CheckCueWrite(std::uint32_t lba, std::uint32_t count) const;
    void CommitCueWrite(std::uint32_t lba, std::uint32_t count);
    Sense CloseSession(bool finalize);
    void CloseTrack(Track& t);
};

}  // namespace kav::vdrive
