// The sense data of a failed command in words, for messages a user reads: the sense key, then
// the additional sense code and qualifier, as SPC-3 (table 27, annex D) and MMC-5 (annex F)
// name them. One table serves every front end; the error numbers and their fixed texts
// (engine/component/Errors.h) and the debug log stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kav {

// "medium error", "illegal request", ...; "sense key 9" for a key without a name.
std::string_view SenseKeyText(std::uint8_t key);

// "write error" for 0C/00; empty when the table does not know the pair.
std::string_view SenseCodeText(std::uint8_t asc, std::uint8_t ascq);

// "medium error: write error (3/0C/00)"; without a known code "medium error (3/77/01)".
std::string DescribeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

}  // namespace kav
