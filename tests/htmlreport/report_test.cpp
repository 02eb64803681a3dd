/*
 * Renders whole pages with renderReport and checks them as text. Most tests build blocks with the
 * fixture, let assembleFiles group them into files, put both into a Report, and then cut the page
 * at its headings with section() to look for exact markup in one part. Expected times and
 * coordinates follow from the start times given to the blocks, so changing a fixture time changes
 * many of the strings here. expectSelfContained reads the finished page back for what must hold on
 * any page: known tags, links that land, and plain ASCII.
 */
#include "htmlreport/html_report.h"

#include "htmlreport/escape.h"
#include "htmlreport/parts.h"
#include "htmlreport/report_fixture.h"
#include "htmlreport/page_check.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace reportfixture;
using velmorin::htmlreport::renderReport;
using velmorin::htmlreport::Report;

namespace {

// Returns the page from the first match of from up to, but not including, the next match of to, or
// up to the page's end if to does not follow.
std::string section(const std::string& page, const std::string& from, const std::string& to)
{
    const size_t a = page.find(from);
    const size_t b = page.find(to, a);
    // A missing start gives an empty string. Checks that something is found then fail as they
    // should, but checks that something is absent, or counted zero times, would pass on it.
    return a == std::string::npos ? std::string() : page.substr(a, b == std::string::npos ? b : b - a);
}

// Markup only from the page's own tags, links only within the page, nothing fetched.
void expectSelfContained(const std::string& page)
{
    for (const std::string& tag : tagNames(page)) {
        // Closing tags come as "/td", so the slash is dropped to look both kinds up under one
        // name. A raw "<" left in a name gives a tag that is not in the set, and fails.
        const std::string name = !tag.empty() && tag[0] == '/' ? tag.substr(1) : tag;
        EXPECT_TRUE(allowedTags().count(name)) << "tag <" << tag << ">";
    }
    // The whole text is searched, not only the tags, so a tape name that merely reads like an
    // address trips this as well.
    for (const char* outside : {"src=", "url(", "@import", "http:", "https:", "//", "javascript:", "<script", "<link",
                                "<img", "<iframe", "<object", "<embed", "<use", "<image", "xlink"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    const auto ids = attributeValues(page, "id");
    for (const std::string& href : attributeValues(page, "href")) {
        // href[0] needs at least one character. A failed ASSERT leaves only this helper; the
        // calling test goes on.
        ASSERT_FALSE(href.empty());
        EXPECT_EQ(href[0], '#') << href;
        EXPECT_NE(std::find(ids.begin(), ids.end(), href.substr(1)), ids.end()) << href;
    }
    // The loop variable is unsigned so that bytes from 0x80 up compare as large numbers rather
    // than negative ones.
    for (unsigned char c : page)
        EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\n') << static_cast<int>(c);
}

} // namespace

TEST(Report, OnePicturePerPlaceEveryFileNamedEveryTakeDrawn)
{
    SampleTape tape = sampleTape();
    tape.files[1].complete = false;
    // The ends are exclusive and the ranges deliberately unsorted. 0-0x100 and 0x100-0x180 touch
    // and 0x50-0x60 lies inside them, so they show as 0x0 to 0x17f; 0x200-0x300 stays apart as
    // 0x200 to 0x2ff; the empty range at 0x400 must not show at all.
    tape.files[1].untrusted = {{0x200, 0x300}, {0, 0x100}, {0x100, 0x180}, {0x50, 0x60}, {0x400, 0x400}};
    ASSERT_EQ(tape.files.size(), 4u);
    const std::string page = renderReport(tape.report());

    size_t withTrace = 0;
    size_t withoutTrace = 0;
    for (size_t i = 0; i < tape.blocks.size(); ++i) {
        const Block& b = tape.blocks[i];
        // A place's id is p and the block's index in the whole list plus one, whatever its file or
        // block number. Blocks read cleanly have no place, so ids are skipped: the first one on
        // this page is p3.
        const std::string id = "p" + std::to_string(i + 1);
        if (b.state == BlockState::ok) {
            EXPECT_EQ(count(page, "id=\"" + id + "\""), 0u) << id;
            continue;
        }
        (b.trace.empty() ? withoutTrace : withTrace) += 1;
        EXPECT_EQ(count(page, "id=\"" + id + "\""), 1u) << id;
        EXPECT_GE(count(page, "href=\"#" + id + "\""), 2u) << id << ": from the strip and the table";
    }
    // Of the six blocks not read cleanly, only SCREEN's last has had its trace removed. Fixing
    // both numbers keeps the two counts below from passing on a fixture that has lost a case.
    ASSERT_EQ(withTrace, 5u);
    ASSERT_EQ(withoutTrace, 1u);
    EXPECT_EQ(count(page, "aria-label=\"the signal around the first bad bit\""), withTrace);
    EXPECT_EQ(count(page, "No signal was kept for this block"), withoutTrace);

    const std::string files = section(page, "<h2>Files", "<h2>Blocks");
    for (const auto& f : tape.files)
        EXPECT_NE(files.find(">" + f.name + "</span>"), std::string::npos) << f.name;
    // These are GAME, marked incomplete above, SCREEN with its four damaged blocks, and LEVELS
    // with block 2 missing. LOADER stays complete, as a repaired block counts as good.
    EXPECT_EQ(count(files, "<tr class=\"x\""), 3u) << "damaged files";
    EXPECT_NE(files.find("<td>0x0&ndash;0x17f, 0x200&ndash;0x2ff</td>"), std::string::npos) << "ranges that touch as one";
    // SCREEN's four blocks of 256 bytes are all damaged, so their ranges join into one that ends
    // at 4 * 256 - 1 = 0x3ff.
    EXPECT_NE(files.find("<td>0x0&ndash;0x3ff</td>"), std::string::npos);
    const std::string summary = section(page, "<h2>Summary", "<h2>The tape");
    EXPECT_NE(summary.find("3 of 4 files are damaged or incomplete; 1 complete."), std::string::npos);
    EXPECT_NE(summary.find("SCREEN</span></a>: <a href=\"#p15\">block 00</a> data CRC error at take 2, 0:59.8; "
                           "<a href=\"#p16\">block 01</a> header CRC error"),
              std::string::npos);
    // The place of a missing block begins where the block before it ends: LEVELS block 1 starts at
    // 80.8 s and lasts 2.3 s, which gives 1:23.1.
    EXPECT_NE(summary.find("LEVELS</span></a>: block 02 missing (its place: take 2, 1:23.1)"), std::string::npos);

    // Which take gave what: take 1 twelve good blocks, take 2 four, both a copy to the merged one.
    EXPECT_NE(summary.find("<td class=\"n\">1:35.0</td><td class=\"n\">12</td><td class=\"n\">1</td>"),
              std::string::npos);
    // Take 1's twelve are LOADER's six, the repaired one among them, and six of GAME's; take 2's
    // four are GAME's block 5 and the three of LEVELS. The merged block is counted in the next
    // column, once for each take.
    EXPECT_NE(summary.find("<td class=\"n\">1:40.0</td><td class=\"n\">4</td><td class=\"n\">1</td>"),
              std::string::npos);

    const std::string strips = section(page, "<h2>The tape", "<h2>Files");
    EXPECT_EQ(count(strips, "aria-label=\"blocks of take "), 2u);
    for (const auto& take : tape.takes) {
        EXPECT_NE(strips.find(take.name), std::string::npos);
        EXPECT_NE(strips.find(take.format), std::string::npos);
    }
    EXPECT_NE(files.find("<td>take 1, 0:29.2&ndash;0:53.9</td>"), std::string::npos) << "the file's tape time";
    // The class prefix matches bars of every state. The count holds because the gaps of 0.9 s are
    // wide enough at this scale for each block to keep its own bar; on an hour-long strip they are
    // joined.
    EXPECT_EQ(count(strips, "<rect class=\"k"), tape.blocks.size() + 1) << "every block and the missing one";
    // The strip maps 100 s to 980 units from x = 10. The gap from 83.1 s to 87.2 s therefore
    // starts at 10 + 83.1 * 9.8 = 824.4 and is 4.1 * 9.8 = 40.2 wide.
    EXPECT_NE(strips.find("<a href=\"#f4\"><rect class=\"k6\" x=\"824.4\" y=\"2\" width=\"40.2\" height=\"26\">"
                          "<title>LEVELS, block 02 missing, 1:23.1-1:27.2</title>"),
              std::string::npos)
        << "the missing block, between its neighbours on take 2";
    const std::string blocks = section(page, "<h2>Blocks", "<h2>Where");
    EXPECT_NE(blocks.find("merged</span></td><td>takes 1+2 <a href=\"#p10\">"), std::string::npos);
    // The corrected bit is 8 * 40 + 3, so it is bit 3 of byte 40, or 0x28.
    EXPECT_NE(section(page, "id=\"p3\"", "</div>").find("byte 0x28 bit 3"), std::string::npos);
    expectSelfContained(page);
}

TEST(Report, BlocksLieOnTheirTakeByTapeTime)
{
    // The block arguments are name, number, state, take index, start and length in seconds. Takes
    // are counted from 0 here and from 1 on the page.
    std::vector<Block> blocks = {block("A", 0, BlockState::ok, 0, 50, 10), block("B", 0, BlockState::ok, 1, 25, 5),
                                 block("C", 0, BlockState::dataCrcError, 2, 0, 1)};
    Report r;
    r.takes = {{"one", "", 100}, {"two", "", 100}};  // the third take only known from its block
    r.blocks = blocks;
    const std::string page = renderReport(r);
    const std::string strips = section(page, "<h2>The tape", "<h2>Files");
    const auto pictures = count(strips, "<svg");
    ASSERT_EQ(pictures, 3u);
    const size_t second = strips.find("blocks of take 2");
    const size_t third = strips.find("blocks of take 3");
    // 980 units for the take's length, from 10.
    const size_t a = strips.find("<rect class=\"k0\" x=\"500\" y=\"2\" width=\"98\"");
    // At 9.8 units a second, B's start at 25 s falls on 10 + 245 = 255 and its 5 s are 49 wide;
    // A's 50 s and 10 s give 500 and 98 in the same way.
    const size_t b = strips.find("<rect class=\"k0\" x=\"255\" y=\"2\" width=\"49\"");
    // A take without a length ends with its last block; a damaged block stays visible.
    const size_t c = strips.find("<rect class=\"k3\" x=\"10\" y=\"2\" width=\"980\"");
    // A string that is not found gives npos, the largest value, so the upper bounds catch a
    // missing A or B. Nothing bounds C from above, so it is compared with npos outright.
    EXPECT_LT(a, second);
    EXPECT_TRUE(b > second && b < third) << strips;
    EXPECT_TRUE(c > third && c != std::string::npos) << strips;
}

TEST(Report, HostileNamesAreShownSafely)
{
    // The names hold tags, quotes, comment and CDATA ends, control and zero bytes, bytes that are
    // not UTF-8, and an address. The one with a zero inside needs its length given, or it would be
    // cut there.
    const std::vector<std::string> names = {
        "<script>x",       "A&B\"C'D",       std::string("\x01\x1B\x7F\0Z", 5), "\xFF\xFE\x80",
        "</td></tr><b>",   "--><!--",        "]]><svg>",                      "http://x"};
    std::vector<Block> blocks;
    for (size_t i = 0; i < names.size(); ++i) {
        blocks.push_back(block(names[i], 0, i % 2 ? BlockState::dataCrcError : BlockState::ok, 0, 5.0 * static_cast<double>(i)));
        // The flag marks a file's last block, so every block is a file of its own and each name
        // has to appear as a file name too.
        blocks.back().header.flag = 0x80;
        if (i % 2)
            blocks.back().trace = trace(5.0 * static_cast<double>(i), 20, 8);
    }
    std::vector<velmorin::tape::TapeFile> files = velmorin::tape::assembleFiles(blocks);
    ASSERT_EQ(files.size(), names.size());
    Report r;
    // C3 followed by 28 is a broken UTF-8 pair and C3 A9 a good one, so one title shows both
    // outcomes: the stray byte escaped by itself, with the "(" after it kept, and the accented
    // letter as an entity.
    r.title = "</title><script>\xC3\x28 caf\xC3\xA9.wav";
    r.generator = "<b>";
    r.takes = {{"\"><i>.wav", "<b>&", 60}};
    r.blocks = blocks;
    r.files = files;
    const std::string page = renderReport(r);

    for (const std::string& name : names) {
        // The address has nothing to escape, so it appears on the page exactly as given and cannot
        // be checked for absence.
        if (name != "http://x") {
            EXPECT_EQ(page.find(name), std::string::npos) << name;
        }
        // Absence of the raw name alone would also hold if the name were dropped, so its escaped
        // form must be present.
        EXPECT_NE(page.find(velmorin::htmlreport::escapeHtml(name)), std::string::npos) << name;
    }
    EXPECT_NE(page.find("<title>&lt;/title&gt;&lt;script&gt;\\xc3( caf&#xe9;.wav</title>"), std::string::npos);
    // A title element holds text only, so the control bytes must come in the plain form here and
    // not as spans.
    EXPECT_NE(page.find("<title>\\x01\\x1b\\x7f\\x00Z, block 00"), std::string::npos) << "a tooltip";
    // Without the name that looks like an address, nothing else in the page does.
    blocks.pop_back();
    // The file goes with its block so that files and blocks still match, and the report is given
    // both again because their lengths have changed.
    files.pop_back();
    r.blocks = blocks;
    r.files = files;
    expectSelfContained(renderReport(r));
}

TEST(Report, AnHourOfTapeWithADozenDamagedBlocksStaysSmall)
{
    // An hour of files of 20 blocks of 256 bytes: 2.4 s a block, 0.9 s between blocks, 5 s
    // of lead tone before each file; the decoder kept two seconds of signal at every damaged block.
    std::vector<Block> blocks;
    size_t fileCount = 0;
    double at = 0;
    int damagedSoFar = 0;
    // A file takes 5 + 20 * 3.3 = 71 s, so one begun before 3520 s still ends within the hour.
    // This makes 50 files and 1000 blocks.
    while (at < 3600 - 80) {
        at += 5;
        const std::string name = "FILE" + std::to_string(fileCount++);
        for (uint16_t n = 0; n < 20; ++n) {
            // The index is taken before the block is added: 40, 120 and so on up to 920, twelve in
            // all. Each is a multiple of 20 and so the first block of its file, which leaves the
            // 19 good ones after it in one unbroken run.
            const bool bad = blocks.size() % 80 == 40 && damagedSoFar < 12;
            blocks.push_back(block(name, n, bad ? BlockState::dataCrcError : BlockState::ok, 0, at, 2.4));
            if (bad) {
                ++damagedSoFar;
                // 2400 bits at 1200 a second are the two seconds of signal, with the bad bit in
                // the middle.
                blocks.back().trace = trace(at + 1, 2400, 1200);
            }
            at += 3.3;
        }
        blocks.back().header.flag = 0x80;
    }
    const auto files = velmorin::tape::assembleFiles(blocks);
    ASSERT_EQ(damagedSoFar, 12);
    Report r;
    r.title = "hour.wav";
    r.takes = {{"hour.wav", "WAV, 16-bit, 44100 Hz, mono", 3600}};
    r.blocks = blocks;
    r.files = files;
    const std::string page = renderReport(r);
    EXPECT_EQ(count(page, "aria-label=\"the signal around"), 12u);
    // On the strip each file is one bar, its damaged block apart, as the gaps would not show.
    const std::string strips = section(page, "<h2>The tape", "<h2>Files");
    // At 980 units for 3600 s a gap of 0.9 s is about a quarter of a unit. The count equals the
    // number of files only because each damaged block comes first in its file; one in the middle
    // would split the good bar in two.
    EXPECT_EQ(count(strips, "<rect class=\"k0\""), files.size());
    EXPECT_EQ(count(strips, "<rect class=\"k3\""), 12u);
    // FILE3 starts at 3 * 71 + 5 = 218 s and its last block ends at 218 + 19 * 3.3 + 2.4 = 283.1
    // s. Block numbers are in hex, so 13 is the twentieth block.
    EXPECT_NE(strips.find("<title>FILE3, blocks 00-13, ok, 3:38.0-4:43.1</title>"), std::string::npos);
    EXPECT_LT(page.size(), 2u << 20) << blocks.size() << " blocks";
    RecordProperty("bytes", static_cast<int>(page.size()));
}

// A noisy tape of hours holds thousands of places: the page draws a bounded number whole, the
// damaged blocks' before the repaired and merged ones', in tape order, and says of the rest
// what went wrong in a sentence; it says how many were not drawn, and every link still lands.
TEST(Report, OnlySoManyPlacesAreDrawnWholeTheDamagedFirst)
{
    using velmorin::htmlreport::drawnPlaces;
    // Together these are 80 more than the bound: all the damaged places fit, leaving room for 40
    // of the 120 mended ones.
    const size_t damagedCount = drawnPlaces - 40, mendedCount = 120;
    std::vector<Block> blocks;
    std::vector<size_t> damagedAt, mendedAt;
    // Mended blocks first, so that damaged ones later on the tape still come before them;
    // between the damaged ones, blocks read cleanly, which have no place.
    auto add = [&](BlockState state) {
        if (state == BlockState::dataCrcError)
            damagedAt.push_back(blocks.size());
        else if (state != BlockState::ok)
            mendedAt.push_back(blocks.size());
        blocks.push_back(block("F", static_cast<uint16_t>(blocks.size()), state, 0, 3.0 * blocks.size()));
        // The fixture's block() leaves the bytes empty, and without bytes there would be no
        // picture of them to count.
        blocks.back().bytes.assign(40, 0x5A);
    };
    for (size_t k = 0; k < mendedCount; ++k)
        add(k % 2 ? BlockState::repaired : BlockState::merged);
    for (size_t k = 0; k < damagedCount; ++k) {
        add(BlockState::dataCrcError);
        add(BlockState::ok);
    }
    ASSERT_EQ(damagedAt.size(), damagedCount);
    ASSERT_EQ(mendedAt.size(), mendedCount);
    const auto files = velmorin::tape::assembleFiles(blocks);
    Report r;
    r.takes = {{"noisy.wav", "WAV", 3.0 * blocks.size()}};
    r.blocks = blocks;
    r.files = files;
    const std::string page = renderReport(r);
    expectSelfContained(page);
    const std::string places = section(page, "<h2>Where it went wrong", "</body>");
    EXPECT_NE(places.find("Of the " + std::to_string(damagedCount + mendedCount) + " places, " +
                          std::to_string(drawnPlaces) + " are drawn"),
              std::string::npos);
    EXPECT_NE(places.find("the other " + std::to_string(damagedCount + mendedCount - drawnPlaces) + " say"),
              std::string::npos);
    // Each place by itself: drawn whole or said in a sentence.
    auto place = [&](size_t i) {
        // The cut ends at the first closing div after the id, so this works only while a place
        // holds no div inside it.
        return section(places, "id=\"" + velmorin::htmlreport::parts::placeId(i) + "\"", "</div>");
    };
    const std::string bytesPicture = "aria-label=\"the bytes around the place\"";
    for (size_t k = 0; k < damagedAt.size(); ++k)
        EXPECT_EQ(count(place(damagedAt[k]), bytesPicture), 1u) << "damaged block " << damagedAt[k];
    for (size_t k = 0; k < mendedAt.size(); ++k) {
        const std::string p = place(mendedAt[k]);
        // The room left over goes to mended blocks in tape order, so the first 40 are whole and
        // the rest must say that they are not drawn.
        const bool whole = k < drawnPlaces - damagedCount;
        EXPECT_EQ(count(p, bytesPicture), whole ? 1u : 0u) << "mended block " << mendedAt[k];
        EXPECT_EQ(p.find("not drawn") != std::string::npos, !whole) << "mended block " << mendedAt[k];
        EXPECT_NE(p.find("class=\"why\""), std::string::npos) << "mended block " << mendedAt[k];
    }
    EXPECT_EQ(count(places, bytesPicture), drawnPlaces);
    // The table of blocks not read cleanly lists the places drawn whole, in tape order, and
    // says how many it leaves out; the table of every block is under its own bound.
    const std::string notClean = section(page, "not read cleanly</h3>", "</table>");
    EXPECT_NE(notClean.find("Listed: the " + std::to_string(drawnPlaces) + " whose places are drawn whole"),
              std::string::npos);
    EXPECT_NE(notClean.find("the other " + std::to_string(damagedCount + mendedCount - drawnPlaces) + " are not listed"),
              std::string::npos);
    std::vector<size_t> listed = damagedAt;
    // The same 40 mended blocks are expected in the table. Sorting by index restores tape order,
    // which puts them ahead of the damaged blocks although those were chosen first.
    listed.insert(listed.end(), mendedAt.begin(), mendedAt.begin() + static_cast<std::ptrdiff_t>(drawnPlaces - damagedCount));
    std::sort(listed.begin(), listed.end());
    std::string rows;
    for (size_t i : listed)
        rows += "href=\"#" + velmorin::htmlreport::parts::placeId(i) + "\"";
    // Joining the links into one string and comparing it whole checks which blocks are listed,
    // their order and that none comes twice. It relies on a row holding a single link.
    std::string linked;
    for (size_t at = notClean.find("href="); at != std::string::npos; at = notClean.find("href=", at + 1))
        linked += notClean.substr(at, notClean.find('>', at) - at);
    EXPECT_EQ(linked, rows);
    const std::string every = section(page, "<summary>All ", "</details>");
    // Rows come with and without a class, so both openings are counted to get every row.
    EXPECT_EQ(count(every, "<tr>") + count(every, "<tr class"), blocks.size() + 1) << "the heading and every block";

    // At the bound, everything is drawn and nothing is said to be left out.
    std::vector<Block> fewer;
    // Copies blocks from the start until exactly drawnPlaces of them have a place. The full list
    // holds 80 more, so the index stays within it.
    for (size_t i = 0, placesSoFar = 0; placesSoFar < drawnPlaces; ++i) {
        fewer.push_back(blocks[i]);
        placesSoFar += blocks[i].state == BlockState::ok ? 0 : 1;
    }
    const auto fewerFiles = velmorin::tape::assembleFiles(fewer);
    r.blocks = fewer;
    r.files = fewerFiles;
    const std::string all = renderReport(r);
    EXPECT_EQ(count(all, bytesPicture), drawnPlaces);
    EXPECT_EQ(all.find("not drawn"), std::string::npos);
    EXPECT_EQ(all.find(" are drawn with their bytes"), std::string::npos);
    EXPECT_EQ(all.find("Listed:"), std::string::npos);
}

TEST(Report, TheTableOfEveryBlockListsSoManyAndSaysHowManyItLeavesOut)
{
    using velmorin::htmlreport::listedBlocks;
    struct Case {
        size_t blocks;
        const char* says;  // null: nothing left out
    };
    // The second text spells out the bound as 1000, so it has to change along with listedBlocks.
    const Case cases[] = {
        {listedBlocks, nullptr},
        {listedBlocks + 7, "Listed: the first 1000; the other 7 are not (the page lists 1000 at most)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        std::vector<Block> blocks;
        for (size_t i = 0; i < c.blocks; ++i)
            blocks.push_back(block("F", static_cast<uint16_t>(i), BlockState::ok, 0, 3.0 * static_cast<double>(i)));
        const auto files = velmorin::tape::assembleFiles(blocks);
        Report r;
        r.blocks = blocks;
        r.files = files;
        const std::string all = section(renderReport(r), "<summary>All ", "</details>");
        EXPECT_EQ(count(all, "<tr>"), std::min(c.blocks, listedBlocks) + 1) << "the heading and a row a block listed";
        // The last block listed is the listedBlocks-th on the tape.
        EXPECT_NE(all.find("<td class=\"n\">" + std::to_string(listedBlocks) + "</td>"), std::string::npos);
        EXPECT_EQ(all.find("<td class=\"n\">" + std::to_string(listedBlocks + 1) + "</td>"), std::string::npos);
        if (c.says)
            EXPECT_NE(all.find(c.says), std::string::npos) << all.substr(0, 400);
        else
            EXPECT_EQ(all.find("Listed:"), std::string::npos);
    }
}

TEST(Report, EmptyAndOddTapesStillMakeAPage)
{
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        const char* says;
    };
    // With a start that is not a number, block() leaves the sample numbers at 0, since its range
    // check fails for NaN. The take index is negative as well, so no take can be looked up by it.
    Block nowhere = block("X", 0, BlockState::cutShort, -3, NAN);
    nowhere.end = INFINITY;
    Block farTake = block("Y", 0, BlockState::ok, 1000000, 1e300, 1e300);
    const Case cases[] = {
        {"no block at all", {}, "No block was found."},
        {"positions not known", {nowhere}, "The file is damaged or incomplete."},
        {"a take and a time far away", {farTake}, "The file is damaged or incomplete."},
    };
    // A file naming blocks that are not there, and a byte range backwards.
    velmorin::tape::TapeFile lost;
    lost.name = "LOST";
    // Each case has at most one block, so none of these indices points to one. The faults below
    // add a NaN time and a take index with no take behind it.
    lost.blocks = {7, 1 << 30, -5};
    lost.untrusted = {{0x300, 0x100}};
    lost.faults = {{3, true, BlockState::cutShort, 99, NAN}, {1, false, BlockState::dataCrcError, 0, 1.0}};
    for (const Case& c : cases) {
        Report r;
        r.blocks = c.blocks;
        // The empty tape gets no file either, as it has to reach the sentence for a tape without
        // blocks.
        if (!c.blocks.empty())
            r.files = {&lost, 1};
        const std::string page = renderReport(r);
        EXPECT_NE(page.find(c.says), std::string::npos) << c.what;
        // This searches all of the page's text, so an ordinary word containing "nan" or "inf"
        // would fail it too.
        EXPECT_EQ(page.find("nan"), std::string::npos) << c.what;
        EXPECT_EQ(page.find("inf"), std::string::npos) << c.what;
        EXPECT_NE(page.find("</body></html>"), std::string::npos) << c.what;
        expectSelfContained(page);
    }
}

TEST(Report, MissingBlocksShowAsTheGapWhereTheyShouldBe)
{
    // Blocks 1 to 3 of M lost in one dropout, block 6 on its own.
    std::vector<Block> blocks;
    // Block n starts at 10 * n seconds and lasts 2. With a take of 98 s the strip has exactly 10
    // units a second, which keeps the expected coordinates whole.
    for (uint16_t n : {0, 4, 5, 7})
        blocks.push_back(block("M", n, BlockState::ok, 0, 10.0 * n, 2));
    Report r;
    r.takes = {{"m.wav", "", 98}};
    r.blocks = blocks;
    const auto files = velmorin::tape::assembleFiles(blocks);
    r.files = files;
    const std::string strips = section(renderReport(r), "<h2>The tape", "<h2>Files");
    EXPECT_EQ(count(strips, "<rect class=\"k6\""), 2u) << strips;
    // The run lasts from block 0's end at 2 s to block 4's start at 40 s: x = 10 + 20 = 30, width
    // 380. Block 6 lies between 52 s and 70 s, which gives 530 and 180.
    EXPECT_NE(strips.find("x=\"30\" y=\"2\" width=\"380\" height=\"26\"><title>M, blocks 01-03 missing, 0:02.0-0:40.0"),
              std::string::npos)
        << strips;
    EXPECT_NE(strips.find("x=\"530\" y=\"2\" width=\"180\" height=\"26\"><title>M, block 06 missing, 0:52.0-1:10.0"),
              std::string::npos)
        << strips;

    // The summary tells the run once, as the listing does, and the lone block on its own.
    const std::string summary = section(renderReport(r), "<h2>Summary", "<h2>The tape");
    EXPECT_NE(summary.find("blocks 01 to 03 missing (their place: 0:02.0)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("block 06 missing (its place: 0:52.0)"), std::string::npos) << summary;
    // Block 02 lies inside the run, so a line of its own would mean the run was told block by
    // block.
    EXPECT_EQ(summary.find("block 02 missing"), std::string::npos) << summary;
}

TEST(Report, ADamagedBlockOfANonStandardFileLinksToItsOwnPlace)
{
    // A loader's blocks one after another under numbers of its own: the damaged one, numbered
    // 2, is the second block of its file, and the file's third block is the good one numbered
    // 3. The link goes to the damaged block's own place, not to the file's block at its number.
    std::vector<Block> blocks = {block("LOADER", 0, BlockState::ok, 0, 10, 1),
                                 block("PART", 2, BlockState::dataCrcError, 0, 11.5, 1),
                                 block("PART", 3, BlockState::ok, 0, 13, 1)};
    blocks[2].header.flag = 0x80;
    blocks[1].trace = trace(12, 20, 5);
    const auto files = velmorin::tape::assembleFiles(blocks);
    // Both must hold for the link below to prove anything: only when the three blocks form one
    // non-standard file do a block's number and its position in the file differ.
    ASSERT_EQ(files.size(), 1u);
    ASSERT_TRUE(files[0].nonStandard);
    Report r;
    r.blocks = blocks;
    r.files = files;
    const std::string page = renderReport(r);
    const std::string summary = section(page, "<h2>Summary", "<h2>The tape");
    // p2 is the damaged block's index 1 plus one. With a single take the time stands alone,
    // without the take's number that the two-take tape shows.
    EXPECT_NE(summary.find("<a href=\"#p2\">block 02</a> data CRC error at 0:11.5"), std::string::npos) << summary;
    expectSelfContained(page);
}

TEST(Report, BlocksOfNoFileAreNamedInTheSummary)
{
    // A header read with a bad CRC before any file: its fields name nothing to be trusted.
    std::vector<Block> blocks = {block("?", 3, BlockState::headerCrcError, 0, 4), block("A", 0, BlockState::ok, 0, 10)};
    // The flag makes A's only block the last of its file, so the file is complete and the stray
    // block must not change that.
    blocks[1].header.flag = 0x80;
    blocks[0].trace = trace(4, 20, 5);
    const auto files = velmorin::tape::assembleFiles(blocks);
    Report r;
    r.blocks = blocks;
    r.files = files;
    const std::string summary = section(renderReport(r), "<h2>Summary", "<h2>The tape");
    EXPECT_NE(summary.find("The file is complete."), std::string::npos) << summary;
    // The block is named by its position on the tape because its header cannot be relied on. Its
    // times are 4 s and 4 + 2.3 s.
    EXPECT_NE(summary.find("belong to no file: <a href=\"#p1\">#1</a> at 0:04.0&ndash;0:06.3."), std::string::npos)
        << summary;
}

TEST(Report, OriginsGivenForEveryBlockTakeThePlaceOfTheTake)
{
    const SampleTape tape = sampleTape();
    std::vector<std::string> origins;
    // The angle brackets show whether origins are escaped like other text, and the number ties
    // each one to its block.
    for (size_t i = 0; i < tape.blocks.size(); ++i)
        origins.push_back("from <" + std::to_string(i + 1) + ">");
    struct Case {
        const char* what;
        size_t given;
        const char* shown;  // in the merged block's row
    };
    const Case cases[] = {
        {"one for every block", origins.size(), "merged</span></td><td>from &lt;10&gt; <a href=\"#p10\">"},
        {"one short: ignored", origins.size() - 1, "merged</span></td><td>takes 1+2 <a href=\"#p10\">"},
        {"none", 0, "merged</span></td><td>takes 1+2 <a href=\"#p10\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report r = tape.report();
        // A list one short cannot be matched to the blocks with certainty, so it must be ignored
        // as a whole and the takes shown instead.
        r.origins = std::span<const std::string>(origins.data(), c.given);
        const std::string page = renderReport(r);
        const std::string blocks = section(page, "<details>", "</details>");
        EXPECT_NE(blocks.find(c.shown), std::string::npos);
        // It is all or nothing: either every row shows its origin or none does.
        EXPECT_EQ(count(blocks, "<td>from &lt;"), c.given == origins.size() ? origins.size() : 0u);
        // The vote has no signal: the picture is of the copy of the take it was placed by.
        EXPECT_NE(section(page, "id=\"p10\"", "</div>").find("The signal below is take 1&rsquo;s copy."),
                  std::string::npos);
        expectSelfContained(page);
    }
}

TEST(Report, CustomDataIsShownWithItsTapeTimesAndALongListCutShort)
{
    std::vector<Block> blocks = {block("A", 0, BlockState::ok, 0, 5, 2)};
    std::vector<velmorin::tape::CustomData> custom(60);
    // Each stretch has 20 bits and lasts 0.5 s, one starting every second from 10 s. The 60 of
    // them make 1200 bits; 50 are listed and the last line counts the other 10.
    for (size_t k = 0; k < custom.size(); ++k)
        custom[k] = {{}, 20, 10.0 + static_cast<double>(k), 0.5};
    Report r;
    r.blocks = blocks;
    r.custom = custom;
    const std::string page = renderReport(r);
    EXPECT_NE(page.find("<h3>Custom data</h3>\n<p>60 stretches of data in no block"), std::string::npos) << page;
    EXPECT_NE(page.find("1200 bits in all"), std::string::npos);
    EXPECT_NE(page.find("<li>0:10.0: 20 bits, 0:00.5</li>"), std::string::npos) << page;
    EXPECT_NE(page.find("<li>and 10 more</li>"), std::string::npos);
    // Without custom data the heading has to go too, not just the list under it.
    r.custom = {};
    EXPECT_EQ(renderReport(r).find("Custom data"), std::string::npos);
    expectSelfContained(page);
}
