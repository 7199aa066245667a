// The engine's error numbers, their messages, and the component status values.
//
// Engine errors are 1 to 4. Device errors are additional sense code x 256 + qualifier, so they
// are 256 or more and never collide with the engine's. Error numbers are read and cleared by
// the component's ErrorNumber / ErrorString / ErrorStringW.
#pragma once

#include <cstdint>
#include <string>

namespace kav {

inline constexpr std::uint32_t ERR_NONE = 0;
inline constexpr std::uint32_t ERR_NOT_PREPARED = 1;    // write started on an image that is not prepared
inline constexpr std::uint32_t ERR_OPENING_FILE = 2;    // a source file (or the image to burn) cannot be opened
inline constexpr std::uint32_t ERR_CREATING_FILE = 3;   // the image file cannot be created or written
inline constexpr std::uint32_t ERR_ABORTED = 4;         // AbortOperation
inline constexpr std::uint32_t ERR_FIRST_DEVICE = 256;  // ASC x 256 + ASCQ of a failed SCSI command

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

// The texts of error `number`; `fileName` names the file of errors 2 and 3 (nullptr: none).
// The narrow text is in the narrow charset and at most 256 bytes (cut at a whole character);
// the wide one at most 258 UTF-16 units.
std::string ErrorMessage(std::uint32_t number, const char16_t* fileName);
std::u16string ErrorMessageW(std::uint32_t number, const char16_t* fileName);

}  // namespace kav
