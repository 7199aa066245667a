// Text from a disc or an image (labels, names, warnings that quote them) on its way to the
// terminal: control characters are shown escaped (\x1b), so that a hostile disc cannot move the
// cursor, retitle the window or hide a line.
#pragma once

#include <string>
#include <string_view>

namespace kav::cli {

// UTF-8 for printing: C0 controls, DEL and the C1 controls U+0080-U+009F become "\xNN";
// everything else is kept.
std::string TerminalText(std::u16string_view text);

}  // namespace kav::cli
