/*
 * Turns the device layer's error state into numbers and texts for the component. It reads and
 * clears the pending device error, gives fixed "Hardware Error" texts, copies messages into the
 * device's fixed narrow and wide buffers, and describes the last failed command's sense. It also
 * probes the drive with TEST UNIT READY to explain an absent medium, then restores the error
 * fields the probe overwrites.
 */
#include "engine/component/DeviceErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/device/MmcTerms.h"
#include "engine/device/SenseTexts.h"
#include "engine/device/Transport.h"
#include "platform/Text.h"

namespace kav {

// Take-and-clear: a second call returns 0 until another command fails.
std::uint32_t TakeDeviceError(TSCSIDevice& device)
{
    const std::uint32_t number = device.DeviceError;
    device.DeviceError = 0;
    return number;
}

std::string DeviceErrorString(std::uint32_t number) { return "Hardware Error " + std::to_string(number); }

std::u16string DeviceErrorStringW(std::uint32_t number)
{
    std::u16string text = u"Hardware Error \\'";
    for (const char c : std::to_string(number)) text += char16_t(c);
    return text;
}

void StoreErrorText(TSCSIDevice& device, const std::string& text)
{
    // One byte stays for the terminator. When the text is cut and text[n] is a UTF-8 continuation
    // byte (10xxxxxx), n steps back to that character's first byte, so a character straddling the
    // limit is dropped whole.
    std::size_t n = std::min(text.size(), sizeof device.ErrStr - 1);
    // Never end inside a multi-byte character.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::copy_n(text.begin(), n, device.ErrStr);
    device.ErrStr[n] = 0;
}

void StoreErrorTextW(TSCSIDevice& device, const std::u16string& text)
{
    const std::size_t n = CutUnits(text, std::size(device.ErrStrW) - 1);
    std::copy_n(text.begin(), n, device.ErrStrW);
    device.ErrStrW[n] = 0;
}

std::string DeviceErrorDetail(const TSCSIDevice& device, std::uint32_t number)
{
    // Only the number the device's last failed command recorded is described; an engine error or
    // an older device number gives an empty text.
    if (!IsDeviceError(number) || number != device.DeviceErrorCode) return {};
    // The high byte is the ASC and the low byte the ASCQ: 9216 splits into 24h and 00h.
    std::string text = DescribeSense(device.DeviceErrorKey, std::uint8_t(number >> 8), std::uint8_t(number));
    if (device.DeviceErrorBlock >= 0) text += " at block " + std::to_string(device.DeviceErrorBlock);
    return text;
}

std::string NoMediumText(TSCSIDevice& device)
{
    // The probe's own sense must not replace the error a caller may still read.
    const std::uint16_t error = device.DeviceError;
    const std::uint8_t key = device.DeviceErrorKey;
    const std::uint16_t code = device.DeviceErrorCode;
    const std::int64_t block = device.DeviceErrorBlock;
    TSRB_ExecSCSICmd request = MakeRequest({mmc::TEST_UNIT_READY, 0, 0, 0, 0, 0});
    const TCommandResult answer = SendRequest(device, request);
    const std::uint8_t status = answer.Status;
    device.DeviceError = error;
    device.DeviceErrorKey = key;
    device.DeviceErrorCode = code;
    device.DeviceErrorBlock = block;

    constexpr std::uint8_t kReservationConflict = 0x18;  // SAM-3 5.3.1: another initiator holds it
    // A pass-through drive whose handle never opened fails before any command reaches it, so the
    // errno left by the open is the reason.
    const bool notOpened = device.UsingSPTI && device.Handle == kNoDriveHandle && device.LastWinError != 0;
    // Busy shows up two ways: the open failed with EBUSY, or the drive answered with RESERVATION
    // CONFLICT status.
    if ((notOpened && device.LastWinError == EBUSY) ||
        (!Completed(status) && request.SRB_TargStat == kReservationConflict))
        return "the drive is in use by another program";
    if (notOpened) return std::string("the drive cannot be opened: ") + std::strerror(int(device.LastWinError));
    if (Completed(status)) return "the disc in the drive is of a kind this program does not know";
    const std::uint8_t senseKey = answer.SenseKey;
    switch (answer.Asc) {
    // No additional sense code at all is reported as an empty drive, the same as 3Ah.
    case 0x00:
    case ascMediumNotPresent: return "no medium in the drive";
    case 0x31: {
        // 31h/xx: the drive cannot make sense of the disc's format information.
        const std::string words = DescribeSense(senseKey, answer.Asc, answer.Ascq);
        // Strips the sense key prefix, the key text plus two for ": ", so "medium error: medium
        // format corrupted (3/31/00)" becomes "medium format corrupted (3/31/00)"; when the code
        // has no text of its own the whole description stays.
        const std::size_t code = SenseCodeText(answer.Asc, answer.Ascq).empty()
                                     ? 0
                                     : SenseKeyText(senseKey).size() + 2;  // past "medium error: "
        return "the disc's description is damaged: " + words.substr(code);
    }
    case ascNotReady: return "the drive is not ready: " + DescribeSense(senseKey, answer.Asc, answer.Ascq);
    default: return "the drive cannot use the disc: " + DescribeSense(senseKey, answer.Asc, answer.Ascq);
    }
}

}  // namespace kav
