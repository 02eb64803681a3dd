/*
 * Formats numbers, tape times and addresses as short strings through std::to_chars, std::to_string
 * and its own digit loops, none of which consult the locale. shortNumber picks the decimals and
 * leaves the trimming to number, which works on the output of fixed.
 */
#include "htmlreport/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmorin::htmlreport {

namespace {

std::string fixed(double value, int decimals)
{
    // number lets nothing above 1e15 through, so there is room for over forty decimals; text that
    // does not fit comes back as "0".
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
}

} // namespace

std::string number(double value, int decimals)
{
    if (!std::isfinite(value) || std::fabs(value) > 1e15)
        return "0";
    std::string text = fixed(value, decimals);
    // Without a point the zeros count: "100" must stay, while "2.50" becomes "2.5" and "3.00"
    // becomes "3".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // -0.001 at two decimals is "-0.00", trimmed to "-0".
    if (text == "-0")
        text = "0";
    return text;
}

std::string shortNumber(double value)
{
    if (!std::isfinite(value))
        return "?";
    const double magnitude = std::fabs(value);
    if (magnitude < 0.005)
        return "0";
    // So 0.0123 gives 0.012, 0.456 gives 0.46, 4.56 gives 4.6 and 45.6 gives 46.
    const int decimals = magnitude < 0.1 ? 3 : magnitude < 1 ? 2 : magnitude < 10 ? 1 : 0;
    return number(value, decimals);
}

std::string tapeTime(double seconds, int decimals)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return "?";
    decimals = std::clamp(decimals, 0, 6);
    long long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Rounding comes before the split into minutes, so 59.96 at one decimal is 600 tenths and
    // reads 1:00.0, not 0:60.0.
    const long long units = std::llround(seconds * static_cast<double>(scale));
    const long long minutes = units / (60 * scale);
    const long long rest = units % (60 * scale);
    const long long wholeSeconds = rest / scale;
    std::string secondsText;
    if (wholeSeconds < 10)
        secondsText += '0';
    secondsText += std::to_string(wholeSeconds);
    if (decimals > 0) {
        std::string fraction = std::to_string(rest % scale);
        // The remainder is below scale and never has more than decimals digits, so the padding
        // count cannot go negative.
        fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
        secondsText += "." + fraction;
    }
    return std::to_string(minutes) + ":" + secondsText;
}

std::string hex(uint32_t value, int width)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(text.size()) < width)
        text.insert(text.begin(), '0');
    return text;
}

} // namespace velmorin::htmlreport
