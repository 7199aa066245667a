// TDiscBurner: the one object through which a program uses the engine. It owns the image state
// (TCDFiles) and the device state (TSCSIDevice), forwards its methods to the engine, and turns
// the completion messages of the worker threads into events on the thread that created it.
//
// Threads: create, use and destroy it on one thread (the owner thread). With an owner, the
// component keeps a notification queue (NotifyWindow) and its events run on the owner thread
// when the owner's loop dispatches that queue (NotifyWindow()->Dispatch / WaitUntil). Without
// an owner the worker threads call the handlers directly on their own thread.
// Errors: methods return false / nullptr / -1 and leave an error number that ErrorNumber,
// ErrorString and ErrorStringW read and clear (engine/component/Errors.h).
// Image side here and in DiscBurner.cpp; device side in DiscBurnerDevice.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Events.h"
#include "engine/component/Errors.h"
#include "engine/image/ImageModel.h"
#include "engine/image/VideoDvd.h"
#include "platform/Component.h"
#include "platform/FileIO.h"
#include "platform/NotifyQueue.h"

#include "engine/device/DiscInfo.h"
#include "engine/device/MmcTerms.h"
#include "engine/device/ScsiDevice.h"
#include "engine/ops/DiscVolume.h"

namespace kav {

class TOperationRun;

class TDiscBurner : public TComponent {
public:
    explicit TDiscBurner(TComponent* AOwner);
    ~TDiscBurner() override;

    // ---- Drives (DiscBurnerDevice.cpp) ----
    // Owner thread. Results and error numbers as the device layer gives them
    // (engine/device/*.h); failures leave a device error number (ASC x 256 + ASCQ) for
    // ErrorNumber. While a long operation uses the drive, the commands that would talk to it
    // are refused: false / 0 with ERR_BUSY.
    bool InitializeASPI(bool NoInternalASPI, const std::string& ASPIDLLPath, const std::string& Reserved1);
    std::uint16_t DeviceCount() const;
    std::string GetDeviceName(std::uint8_t DeviceIndex) const;
    bool SelectDevice(std::uint8_t DeviceIndex);
    bool SelectDeviceByLetter(char DriveLetter);
    // DeviceCapabilityID: a TDeviceCapability (engine/device/MmcTerms.h).
    bool DeviceCan(std::uint8_t DeviceCapabilityID);
    bool DeviceIsBurner() const;
    bool LockMedium();
    bool UnlockMedium();
    bool UnlockDrive();
    bool FlushCache();
    bool LoadMedium(bool Immediate);
    bool EjectMedium(bool Immediate);
    bool TestUnitReady();
    // The media event the selected drive holds (a TMediaEvent, engine/device/MmcTerms.h),
    // polled; the drive reports each event once. meNoChange when there is none, and (with
    // ERR_BUSY) while an operation uses the drive.
    TMediaEvent PollMediaEvent();
    // True when the drives are the machine's own, reached through the system's pass-through;
    // false when they come from a drive library (the virtual drive).
    bool UsingPassThrough() const { return Device.UsingSPTI; }
    // The medium in the drive and what is on it; counts in 2048-byte blocks.
    TMedium DiscIs();
    // Why DiscIs found no medium, asked of the drive, in words for a message: "no medium in the
    // drive", "the drive is in use by another program", "the disc's description is damaged: ...".
    // Leaves the error number as it was.
    std::string NoMediumReason();
    // What the disc is and holds, read from the drive in one pass (medium, status, sessions,
    // room, next writable address); none, with ERR_BUSY, while an operation uses the drive.
    // Changes drive state as the room queries do: the write parameters page without test write.
    std::optional<TDiscState> DiscState();
    // Each of these reads DiscState.
    bool Erasable();
    bool Writable();
    std::int32_t SessionsOnDisc();
    std::uint32_t FreeBlocksOnDisc();
    std::uint32_t TotalBlocksOnDisc();
    // Speeds in KB/s (each re-reads the drive's capabilities); 0 = highest for SetDeviceSpeed.
    std::uint16_t DeviceMaxReadSpeed();
    std::uint16_t DeviceMaxWriteSpeed();
    std::uint16_t ReadSpeed();
    std::uint16_t WriteSpeed();
    std::uint16_t MaxWriteSpeed();
    void SetDeviceSpeed(std::uint16_t ReadSpeed, std::uint16_t WriteSpeed);
    // Drive buffer length and bytes in use from the last READ BUFFER CAPACITY.
    std::uint32_t DeviceBufferSize() const;
    std::uint32_t DeviceBufferPosition() const;
    // Throughput in KiB/s; BMWriteSpeed/BMReadSpeed return the value measured at the previous call.
    std::uint16_t BMAvgWriteSpeed() const;
    std::uint16_t BMAvgReadSpeed() const;
    std::uint16_t BMWriteSpeed();
    std::uint16_t BMReadSpeed();
    bool BurnProof() const;
    void SetBurnProof(bool value);
    bool TestWrite() const;
    void SetTestWrite(bool value);
    bool FinalizeDisc() const;
    void SetFinalizeDisc(bool value);
    // The selected drive: its index in the device table and its letter ('?' when none).
    std::uint8_t SelectedDeviceIndex() const { return Device.SelectedDevice; }
    char SelectedDriveLetter() const { return Device.DriveLetter; }

    // ---- Disc writing and erasing (DiscBurnerDisc.cpp) ----
    // Owner thread. Each refuses (false, ERR_BUSY) while another operation runs, and without a
    // selected drive (false, ERR_NO_DRIVE).
    // Burn writes the prepared image to the disc in the selected drive. False with
    // ERR_NOT_PREPARED, without a command to the drive, when the image is not prepared; false
    // after an early failure of the stream (OnWriteDone reports it). Otherwise true: the end
    // comes through OnWriteDone once (on the owner thread through NotifyWindow, directly on the
    // writer thread without an owner). ComponentStatus: 1 writing, 4 closing, 9 after a write
    // error, 0 when done. A write that failed for good leaves its device error as ErrorNumber
    // and its block address in FailedBlockAddress.
    // With TestWrite on a medium the drive would record on instead of simulating (anything but
    // CD-R/RW and sequential DVD-R/-RW), or on a drive without the test-write capability: false
    // with ERR_TEST_WRITE_UNSUPPORTED before anything is sent to the drive. The medium is locked
    // in from the check of the disc (here, or HoldDisc before) to the release after the write;
    // a disc found changed before the first write ends the run with ERR_DISC_CHANGED, nothing
    // written to it.
    bool Burn();
    // The first check of the disc for a write: locks the medium in and notes which disc it is,
    // so that a following Burn or BurnISOImage writes only to this disc. The run's release
    // unlocks it; a caller that does not start one calls ReleaseDisc. False (ERR_BUSY /
    // ERR_NO_DRIVE) when refused, or when the drive refused the lock (the check still holds).
    bool HoldDisc();
    void ReleaseDisc();
    // A test write of medium m on the selected drive records nothing (capabilities as of the
    // last query).
    bool TestWritePossible(TMedium m) const;
    // Erases the rewritable disc in the selected drive, quickly or fully; true when the erase
    // was started. The end comes through OnEraseDone once. ComponentStatus: 2 erasing, 3 during
    // the overwrite after a full DVD+RW format, 0 when done. A full erase leaves no old data
    // readable (DVD+RW and BD-RE: every readable block overwritten with zeros). AbortOperation
    // stops it between two commands: it ends failed with ERR_ABORTED, and EraseNextBlock /
    // EraseEndBlock say which blocks still hold old data.
    bool EraseDisc(bool Quick);
    // The overwrite of a full erase: the first block not yet overwritten and the end of the
    // area it overwrites (both 0 when the erase overwrites nothing). Any thread. After a full
    // erase that stopped, blocks EraseNextBlock() .. EraseEndBlock() - 1 still hold old data.
    std::uint32_t EraseNextBlock() const { return Device.EraseNext.Load(); }
    std::uint32_t EraseEndBlock() const { return Device.EraseEnd.Load(); }
    // Writes an ISO image file unchanged from the first sector of the disc; the end comes
    // through OnWriteDone as for Burn. False with ERR_OPENING_FILE (naming the file) when it
    // cannot be opened, and, without a command that writes, with ERR_IMAGE_TOO_LARGE when it
    // needs more room than the medium has, or ERR_DISC_NOT_BLANK when a disc that cannot be
    // overwritten already holds data. TestWrite and the held disc as for Burn.
    bool BurnISOImage(const char* FileName);
    bool BurnISOImageW(const char16_t* FileName);
    // Imports the tree of session SessionNo (0: the last) of the disc below DestPath of the
    // image (the root when DestPath names no directory), so that a new session keeps those
    // files. Returns the session number used (the session count for 0). Runs on the caller's
    // thread; ComponentStatus is 8 meanwhile. Names that clash or damaged records are reported
    // through TakeWarnings, and so are files left out because their data lies beyond what the
    // session recorded. -1 when refused: ERR_BUSY, ERR_NO_DRIVE, ERR_SESSION_INCOMPLETE (a
    // cut-off write left the session open) or ERR_SESSION_UNREADABLE (data without an ISO 9660
    // tree, such as a UDF-only session): a new session would hide those files.
    std::int32_t ImportSession(std::uint8_t SessionNo, const char* DestPath);
    std::int32_t ImportSessionW(std::uint8_t SessionNo, const char16_t* DestPath);
    // The volume label of session SessionNo (0: the last); empty when it cannot be read.
    std::u16string ReadVolumeLabelOfDisc(std::uint8_t SessionNo);
    // The volume readers find now on a rewritable disc, which a burn that does not import it
    // hides: its label, number of files and creation time. None on other media, on a blank or
    // formatted but empty disc, and when refused (ERR_BUSY / ERR_NO_DRIVE). Reads only.
    std::optional<TDiscVolume> VolumeOnRewritableDisc();
    // Block address of the WRITE that failed for good in the last disc write; -1 when none.
    std::int64_t FailedBlockAddress() const { return Device.FailedBlockAddress; }

    // ---- Image side (DiscBurner.cpp) ----
    // -- Image tree (owner thread; not while an operation runs) --
    void ClearAll();
    pDirEntry CreateDir(const char* DestPath, const char* DirName);
    pDirEntry CreateDirW(const char16_t* DestPath, const char16_t* DirName);
    pFileEntry InsertFile(const char* DestPath, const char* FileName);
    pFileEntry InsertFileW(const char16_t* DestPath, const char16_t* FileName);
    pFileEntry InsertFileWithName(const char* DestPath, const char* FileName, const char* LongNameOnDisc,
                                  const char* ShortNameOnDisc);
    pFileEntry InsertFileWithNameW(const char16_t* DestPath, const char16_t* FileName,
                                   const char16_t* LongNameOnDisc, const char16_t* ShortNameOnDisc);
    pFileEntry InsertMemoryFile(const char* DestPath, const WIN32_FIND_DATAA& FindFileData, TGetDataEvent OnGetData);
    pFileEntry InsertMemoryFileW(const char16_t* DestPath, const WIN32_FIND_DATAW& FindFileData,
                                 TGetDataEvent OnGetData);
    pDirEntry InsertDir(const char* DestPath, const char* DirPath, const char* FileSpecs, bool Recursive,
                        bool SavePath);
    pDirEntry InsertDirW(const char16_t* DestPath, const char16_t* DirPath, const char16_t* FileSpecs,
                         bool Recursive, bool SavePath);
    std::int64_t FindFile(const char* Directory, const char* FileToFind);
    // Imports the tree of an ISO image file into the root: FindFile finds its files and
    // FileAddress gives the byte offset of their data in the file. False with ERR_OPENING_FILE
    // (naming the file) when it cannot be opened.
    bool MountISOImage(const char* ISOFileName);
    bool MountISOImageW(const char16_t* ISOFileName);
    // Lays the image out; returns the image length in sectors before the final rounding.
    std::uint32_t Prepare();
    // Puts a DVD-Video folder's VIDEO_TS (the folder named) into the image as players expect
    // it: an empty AUDIO_TS, the IFO, VOB and BUP files where their IFOs place them. Not Ok,
    // with the problem in words, when the folder is no DVD-Video.
    TVideoDvdResult InsertVideoDvdW(const std::u16string& VideoTsPath);

    // -- Image output --
    // Starts writing the prepared image to a file; the end comes through OnWriteDone. Refused
    // (ERR_NOT_PREPARED, ERR_STREAM_LENGTH) before the file is opened, so an existing file is
    // left as it was; ERR_CREATING_FILE when it cannot be created or is a block device. A
    // character device or a FIFO is written in place. A run the component's end cuts short
    // removes the file it created.
    bool BuildISOImage(const char* FileName);
    bool BuildISOImageW(const char16_t* FileName);
    // The same into an output the caller opened (a temporary file, a device, a FIFO, standard
    // output); the handle is taken over and closed on every path, FileName names it in
    // messages. The component never removes what the handle names.
    bool BuildISOImageToHandle(TFileHandle File, const char16_t* FileName);
    // Any thread: asks the running operation to stop (error 4, status 7).
    void AbortOperation();

    // -- Verification of the written disc --
    // Owner thread, after OnWriteDone. Reads every file written from its source (or takes its
    // known digest) and from the disc, and compares the MD5 digests. OnVerifyDone comes per
    // file (FileId, Failed) and once at the end (FileId -1, Failed when any file failed).
    // False with ERR_BUSY while another operation runs.
    bool VerifyDisc(bool StopOnMismatch, bool FireVerifyEventOnAllFiles);
    // Sectors checked so far, of VerifySize.
    std::uint32_t VerifyProgress() const { return CDFiles.VerifyProgress.load(); }

    // -- Identical files stored once --
    // Owner thread, before Prepare. Starts hashing the files that share their size with another
    // and turns each copy into a reference to the first of its kind; the end comes through
    // OnGenerateSmartReferencesDone (Failed, bytes saved). False with ERR_BUSY while another
    // operation runs. Prepare must run again afterwards.
    bool GenerateSmartReferences();
    // Progress in sectors of the files examined, of SmartReferencesSize in all.
    std::uint32_t SmartReferencesProgress() const { return CDFiles.SmartReferencesProgress.load(); }
    std::uint32_t SmartReferencesSize() const { return CDFiles.SmartReferencesSize.load(); }
    // Bytes the last generation saved (the done event's count is limited to 32 bits).
    std::int64_t SmartReferencesSavedBytes() const { return CDFiles.SmartReferencesSavedBytes.load(); }

    // -- Properties --
    std::string VolumeID() const;
    void SetVolumeID(const std::string& value);
    std::u16string VolumeIDW() const;
    void SetVolumeIDW(const std::u16string& value);
    bool JolietFileSystem() const { return CDFiles.JolietFS; }
    void SetJolietFileSystem(bool value) { CDFiles.JolietFS = value; }
    bool ISO9660v1999FS() const { return CDFiles.ISO9660v1999FS; }
    void SetISO9660v1999FS(bool value) { CDFiles.ISO9660v1999FS = value; }
    bool UDFBridge() const { return CDFiles.UDFBridge; }
    void SetUDFBridge(bool value) { CDFiles.UDFBridge = value; }
    bool ReplaceFile() const { return CDFiles.ReplaceFile; }
    void SetReplaceFile(bool value) { CDFiles.ReplaceFile = value; }
    // Folders added later take the content of links that lead outside them (off by default:
    // such links are left out with a warning).
    bool FollowLinks() const { return CDFiles.FollowLinks; }
    void SetFollowLinks(bool value) { CDFiles.FollowLinks = value; }
    // MiB; at least 2.
    std::uint32_t CacheSize() const { return CDFiles.CacheSize / (1024 * 1024); }
    void SetCacheSize(std::uint32_t MiB);
    std::string BootImage() const { return CDFiles.BootImage; }
    // Empty clears; a file that cannot be opened or has a size other than 2048, 1,228,800,
    // 1,474,560 or 2,949,120 bytes is refused and the previous boot image stays.
    void SetBootImage(const std::string& value);
    // The product's name and version, "Kavrello 0.2".
    std::string Version() const;

    std::uint32_t ImageSize() const { return CDFiles.TotalImageSize; }
    std::uint32_t FileCount() const { return std::uint32_t(CDFiles.FileCounter); }
    std::uint32_t DirCount() const { return std::uint32_t(CDFiles.DirCounter); }
    std::uint32_t CachePosition();
    std::uint16_t ComponentStatus() const { return CDFiles.ComponentStatus.load(); }
    std::uint32_t BlocksWritten() const { return CDFiles.BlocksWritten.load(); }

    // Reading the number (or a text) clears it.
    std::uint32_t ErrorNumber();
    std::string ErrorString();
    std::u16string ErrorStringW();
    // The error number read last (through ErrorNumber, ErrorString or ErrorStringW) in words
    // when it was a device error: "medium error: write error (3/0C/00) at block 1234", for a
    // message to put after the error text. Empty otherwise. Does not clear anything.
    std::string ErrorDetail() const;
    // The file the last error 2 or 3 names, and the system's reason for it (an errno value, 0
    // when none), so that a caller can word its own message. Not cleared by reading.
    std::u16string ErrorFileW();
    int SystemErrorCode() const { return CDFiles.SystemError.load(); }
    // Notes for the user gathered by the tree operations and the last stream (a name changed,
    // a source file that shrank); reading them empties the list.
    std::vector<std::u16string> TakeWarnings();
    // The warnings of the sources left out since ClearAll because they could not be read (each
    // was also among TakeWarnings): when not empty, the image lacks files the user chose.
    // Fifos, sockets, devices and links left out by the links' rule are not among them.
    const std::vector<std::u16string>& UnreadSources() const { return CDFiles.Unread; }
    // The error number left by the last call, without reading (clearing) it.
    std::uint32_t PendingErrorNumber() const { return CDFiles.ErrorNumber.load(); }
    // After a disc write that failed: which files did not reach the disc, in words ("1 file
    // did not reach the disc: /d.bin").
    std::u16string FilesNotWrittenText() const;

    // -- Queries by entry index (FileId) into Files, by DirId into Dirs --
    std::uint32_t FilesCount() const { return std::uint32_t(CDFiles.FileCounter); }
    std::u16string SourcePath(std::int32_t FileId) const;
    // Whether the source's size changed while the last stream wrote it (the disc holds another
    // version of the file than the source now has).
    bool SourceChanged(std::int32_t FileId) const;
    std::u16string DestinationPath(std::int32_t FileId) const;
    std::u16string FileName(std::int32_t FileId) const;
    std::string ShortFileName(std::int32_t FileId) const;
    std::int64_t FileSize(std::int32_t FileId) const;
    bool IsDirectory(std::int32_t FileId) const;
    std::int64_t FileAddress(std::int32_t FileId) const;
    std::uint32_t DirsCount() const { return std::uint32_t(CDFiles.DirCounter); }
    std::u16string DirName(std::int32_t DirId) const;
    std::int32_t ReadingFile() const { return CDFiles.ReadingFile.load(); }
    std::int32_t WritingFile() const { return CDFiles.WritingFile.load(); }
    std::uint32_t VerifySize() const { return CDFiles.VerifySize.load(); }
    // The image tree's root, to walk it (read only).
    const TDirEntry* RootDir() const { return CDFiles.RootDir; }

    // -- Events --
    TAddFileEvent OnAddFile;
    TWriteDoneEvent OnWriteDone;
    TEraseDoneEvent OnEraseDone;
    TVerifyDoneEvent OnVerifyDone;
    TSmartRefGenDoneEvent OnGenerateSmartReferencesDone;

    // The notification queue of a component with an owner (nullptr without one). The owner's
    // loop dispatches it.
    TNotifyQueue* NotifyWindow() const { return notifyWindow_.get(); }
    // True while a worker thread of this component (producer, writer, erase, verify, smart
    // references) still runs. Any thread.
    bool OperationRunning() const;

    // Read-only views of the image and of the drive's state, for front ends and checks.
    const TCDFiles& Files() const { return CDFiles; }
    const TSCSIDevice& DeviceState() const { return Device; }

private:
    // Tests put a drive behind a fake system or write to a disc through it.
    friend struct TBurnerInternals;

    // The image and the drive's state; front ends read them through Files() and DeviceState().
    TCDFiles CDFiles;
    TSCSIDevice Device;

    void DeviceCreate();
    void DeviceDestroy();
    std::uint32_t TakeDeviceError();
    // The guard of every long operation and drive command: true (and ERR_BUSY left for
    // ErrorNumber) while the current run's workers run, so the caller refuses without touching
    // its state.
    bool RefuseWhileBusy();
    // The run of the operation that starts now, in place of the previous one (whose workers
    // have ended: RefuseWhileBusy said so). Owner thread.
    TOperationRun& NewRun();
    // The same for drive commands: true (ERR_BUSY) while an operation's worker uses the drive.
    bool RefuseWhileDriveBusy();

    void WindowProc(std::uint32_t Msg, std::uintptr_t wParam, std::intptr_t lParam);
    bool InRange(std::int32_t FileId) const { return FileId >= 0 && FileId < CDFiles.FileCounter; }

    std::unique_ptr<TNotifyQueue> notifyWindow_;
    // The current (or last) operation's run; nullptr before the first. runLock_ guards the
    // pointer for the calls that may come from other threads (OperationRunning,
    // AbortOperation).
    std::unique_ptr<TOperationRun> run_;
    mutable std::mutex runLock_;
    std::uint32_t lastErrorRead_ = 0;  // the number ErrorNumber returned last, for ErrorDetail
    // The image file being written was created by name as a file (not a device, a FIFO or a
    // caller's handle): a run cut short by the component's end may remove it.
    bool removeIncompleteImage_ = false;
};

}  // namespace kav
