#include "engine/component/DeviceErrors.h"

#include <algorithm>

#include "platform/Text.h"

namespace kav {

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

}  // namespace kav
