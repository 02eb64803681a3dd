// The real UEF and CSW transcriptions of the shared folder, where it exists: none is refused,
// and the standard ones give only complete files with status 0. (A copy-protected UEF is read,
// not judged.)
#include "rescue_fixture.h"
#include "support/real_tapes.h"

#include <gtest/gtest.h>

using namespace rescuetest;
namespace fs = std::filesystem;

namespace {

bool named(const fs::path& path, std::initializer_list<const char*> parts)
{
    const std::string name = path.filename().string();
    return std::any_of(parts.begin(), parts.end(), [&name](const char* p) { return name.find(p) != std::string::npos; });
}

void expectRead(const fs::path& path, bool standard)
{
    SCOPED_TRACE(path.filename().string());
    ScratchDir out;
    const InProcess r = rescue({"--json", "-q", "-o", out.path().string(), path.string()});
    EXPECT_NE(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("cannot"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"type\":\"summary\""), std::string::npos) << r.out;
    if (standard) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(",\"damaged\":0,"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(".partial"), std::string::npos) << r.out;
    }
}

} // namespace

TEST(RescueRealTapes, UefImagesReadAndTheirStandardFilesComeOutComplete)
{
    const std::vector<fs::path> files = velmorin::testsupport::realTapes("uef");
    if (files.empty())
        GTEST_SKIP() << velmorin::testsupport::noRealTapes("real UEF images");
    for (const fs::path& path : files)
        expectRead(path, !named(path, {"DoctorWho"}));
}

// Minutes of real tape each through the whole chain: only the standard ones, which must come
// out whole (the tape-image tests read every CSW to its end).
TEST(RescueRealTapes, StandardCswRecordingsComeOutComplete)
{
    std::vector<fs::path> files = velmorin::testsupport::realTapes("csw");
    std::erase_if(files, [](const fs::path& p) { return !named(p, {"Arcadians-", "Fortress", "Starquake", "Uridium"}); });
    if (files.empty())
        GTEST_SKIP() << velmorin::testsupport::noRealTapes("real CSW recordings");
    for (const fs::path& path : files)
        expectRead(path, true);
}
