// Text from the tape or the command line made safe for the page.
#pragma once

#include <string>
#include <string_view>

namespace velmorin::htmlreport {

enum class Bytes {
    tape,  // names on tape: every byte from 0x80 is shown as a code
    utf8,  // names of recordings: well-formed UTF-8 passes, as character references
};

enum class Shown {
    boxed,  // a byte that cannot be shown becomes its hex code in a small box (in page text)
    plain,  // it becomes \xNN (where markup is not allowed: tooltips, the page's title)
};

// The five markup characters as entities; printable ASCII as it is; the rest as said above.
// The result is pure ASCII whatever the input.
std::string escapeHtml(std::string_view raw, Bytes bytes = Bytes::tape, Shown shown = Shown::boxed);

} // namespace velmorin::htmlreport
