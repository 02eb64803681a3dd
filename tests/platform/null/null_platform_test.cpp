// The null platform, for a build without a terminal, signals or a sound system: it answers
// every call at once, takes nothing, and a capture through it is refused.
#include "platform/capture.h"
#include "platform/key_poll.h"
#include "platform/signals.h"
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace velmorin;

TEST(NullPlatform, HasNoTerminalNoSignalsAndNoSoundCard)
{
    unsigned char typed[8];
    EXPECT_FALSE(keyboard::take());
    EXPECT_EQ(keyboard::read(typed, sizeof typed), 0);
    keyboard::release();

    StatusLine line;
    EXPECT_FALSE(line.available());
    EXPECT_EQ(line.columns(), 0);
    line.draw("drawn nowhere");
    line.close();

    KeyPoll& keys = platformKeyPoll();
    keys.begin();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(keys.readKey(), KeyPoll::noKey);
    EXPECT_FALSE(keys.interrupted());
    keys.end();

    Capture& capture = platformCapture();
    EXPECT_EQ(capture.deviceCount(), 0);
    EXPECT_FALSE(capture.open(44100));
    CaptureFormat format;
    const velmorin::report::Result opened = capture.openNamed("", 44100, format);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.reason(), "no sound system in this build");
    EXPECT_TRUE(capture.failed());
}

} // namespace
