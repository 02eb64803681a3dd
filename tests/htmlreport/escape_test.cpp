/*
 * Checks the exact text escapeHtml gives for chosen strings, then what must hold for its output on
 * all 256 byte values, in both byte readings and both output forms. The boxed form wraps a byte
 * that cannot be shown in a span, the plain form writes it as a backslash escape.
 */
#include "htmlreport/escape.h"

#include <gtest/gtest.h>

using velmorin::htmlreport::Bytes;
using velmorin::htmlreport::escapeHtml;
using velmorin::htmlreport::Shown;

TEST(Escape, MarkupAndBytesThatCannotBeShown)
{
    struct Case {
        const char* what;
        std::string raw;
        Bytes bytes;
        Shown shown;
        std::string expected;
    };
    // The zero byte case passes a length, as a std::string built from the bare literal would end
    // at the zero. In UTF-8, C3 A9 gives 3 * 64 + 0x29 = 0xE9.
    const Case cases[] = {
        {"plain name", "GAME 2", Bytes::tape, Shown::boxed, "GAME 2"},
        {"markup", "<a href=\"x\">&'", Bytes::tape, Shown::boxed, "&lt;a href=&quot;x&quot;&gt;&amp;&#39;"},
        {"control bytes boxed", std::string("A\x01\x1B\x7F", 4), Bytes::tape, Shown::boxed,
         "A<span class=\"nb\">01</span><span class=\"nb\">1b</span><span class=\"nb\">7f</span>"},
        {"zero byte", std::string("A\0B", 3), Bytes::tape, Shown::boxed, "A<span class=\"nb\">00</span>B"},
        {"top bytes on tape", "\xFF\xC3\xA9", Bytes::tape, Shown::plain, "\\xff\\xc3\\xa9"},
        {"UTF-8 of a recording's name", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", Bytes::utf8, Shown::boxed,
         "caf&#xe9; &#x20ac; &#x1f3b5;"},
        {"overlong form", "\xC0\xAF", Bytes::utf8, Shown::plain, "\\xc0\\xaf"},
        {"surrogate", "\xED\xA0\x80", Bytes::utf8, Shown::plain, "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", Bytes::utf8, Shown::plain, "\\xf4\\x90\\x80\\x80"},
        {"cut short, then a good character", "\xE2\x82(\xC3\xA9", Bytes::utf8, Shown::plain, "\\xe2\\x82(&#xe9;"},
        {"stray continuation", "\x80\xFF", Bytes::utf8, Shown::plain, "\\x80\\xff"},
        {"markup in plain form", "<&>", Bytes::utf8, Shown::plain, "&lt;&amp;&gt;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeHtml(c.raw, c.bytes, c.shown), c.expected) << c.what;
}

TEST(Escape, EveryByteGivesAsciiWithoutMarkup)
{
    // In rising order no lead byte is followed by a continuation byte, so as UTF-8 every byte from
    // 0x80 up is malformed.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (Bytes bytes : {Bytes::tape, Bytes::utf8}) {
        const std::string plain = escapeHtml(all, bytes, Shown::plain);
        for (char c : plain) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
            EXPECT_NE(c, '<');
            EXPECT_NE(c, '"');
        }
        // The boxed form brings its own tags and quotes, so only the character range can be
        // checked.
        const std::string boxed = escapeHtml(all, bytes, Shown::boxed);
        for (char c : boxed)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
    }
}
