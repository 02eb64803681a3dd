// The listing and the JSON lines: what a reader of standard output gets, read back.
#include "checksum/checksum.h"
#include "rescue/listing.h"
#include "rescue/text.h"
#include "rescue_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <variant>

using namespace rescuetest;

namespace {

// A small strict JSON reader, enough to prove each line is one well-formed object.
struct Json {
    // Null is the first alternative, so a default-made Json is null. An object or an array owns
    // its children, and the accessors below hand out references into that tree.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> value;
    // A missing key throws from at(), and asking a value that is not an object throws from
    // std::get, so a field left out of the output fails the test instead of reading as some
    // default.
    const Json& operator[](const std::string& key) const { return std::get<std::map<std::string, Json>>(value).at(key); }
    const std::string& text() const { return std::get<std::string>(value); }
    double number() const { return std::get<double>(value); }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
};

// Recursive descent over one text: value() looks at the next character to choose the kind and
// calls itself for members and elements, while at moves forward past what has been read. Every
// fault is an exception, which the tests catch with ASSERT_NO_THROW.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : s(text) {}
    Json document()
    {
        // Only blanks may follow the value, so two objects on one line, as in {} {}, are refused.
        Json v = value();
        space();
        if (at != s.size())
            throw std::runtime_error("text after the value");
        return v;
    }

private:
    void space()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t'))
            ++at;
    }
    char peek()
    {
        // Blanks are skipped for good, but the character returned is not consumed. After peek(),
        // at stands on that character, which value() relies on when it calls literal() or
        // std::stod.
        space();
        if (at >= s.size())
            throw std::runtime_error("unexpected end");
        return s[at];
    }
    void expect(char c)
    {
        if (peek() != c)
            throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at));
        ++at;
    }
    bool literal(const char* word)
    {
        const std::string w = word;
        // compare() stops at the end of the text, so a cut-off word such as "tru" is merely
        // unequal and at stays where it was for the next attempt.
        if (s.compare(at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }
    // Reads s directly once past the opening quote, because peek() would skip blanks that belong
    // to the string.
    std::string string()
    {
        expect('"');
        std::string out;
        for (;;) {
            if (at >= s.size())
                throw std::runtime_error("unterminated string");
            // Without the unsigned cast, a byte such as 0xFF could be a negative char and be taken
            // for a control character by the test below.
            const unsigned char c = static_cast<unsigned char>(s[at++]);
            if (c == '"')
                return out;
            if (c < 0x20)
                throw std::runtime_error("raw control character in a string");
            if (c >= 0x80)
                throw std::runtime_error("a raw byte above ASCII in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            const char e = s.at(at++);
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                const unsigned code = static_cast<unsigned>(std::stoul(s.substr(at, 4), nullptr, 16));
                at += 4;
                if (code > 0xFF)
                    throw std::runtime_error("a code point beyond a byte");
                out += static_cast<char>(code);
                break;
            }
            default: throw std::runtime_error("bad escape");
            }
        }
    }
    Json value()
    {
        const char c = peek();
        if (c == '{') {
            ++at;
            std::map<std::string, Json> object;
            if (peek() == '}') {
                ++at;
                return {object};
            }
            for (;;) {
                // string() insists on an opening quote, so a comma before the closing brace, as in
                // {"a":1,}, throws here.
                const std::string key = string();
                expect(':');
                // emplace() leaves the first value in place when the key exists, so the duplicate
                // has to be noticed through its returned flag or it would pass unseen.
                if (!object.emplace(key, value()).second)
                    throw std::runtime_error("duplicate key " + key);
                if (peek() == '}') {
                    ++at;
                    return {object};
                }
                expect(',');
            }
        }
        if (c == '[') {
            ++at;
            std::vector<Json> array;
            if (peek() == ']') {
                ++at;
                return {array};
            }
            for (;;) {
                // A comma before the closing bracket brings value() to the ']', which no branch
                // accepts and std::stod rejects.
                array.push_back(value());
                if (peek() == ']') {
                    ++at;
                    return {array};
                }
                expect(',');
            }
        }
        if (c == '"')
            return {string()};
        if (literal("true"))
            return {true};
        if (literal("false"))
            return {false};
        if (literal("null"))
            return {nullptr};
        size_t used = 0;
        // Last resort for whatever is not an object, array, string or word: std::stod throws if no
        // number starts here. The count in used is relative to the substring, so it is added to
        // at.
        const double d = std::stod(s.substr(at), &used);
        at += used;
        return {d};
    }
    // A reference, not a copy: the text must outlive the reader. jsonLines() keeps its line alive
    // while the temporary reader runs.
    const std::string& s;
    size_t at = 0;
};

// Each line has to be a whole document by itself. An object spread over two lines throws, and so
// does an empty line, since peek() then finds nothing.
std::vector<Json> jsonLines(const std::string& out)
{
    std::vector<Json> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(JsonReader(line).document());
    return lines;
}

class RescueListing : public ::testing::Test {
protected:
    // googletest builds a new fixture object for each test, so the tests can all use names like
    // tape.wav without meeting each other's files.
    ScratchDir scratch;
    std::string path(const std::string& name) const { return (scratch / name).string(); }
};

} // namespace

TEST(RescueText, NamesAndTimesAreShownSafely)
{
    using namespace velmorin::rescue;
    EXPECT_EQ(tapeTime(0), "0:00.0");
    EXPECT_EQ(tapeTime(65.349), "1:05.3");
    // Rounding to tenths has to happen before the split into minutes and seconds: 59.96 becomes
    // 60.0 and carries to 1:00.0, not 0:60.0.
    EXPECT_EQ(tapeTime(59.96), "1:00.0");
    // Minutes run on past the hour: 3725 is 62 * 60 + 5. A negative time, next, is shown as zero.
    EXPECT_EQ(tapeTime(3725.0), "62:05.0");
    EXPECT_EQ(tapeTime(-1), "0:00.0");
    EXPECT_EQ(shownName("GAME"), "GAME");
    // The tab must be escaped like the other control bytes, since the text listing separates its
    // columns with tabs. The backslash is doubled so that a name containing a real backslash
    // cannot be mistaken for an escape.
    EXPECT_EQ(shownName(std::string("A\x01\tB\\\x80\xff", 7)), "A\\x01\\x09B\\\\\\x80\\xff");
    EXPECT_EQ(jsonString(std::string("A\"\\\x01\x7f\xe9", 6)), "\"A\\\"\\\\\\u0001\\u007f\\u00e9\"");
    EXPECT_EQ(jsonString(std::string("\t\n\x80\xff", 4)), "\"\\t\\n\\u0080\\u00ff\"") << "short escapes where JSON has them";
}

TEST_F(RescueListing, TextListsEveryBlockThenTheSummary)
{
    // 300 bytes make two blocks, 256 and 44 long, which the listing shows in hex as 100 and 2c.
    // The flag is hex too: 1 on the first block, and 81 on the second because the last block adds
    // 80.
    writeTape(scratch / "tape.wav", {tapeFile("GAME", 300, 1, 0xFFFF0E00, 0xFFFF8023, true)});
    const InProcess r = rescue({path("tape.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, first, second, blank, summary;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, blank);
    std::getline(lines, summary);
    EXPECT_EQ(header, "time\tname\tload\texec\tblock\tlength\tflag\tstate");
    // The time column is cut off at the first tab and checked separately, so this comparison
    // covers the fixed columns only.
    EXPECT_EQ(first.substr(first.find('\t')), "\tGAME\tffff0e00\tffff8023\t0\t100\t1\tok");
    EXPECT_EQ(second.substr(second.find('\t')), "\tGAME\tffff0e00\tffff8023\t1\t2c\t81\tok");
    EXPECT_EQ(first.substr(0, first.find('\t')), "0:00.6") << "after the lead tone";
    EXPECT_EQ(blank, "");
    EXPECT_EQ(summary, "1 file: 1 complete, 0 damaged");

    const InProcess quiet = rescue({"-q", path("tape.wav")});
    EXPECT_EQ(quiet.out, "1 file: 1 complete, 0 damaged\n");
}

TEST_F(RescueListing, TakesAreNumberedWhenThereAreSeveral)
{
    writeTape(scratch / "tape.wav", {tapeFile("GAME", 10, 1)});
    std::filesystem::copy_file(scratch / "tape.wav", scratch / "again.wav");
    const InProcess r = rescue({path("tape.wav"), path("again.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind() with position 0 can match only at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(r.out.rfind("take time\tname", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ntake 1 0:00.6\tGAME\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ntake 2 0:00.6\tGAME\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 file: 1 complete"), std::string::npos) << "the takes are one tape";
}

TEST_F(RescueListing, TheSameFileNamedTwiceIsSaidAndReadOnce)
{
    writeTape(scratch / "tape.wav", {tapeFile("GAME", 10, 1)});
    std::filesystem::create_symlink(scratch / "tape.wav", scratch / "link.wav");
    std::filesystem::copy_file(scratch / "tape.wav", scratch / "copy.wav");
    // Five names for two files: tape.wav is given directly, again, through a symlink and through a
    // path with "..". Sameness therefore has to be judged by the file, not by the spelling or the
    // contents, as copy.wav has equal bytes and still counts.
    const InProcess r =
        rescue({path("tape.wav"), path("copy.wav"), path("tape.wav"), path("link.wav"), path("../") + scratch.path().filename().string() + "/tape.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& name : {path("tape.wav"), path("link.wav")})
        EXPECT_NE(r.err.find("velmorin-rescue: " + name + ": the same file as take 1 (" + path("tape.wav") + "), read once\n"),
                  std::string::npos)
            << r.err;
    // The loop checks the exact wording for two of the repeats; the count takes in the third, the
    // one spelled with "..".
    EXPECT_EQ(count(r.err, "the same file as take 1"), 3u) << r.err;
    EXPECT_NE(r.out.find("\ntake 2 0:00.6\tGAME\t"), std::string::npos) << "the copy is a take of its own";
    EXPECT_EQ(r.out.find("\ntake 3 "), std::string::npos) << r.out;

    const InProcess twice = rescue({"-", "-"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("standard input (-) can be read only once"), std::string::npos) << twice.err;
}

TEST_F(RescueListing, AHyphenReadsStandardInput)
{
    writeTape(scratch / "tape.wav", {tapeFile("GAME", 10, 1)});
    const std::string expected = rescue({"-q", path("tape.wav")}).out;
    // In these scripts $1 is the tape and $2 the program; the "sh" argument below fills $0. Both
    // ways are tried because a pipe cannot be seeked, while a redirected file can.
    for (const char* how : {"cat \"$1\" | \"$2\" -q -", "\"$2\" -q - < \"$1\""}) {
        SCOPED_TRACE(how);
        const ProgramResult r = runProgram("/bin/sh", {"-c", how, "sh", path("tape.wav"), rescueBinary().string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

TEST_F(RescueListing, JsonLinesReadBackWithEveryField)
{
    // The length is given so that the string is exactly these five bytes: a letter, a quote, a
    // backslash and two control characters, each needing care in JSON except the letter.
    const std::string oddName("Q\"\\\x01\x7f", 5);
    tapegen::TapeWriter writer({}, quickLayout());
    // 600 bytes split into blocks of 256, 256 and 88. Block 1 is never written, which leaves a
    // hole from byte 256 up to 512.
    const auto blocks = tapegen::splitIntoBlocks(tapeFile("HOLE", 600, 2));
    writer.addBlock(blocks[0]);
    writer.addBlock(blocks[2]);
    writer.addFile(tapeFile(oddName, 20, 3));
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});

    const InProcess r = rescue({"--json", "-o", path("out"), path("tape.wav")});
    EXPECT_EQ(r.status, 2) << r.err;
    std::vector<Json> lines;
    ASSERT_NO_THROW(lines = jsonLines(r.out)) << r.out;
    // Three blocks, two files, one recording and one summary, in that order. The checks below
    // index by position, so a wrong count must stop the test here.
    ASSERT_EQ(lines.size(), 3u + 2u + 1u + 1u) << r.out;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i]["type"].text(), "block");
    EXPECT_EQ(lines[0]["name"].text(), "HOLE");
    EXPECT_EQ(lines[1]["number"].number(), 2);
    EXPECT_EQ(lines[1]["length"].number(), 600 - 512);
    EXPECT_EQ(lines[1]["flag"].number(), 0x80);
    EXPECT_EQ(lines[1]["state"].text(), "ok");
    EXPECT_EQ(lines[2]["name"].text(), oddName) << "every byte of the name comes back";
    EXPECT_GT(lines[1]["start"].number(), lines[0]["end"].number());
    EXPECT_EQ(lines[0]["take"].number(), 1);
    EXPECT_EQ(lines[0]["corrected_bits"].number(), 0);
    EXPECT_GT(lines[0]["lead"].number(), 0.3) << "the robust decoder measures the lead tone";

    const Json& hole = lines[3];
    EXPECT_EQ(hole["type"].text(), "file");
    EXPECT_FALSE(std::get<bool>(hole["complete"].value));
    EXPECT_EQ(hole["host_name"].text(), "HOLE.partial");
    EXPECT_EQ(hole["saved"].text(), (scratch / "out" / "HOLE.partial").string());
    EXPECT_TRUE(hole["same_as"].isNull());
    const auto& faults = std::get<std::vector<Json>>(hole["faults"].value);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["number"].number(), 1);
    EXPECT_TRUE(std::get<bool>(faults[0]["missing"].value));
    EXPECT_TRUE(faults[0]["state"].isNull());
    const auto& untrusted = std::get<std::vector<Json>>(hole["untrusted"].value);
    ASSERT_EQ(untrusted.size(), 1u);
    // The range is half open: block 1 would hold bytes 256 to 511, so the end is given as 512.
    EXPECT_EQ(std::get<std::vector<Json>>(untrusted[0].value)[0].number(), 256);
    EXPECT_EQ(std::get<std::vector<Json>>(untrusted[0].value)[1].number(), 512);
    EXPECT_EQ(lines[4]["name"].text(), oddName);
    EXPECT_TRUE(std::get<bool>(lines[4]["complete"].value));

    // Checksums of what was saved, to hold against known dumps; the recording's own.
    EXPECT_EQ(hole["saved_length"].number(), 600);
    // The expected sum is taken from the bytes on disk, so the check holds whatever was put in the
    // hole.
    EXPECT_EQ(hole["sha256"].text(), velmorin::checksum::sha256(bytesOf(scratch / "out" / "HOLE.partial")));
    EXPECT_EQ(lines[4]["crc32"].text(), velmorin::checksum::crcHex(velmorin::checksum::crc32(
                                            bytesOf(scratch / "out" / lines[4]["host_name"].text()))));
    const Json& recording = lines[5];
    EXPECT_EQ(recording["type"].text(), "recording");
    EXPECT_EQ(recording["name"].text(), path("tape.wav"));
    EXPECT_EQ(recording["sha256"].text(), velmorin::checksum::sha256(bytesOf(scratch / "tape.wav")));
    EXPECT_GT(recording["seconds"].number(), 5);

    const Json& summary = lines[6];
    EXPECT_EQ(summary["type"].text(), "summary");
    EXPECT_EQ(summary["files"].number(), 2);
    EXPECT_EQ(summary["complete"].number(), 1);
    EXPECT_EQ(summary["damaged"].number(), 1);
    EXPECT_EQ(summary["blocks"].number(), 3);
    EXPECT_EQ(summary["status"].number(), 2);
    EXPECT_TRUE(std::get<bool>(summary["outputs_written"].value));

    const InProcess quiet = rescue({"--json", "-q", path("tape.wav")});
    // This replaces the vector that hole, recording and summary refer into, so none of them may be
    // used after it. Four lines remain because -q drops the three block lines.
    ASSERT_NO_THROW(lines = jsonLines(quiet.out));
    EXPECT_EQ(lines.size(), 4u) << "the files, the recording and the summary";
}

TEST_F(RescueListing, JsonSaysWhereATakesClockSlippedAndByHowMuch)
{
    // Take 1's clock slips ten bytes before the block's end (a bit or two lost), take 2 has a
    // bit recorded wrong early in the block: neither copy is good alone, and the merge
    // re-frames take 1's later bits to mend it. The data bytes' two lowest bits are 0, so that take 1's start
    // bits after the slip never look like the tone come back (which cuts the copy there).
    tapegen::TapeFile file = tapeFile("SLIPS", 256, 4);
    for (uint8_t& b : file.data)
        b &= 0xFC;
    // 256 bytes fit in a single block, so front() is the whole file.
    const tapegen::BlockImage block = tapegen::splitIntoBlocks(file).front();
    const size_t slipAt = block.bytes().size() - 11;
    for (int lost : {1, 2}) {
        tapegen::BlockDamage slip, wrongBit;
        slip.slipAt = slipAt;
        slip.slipBits = lost;
        wrongBit.flips = {{40, 0x01}};
        // t counts from 0 but the program numbers takes from 1: take0.wav, the slipped one, is
        // reported as take 1.
        for (int t = 0; t < 2; ++t) {
            tapegen::TapeWriter writer({}, quickLayout());
            writer.addBlock(block, t == 0 ? slip : wrongBit);
            writer.leadTone(0.2);
            tapegen::writeWav(scratch / ("take" + std::to_string(t) + ".wav"), writer.samples(), {16, 1, 44100});
        }
        const std::string what = std::to_string(lost) + " bits lost";
        const InProcess r = rescue({"--json", "-q", path("take0.wav"), path("take1.wav")});
        EXPECT_EQ(r.status, 0) << what << ": " << r.out << r.err;
        std::vector<Json> lines;
        ASSERT_NO_THROW(lines = jsonLines(r.out)) << r.out;
        const auto slipped = std::find_if(lines.begin(), lines.end(), [](const Json& j) { return j["type"].text() == "slipped"; });
        // Must be an ASSERT, because the lines below dereference the iterator.
        ASSERT_NE(slipped, lines.end()) << what << ": " << r.out;
        EXPECT_EQ((*slipped)["take"].number(), 1) << what;
        EXPECT_EQ((*slipped)["name"].text(), "SLIPS") << what;
        EXPECT_EQ((*slipped)["number"].number(), 0) << what;
        EXPECT_EQ((*slipped)["shift"].number(), lost) << what;
        // Where it slipped is known to a few bits: inside the byte, or where the next begins.
        EXPECT_GE((*slipped)["byte"].number(), static_cast<double>(slipAt)) << what;
        EXPECT_LE((*slipped)["byte"].number(), static_cast<double>(slipAt + 1)) << what;
        EXPECT_GT((*slipped)["time"].number(), 0) << what;
        // Exactly one: the wrong bit in take 2 changes a value without moving the bits after it,
        // so it must not be reported as a slip.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const Json& j) { return j["type"].text() == "slipped"; }), 1)
            << what;
    }
}

TEST_F(RescueListing, TheSummaryTellsARunOfMissingBlocksOnce)
{
    // One byte over five full blocks makes six, numbered 0 to 5. With only 0 and 4 recorded, 1 to
    // 3 are a known gap, but nothing read says how many blocks follow 4, so the summary can say
    // only that the last one was not seen.
    const auto blocks = tapegen::splitIntoBlocks(tapeFile("RUN", 5 * 256 + 1, 4));
    tapegen::TapeWriter writer({}, quickLayout());
    writer.addBlock(blocks[0]);
    writer.addBlock(blocks[4]);
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});
    const InProcess r = rescue({"-q", path("tape.wav")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\nRUN: blocks 1 to 3 missing (0:0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("), no last block after block 4 (0:"), std::string::npos) << r.out;
}

TEST_F(RescueListing, ABadlyDamagedFileIsOneLineThatFitsATerminalAndSavedFilesHaveTheirChecksums)
{
    // Blocks 2 to 4 damaged alike (one run), then every other block: more runs than a line holds.
    const tapegen::TapeFile file = tapeFile("WORN", 20 * 256, 5);
    const auto blocks = tapegen::splitIntoBlocks(file);
    tapegen::TapeWriter writer({}, quickLayout());
    for (size_t n = 0; n < blocks.size(); ++n) {
        tapegen::BlockDamage damage;
        if ((n >= 2 && n <= 4) || (n > 6 && n % 2 == 1))
            damage.flips = {{blocks[n].bytes().size() - 2 - 100, 0x10}};
        writer.addBlock(blocks[n], damage);
    }
    writer.addFile(tapeFile("GOOD", 10, 6));
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});
    const InProcess r = rescue({"-q", "--decoder", "classic", "-o", path("out"), path("tape.wav")});
    EXPECT_EQ(r.status, 2);
    std::istringstream lines(r.out);
    std::string line;
    std::string worn;
    std::vector<std::string> saved;
    while (std::getline(lines, line)) {
        // These lines are exempt from the width limit: the SHA-256 alone takes 64 hex digits.
        if (line.rfind("saved ", 0) == 0) {
            saved.push_back(line);
            continue;
        }
        EXPECT_LE(line.size(), 80u) << line;
        if (line.rfind("WORN:", 0) == 0)
            worn = line;
    }
    // Runs: 2 to 4, then 7, 9, ..., 19: seven more after the first.
    EXPECT_EQ(worn.rfind("WORN: blocks 2 to 4 data CRC error (0:", 0), 0u) << r.out;
    EXPECT_TRUE(worn.ends_with(", and 7 more")) << worn;
    ASSERT_EQ(saved.size(), 2u) << r.out;
    const std::vector<uint8_t> good = bytesOf(scratch / "out" / "GOOD");
    EXPECT_EQ(saved[1], "saved GOOD: 10 bytes, CRC-32 " + velmorin::checksum::crcHex(velmorin::checksum::crc32(good)) +
                            ", SHA-256 " + velmorin::checksum::sha256(good));
    // 5120 is all 20 blocks of 256, so the damaged ones count in the saved length. WORN comes
    // before GOOD, as on the tape.
    EXPECT_EQ(saved[0].rfind("saved WORN.partial: 5120 bytes, CRC-32 ", 0), 0u) << saved[0];
}

// Fills a Summary by hand and prints it through Listing, with no recording or decoder involved.
TEST(RescueSummary, ManyBlocksInNoFileAreOneLine)
{
    using namespace velmorin;
    std::vector<tape::Block> blocks(5);
    for (size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].header.name = std::string(1, 'X') + static_cast<char>('0' + i);
        blocks[i].state = tape::BlockState::headerCrcError;
        // Starts run 10, 20, ... 50 seconds, so the time in a message shows which block it speaks
        // of: X2 is at 0:30.0.
        blocks[i].start = 10.0 * static_cast<double>(i + 1);
    }
    struct Case {
        std::vector<size_t> stray;
        std::string said;
    };
    // The numbers in stray are indexes into the blocks. Three strays get a line each; five are
    // folded into one line that gives the start of the first and of the last.
    const Case cases[] = {
        {{0, 2, 4}, "a block in no file: X0 header CRC error (0:10.0)\na block in no file: X2 header CRC error "
                    "(0:30.0)\na block in no file: X4 header CRC error (0:50.0)\n"},
        {{0, 1, 2, 3, 4}, "5 blocks in no file, header CRC error or cut short (0:10.0 to 0:50.0)\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        rescue::Listing listing(out, false, true, false);
        rescue::Summary summary;
        summary.blocks = blocks.size();
        summary.tape = blocks;
        summary.stray = c.stray;
        listing.summary(summary);
        EXPECT_EQ(out.str(), "0 files: 0 complete, 0 damaged\n" + c.said);
    }
}
