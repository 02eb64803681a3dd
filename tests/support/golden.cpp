/*
 * Compares output with a stored file byte for byte and keeps the output when the two differ or no
 * stored file exists. matchesGolden decides, and asks actualOutputPath where to leave the output;
 * that path mirrors the expected file's place below the source tree or, failing that, the shared
 * folder.
 */
#include "support/golden.h"

#include "support/real_tapes.h"
#include "support/run_program.h"

#include <fstream>

std::filesystem::path goldenDir()
{
    return std::filesystem::path(VELMORIN_SOURCE_DIR) / "tests" / "golden";
}

std::filesystem::path sharedDir()
{
    return velmorin::testsupport::sharedFolder();
}

namespace {

// Where under a root path lies, or empty when it lies elsewhere.
std::filesystem::path below(const std::filesystem::path& path, const std::filesystem::path& root)
{
    // Purely lexical: neither path has to exist, and symbolic links are not followed.
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    // A path outside root starts with "..": /a/c seen from /a/b gives ../c, which is turned down.
    if (relative.empty() || *relative.begin() == "..")
        return {};
    return relative;
}

} // namespace

std::filesystem::path actualOutputPath(const std::filesystem::path& expectedFile)
{
    const std::filesystem::path root = std::filesystem::path(VELMORIN_BUILD_DIR) / "golden-actual";
    std::filesystem::path relative = below(expectedFile, VELMORIN_SOURCE_DIR);
    if (relative.empty()) {
        const std::filesystem::path shared = below(expectedFile, sharedDir());
        relative = shared.empty() ? expectedFile.filename() : "shared" / shared;
    }
    // Extends the file name itself, so out.txt becomes out.txt.actual.
    relative += ".actual";
    return root / relative;
}

::testing::AssertionResult matchesGolden(const std::string& actual, const std::filesystem::path& expectedFile)
{
    std::error_code ec;
    // With ec given, a failed lookup counts as a missing file instead of throwing.
    const bool present = std::filesystem::exists(expectedFile, ec);
    const std::string expected = present ? readFile(expectedFile) : std::string();
    if (present && expected == actual)
        return ::testing::AssertionSuccess();

    const std::filesystem::path actualFile = actualOutputPath(expectedFile);
    std::error_code made;
    std::filesystem::create_directories(actualFile.parent_path(), made);
    std::ofstream out(actualFile, std::ios::binary | std::ios::trunc);
    out << actual;
    auto failure = ::testing::AssertionFailure();
    if (!present)
        failure << "no golden file " << expectedFile;
    else
        failure << "output differs from " << expectedFile;
    return failure << "; actual output left in " << actualFile;
}
