/*
 * Turns an error number into message text, in a narrow and a wide form. Both switch over the
 * component's own error codes and quote the file name in the file errors; a null file name counts
 * as empty. Any other number is handed to the device layer's texts. The narrow form bounds the
 * component's own texts with ToNarrowBounded at kErrStrChars, and the wide form trims every text
 * with CutUnits at kErrStrWChars.
 */
#include "engine/component/Errors.h"

#include <algorithm>
#include <string_view>

#include "engine/component/DeviceErrors.h"
#include "platform/Text.h"

namespace kav {

namespace {

constexpr std::size_t kErrStrChars = 256;   // ErrStr: 256 characters and a terminating zero
constexpr std::size_t kErrStrWChars = 258;  // ErrStrW: 258 characters and a terminating zero

// Drives record for real when asked to simulate on media they cannot simulate on.
constexpr const char16_t* kTestWriteText =
    u"Test write not possible: this disc or drive would record for real; nothing was written";
// One shared text, so both forms report a changed disc in the same words.
constexpr const char16_t* kDiscChangedText = u"The disc was changed";

// Turns null into an empty string, so the concatenations below never start from a null pointer.
std::u16string Name(const char16_t* fileName) { return fileName != nullptr ? std::u16string(fileName) : std::u16string(); }

}  // namespace

std::string ErrorMessage(std::uint32_t number, const char16_t* fileName)
{
    const std::u16string name = Name(fileName);
    std::u16string text;
    switch (number) {
    case ERR_NONE: text = u"Unknown/No Error!"; break;
    case ERR_NOT_PREPARED: text = u"Data not prepared "; break;
    // With no name the quoting is dropped. A null name gives "Error opening file", while u"a.iso"
    // gives Error opening file \a.iso\.
    case ERR_OPENING_FILE: text = name.empty() ? u"Error opening file" : u"Error opening file \\" + name + u"\\"; break;
    case ERR_CREATING_FILE: text = name.empty() ? u"Error creating file" : u"Error creating file \\" + name + u"\\"; break;
    case ERR_ABORTED: text = u"Aborted by user"; break;
    case ERR_BUSY: text = u"Another operation is already running"; break;
    case ERR_STREAM_LENGTH: text = u"Stream length differs from the layout"; break;
    case ERR_INTERNAL: text = u"Internal error in a worker thread"; break;
    case ERR_NO_DRIVE: text = u"No drive selected"; break;
    case ERR_IMAGE_TOO_LARGE: text = u"Image is larger than the room on the disc"; break;
    case ERR_DISC_NOT_BLANK: text = u"Disc already holds data; an image needs a blank or rewritable disc"; break;
    case ERR_TEST_WRITE_UNSUPPORTED: text = kTestWriteText; break;
    case ERR_DISC_CHANGED: text = kDiscChangedText; break;
    case ERR_SESSION_UNREADABLE: text = u"The session holds no ISO 9660 tree; its files cannot be imported"; break;
    case ERR_SESSION_INCOMPLETE: text = u"The session was left incomplete by an interrupted write"; break;
    // The name is quoted even when empty. A null fileName gives the text followed by two
    // backslashes with nothing between them.
    case ERR_NOT_AN_IMAGE: text = u"Not an image file \\" + name + u"\\"; break;
    // Device-layer numbers return DeviceErrorString's result as it is, without the bound applied
    // below.
    default: return DeviceErrorString(number);
    }
    // Only the component's own texts reach this conversion, bounded by kErrStrChars.
    return ToNarrowBounded(text, kErrStrChars);
}

// Same codes as the narrow form, but the file names sit between \' marks, and device errors are
// trimmed too.
std::u16string ErrorMessageW(std::uint32_t number, const char16_t* fileName)
{
    const std::u16string name = Name(fileName);
    std::u16string text;
    switch (number) {
    case ERR_NONE: text = u"Unknown/No Error!"; break;
    // Unlike the narrow text for this code, this one has no trailing space.
    case ERR_NOT_PREPARED: text = u"Data not prepared"; break;
    // The wide texts of errors 2 and 3 quote the name between \' marks.
    case ERR_OPENING_FILE: text = u"Error opening file \\'" + name + u"\\'"; break;
    // For example, u"a.iso" gives Error creating file \'a.iso\', and an empty name drops the
    // quoting.
    case ERR_CREATING_FILE: text = name.empty() ? u"Error creating file" : u"Error creating file \\'" + name + u"\\'"; break;
    case ERR_ABORTED: text = u"Aborted by user"; break;
    case ERR_BUSY: text = u"Another operation is already running"; break;
    case ERR_STREAM_LENGTH: text = u"Stream length differs from the layout"; break;
    case ERR_INTERNAL: text = u"Internal error in a worker thread"; break;
    case ERR_NO_DRIVE: text = u"No drive selected"; break;
    case ERR_IMAGE_TOO_LARGE: text = u"Image is larger than the room on the disc"; break;
    case ERR_DISC_NOT_BLANK: text = u"Disc already holds data; an image needs a blank or rewritable disc"; break;
    case ERR_TEST_WRITE_UNSUPPORTED: text = kTestWriteText; break;
    case ERR_DISC_CHANGED: text = kDiscChangedText; break;
    case ERR_SESSION_UNREADABLE: text = u"The session holds no ISO 9660 tree; its files cannot be imported"; break;
    case ERR_SESSION_INCOMPLETE: text = u"The session was left incomplete by an interrupted write"; break;
    case ERR_NOT_AN_IMAGE: text = u"Not an image file \\'" + name + u"\\'"; break;
    // Device-layer texts here take the same trim as the component's own texts.
    default: text = DeviceErrorStringW(number); break;
    }
    // CutUnits gives the length that fits kErrStrWChars, and resize cuts the text down to it. A
    // shorter text is left whole.
    text.resize(CutUnits(text, kErrStrWChars));
    return text;
}

}  // namespace kav
