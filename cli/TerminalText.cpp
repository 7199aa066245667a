/*
 * Converts UTF-16 text to UTF-8, turning each C0 control, DEL or C1 control into a four-character
 * "\xNN" escape and converting each run of other characters in one ToUtf8 call, so a surrogate
 * pair stays together.
 */
#include "cli/TerminalText.h"

#include <cstdio>

#include "platform/Text.h"

namespace kav::cli {

std::string TerminalText(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t plain = 0;  // start of the run not yet converted
    const auto flush = [&](std::size_t to) {
        if (to > plain) out += ToUtf8(text.substr(plain, to - plain));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            flush(i);
            char escaped[5];
            // Every escaped value is below 0xA0, so two hex digits always suffice and the five
            // bytes hold the four characters plus the terminator.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(c));
            out += escaped;
            plain = i + 1;
        }
    }
    flush(text.size());
    return out;
}

}  // namespace kav::cli
