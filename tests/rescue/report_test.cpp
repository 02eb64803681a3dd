// The HTML report through the program: a picture for every block not read cleanly, every file
// named, each recording as a take with its format and length, and which take gave what.
#include "checksum/checksum.h"
#include "rescue_fixture.h"

#include "htmlreport/format.h"
#include "htmlreport/page_check.h"

#include <gtest/gtest.h>

using namespace rescuetest;
namespace fs = std::filesystem;

namespace {

class RescueReport : public ::testing::Test {
protected:
    // Googletest builds the fixture anew for each test, so recordings, pages and saved files of
    // one test are not seen by the other.
    ScratchDir scratch;
    // Used both for the command's arguments and for the text looked for in the page, since the
    // summary shows a recording's path just as it was given.
    std::string path(const std::string& name) const { return (scratch / name).string(); }
};

// The text from the start of the first `from` up to, but without, the next `to`. A missing `from`
// gives an empty string, in which a count of 0 holds trivially, so such checks need a neighbour
// that expects something to be there. A missing `to` gives the rest of the page.
std::string section(const std::string& page, const std::string& from, const std::string& to)
{
    const size_t a = page.find(from);
    if (a == std::string::npos)
        return {};
    const size_t b = page.find(to, a);
    return page.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The state of every block line of the listing (its last field; the heading has none).
std::vector<std::string> listedStates(const std::string& listing)
{
    std::vector<std::string> states;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // A block line has eight fields, hence seven tabs. A heading may have as many, so it is
        // told by its first field, which is "time" or "take time".
        if (std::count(line.begin(), line.end(), '\t') != 7 || line.rfind("time\t", 0) == 0 ||
            line.rfind("take time\t", 0) == 0)
            continue;
        states.push_back(line.substr(line.rfind('\t') + 1));
    }
    return states;
}

// Only the page's own tags, and nothing it would fetch.
void expectSelfContained(const std::string& page)
{
    for (const std::string& tag : reportfixture::tagNames(page)) {
        // A closing tag comes with its slash, so "/td" is looked up as "td".
        const std::string name = !tag.empty() && tag[0] == '/' ? tag.substr(1) : tag;
        EXPECT_TRUE(reportfixture::allowedTags().count(name)) << "tag <" << tag << ">";
    }
    // These are plain searches of the whole page, text included. Even an xmlns on an inline svg
    // would fail here; HTML does not need one.
    for (const char* outside : {"src=", "url(", "@import", "http:", "https:", "<script", "<link", "<img"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// Each picture carries this label once, so counting the label counts the pictures.
constexpr const char* picture = "aria-label=\"the signal around the first bad bit\"";

} // namespace

TEST_F(RescueReport, ADamagedTapeGivesAPictureForEveryBlockNotReadCleanlyAndNamesEveryFile)
{
    // LOADER whole; GAME with a byte flipped in block 1 and the signal lost in block 2's
    // data; HOLE without its block 1.
    tapegen::TapeWriter writer({}, quickLayout());
    writer.addFile(tapeFile("LOADER", 300, 1));
    const auto game = tapegen::splitIntoBlocks(tapeFile("GAME", 4 * 256, 2));
    for (size_t n = 0; n < game.size(); ++n) {
        tapegen::BlockDamage damage;
        // Counted from the end because the header's length varies with the file's name. The last 2
        // bytes are the data CRC, so with 256 data bytes this hits data byte 156, and the header
        // stays readable.
        if (n == 1)
            damage.flips = {{game[n].bytes().size() - 2 - 100, 0x10}};
        // The comma makes both assignments one statement under the if. Split by a semicolon
        // without braces, the second would apply to every block.
        if (n == 2)
            damage.dropoutAt = 150, damage.dropoutSeconds = 0.3;
        writer.addBlock(game[n], damage);
    }
    writer.gap(0.2);
    const auto hole = tapegen::splitIntoBlocks(tapeFile("HOLE", 3 * 256, 3));
    writer.addBlock(hole[0]);
    // Both blocks written are undamaged. The only fault is the step from block 0 to block 2, which
    // the page must report as "block 01 missing".
    writer.addBlock(hole[2]);
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});
    // Taken from the samples themselves at the rate the WAV is written with, so the expected
    // length follows any change to the tape above.
    const double seconds = static_cast<double>(writer.samples().size()) / 44100;

    const ProgramResult r = runRescue({"--report", path("tape.html"), path("tape.wav")});
    EXPECT_EQ(r.status, 2) << r.err;
    ASSERT_TRUE(fs::exists(scratch / "tape.html")) << r.err;
    const std::string page = readFile(scratch / "tape.html");

    const std::vector<std::string> states = listedStates(r.out);
    const size_t notClean = static_cast<size_t>(std::count_if(states.begin(), states.end(),
                                                              [](const std::string& s) { return s != "ok"; }));
    // The page is compared with the program's own listing, not with fixed numbers. This lower
    // bound, for the two damaged GAME blocks, keeps the comparisons from passing with nothing to
    // show.
    EXPECT_GE(notClean, 2u) << r.out;
    EXPECT_EQ(count(page, picture), notClean) << r.out;
    EXPECT_EQ(count(page, "No signal was kept"), 0u);
    // The blocks not read cleanly first, then every block, folded.
    const std::string notOk = section(page, "<h2>Blocks", "<details>");
    // One row more than the blocks, for the heading. This also fails if the section is not found,
    // which the zero count after it would not.
    EXPECT_EQ(count(notOk, "<tr"), notClean + 1);
    EXPECT_EQ(count(notOk, "<span class=\"s k0\">ok</span>"), 0u);
    // Takes the first details element of the page, so the block table has to stay the first thing
    // folded.
    const std::string blocks = section(page, "<details>", "</details>");
    EXPECT_EQ(count(blocks, "<tr"), states.size() + 1) << "every block listed is in the table";
    EXPECT_EQ(count(blocks, "\">signal</a>"), notClean);
    EXPECT_EQ(count(blocks, "<td>ok 1"), 0u) << "with one take, no origins repeating the states";

    const std::string files = section(page, "<h2>Files", "<h2>Blocks");
    for (const char* name : {"LOADER", "GAME", "HOLE"})
        EXPECT_NE(files.find(std::string(">") + name + "</span>"), std::string::npos) << name;
    EXPECT_NE(page.find("HOLE</span></a>: block 01 missing"), std::string::npos);

    EXPECT_NE(page.find("<title>tape.wav</title>"), std::string::npos);
    // The "<" closes the match, so that a version which merely begins with this one does not pass.
    EXPECT_NE(page.find("Report by velmorin-rescue " VELMORIN_PROJECT_VERSION "<"), std::string::npos);
    const std::string summary = section(page, "<h2>Summary", "<h2>The tape");
    EXPECT_NE(summary.find("<td>" + path("tape.wav") + "</td><td>WAV"), std::string::npos) << summary;
    EXPECT_NE(summary.find("<td class=\"n\">" + velmorin::htmlreport::tapeTime(seconds) + "</td>"), std::string::npos)
        << "the take's length";
    expectSelfContained(page);
}

TEST_F(RescueReport, TwoTakesSayWhichGaveWhat)
{
    // GAME's block 1 fades for a few bytes in both takes, at other places: neither take reads
    // it, their vote does. The other blocks come from either take.
    const tapegen::TapeFile file = tapeFile("GAME", 3 * 256, 4);
    const auto blocks = tapegen::splitIntoBlocks(file);
    // Writes one recording of the same blocks. In block 1 the three bytes from fadeAt on are
    // faded: the first mark is set before byte fadeAt is written, the second after byte fadeAt +
    // 2.
    const auto take = [&](const std::string& name, size_t fadeAt, uint32_t seed) {
        tapegen::SignalSettings settings;
        settings.floats = true;
        tapegen::SignalWriter signal(settings);
        std::pair<size_t, size_t> faded;  // samples 20 dB down
        signal.silence(0.3);
        for (size_t n = 0; n < blocks.size(); ++n) {
            signal.leadTone(n == 0 ? 1.0 : 0.4);
            const std::vector<uint8_t> bytes = blocks[n].bytes();
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (n == 1 && i == fadeAt)
                    faded.first = signal.floats().size();
                signal.byte(bytes[i]);
                if (n == 1 && i == fadeAt + 2)
                    faded.second = signal.floats().size();
            }
            signal.leadTone(0.05);
        }
        signal.silence(0.3);
        std::vector<float> samples = signal.takeFloats();
        // A factor of 0.1 is 20 dB down. The channel is applied afterwards, so its noise is not
        // faded too: from 8 dB above the noise these bytes drop to roughly 12 dB below it.
        for (size_t s = faded.first; s < faded.second; ++s)
            samples[s] *= 0.1f;
        tapegen::Channel channel;
        channel.snrDb = 8;
        channel.seed = seed;
        tapegen::applyChannel(samples, settings.sampleRate, channel);
        tapegen::writeWav(scratch / name, tapegen::toUnsigned8(samples, 90), {16, 1, settings.sampleRate});
    };
    // Bytes 60 to 62 fade here and 180 to 182 in the other take, so each fade is covered by the
    // other's sound copy. The seeds differ so that the two do not share the same noise.
    take("one.wav", 60, 1);
    take("two.wav", 180, 2);

    // The order of the recordings numbers the takes: one.wav is take 1 and two.wav take 2 in the
    // checks below.
    const ProgramResult r = runRescue({"--report", path("takes.html"), "-o", path("out"), path("one.wav"), path("two.wav")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME"), file.data);
    const std::string page = readFile(scratch / "takes.html");

    EXPECT_NE(page.find("<h1>one.wav, two.wav</h1>"), std::string::npos);
    const std::string summary = section(page, "<h2>Summary", "<h2>The tape");
    for (const char* name : {"one.wav", "two.wav"})
        EXPECT_NE(summary.find("<td>" + path(name) + "</td><td>WAV"), std::string::npos) << name;
    EXPECT_EQ(count(page, "aria-label=\"blocks of take "), 2u);
    EXPECT_EQ(count(page, "aria-label=\"the merged tape\""), 1u);
    // Each take's strip is of what it read alone: block 1 damaged on both, good on the merged tape.
    const std::string strips = section(page, "<h2>The tape", "<h2>Files");
    // Each strip is cut from its own label to the next one's, which relies on the order take 1,
    // take 2, merged.
    EXPECT_EQ(count(section(strips, "blocks of take 1", "blocks of take 2"), "GAME, block 01, data CRC error"), 1u)
        << strips;
    EXPECT_EQ(count(section(strips, "blocks of take 2", "the merged tape"), "GAME, block 01, data CRC error"), 1u);
    EXPECT_EQ(count(section(strips, "the merged tape", "</svg>"), "GAME, block 01, merged"), 1u);
    EXPECT_EQ(count(strips, ">GAME</text>"), 3u) << "the file named on every strip";

    // Where the page came from, and the checksums of the recordings and of the file saved.
    EXPECT_NE(page.find("<td class=\"sub\">made</td><td>20"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"sub\">command</td><td class=\"name\">" VELMORIN_RESCUE_BINARY " --report"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"sub\">decoder</td><td>robust</td>"), std::string::npos);
    for (const char* name : {"one.wav", "two.wav"})
        EXPECT_NE(summary.find(velmorin::checksum::sha256(bytesOf(scratch / name))), std::string::npos) << name;
    const std::vector<uint8_t> game = bytesOf(scratch / "out" / "GAME");
    EXPECT_NE(page.find("<td class=\"sum\">" + velmorin::checksum::crcHex(velmorin::checksum::crc32(game)) +
                        "</td><td class=\"sum\">" + velmorin::checksum::sha256(game) + "</td>"),
              std::string::npos);

    const std::string table = section(page, "<details>", "</details>");
    EXPECT_EQ(count(table, "merged</span></td><td>merged 1+2"), 1u) << table;
    // Blocks 0 and 2 read well in both takes and either may supply them, so only the sum is fixed:
    // 2 + 0, 1 + 1 or 0 + 2.
    EXPECT_EQ(count(table, "</span></td><td>ok 1</td>") + count(table, "</span></td><td>ok 2</td>"), 2u) << table;
    // The vote has no signal of its own: its picture is of a take's copy.
    EXPECT_EQ(count(page, picture), count(table, "\">signal</a>"));
    EXPECT_EQ(count(page, "No signal was kept"), 0u);
    // Exactly one caption speaks of a copy, as block 1 is the only one made by the vote.
    EXPECT_EQ(count(page, "&rsquo;s copy."), 1u);
    expectSelfContained(page);
}
