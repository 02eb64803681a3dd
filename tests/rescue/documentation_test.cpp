// The help text, the man page and the README section name the same options, so that none of
// them can be added or dropped in one place only.
#include "rescue/options.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

// Collects what the pattern's first group captures at each match, so a name that the text mentions
// several times counts once.
std::set<std::string> longOptions(const std::string& text, const std::regex& pattern)
{
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

} // namespace

TEST(RescueDocumentation, HelpManPageAndReadmeNameTheSameOptions)
{
    const std::string help = velmorin::rescue::helpText();
    // Hyphens belong to the name, so --uef-gzip gives uef-gzip and not a second uef.
    const std::set<std::string> inHelp = longOptions(help, std::regex(R"(--([a-z][a-z-]+))"));
    EXPECT_EQ(inHelp, (std::set<std::string>{"output", "catalog", "ssd", "disc-title", "uef", "uef-gzip", "csw", "csw-rate", "json", "report",
                                             "raw-rate", "channel", "decoder", "live", "device", "keep-audio", "quiet",
                                             "help", "version"}));

    const std::string page = readFile(std::filesystem::path(VELMORIN_SOURCE_DIR) / "velmorin-rescue.1");
    const auto options = page.find(".SH OPTIONS");
    ASSERT_NE(options, std::string::npos);
    // The search for the next heading starts one past this one; if none follows, substr stops at
    // the page's end.
    const std::string optionsPart = page.substr(options, page.find(".SH", options + 1) - options);
    // Captured names keep roff's backslashes (disc\-title), so only the counts are compared here.
    // The count also catches what the loop's substring search can't: \-\-uef is found inside
    // \-\-uef\-gzip.
    EXPECT_EQ(longOptions(optionsPart, std::regex(R"(\\-\\-([a-z][a-z\\-]+))")).size(), inHelp.size());
    for (const std::string& o : inHelp) {
        std::string escaped;
        for (char c : o)
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(optionsPart.find("\\-\\-" + escaped), std::string::npos) << "man page lacks --" << o;
    }

    const std::string readme = readFile(std::filesystem::path(VELMORIN_SOURCE_DIR) / "README.md");
    const auto section = readme.find("## velmorin-rescue");
    ASSERT_NE(section, std::string::npos);
    // The space after ## lets ### subheadings stay within the section.
    const std::string table = readme.substr(section, readme.find("\n## ", section + 1) - section);
    // Only options in bold code count, not those named in passing.
    EXPECT_EQ(longOptions(table, std::regex(R"(\*\*`--([a-z][a-z-]+))")), inHelp);
}
