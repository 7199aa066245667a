// The messages of the engine's error numbers (the numbers themselves: engine/Status.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/Status.h"

namespace kav {

// The texts of error `number`; `fileName` names the file of errors 2 and 3 (nullptr: none).
// The narrow text is in the narrow charset and at most 256 bytes (cut at a whole character);
// the wide one at most 258 UTF-16 units.
std::string ErrorMessage(std::uint32_t number, const char16_t* fileName);
std::u16string ErrorMessageW(std::uint32_t number, const char16_t* fileName);

}  // namespace kav
