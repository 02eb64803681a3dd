// The README's and the man page's option lists say what the help text says, so they cannot
// drift apart.
#include "driver/options.h"
#include "support/golden.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <utility>

using namespace velmorin;

namespace {

using OptionList = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// "-r filename : raw sample file to decode"; the indented lines continue the one before.
OptionList helpOptions()
{
    OptionList options;
    const std::regex row(R"(^(-\S+(?: filename)?) : (.*)$)");
    for (const std::string& line : lines(helpText())) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            options.emplace_back(m[1], m[2]);
    }
    return options;
}

// "| `-r filename` | raw sample file to decode | example |"
OptionList readmeOptions(const std::string& readme)
{
    OptionList options;
    const std::regex row(R"(^\| `(-[^`]+)` \| ([^|]+?) \|.*$)");
    for (const std::string& line : lines(readme)) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            options.emplace_back(m[1], m[2]);
    }
    return options;
}

// The arguments of a font macro run together: ".BI \\-r " filename"" renders "-r filename".
std::string macroText(const std::string& arguments)
{
    std::string plain;
    bool quoted = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const char c = arguments[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && i + 1 < arguments.size() && arguments[i + 1] == '-')
            plain += '-', ++i;
        else if (c != ' ' || quoted)
            plain += c;
    }
    return plain;
}

// ".TP", then ".B \-i" or ".BI \-r " filename"", then the description, under ".SH OPTIONS".
OptionList manOptions(const std::string& page)
{
    OptionList options;
    const std::vector<std::string> text = lines(page);
    bool inOptions = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i].rfind(".SH", 0) == 0)
            inOptions = text[i] == ".SH OPTIONS";
        if (!inOptions || text[i] != ".TP" || i + 2 >= text.size())
            continue;
        const std::string& tag = text[i + 1];
        if (tag.rfind(".B ", 0) == 0 || tag.rfind(".BI ", 0) == 0)
            options.emplace_back(macroText(tag.substr(tag.find(' ') + 1)), text[i + 2]);
    }
    return options;
}

TEST(Documentation, HelpTextListsTheEightOptions)
{
    const OptionList help = helpOptions();
    ASSERT_EQ(help.size(), 8u);
    EXPECT_EQ(help.front(), (std::pair<std::string, std::string>{"-i", "decode from sound card"}));
    EXPECT_EQ(help.back(), (std::pair<std::string, std::string>{"-?,-h", "this help text"}));
}

TEST(Documentation, ReadmeOptionTableMatchesTheHelpText)
{
    EXPECT_EQ(readmeOptions(readFile(std::filesystem::path(VELMORIN_SOURCE_DIR) / "README.md")), helpOptions());
}

TEST(Documentation, ManPageOptionsMatchTheHelpText)
{
    EXPECT_EQ(manOptions(readFile(std::filesystem::path(VELMORIN_SOURCE_DIR) / "velmorin.1")), helpOptions());
}

// -a adds the host files that -s saves: every command line shown with -a has -s too, so that
// it works as written.
TEST(Documentation, EveryExampleWithADiscImageSavesTheFiles)
{
    const std::regex commandLine(R"(velmorin((?: +[^ `|"]+)+))");
    for (const char* document : {"README.md", "velmorin.1"}) {
        std::string text = readFile(std::filesystem::path(VELMORIN_SOURCE_DIR) / document);
        text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
        int examples = 0;
        for (const std::string& line : lines(text)) {
            for (std::sregex_iterator m(line.begin(), line.end(), commandLine), end; m != end; ++m) {
                std::istringstream words((*m)[1].str());
                std::vector<std::string> args{std::istream_iterator<std::string>(words), {}};
                if (std::find(args.begin(), args.end(), "-a") == args.end())
                    continue;
                ++examples;
                EXPECT_NE(std::find(args.begin(), args.end(), "-s"), args.end()) << document << ": " << line;
            }
        }
        EXPECT_GT(examples, 0) << document;
    }
}

// The version is set once, in the build; the page's title line carries it too.
TEST(Documentation, ManPageCarriesTheProgramsVersion)
{
    const std::string page = readFile(std::filesystem::path(VELMORIN_SOURCE_DIR) / "velmorin.1");
    const std::string title = page.substr(0, page.find('\n'));
    EXPECT_NE(title.find("\"Velmorin " VELMORIN_VERSION "\""), std::string::npos) << title;
}

TEST(Documentation, TheProgramPrintsTheHelpTextItDocuments)
{
    const ProgramResult r = runVelmorin({"-h"});
    EXPECT_EQ(r.out, std::string(bannerText()) + helpText());
}

} // namespace
