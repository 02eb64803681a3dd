// Host file names from tape names: the same length, nothing that leaves the working
// directory, acts as a wildcard or reads as an option.
#include "output/output_block.h"
#include "output/output_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmorin;

namespace {

using outputtest::ByTitle;

// Checks makeHostName against a table of tape names and the host names they must give, one titled
// test per row. Replaced characters become a tilde one for one, while space, colon and 0x7F pass
// through. Dots are kept as well, unless the whole name is one or two dots.
struct HostNameCase {
    const char* title;
    std::string tapeName;
    std::string hostName;
};

// GoogleTest prints a row through this, so a title is shown instead of strings with control bytes.
void PrintTo(const HostNameCase& c, std::ostream* os)
{
    *os << c.title;
}

class HostName : public ::testing::TestWithParam<HostNameCase> {};

TEST_P(HostName, IsMadeCharacterForCharacter)
{
    const HostNameCase& c = GetParam();
    EXPECT_EQ(makeHostName(c.tapeName), c.hostName);
}

// The split literals end a hex escape early: B is a hex digit and would otherwise be read as part
// of it.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostName,
    ::testing::Values(
        HostNameCase{"Star", "A*B", "A~B"},
        HostNameCase{"Question", "A?B", "A~B"},
        HostNameCase{"LeadingDash", "-PROG", "~PROG"},
        HostNameCase{"InnerDash", "MY-PROG", "MY~PROG"},
        HostNameCase{"Slashes", "a/b\\c", "a~b~c"},
        HostNameCase{"TopBitByte", "A\x8D" "B", "A~B"},
        HostNameCase{"ControlByte", "A\x01\x1f" "B", "A~~B"},
        HostNameCase{"DeleteKept", "A\x7F" "B", "A\x7F" "B"},
        HostNameCase{"SpaceKept", "MY PROG", "MY PROG"},
        HostNameCase{"DotKept", "G.GAME", "G.GAME"},
        HostNameCase{"ColonKept", ":0.X", ":0.X"},
        HostNameCase{"Empty", "", ""},
        HostNameCase{"TenCharacters", "ABCDEFGHIJ", "ABCDEFGHIJ"},
        HostNameCase{"WorkingDirectory", ".", "~"},
        HostNameCase{"ParentDirectory", "..", "~~"},
        HostNameCase{"ParentOfParent", "../..", "..~.."},
        HostNameCase{"DotsAndMore", "..X", "..X"}),
    ByTitle());

} // namespace
