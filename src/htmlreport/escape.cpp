/*
 * Walks the bytes once and writes each as an entity, as itself or as a hex code; in UTF-8 mode a
 * well-formed sequence becomes one numeric character reference. utf8Sequence decides what is well
 * formed. When it refuses, only the one byte is written as a code and the scan goes on at the
 * next.
 */
#include "htmlreport/escape.h"

#include <cstdint>

namespace velmorin::htmlreport {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendCode(std::string& out, uint8_t byte, Shown shown)
{
    if (shown == Shown::boxed) {
        out += "<span class=\"nb\">";
        out += hexDigits[byte >> 4];
        out += hexDigits[byte & 15];
        out += "</span>";
    } else {
        out += "\\x";
        out += hexDigits[byte >> 4];
        out += hexDigits[byte & 15];
    }
}

// Length of the well-formed UTF-8 sequence at raw[at] and its code point; 0 when it is not
// one (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t utf8Sequence(std::string_view raw, size_t at, uint32_t& code)
{
    const auto b = [&](size_t i) { return static_cast<uint8_t>(raw[at + i]); };
    const uint8_t lead = b(0);
    size_t length = 0;
    uint32_t min = 0;
    // The lead bytes C0 and C1 could only start overlong forms and those from F5 up only codes
    // past U+10FFFF, so neither has a branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > raw.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        code = (code << 6) | (b(i) & 0x3Fu);
    }
    // E0 80 80 yields 0, below its minimum of 0x800, and ED A0 80 yields the surrogate 0xD800;
    // both are refused.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string escapeHtml(std::string_view raw, Bytes bytes, Shown shown)
{
    std::string out;
    out.reserve(raw.size() + raw.size() / 4);
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<uint8_t>(raw[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&#39;"; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        uint32_t code = 0;
        const size_t length = bytes == Bytes::utf8 && c >= 0x80 ? utf8Sequence(raw, i, code) : 0;
        if (length == 0) {
            appendCode(out, c, shown);
            continue;
        }
        out += "&#x";
        bool started = false;
        // Six hex digits reach U+10FFFF. Leading zeros are skipped, so 0x20AC is written as 20ac.
        for (int shift = 20; shift >= 0; shift -= 4) {
            const uint32_t digit = (code >> shift) & 15;
            if (digit != 0 || started || shift == 0) {
                out += hexDigits[digit];
                started = true;
            }
        }
        out += ';';
        // The loop's own increment steps over the last byte of the sequence.
        i += length - 1;
    }
    return out;
}

} // namespace velmorin::htmlreport
