#include "support/golden.h"

#include "support/run_program.h"

#include <fstream>

std::filesystem::path goldenDir()
{
    return std::filesystem::path(VELMORIN_SOURCE_DIR) / "tests" / "golden";
}

std::filesystem::path sharedDir()
{
    return std::filesystem::path(VELMORIN_SHARED_DIR);
}

::testing::AssertionResult matchesGolden(const std::string& actual, const std::filesystem::path& expectedFile)
{
    std::error_code ec;
    const bool present = std::filesystem::exists(expectedFile, ec);
    const std::string expected = present ? readFile(expectedFile) : std::string();
    if (present && expected == actual)
        return ::testing::AssertionSuccess();

    std::filesystem::path actualFile = expectedFile;
    actualFile += ".actual";
    std::ofstream out(actualFile, std::ios::binary);
    if (!out) {
        actualFile = std::filesystem::current_path() / (expectedFile.filename().string() + ".actual");
        out.open(actualFile, std::ios::binary);
    }
    out << actual;
    auto failure = ::testing::AssertionFailure();
    if (!present)
        failure << "no golden file " << expectedFile;
    else
        failure << "output differs from " << expectedFile;
    return failure << "; actual output left in " << actualFile;
}
