// The engine's error numbers and the component status values, one vocabulary for every layer:
// the image side, the stream, the device layer, the disc operations and the component.
//
// Engine errors are 1 to 255. Device errors are the additional sense code x 256 + qualifier of
// the failed SCSI command, so they are 256 or more and never collide with the engine's. The
// component's ErrorNumber / ErrorString / ErrorStringW read and clear them; the texts live in
// engine/component/Errors.cpp.
#pragma once

#include <cstdint>

namespace kav {

inline constexpr std::uint32_t ERR_NONE = 0;
inline constexpr std::uint32_t ERR_NOT_PREPARED = 1;    // write started on an image that is not prepared
inline constexpr std::uint32_t ERR_OPENING_FILE = 2;    // a source file (or the image to burn) cannot be opened
inline constexpr std::uint32_t ERR_CREATING_FILE = 3;   // the image file cannot be created or written
inline constexpr std::uint32_t ERR_ABORTED = 4;         // AbortOperation
inline constexpr std::uint32_t ERR_BUSY = 5;            // a long operation already runs on this component
inline constexpr std::uint32_t ERR_STREAM_LENGTH = 6;   // the stream's length differs from the layout's plan
inline constexpr std::uint32_t ERR_INTERNAL = 7;        // a worker thread met an unexpected failure (an exception)
inline constexpr std::uint32_t ERR_NO_DRIVE = 8;        // a disc operation without a selected drive
inline constexpr std::uint32_t ERR_IMAGE_TOO_LARGE = 9;   // the image file to burn needs more room than the medium has
inline constexpr std::uint32_t ERR_DISC_NOT_BLANK = 10;   // the image needs the first sector of a disc that already holds data
inline constexpr std::uint32_t ERR_TEST_WRITE_UNSUPPORTED = 11;  // a test write on a medium or drive that would record for real
inline constexpr std::uint32_t ERR_DISC_CHANGED = 12;      // the disc in the drive is not the one checked before the write
inline constexpr std::uint32_t ERR_SESSION_UNREADABLE = 13;  // a session holds data but no ISO 9660 tree to import
inline constexpr std::uint32_t ERR_SESSION_INCOMPLETE = 14;  // the session to import was left open by a write cut off
inline constexpr std::uint32_t ERR_NOT_AN_IMAGE = 15;     // the image file to burn is empty, or not a regular file
inline constexpr std::uint32_t ERR_FIRST_DEVICE = 256;  // ASC x 256 + ASCQ of a failed SCSI command

constexpr bool IsDeviceError(std::uint32_t number) { return number >= ERR_FIRST_DEVICE; }
constexpr std::uint32_t DeviceErrorOf(std::uint8_t asc, std::uint8_t ascq) { return std::uint32_t(asc) * 256 + ascq; }

// ComponentStatus values.
enum TComponentStatus : std::uint16_t {
    csIdle = 0,
    csWriting = 1,
    csErasing = 2,
    csBackgroundFormat = 3,
    csClosingTrack = 4,
    csClosingDisc = 5,  // reserved
    csPreparing = 6,
    csAborting = 7,
    csImportingSession = 8,
    csWriteErrorAborting = 9,
    csVerifying = 10,
    csGeneratingSmartReferences = 11,
};

}  // namespace kav
