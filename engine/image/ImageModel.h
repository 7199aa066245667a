// The in-memory description of one disc image: every file and directory, the names they carry
// on disc, the file-system options, the layout results, the boot image and the state that the
// streaming and writing threads share. One TCDFiles lives inside the burner component for its
// whole life; ClearAll resets it to an empty tree.
//
// Ownership: TCDFiles owns every entry through Files and Dirs (unique_ptr); pFileEntry and
// pDirEntry are non-owning pointers into them, valid until the next ClearAll.
// Threads: the tree and the layout are changed only on the owner's thread, and never while a
// producer, writer, verify or smart-reference thread runs.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Events.h"
#include "platform/Thread.h"
#include "platform/Types.h"

namespace kav {

inline constexpr std::uint32_t kSectorSize = 2048;

// 2048-byte sectors needed for a byte count, rounded up; 0 for 0 (and for negative counts).
// An image has fewer than 2^32 sectors; a file's count fits too (files are at most 8 TiB).
constexpr std::uint32_t SectorCount(std::int64_t bytes)
{
    return bytes <= 0 ? 0 : std::uint32_t((std::uint64_t(bytes) + kSectorSize - 1) / kSectorSize);
}
inline constexpr std::uint32_t kPacketSize = 65536;
inline constexpr std::uint32_t kSectorsPerPacket = kPacketSize / kSectorSize;

// Entries of Files (files + directory entries): bounded only by the entry numbers (Slot,
// FileId); memory and the medium stop a tree long before.
inline constexpr std::int32_t kMaxFiles = std::numeric_limits<std::int32_t>::max() - 1;
// Directories, root included: the path tables number them with 16 bits (a record's parent).
inline constexpr std::int32_t kMaxDirs = 65535;
inline constexpr std::size_t kMaxLongName = 255;         // UTF-16 units of a long name: a Linux name's 255 bytes
inline constexpr std::size_t kShortNameSize = 16;        // 15 characters + NUL
inline constexpr std::size_t kVolumeLabelSize = 32;      // characters of either label copy
inline constexpr std::size_t kBootImagePathSize = 2048;  // 2047 narrow characters + NUL
inline constexpr std::size_t kMaxDestPath = 2047;        // UTF-16 units of a destination path
inline constexpr std::int32_t kMaxPacketSlots = 10000;

struct TFileEntry;
struct TDirEntry;
using pFileEntry = TFileEntry*;
using pDirEntry = TDirEntry*;

// ECMA-167 1/7.3 timestamp, kept as fields; the UDF writer serialises it by offset.
struct timestamp {
    std::uint16_t typeAndTimezone = 0;
    std::int16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t centiseconds = 0;
    std::uint8_t hundredsOfMicroseconds = 0;
    std::uint8_t microseconds = 0;
};

struct UDFFileInformation {
    std::uint32_t FileICB_LSOffsetWRTSession = 0;
};

struct UDFDirectoryInformation {
    std::uint16_t FileLinkCount = 0;
    std::int64_t InformationLength = 0;
    pFileEntry CurrentFileEntry = nullptr;
    std::uint32_t DirICB_LSOffsetWRTSession = 0;
    std::uint32_t DirData_LSOffsetWRTSession = 0;
    // Set by the layout; until then assume there are, so the writer looks.
    bool HasShortenedNames = true;
};

enum class FileDirWritingStatus : std::uint8_t { WritingDirICB, WritingDirData, WritingFileICB };

struct UDFBridgeInformation {
    std::uint8_t VolumeIdentifier[31] = {};
    std::uint8_t FIDContainer[296] = {};
    std::int8_t UDFVolumeIdentifierLength = 0;
    std::uint16_t PartialFIDLengthRecovered = 0;
    std::uint16_t PartialFIDLengthToRecover = 0;
    std::uint32_t NumberOfDirectories = 0;
    std::uint32_t NumberOfFiles = 0;
    std::uint32_t VolumeRecognitionSequence_LSAWRTSession = 0;
    std::uint32_t AnchorVolumeDescriptorPointer_LSAWRTSession = 0;
    std::uint32_t MainVolumeDescriptorSequenceExtent_LSAWRTSession = 0;
    std::uint32_t ReserveVolumeDescriptorSequenceExtent_LSAWRTSession = 0;
    std::uint32_t LogicalVolumeIntegrityDescriptor_LSAWRTSession = 0;
    std::uint32_t PartitionStarting_LSA = 0;
    std::uint32_t LengthOfPartitionPortionInSession_LBS = 0;
    std::uint32_t FileSetDescriptor_LSAWRTSession = 0;
    std::uint32_t RootDirectoryICB_LSAWRTSession = 0;
    std::uint32_t NumberOfBlocksRequiredForFileDirStructures = 0;
    std::uint32_t NextAvailableLSOffsetWRTSession = 0;
    std::uint32_t BlockOffsetWritingDirData = 0;
    std::uint32_t ISODataPortionStarting_LSAWRTSession = 0;
    std::uint32_t LastAnchorVolumeDescriptorPointer_LSAWRTSession = 0;
    std::uint32_t SessionStarting_LSA = 0;
    std::int64_t ICB_UniqueID = 0;
    bool BackTrack = false;
    bool IsPartialFID = false;
    bool IsDiscLayoutExhausted = false;
    bool IsNewPacketRequiredForLastAVDP = false;
    pDirEntry CurrentDirEntry = nullptr;
    FileDirWritingStatus Status = FileDirWritingStatus::WritingDirICB;
    timestamp UDFTimeStamp;
    // Streaming: the shortened identifiers of the current directory's long names, in list
    // order, computed once when its data starts, and the next one to use.
    std::vector<std::u16string> ShortenedIdentifiers;
    std::size_t NextShortenedIdentifier = 0;
};

// One entry of a directory: a file, or the entry through which a parent lists a subdirectory.
struct TFileEntry {
    char ShortName[kShortNameSize] = {};  // ISO 9660 name, NUL-terminated; a file's always has a '.'
    std::u16string LongName;              // Joliet / ISO 9660:1999 / UDF name; replaced on replacement
    // Long name as first created, kept only once a replacement changed LongName (empty: it is
    // LongName); UDF identifiers use it (WindowsNameOf).
    std::u16string LongNameWIN32;
    // The walks over a folder's list (layout, records, UDF sizing) read the fields from here to
    // Time: kept together, they share few cache lines in a folder of 200,000 entries.
    pFileEntry NextFile = nullptr;
    pDirEntry DirRecord = nullptr;        // the directory this entry stands for; nullptr for a file
    // Identifiers as recorded in the ISO 9660 and Joliet hierarchies, fixed by Prepare: the layout
    // sizes every record from them and the writers copy them, so the two always agree.
    std::string IsoIdentifier;            // bytes of the ISO 9660 (or ISO 9660:1999) identifier
    // UTF-16 units, recorded big-endian; kept only where it differs from LongName (empty: it
    // is LongName, the usual case). Read it through JolietNameOf.
    std::u16string JolietIdentifier;
    // (The fields are ordered so that no padding lies between them: an image may hold millions
    // of entries.)
    std::int64_t FileSize = 0;            // bytes; 0 for directory entries
    std::int64_t SpaceRequired = 0;       // reserved
    std::uint32_t Address = 0;            // relative to FirstDataSector; absolute when Imported
    // Zero sectors the layout leaves before this file's data: a DVD-Video file lies at the
    // sector its IFO records, and the disc must keep the authoring tool's gaps.
    std::uint32_t GapBefore = 0;
    std::int32_t FileId = 0;
    std::int32_t attributes = 0;
    pFileEntry ReferenceEntry = nullptr;  // shares the data of this entry (smart references)
    void* Buffer = nullptr;               // reserved
    bool Imported = false;
    char ResetArchiveBit = 0;             // reserved
    char Extended = 0;                    // reserved
    std::uint8_t FileNameLength = 0;      // characters of ShortName
    std::uint8_t FileNameLengthJ = 0;     // UTF-16 units of LongName
    bool Unicode = false;
    bool NameNoted = false;               // the warning about how the trees record the name was given
    // Zero sectors the layout puts before a large file's data so that it starts on an even
    // sector of the image (see AssignFileAddresses); 0 or 1.
    std::uint8_t AlignPad = 0;
    UDFFileInformation UDFFileInfo;
    std::int32_t Slot = -1;               // index of the entry in TCDFiles::Files
    TSystemTime Time;                     // local time of the source's last modification
    // The source's own times, UTC, as the UDF File Entry records them; zero when unknown.
    FILETIME WriteTimeUtc, AccessTimeUtc, ChangeTimeUtc;
    // Set by the producer when the source's size was not the one laid out (it grew or shrank
    // while the image was written): the disc holds another version than the source now has.
    bool SourceChanged = false;
    // The data lies where other structures record it (a DVD-Video file, placed by its IFO): the
    // layout adds no alignment sector before it.
    bool Placed = false;
    std::u16string Path;                  // source path; empty (nil) for memory, directory and imported entries
    TGetDataEvent mfcbFunction;           // data callback of a memory file; empty otherwise
    std::string Hash;                     // MD5 digest text (smart references)
};

// The entry's Joliet identifier as fixed by Prepare: one copy of a name serves every tree
// that records it unchanged, which a tree of a million entries feels.
inline std::u16string_view JolietNameOf(const TFileEntry& e)
{
    return e.JolietIdentifier.empty() ? std::u16string_view(e.LongName) : std::u16string_view(e.JolietIdentifier);
}
// The long name the entry was first created with.
inline std::u16string_view WindowsNameOf(const TFileEntry& e)
{
    return e.LongNameWIN32.empty() ? std::u16string_view(e.LongName) : std::u16string_view(e.LongNameWIN32);
}

// Index of one directory's entries by case-folded long name, beside the list. Open addressing
// over the entries themselves: no copy of any name is kept (the entry's LongName is the key,
// folded when two hashes meet), so an entry costs 16 bytes here and clearing frees one block.
// Entries are only ever added; an entry's LongName may change only to one that folds alike.
class TNameIndex {
public:
    // Hash of a folded name (FoldCase / FoldCaseInto).
    static std::uint64_t Hash(std::u16string_view folded);
    // The entry whose folded long name is `folded` (with hash `hash`), or nullptr.
    pFileEntry Find(std::u16string_view folded, std::uint64_t hash) const;
    pFileEntry Find(std::u16string_view name) const;
    // Adds an entry that Find does not return yet under the hash of its folded long name.
    void Insert(pFileEntry entry, std::uint64_t hash);
    void Reserve(std::size_t count);
    std::size_t Size() const { return count_; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        pFileEntry entry = nullptr;
    };
    void Grow(std::size_t capacity);
    std::vector<Slot> slots_;  // a power of two long, at most three quarters full
    std::size_t count_ = 0;
};

// One directory.
struct TDirEntry {
    pDirEntry Parent = nullptr;            // the root is its own parent
    std::u16string LongName;               // empty (nil) for the root
    char ShortName[kShortNameSize] = {};   // upper case; the root holds "ROOT_DIR"
    std::int32_t DirSize = 0;              // bytes of the ISO extent, multiple of 2048
    std::int32_t DirSizeJ = 0;             // bytes of the Joliet extent
    std::uint32_t Address = 0;             // relative to FileDirDescriptorExtent
    std::uint32_t AddressJ = 0;            // relative to file_and_dir_descriptor_extent_j
    std::uint16_t depth = 0;
    std::uint16_t order = 0;               // reserved
    std::uint16_t number = 0;              // 1-based path table position; root 1
    std::uint8_t DirNameLength = 0;
    std::uint8_t DirNameLengthJ = 0;
    char extended = 0;                     // reserved
    pFileEntry Files = nullptr;            // first entry of the directory's list
    UDFDirectoryInformation UDFDirInfo;
    // Index beside the list: case-folded long name -> entry of this directory, so that name
    // lookups stay constant-time in large folders. Kept by the tree operations (FileTree.h);
    // the list, not the index, gives the order.
    TNameIndex NameIndex;
    pFileEntry LastFile = nullptr;         // last entry of the list, for appending in constant time
    // Path table identifiers, fixed by Prepare: those of the directory's entry in its parent.
    std::string IsoIdentifier;
    std::u16string JolietIdentifier;
};

// One slot of the packet ring.
struct TPacket {
    std::unique_ptr<std::uint8_t[]> Buffer;  // kPacketSize bytes
    std::int32_t Size = 0;                   // valid bytes
    std::int32_t FileId = 0;                 // file whose data completed the packet (file phase)
    // Image-file output only: no buffer; the producer has already copied this packet into the
    // image file in the kernel, and the writer only moves past it.
    bool KernelCopied = false;
};

class TNotifyQueue;

// The image and session state.
struct TCDFiles {
    // Tables: slots 0 .. FileCounter-1 / DirCounter-1 are valid.
    std::vector<std::unique_ptr<TFileEntry>> Files;
    std::vector<std::unique_ptr<TDirEntry>> Dirs;
    std::vector<pDirEntry> PathTableEntries;
    std::int32_t FileCounter = 0;
    std::int32_t DirCounter = 0;

    std::int32_t Blank = 0;
    pDirEntry RootDir = nullptr;
    char16_t VolumeLabelW[kVolumeLabelSize + 1] = {};
    char VolumeLabel[kVolumeLabelSize + 1] = {};
    std::uint32_t FirstWritableSector = 0;
    std::uint32_t VDImageSize = 0;
    std::uint32_t PathTableWidth = 0;
    std::uint32_t PathTableWidthJ = 0;
    std::uint32_t FileDirDescriptorWidth = 0;
    std::uint32_t FileDirDescriptorExtent = 0;
    std::uint32_t file_and_dir_descriptor_extent_j = 0;
    std::uint32_t file_and_dir_descriptor_width_j = 0;
    std::uint32_t PathTableExtentL = 0;
    std::uint32_t path_table_extent_m = 0;
    std::uint32_t path_table_extent_j_l = 0;
    std::uint32_t path_table_extent_j_m = 0;
    std::atomic<std::int32_t> ReadingFile{0};
    std::atomic<std::int32_t> WritingFile{0};
    std::uint32_t FirstDataSector = 0;
    std::uint32_t Cursor = 0;
    std::uint32_t FilesSize = 0;
    std::uint32_t TotalImageSize = 0;
    std::atomic<std::uint32_t> BlocksWritten{0};
    bool ReplaceFile = false;
    // Symbolic links that lead outside the folder being added are followed (their targets'
    // content goes on the disc) instead of being left out.
    bool FollowLinks = false;
    bool Prepared = false;
    bool JolietFS = false;
    bool UDFBridge = false;
    bool ISO9660FS = false;
    bool ISO9660v1999FS = false;
    TNotifyQueue* hWNDFE = nullptr;        // the component's notification queue (non-owning)
    std::atomic<std::uint16_t> ComponentStatus{0};
    std::int32_t TimeZoneDifference = 0;   // 15-minute units
    TSystemTime VolumeTime;                // UTC time of the image's creation, fixed by Prepare
    TTimeZoneInformation TimeZoneInfo;
    std::unique_ptr<std::uint8_t[]> isom;  // the header buffer
    std::int32_t IsoHeaderSize = 0;
    std::uint32_t CacheSize = 2 * 1024 * 1024;
    std::atomic<std::uint32_t> SmartReferencesProgress{0};
    std::atomic<std::uint32_t> SmartReferencesSize{0};
    std::atomic<std::int64_t> SmartReferencesSavedBytes{0};  // bytes the last generation saved
    std::atomic<std::uint32_t> VerifySize{0};
    std::atomic<std::uint32_t> VerifyProgress{0};
    TThreadPriority vPriority = TThreadPriority::tpNormal;
    std::int32_t NoOfFiles = 0;
    std::u16string FileName;               // guarded by CriticalSection: the file errors 2 and 3 name
    char BootImage[kBootImagePathSize] = {};
    std::int32_t BootImageSize = 0;
    std::uint32_t BootCatalogLocation = 0;
    std::uint32_t BootImageLocation = 0;
    std::atomic<std::uint32_t> ErrorNumber{0};
    std::uint8_t* ISOHeader = nullptr;     // alias of isom while streaming
    std::unique_ptr<std::uint8_t[]> tmpBuffer2;  // producer's staging packet
    char16_t ISOFileName[4096] = {};
    bool SaveToISOImage = false;
    bool BurnISOImage = false;
    std::mutex CriticalSection;            // guards FileName and Warnings
    UDFBridgeInformation UDFBridgeInfo;
    TWriteDoneEvent cbWriteDone;
    TVerifyDoneEvent cbVerifyDone;
    TAddFileEvent cbAddFileEvent;
    TSmartRefGenDoneEvent cbGenSmRefEvent;
    // Notes for the user from the tree operations (a name renamed, a folder left out) and from
    // the producer (a source that shrank), which appends under CriticalSection; the component
    // passes them on and ClearAll empties the list.
    std::vector<std::u16string> Warnings;
    // The warnings (each also in Warnings) of the sources left out of the tree because they
    // could not be read while a folder was added: the image lacks files the user meant to have.
    // Kept until ClearAll.
    std::vector<std::u16string> Unread;

    int ISOImage = -1;                           // open image file (output or input); -1 = invalid handle
    std::atomic<bool> DriveInUse{false};         // an operation's worker thread is talking to the drive
    // The system's reason (an errno value) of the last file that could not be opened, created
    // or written; 0 when none. Kept with FileName so a caller can say why.
    std::atomic<int> SystemError{0};
};

// Resets the image to an empty tree holding only the root (see the model's invariants): reads
// the local time zone into TimeZoneInfo and TimeZoneDifference, frees every entry and the
// header buffer, creates the root ("ROOT_DIR"), empties BootImage and Warnings. Options, the
// volume label and FirstWritableSector are kept.
void ClearAll(TCDFiles& cd);

// Offset from UTC in 15-minute units (rounded down) of a zone record read with the given
// TIME_ZONE_ID_ result: the bias in effect at that moment, daylight saving included only while
// it is in effect.
std::int32_t TimeZoneDifferenceOf(const TTimeZoneInformation& tzi, std::uint32_t zoneId);

// Appends a zero-filled entry to Files; nullptr when the table is full. Clears Prepared.
pFileEntry NewFileEntry(TCDFiles& cd);
// Appends a zero-filled directory to Dirs and PathTableEntries; nullptr when full. Clears Prepared.
pDirEntry NewDirEntry(TCDFiles& cd);

// Volume label in narrow (locale charset) and wide form; both copies are kept in step and
// truncated to 32 characters. An empty value clears both.
void SetVolumeLabel(TCDFiles& cd, const char* label);
void SetVolumeLabelW(TCDFiles& cd, const char16_t* label);

// FileName, the file that errors 2 and 3 name: set by the worker threads, read by the owner
// (any thread; under CriticalSection).
void SetErrorFileName(TCDFiles& cd, std::u16string_view name);
std::u16string ErrorFileName(TCDFiles& cd);
// Records an error number together with the file it names.
void FailWithFile(TCDFiles& cd, std::uint32_t error, std::u16string_view name);
// The same, with the system's reason (errno) of the failure.
void FailWithFile(TCDFiles& cd, std::uint32_t error, std::u16string_view name, int systemError);

}  // namespace kav
