/*
 * Checks how a rendered report page reaches the disk, using a scratch folder and the fixture's
 * sample tape. A successful write has to leave exactly the text that renderReport gives for the
 * same report. A refused one has to return false, put its reason in the error string and leave the
 * folder as it was. Both tests count the folder's entries afterwards, so a leftover working file
 * shows as a number other than 1.
 */
#include "htmlreport/html_report.h"

#include "htmlreport/report_fixture.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace reportfixture;
using velmorin::htmlreport::renderReport;
using velmorin::htmlreport::writeReport;

namespace fs = std::filesystem;

namespace {

size_t entries(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

TEST(WriteReport, WritesThePageOverWhatWasThereAndLeavesNothingElse)
{
    ScratchDir dir;
    const SampleTape tape = sampleTape();
    const fs::path path = dir / "report.html";
    // 300000 bytes of old content, so that a write which failed to replace the whole file would
    // leave a tail of x behind the page.
    writeFile(path, std::string(300000, 'x'));
    std::string error;
    ASSERT_TRUE(writeReport(path, tape.report(), error)) << error;
    EXPECT_EQ(readFile(path), renderReport(tape.report()));
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
    const auto permissions = fs::status(path).permissions();
    EXPECT_NE(permissions & fs::perms::owner_read, fs::perms::none);
}

TEST(WriteReport, RefusalsSayWhyAndLeaveWhatWasThere)
{
    ScratchDir dir;
    const SampleTape tape = sampleTape();
    fs::create_directory(dir / "folder");
    writeFile(dir / "folder" / "inside", std::string("kept"));
    struct Case {
        const char* what;
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder that does not exist", dir / "missing" / "report.html", "No such file or directory"},
        {"a folder of that name", dir / "folder", "Is a directory"},
        {"no name", fs::path(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(writeReport(c.path, tape.report(), error)) << c.what;
        EXPECT_EQ(error, c.path.string() + ": cannot write: " + c.reason) << c.what;
    }
    // The folder named as the target in the second case must survive with its content, not be
    // replaced by a page.
    EXPECT_EQ(readFile(dir / "folder" / "inside"), "kept");
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary file left";
}
