// Numbers as the page writes them: few digits, the same in every locale.
#pragma once

#include <cstdint>
#include <string>

namespace velmorin::htmlreport {

// At most decimals digits after the point, trailing zeros dropped; "0" for what is not finite.
std::string number(double value, int decimals);

// Two significant digits, for soft values.
std::string shortNumber(double value);

// Tape time as m:ss with the given number of decimals (minutes run past 59); "?" when the
// time is not known.
std::string tapeTime(double seconds, int decimals = 1);

// Lower-case hexadecimal (as the listing writes it), at least width digits.
std::string hex(uint32_t value, int width);

} // namespace velmorin::htmlreport
