/*
 * Turns the sense key, ASC and ASCQ bytes of a failed SCSI command into readable text. The key is
 * masked to its low four bits and looked up in a 16-entry table; entries with an empty name fall
 * back to a generated "sense key N" label. The code pair is found by a linear scan of a sorted
 * table, and a compile-time check keeps each pair unique. DescribeSense joins the key text, the
 * code text when the pair is known, and the raw numbers in hex.
 */
#include "engine/device/SenseTexts.h"

#include <array>
#include <cstdio>

namespace kav {

namespace {

// SPC-3 4.5.6, table 27.
constexpr std::array<std::string_view, 16> kSenseKeys = {
    "no sense",        "recovered error", "not ready",      "medium error",
    "hardware error",  "illegal request", "unit attention", "data protect",
    "blank check",     "",                "copy aborted",   "aborted command",
    "",                "volume overflow", "miscompare",     "",
};

// One row of the code table: an ASC/ASCQ pair and the text returned for exactly that pair.
struct TSenseCode {
    std::uint8_t Asc;
    std::uint8_t Ascq;
    std::string_view Text;
};

// SPC-3 annex D and MMC-5 annex F: the codes optical drives answer, in code order.
constexpr TSenseCode kSenseCodes[] = {
    {0x00, 0x00, "no additional sense information"},
    {0x02, 0x00, "no seek complete"},
    {0x04, 0x00, "not ready, cause not reportable"},
    {0x04, 0x01, "becoming ready"},
    {0x04, 0x02, "initializing command required"},
    {0x04, 0x03, "manual intervention required"},
    {0x04, 0x04, "format in progress"},
    {0x04, 0x07, "operation in progress"},
    {0x04, 0x08, "long write in progress"},
    {0x05, 0x00, "logical unit does not respond to selection"},
    {0x06, 0x00, "no reference position found"},
    {0x08, 0x00, "logical unit communication failure"},
    {0x09, 0x00, "track following error"},
    {0x09, 0x01, "tracking servo failure"},
    {0x09, 0x02, "focus servo failure"},
    {0x09, 0x03, "spindle servo failure"},
    {0x0C, 0x00, "write error"},
    {0x0C, 0x07, "write error: recovery needed"},
    {0x0C, 0x08, "write error: recovery failed"},
    {0x0C, 0x09, "write error: loss of streaming"},
    {0x0C, 0x0A, "write error: padding blocks added"},
    {0x11, 0x00, "unrecovered read error"},
    {0x11, 0x05, "uncorrectable read error (L-EC)"},
    {0x11, 0x06, "uncorrectable read error (CIRC)"},
    {0x15, 0x00, "random positioning error"},
    {0x15, 0x01, "mechanical positioning error"},
    {0x1A, 0x00, "parameter list length error"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "block address out of range"},
    {0x21, 0x02, "invalid address for write"},
    {0x24, 0x00, "invalid field in the command"},
    {0x25, 0x00, "logical unit not supported"},
    {0x26, 0x00, "invalid field in the parameter list"},
    {0x26, 0x01, "parameter not supported"},
    {0x26, 0x02, "parameter value invalid"},
    {0x27, 0x00, "write protected"},
    {0x28, 0x00, "medium may have changed"},
    {0x29, 0x00, "power on or reset occurred"},
    {0x2A, 0x00, "parameters changed"},
    {0x2C, 0x00, "command sequence error"},
    {0x2C, 0x04, "current program area is not empty"},
    {0x2E, 0x00, "insufficient time for operation"},
    {0x30, 0x00, "incompatible medium installed"},
    {0x30, 0x01, "cannot read medium: unknown format"},
    {0x30, 0x02, "cannot read medium: incompatible format"},
    {0x30, 0x04, "cannot write medium: unknown format"},
    {0x30, 0x05, "cannot write medium: incompatible format"},
    {0x30, 0x06, "cannot format medium: incompatible medium"},
    {0x30, 0x10, "medium not formatted"},
    {0x31, 0x00, "medium format corrupted"},
    {0x31, 0x01, "format command failed"},
    {0x39, 0x00, "saving parameters not supported"},
    {0x3A, 0x00, "medium not present"},
    {0x3A, 0x01, "medium not present, tray closed"},
    {0x3A, 0x02, "medium not present, tray open"},
    {0x3E, 0x00, "logical unit has not configured itself yet"},
    {0x44, 0x00, "internal target failure"},
    {0x51, 0x00, "erase failure"},
    {0x53, 0x00, "medium load or eject failed"},
    {0x53, 0x02, "medium removal prevented"},
    {0x57, 0x00, "unable to recover the table of contents"},
    {0x5D, 0x00, "failure prediction threshold exceeded"},
    {0x63, 0x00, "end of user area encountered on this track"},
    {0x63, 0x01, "packet does not fit in available space"},
    {0x64, 0x00, "illegal mode for this track"},
    {0x64, 0x01, "invalid packet size"},
    {0x72, 0x00, "session fixation error"},
    {0x72, 0x01, "session fixation error writing lead-in"},
    {0x72, 0x02, "session fixation error writing lead-out"},
    {0x72, 0x03, "session fixation error: incomplete track in session"},
    {0x72, 0x04, "empty or partially written reserved track"},
    {0x72, 0x05, "no more track reservations allowed"},
    {0x73, 0x00, "CD control error"},
    {0x73, 0x01, "power calibration area almost full"},
    {0x73, 0x02, "power calibration area is full"},
    {0x73, 0x03, "power calibration area error"},
    {0x73, 0x04, "program memory area update failure"},
    {0x73, 0x05, "program memory area is full"},
};

// Compile-time check over the table: each entry must be strictly greater than the one before,
// comparing Asc first and then Ascq. For example, {0x04,0x08} followed by {0x05,0x00} passes,
// while a repeated {0x0C,0x00} returns false.
constexpr bool InCodeOrder()
{
    for (std::size_t i = 1; i < std::size(kSenseCodes); ++i) {
        const auto& a = kSenseCodes[i - 1];
        const auto& b = kSenseCodes[i];
        if (a.Asc > b.Asc || (a.Asc == b.Asc && a.Ascq >= b.Ascq)) return false;
    }
    return true;
}
// The lookup scans linearly and returns the first match, so a duplicate pair would leave the later
// row unreachable; this makes such an edit fail the build instead.
static_assert(InCodeOrder(), "one entry per code, in code order");

}  // namespace

std::string_view SenseKeyText(std::uint8_t key)
{
    // Fallback labels indexed by the masked key, with the digit in hex, so key 12 reads "sense key
    // C". They are static, so the returned views stay valid after the call.
    static constexpr std::array<std::string_view, 16> kUnnamed = {
        "sense key 0", "sense key 1", "sense key 2", "sense key 3", "sense key 4", "sense key 5",
        "sense key 6", "sense key 7", "sense key 8", "sense key 9", "sense key A", "sense key B",
        "sense key C", "sense key D", "sense key E", "sense key F",
    };
    // Only the low nibble is used, so any byte indexes within the 16 entries; 0x23 reads as key 3,
    // "medium error".
    key &= 0x0F;
    // The keys with an empty name (9, C and F) get their generated label instead of an empty view.
    return kSenseKeys[key].empty() ? kUnnamed[key] : kSenseKeys[key];
}

// Linear scan over the whole table; returns the text of the first exact match, or an empty view
// when the pair is unknown, which DescribeSense tests for.
std::string_view SenseCodeText(std::uint8_t asc, std::uint8_t ascq)
{
    for (const TSenseCode& c : kSenseCodes)
        if (c.Asc == asc && c.Ascq == ascq) return c.Text;
    return {};
}

std::string DescribeSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq)
{
    std::string text(SenseKeyText(key));
    // An unknown pair adds no ": text" part, leaving only the key text and the numbers.
    if (const std::string_view code = SenseCodeText(asc, ascq); !code.empty()) {
        text += ": ";
        text += code;
    }
    // The longest suffix, " (F/FF/FF)", is 10 characters plus the terminator, so 16 bytes always
    // hold it. Key 3 with 0C/00 gives "medium error: write error (3/0C/00)".
    char numbers[16];
    std::snprintf(numbers, sizeof numbers, " (%X/%02X/%02X)", unsigned(key & 0x0F), unsigned(asc), unsigned(ascq));
    return text + numbers;
}

}  // namespace kav
