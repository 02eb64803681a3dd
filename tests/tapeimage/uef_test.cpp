// UEF images: blocks written and read back byte for byte, hand-made images with every tape
// chunk and their tape times, and damaged files (cut short, lying lengths, unknown chunks,
// gzip that ends early or inflates too far).
#include "support/run_program.h"
#include "tape/compare.h"
#include "tapegen/convert.h"
#include "tapegen/protected.h"
#include "tapeimage/uef.h"
#include "tapeimage/zlib_stream.h"
#include "tools/tape_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace velmorin;
using namespace tapefiles;
using tapeimage::readUef;

namespace {

// Since 13 is odd, 256 bytes in a row take each byte value once, the sync byte 0x2A among them, so
// a full block also shows that a sync byte inside data starts no new block. The seed shifts the
// pattern to tell files apart.
std::vector<uint8_t> fileData(size_t length, uint8_t seed)
{
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 13 + seed);
    return data;
}

// The blocks of a file as the generator makes them, parsed into the tape model.
std::vector<tape::Block> fileBlocks(const std::string& name, size_t length, uint8_t seed = 1)
{
    tapegen::TapeFile file{name, 0xFFFF1900, 0xFFFF8023, fileData(length, seed), false};
    std::vector<tape::Block> blocks;
    // Parsing the generated bytes fills in the header fields, checksums and state just as they
    // would follow from bytes read off a tape.
    for (const tapegen::BlockImage& image : tapegen::splitIntoBlocks(file))
        blocks.push_back(tape::parseBlock(image.bytes()));
    return blocks;
}

// Compares what the bytes and the rate determine. Start, end, lead and gap are left out, because
// they depend on the place on the tape and the tests check them separately, mostly with a
// tolerance.
bool sameBlock(const tape::Block& a, const tape::Block& b)
{
    return a.bytes == b.bytes && a.state == b.state && a.header.name == b.header.name &&
           a.header.number == b.header.number && a.header.length == b.header.length && a.header.flag == b.header.flag &&
           a.header.headerCrc == b.header.headerCrc && a.dataCrc == b.dataCrc && a.baud == b.baud;
}

// Copies the float's bytes in the machine's own order, which is the order of a UEF float on a
// little-endian machine.
std::vector<uint8_t> floatBody(float value)
{
    std::vector<uint8_t> body(4);
    std::memcpy(body.data(), &value, 4);
    return body;
}

// Looks for a part of the text, so a test can name the kind of note without spelling out counts or
// positions that follow it.
bool hasNote(const tapeimage::UefImage& image, const std::string& part)
{
    for (const std::string& note : image.notes)
        if (note.find(part) != std::string::npos)
            return true;
    return false;
}

// Gives an empty string when there are no notes, so comparing with "" checks for none and prints
// the unexpected ones on failure.
std::string allNotes(const tapeimage::UefImage& image)
{
    std::string text;
    for (const std::string& note : image.notes)
        text += note + "\n";
    return text;
}

} // namespace

// ---- written and read back

TEST(UefRoundTrip, GivesTheSameBlocksByteForByteWithTheirLeadsGapsAndRates)
{
    // 600 bytes split into 256, 256 and 88, so FIRST takes indexes 0 to 2. SECOND adds 3 and 4,
    // SLOW is 5 and the empty file is 6; the leads and gaps set below go by these indexes.
    std::vector<tape::Block> blocks = fileBlocks("FIRST", 600);
    // Damage as read: a bad data byte, a bad header, a block cut short.
    blocks[1].bytes[40] ^= 0x10;
    // The state and fields were worked out from the old bytes, so a changed block has to be parsed
    // again. With a five-letter name the header ends at byte 26, so byte 40 lies in the data and
    // just the data checksum fails.
    blocks[1] = tape::parseBlock(blocks[1].bytes);
    ASSERT_EQ(blocks[1].state, tape::BlockState::dataCrcError);
    std::vector<tape::Block> second = fileBlocks("SECOND", 300, 7);
    // Byte 0 is the sync byte, so byte 3 is the third letter of the name: the C becomes a B and
    // the header checksum no longer fits.
    second[0].bytes[3] ^= 0x01;
    second[0] = tape::parseBlock(second[0].bytes);
    ASSERT_EQ(second[0].state, tape::BlockState::headerCrcError);
    // The header with this six-letter name takes 27 bytes. Keeping 30 leaves a good header and 3
    // of the 44 data bytes, which makes the block cut short and not a header error.
    second[1].bytes.resize(30);
    second[1] = tape::parseBlock(second[1].bytes);
    ASSERT_EQ(second[1].state, tape::BlockState::cutShort);
    blocks.insert(blocks.end(), second.begin(), second.end());
    std::vector<tape::Block> slow = fileBlocks("SLOW", 10, 3);
    slow[0].baud = 300;
    blocks.push_back(slow[0]);
    blocks.push_back(fileBlocks("", 0)[0]);  // an empty file: one block of length 0, no name
    // Blocks whose lead is not set here get the writer's defaults, which are checked below; blocks
    // 3 and 5 also get a silence before them.
    blocks[0].leadSeconds = 3.25;
    blocks[3].gapBefore = 1.5;
    blocks[3].leadSeconds = 4.0;
    blocks[5].gapBefore = 0.75;

    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        std::string error;
        const std::vector<uint8_t> bytes = tapeimage::uefBytes(blocks, {"1.2", gzip}, error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(tapeimage::hasGzipMagic(bytes), gzip);
        const tapeimage::UefImage image = readUef(bytes);
        ASSERT_EQ(image.error, "");
        EXPECT_EQ(image.compressed, gzip);
        EXPECT_EQ(image.major, 0);
        EXPECT_EQ(image.minor, 10);
        EXPECT_EQ(image.origin, "velmorin-rescue 1.2");
        // Damaged blocks are still blocks: their state tells of the damage, and no note is made
        // for them.
        EXPECT_EQ(allNotes(image), "");
        ASSERT_EQ(image.blocks.size(), blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(sameBlock(image.blocks[i], blocks[i]));
            // Exact comparison works because 1.5 s and 0.75 s are whole numbers of the gap chunk's
            // 1/2400 s units, 3600 and 1800.
            EXPECT_EQ(image.blocks[i].gapBefore, blocks[i].gapBefore);
        }
        // Measured leads as written, to the 2400 Hz cycle; the defaults where none was measured.
        EXPECT_NEAR(image.blocks[0].leadSeconds, 3.25, 1.0 / 2400);
        // A block that continues a file gets 0.9 s, which is 2160 cycles; the first block of a
        // file, as at indexes 5 and 6, gets 5 s.
        EXPECT_NEAR(image.blocks[1].leadSeconds, 0.9, 1.0 / 2400);
        EXPECT_NEAR(image.blocks[2].leadSeconds, 0.9, 1.0 / 2400);
        EXPECT_NEAR(image.blocks[3].leadSeconds, 4.0, 1.0 / 2400);
        EXPECT_NEAR(image.blocks[5].leadSeconds, 5.0, 1.0 / 2400);
        EXPECT_NEAR(image.blocks[6].leadSeconds, 5.0, 1.0 / 2400);
        // Times follow from the chunks: the first block starts after its lead and ends
        // after its bytes at 1200 baud.
        EXPECT_NEAR(image.blocks[0].start, 3.25, 1.0 / 2400);
        // A byte takes ten bits on tape: a start bit, eight data bits and a stop bit. The first
        // block has 26 + 256 + 2 = 284 bytes, so it lasts about 2.37 s.
        EXPECT_NEAR(image.blocks[0].end - image.blocks[0].start, blocks[0].bytes.size() * 10 / 1200.0, 1e-9);
        // The slow block has 37 bytes, so 370 bits at 300 baud take about 1.23 s. This fails if
        // the change of rate is not written before the block.
        EXPECT_NEAR(image.blocks[5].end - image.blocks[5].start, blocks[5].bytes.size() * 10 / 300.0, 1e-9);
        // The lead and the gap must account for the whole distance between two blocks. Between
        // blocks 2 and 3 that is 1.5 + 4 = 5.5 s.
        for (size_t i = 1; i < image.blocks.size(); ++i)
            EXPECT_NEAR(image.blocks[i].start - image.blocks[i - 1].end,
                        image.blocks[i].leadSeconds + image.blocks[i].gapBefore, 1e-6);
    }
}

TEST(UefWriter, StartsWithTheOriginAndWritesOneCarrierAndDataChunkPerBlock)
{
    const std::vector<tape::Block> blocks = fileBlocks("A", 10);
    std::string error;
    const std::vector<uint8_t> bytes = tapeimage::uefBytes(blocks, {"9.9", false}, error);
    const std::string origin = "velmorin-rescue 9.9";
    // The origin text is stored with its closing zero byte. The 12000 cycles are the default 5 s
    // lead of a file's first block, and the last 2400 are one second of tone after the data.
    std::vector<uint8_t> expected = uefImage({{0x0000, std::vector<uint8_t>(origin.begin(), origin.end() + 1)},
                                              {0x0110, little16(12000)},
                                              {0x0100, blocks[0].bytes},
                                              {0x0110, little16(2400)}});
    ASSERT_EQ(bytes, expected);
    // A lead longer than one carrier chunk holds goes in several.
    std::vector<tape::Block> long_ = blocks;
    // 30 s are 72000 cycles, more than the 65535 a 16-bit count holds. The reader must add the
    // neighbouring carrier chunks up to one lead again.
    long_[0].leadSeconds = 30;
    const tapeimage::UefImage image = readUef(tapeimage::uefBytes(long_, {"9.9", false}, error));
    ASSERT_EQ(image.blocks.size(), 1u);
    EXPECT_NEAR(image.blocks[0].leadSeconds, 30, 1e-9);
}

TEST(UefWriter, ItsImageRendersToATapeTheDecoderReads)
{
    std::vector<tape::Block> blocks = fileBlocks("RENDER", 300);
    const std::vector<tape::Block> more = fileBlocks("AGAIN", 5, 9);
    blocks.insert(blocks.end(), more.begin(), more.end());
    blocks[2].gapBefore = 0.5;
    std::string error;
    const std::vector<uint8_t> image = tapeimage::uefBytes(blocks, {"1.0", true}, error);
    tapegen::UefInfo info;
    ScratchDir dir;
    // The generator's own converter turns the image into samples, and the program then decodes
    // those as a recording. This checks the written image without relying on readUef, which could
    // share a mistake with the writer.
    tapegen::writeRaw(dir / "tape.raw", tapegen::uefToSamples(image, {}, info));
    const ProgramResult result = runVelmorin({"-r", (dir / "tape.raw").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // The lengths are hexadecimal: 300 bytes give a block of 100 and a last one of 2c. Flag 80
    // marks the last block of each file.
    EXPECT_EQ(result.out,
              "name\tload\texec\tblock\tlength\tflag (80=last)\n"
              "RENDER\tffff1900\tffff8023\t0\t100\t0\n"
              "RENDER\tffff1900\tffff8023\t1\t2c\t80\n"
              "AGAIN\tffff1900\tffff8023\t0\t5\t80\n");
}

TEST(UefWriter, NeverLeavesAHalfWrittenFileUnderTheName)
{
    ScratchDir dir;
    const std::vector<tape::Block> blocks = fileBlocks("SAFE", 10);
    // An empty string means success; otherwise the returned text is the reason.
    EXPECT_EQ(tapeimage::writeUefFile((dir / "tape.uef").string(), blocks, {"1", false}), "");
    const tapeimage::UefImage image = tapeimage::readUefFile((dir / "tape.uef").string());
    ASSERT_EQ(image.blocks.size(), 1u);
    EXPECT_EQ(image.blocks[0].bytes, blocks[0].bytes);

    // The parent folder does not exist, so the file cannot even be created, and the message must
    // name the path asked for.
    const std::string missing = (dir / "missing" / "tape.uef").string();
    EXPECT_NE(tapeimage::writeUefFile(missing, blocks, {"1", false}).find("missing/tape.uef: cannot write"),
                      std::string::npos);
    // A folder in the way: the rename fails, and nothing is left beside it.
    std::filesystem::create_directory(dir / "taken.uef");
    EXPECT_NE(tapeimage::writeUefFile((dir / "taken.uef").string(), blocks, {"1", false}), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.uef"));
    // Counting the entries also finds a temporary file left under a name the test does not know.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);  // tape.uef and the folder
}

// ---- hand-made images

TEST(UefReader, ReadsEveryTapeChunkWithItsTapeTime)
{
    const std::vector<uint8_t> a = fileBlocks("A", 4)[0].bytes;
    const std::vector<uint8_t> b = fileBlocks("B", 3)[0].bytes;
    const std::vector<uint8_t> c = fileBlocks("C", 2)[0].bytes;
    const std::vector<uint8_t> d = fileBlocks("D", 1)[0].bytes;
    // D as explicit bits: idle ones, then every byte framed, least significant bit first.
    std::vector<int> bits(20, 1);
    // A start bit 0, the eight data bits and a stop bit 1 make ten bits a byte, the same framing
    // that a 0x0100 chunk implies.
    for (uint8_t byte : d) {
        bits.push_back(0);
        for (int i = 0; i < 8; ++i)
            bits.push_back((byte >> i) & 1);
        bits.push_back(1);
    }
    // The first byte of chunk 0x0102 tells how many bits of its last byte are unused. Block D has
    // 25 bytes, so 20 + 250 = 270 bits, which leave 2 of 272 unused; the outer remainder turns 8
    // into 0 when the bits fill their last byte.
    std::vector<uint8_t> explicitBits = {static_cast<uint8_t>((8 - bits.size() % 8) % 8)};
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i % 8 == 0)
            explicitBits.push_back(0);
        // The first bit on tape goes to the lowest position of the byte, and a new zero byte is
        // started after eight bits.
        explicitBits.back() |= static_cast<uint8_t>(bits[i] << (i % 8));
    }
    std::vector<uint8_t> definedC = {8, 'N', 1};
    definedC.insert(definedC.end(), c.begin(), c.end());
    // Seven data bits, even parity and one stop bit also make ten bits with the start bit, so
    // these two bytes take 20 / 1200 s of the total.
    const std::vector<uint8_t> sevenE1 = {7, 'E', 1, 0x41, 0x42};
    // The first three bytes are the number of cycles, lowest byte first; the last two hold one bit
    // a cycle, 1 for a short one.
    const std::vector<uint8_t> security = {16, 0, 0, 'P', 'W', 0xFF, 0x00};  // 8 short and 8 long cycles
    std::vector<uint8_t> junk = {'j', 'u', 'n', 'k'};
    const std::string origin = "hand made";

    // The order matters: a rate holds until the next 0x0117, so C is read at 300 baud and D at
    // 1200 again. The base frequency is set to 1200 Hz, which leaves the tape times below
    // unchanged, and chunks 0x0130, 0x0131 and 0x0115 take no time.
    const std::vector<uint8_t> file = uefImage({
        {0x0000, std::vector<uint8_t>(origin.begin(), origin.end() + 1)},
        {0x0130, {1, 2, 3}},
        {0x0131, {0}},
        {0x0110, little16(1500)},                   // 0.625 s
        {0x0100, a},
        {0x0112, little16(1200)},                   // 0.5 s
        {0x0111, {100, 0, 140, 0}},                 // 240 cycles and the dummy byte
        {0x0100, b},
        {0x0113, floatBody(1200.0f)},
        {0x0115, little16(180)},
        {0x0116, floatBody(1.5f)},
        {0x0117, little16(300)},
        {0x0110, little16(2400)},                   // 1 s
        {0x0104, definedC},
        {0x0117, little16(1200)},
        {0x0102, explicitBits},
        {0x0114, security},
        {0x0104, sevenE1},
        {0x0120, {1, 2, 3, 4}},
        {0x0100, junk},
    });
    const tapeimage::UefImage image = readUef(file);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.origin, "hand made");
    ASSERT_EQ(image.blocks.size(), 4u);
    const std::vector<std::vector<uint8_t>> expected = {a, b, c, d};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(image.blocks[i].bytes, expected[i]);
        EXPECT_EQ(image.blocks[i].state, tape::BlockState::ok);
    }
    const double byte1200 = 10 / 1200.0, byte300 = 10 / 300.0;
    EXPECT_NEAR(image.blocks[0].start, 0.625, 1e-9);
    EXPECT_NEAR(image.blocks[0].leadSeconds, 0.625, 1e-9);
    EXPECT_NEAR(image.blocks[0].end, 0.625 + a.size() * byte1200, 1e-9);
    EXPECT_NEAR(image.blocks[1].gapBefore, 0.5, 1e-9);
    // The tone before and after the dummy byte and the byte itself count as one lead: 100 + 140
    // cycles are 0.1 s, and ten bits at 1200 baud add about 0.0083 s.
    EXPECT_NEAR(image.blocks[1].leadSeconds, 240 / 2400.0 + byte1200, 1e-9);
    EXPECT_NEAR(image.blocks[1].start, image.blocks[0].end + 0.5 + 240 / 2400.0 + byte1200, 1e-9);
    EXPECT_EQ(image.blocks[2].baud, 300);
    EXPECT_NEAR(image.blocks[2].gapBefore, 1.5, 1e-9);
    // A carrier chunk counts cycles of the tone, so 2400 of them last one second at 300 baud too.
    EXPECT_NEAR(image.blocks[2].leadSeconds, 1.0, 1e-9);
    EXPECT_NEAR(image.blocks[2].end - image.blocks[2].start, c.size() * byte300, 1e-9);
    EXPECT_EQ(image.blocks[3].baud, 1200);
    // The 20 one bits before the first start bit sound like carrier tone and are counted as the
    // lead of the block.
    EXPECT_NEAR(image.blocks[3].leadSeconds, 20 / 1200.0, 1e-9);
    EXPECT_NEAR(image.blocks[3].start, image.blocks[2].end + 20 / 1200.0, 1e-9);
    const double afterD = image.blocks[3].end + (bits.size() % 8 ? 0 : 0);
    // The security cycles' first is a single pulse: half of a high-tone cycle.
    EXPECT_NEAR(image.seconds, afterD + 7.5 / 2400.0 + 8 / 1200.0 + 2 * 10 / 1200.0 + junk.size() * byte1200, 1e-9);
    // Unknown chunks are summed up in a note with their count, and reading goes on behind them.
    EXPECT_TRUE(hasNote(image, "unknown chunk 0x0120 stepped over (1 time(s)")) << allNotes(image);
    // These are the four junk bytes. The two seven-bit bytes are not counted here, as they could
    // not belong to a block.
    EXPECT_TRUE(hasNote(image, "4 byte(s) outside any block")) << allNotes(image);
    // The exact count shows that the known chunks without blocks or sound, such as 0x0130 and
    // 0x0131, give no note.
    EXPECT_EQ(image.notes.size(), 2u) << allNotes(image);
    EXPECT_EQ(image.failure, "");
}

TEST(UefReader, CutsBlocksWhereTheTapeBreaksOffAndFindsTheNextSyncByte)
{
    const std::vector<uint8_t> a = fileBlocks("A", 40)[0].bytes;
    const std::vector<uint8_t> b = fileBlocks("B", 3)[0].bytes;
    // Takes the bytes from the first position up to, but not including, the second, so two parts
    // with a common border join without overlap.
    auto part = [](const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // Block A has 64 bytes, so the first 30 hold its header and 8 data bytes. A carrier of 24
    // cycles, 10 ms, does not end the block, while 600 cycles, 0.25 s, do; a silence ends it even
    // at 10 units, about 4 ms.
    struct Case {
        const char* what;
        std::vector<UefChunk> chunks;
        std::vector<tape::BlockState> states;
        size_t firstSize;
    } cases[] = {
        {"split over chunks with a short carrier between: one block",
         {{0x0100, part(a, 0, 30)}, {0x0110, little16(24)}, {0x0100, part(a, 30, a.size())}},
         {tape::BlockState::ok}, a.size()},
        {"a gap inside: cut short, then the next block",
         {{0x0100, part(a, 0, 30)}, {0x0112, little16(10)}, {0x0110, little16(1000)}, {0x0100, b}},
         {tape::BlockState::cutShort, tape::BlockState::ok}, 30},
        {"a lead tone inside: cut short, then the next block",
         {{0x0100, part(a, 0, 30)}, {0x0110, little16(600)}, {0x0100, b}},
         {tape::BlockState::cutShort, tape::BlockState::ok}, 30},
        {"sync bytes in junk without a name's end: the real block after them",
         {{0x0100, {0x2A, 'x', 0x2A, '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B'}}, {0x0100, b}},
         {tape::BlockState::ok}, b.size()},
        {"a bad header with a sane length keeps its data",
         {{0x0100, [&] { auto bad = a; bad[1] ^= 1; return bad; }()}, {0x0100, b}},
         {tape::BlockState::headerCrcError, tape::BlockState::ok}, a.size()},
        {"the dummy byte 0xAA before a sync byte is lead tone",
         {{0x0100, {0xAA}}, {0x0100, b}},
         {tape::BlockState::ok}, b.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tapeimage::UefImage image = readUef(uefImage(c.chunks));
        ASSERT_EQ(image.error, "");
        ASSERT_EQ(image.blocks.size(), c.states.size());
        for (size_t i = 0; i < c.states.size(); ++i)
            EXPECT_EQ(image.blocks[i].state, c.states[i]) << i;
        EXPECT_EQ(image.blocks[0].bytes.size(), c.firstSize);
        // The last block is B in each case but the first, where the two parts of A make the single
        // block. The size tells the single-block cases apart: A has 64 bytes and B has 27.
        EXPECT_EQ(image.blocks.back().bytes, c.states.size() > 1 || c.firstSize == b.size() ? b : a);
    }
}

// ---- damaged files

TEST(UefReader, RefusesWhatIsNotAReadableImage)
{
    // Without chunks the image is the 12-byte header alone: the signature with its zero byte, then
    // the minor version at byte 10 and the major at byte 11. Cutting one byte off therefore loses
    // the major version but not the signature.
    const std::vector<uint8_t> empty = uefImage({});
    std::vector<uint8_t> major1 = empty;
    major1[11] = 1;
    // A mebibyte of zeros packs into very little, and is 16 times the bound of 65536 bytes passed
    // below.
    std::vector<uint8_t> bomb = [] { std::string e; return tapeimage::gzipBytes(std::vector<uint8_t>(1 << 20, 0), e); }();
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;
    } cases[] = {
        {"empty", {}, "not a UEF tape image"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a UEF tape image"},
        {"header cut short", std::vector<uint8_t>(empty.begin(), empty.begin() + 11),
         "UEF file ends inside its header"},
        {"major version 1", major1, "UEF version 1.10: only major version 0 is read"},
        {"gzip of junk", gzipStored({1, 2, 3, 4, 5}), "gzip file that holds no UEF tape image"},
        {"gzip cut short before any UEF", std::vector<uint8_t>({0x1F, 0x8B, 8, 0}), "gzip file: compressed data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tapeimage::UefImage image = readUef(c.file);
        EXPECT_EQ(image.error, c.error);
        // A refused image gives no blocks, so a caller cannot mistake it for a tape that was read
        // in part.
        EXPECT_TRUE(image.blocks.empty());
    }
    // A gzip bomb stops at the bound with a clear message.
    const tapeimage::UefImage image = readUef(bomb, 65536);
    EXPECT_EQ(image.error, "gzip data inflates beyond 65536 bytes: not a tape image this program reads");
    // The message holds the path and the system's reason, since the file could not be opened at
    // all.
    EXPECT_EQ(tapeimage::readUefFile("/nonexistent/tape.uef").error,
              "/nonexistent/tape.uef: cannot open: No such file or directory");
}

TEST(UefReader, ReadsWhatThereIsOfADamagedFileAndSaysWhat)
{
    const std::vector<uint8_t> a = fileBlocks("A", 40)[0].bytes;
    const std::vector<uint8_t> b = fileBlocks("B", 3)[0].bytes;
    const std::vector<uint8_t> whole = uefImage({{0x0110, little16(100)}, {0x0100, a}, {0x0110, little16(100)}, {0x0100, b}});
    std::vector<uint8_t> lying = uefImage({{0x0100, a}, {0x0100, b}});
    // The first chunk's length says 0xFFFFFFFF: the rest of the file is its body.
    lying[14] = lying[15] = lying[16] = lying[17] = 0xFF;
    std::vector<uint8_t> shortCarrier = uefImage({{0x0110, {5}}, {0x0116, {1, 2}}, {0x0100, b}});
    std::vector<uint8_t> badValues =
        uefImage({{0x0116, floatBody(-1)}, {0x0113, floatBody(0)}, {0x0117, little16(5)}, {0x0100, b}});
    std::string error;
    const std::vector<uint8_t> packed = tapeimage::gzipBytes(whole, error);
    // Members back to back, each after the first with chunks only (as a tape recorded in
    // pieces is kept), and a trailer missing from a gzip file.
    const std::vector<uint8_t> chunks = uefImage({{0x0110, little16(100)}, {0x0100, b}});
    const std::vector<uint8_t> member = tapeimage::gzipBytes(std::span(chunks).subspan(12), error);
    std::vector<uint8_t> members = packed;
    for (int i = 0; i < 3; ++i)
        members.insert(members.end(), member.begin(), member.end());
    std::vector<uint8_t> withJunk = tapeimage::gzipBytes(chunks, error);
    withJunk.insert(withJunk.end(), {'j', 'u', 'n', 'k'});
    std::vector<uint8_t> padded = tapeimage::gzipBytes(chunks, error);
    padded.insert(padded.end(), 16, 0);
    using enum tape::BlockState;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::vector<tape::BlockState> states;
        std::vector<std::string> notes;
        std::string failure;  // the start of it; empty: none
    } cases[] = {
        {"cut inside the second block", std::vector<uint8_t>(whole.begin(), whole.end() - 4), {ok, cutShort}, {},
         "the file ends inside chunk 0x0100 at byte"},
        {"cut inside a chunk header", std::vector<uint8_t>(whole.begin(), whole.end() - static_cast<long>(b.size()) - 3),
         {ok}, {}, "the file ends inside a chunk header: 3 byte(s)"},
        {"a length past the end", lying, {ok, ok}, {"6 byte(s) outside any block"},
         "the file ends inside chunk 0x0100 at byte 12 (4294967295 bytes claimed"},
        {"chunks too short for their fields", shortCarrier, {ok}, {"chunk 0x0110 too short", "chunk 0x0116 too short"}, ""},
        {"unusable values", badValues, {ok},
         {"gap chunk 0x0116 with an unusable length", "0x0113 with an unusable frequency", "0x0117 with an unusable rate"},
         ""},
        {"gzip cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 12), {ok, cutShort}, {},
         "gzip data: compressed data ends early; read what came out"},
        {"gzip without its trailer", std::vector<uint8_t>(packed.begin(), packed.end() - 8), {ok, ok}, {},
         "gzip data: compressed data ends early"},
        {"gzip of four members", members, {ok, ok, ok, ok, ok}, {}, ""},
        {"gzip with junk after it", withJunk, {ok}, {"4 byte(s) after the gzip data that are no gzip member"}, ""},
        {"gzip padded with zeros", padded, {ok}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const tapeimage::UefImage image = readUef(c.file);
        ASSERT_EQ(image.error, "");
        ASSERT_EQ(image.blocks.size(), c.states.size()) << allNotes(image);
        for (size_t i = 0; i < c.states.size(); ++i)
            EXPECT_EQ(image.blocks[i].state, c.states[i]) << i;
        for (const std::string& note : c.notes)
            EXPECT_TRUE(hasNote(image, note)) << note << "\n" << allNotes(image);
        EXPECT_EQ(image.notes.size(), c.notes.size()) << allNotes(image);
        EXPECT_EQ(image.failure.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(image.failure.empty(), c.failure.empty()) << image.failure;
    }
}

// ---- the whole tape, stretch by stretch

namespace {

// Chunk ids of a plain image, in order.
std::vector<uint16_t> chunkIds(const std::vector<uint8_t>& image)
{
    std::vector<uint16_t> ids;
    for (size_t at = 12; at + 6 <= image.size();) {
        ids.push_back(static_cast<uint16_t>(image[at] | image[at + 1] << 8));
        at += 6 + (image[at + 2] | image[at + 3] << 8 | image[at + 4] << 16 | size_t(image[at + 5]) << 24);
    }
    return ids;
}

size_t countOf(const std::vector<uint16_t>& ids, uint16_t id)
{
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
}

} // namespace

TEST(UefTimeline, AProtectedTapeWrittenAgainIsTheSameTape)
{
    const std::vector<uint8_t> original = tapegen::protectedTapeUef();
    const tapeimage::UefImage image = readUef(original);
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.failure, "");
    std::string error;
    const std::vector<uint8_t> written = tapeimage::uefBytes(image.timeline, {"1.0", false}, error);
    ASSERT_EQ(error, "");
    const tapeimage::UefImage again = readUef(written);
    ASSERT_EQ(again.error, "");
    const tape::TapeBits want = tape::tapeBits(image.timeline);
    EXPECT_EQ(tape::differences(want, tape::tapeBits(again.timeline)), "");
    EXPECT_EQ(tape::bitsKept(want.bits, tape::tapeBits(again.timeline).bits).share(), 1.0);
    EXPECT_NEAR(again.seconds, image.seconds, 1e-6);
    // Every chunk kind the tape has is written as such, nothing added: the stretches of the
    // two timelines are one for one.
    const std::vector<uint16_t> ids = chunkIds(written);
    for (uint16_t id : {0x0100, 0x0104, 0x0110, 0x0111, 0x0112, 0x0113, 0x0114, 0x0115, 0x0116, 0x0117})
        EXPECT_GT(countOf(ids, id), 0u) << std::hex << id;
    EXPECT_EQ(countOf(ids, 0x0104), 2u);
    EXPECT_EQ(countOf(ids, 0x0114), 4u);
    ASSERT_EQ(again.timeline.size(), image.timeline.size());
    for (size_t i = 0; i < image.timeline.size(); ++i) {
        SCOPED_TRACE(i);
        const tape::Stretch& a = image.timeline[i];
        const tape::Stretch& b = again.timeline[i];
        EXPECT_EQ(b.kind, a.kind);
        EXPECT_EQ(b.count, a.count);
        EXPECT_EQ(b.framing, a.framing);
        EXPECT_EQ(b.baud, a.baud);
        EXPECT_EQ(b.base, a.base);
        EXPECT_EQ(b.dummyAt, a.dummyAt);
        EXPECT_EQ(b.firstHalf, a.firstHalf);
        EXPECT_EQ(b.lastHalf, a.lastHalf);
        EXPECT_EQ(b.phase, a.phase);
        EXPECT_NEAR(b.start, a.start, 1e-6);
    }
    // The blocks: the loader's, the one switching baud byte by byte (broken off there, as the
    // operating system reads one rate), the slow one and the one in cycles.
    std::vector<std::string> names;
    for (const tape::Block& b : image.blocks)
        if (b.state == tape::BlockState::ok)
            names.push_back(b.header.name);
    EXPECT_EQ(names, (std::vector<std::string>{"LOADER", "LOADER", "LOADER", "SLOW", "CYCLES"}));
    ASSERT_EQ(again.blocks.size(), image.blocks.size());
    for (size_t i = 0; i < image.blocks.size(); ++i)
        EXPECT_EQ(again.blocks[i].bytes, image.blocks[i].bytes) << i;
}

TEST(UefTimeline, EachStretchIsWrittenAsTheChunkThatStandsForIt)
{
    tape::Timeline t;
    t.addTone(70000);                       // more than one carrier chunk holds
    t.addTone(100, 40);                     // a dummy byte after 40 cycles
    t.addSilence(0.5);                      // 1200 half cycles: an integer gap
    t.addBytes(std::vector<uint8_t>{1, 2, 3});
    t.addSilence(0.123456);                 // not a whole number of them: a float gap
    t.setBaud(300);
    t.addBytes(std::vector<uint8_t>{4}, {8, tape::Parity::odd, 2, true});
    t.setBase(1180);
    const std::vector<uint8_t> bits = {0, 1, 1, 0, 1};
    t.addBits(bits);                        // unframed: as cycles, four low or eight high a bit
    t.setPhase(90);
    t.addCycle(true, true);
    t.addCycle(false);
    std::string error;
    const std::vector<uint8_t> written = tapeimage::uefBytes(t, {"1", false}, error);
    EXPECT_EQ(chunkIds(written), (std::vector<uint16_t>{0x0000, 0x0110, 0x0110, 0x0111, 0x0112, 0x0100, 0x0116, 0x0117,
                                                        0x0104, 0x0113, 0x0114, 0x0115, 0x0114}));
    const tapeimage::UefImage back = readUef(written);
    ASSERT_EQ(back.timeline.size(), 8u);
    EXPECT_EQ(back.timeline[0].count, 70000u);
    EXPECT_EQ(back.timeline[1].dummyAt, 40);
    EXPECT_EQ(back.timeline[2].seconds, 0.5);
    EXPECT_EQ(back.timeline[4].seconds, static_cast<double>(0.123456f));
    EXPECT_EQ(back.timeline[5].framing, (tape::Framing{8, tape::Parity::odd, 2, true}));
    EXPECT_EQ(back.timeline[6].kind, tape::StretchKind::cycles);
    EXPECT_EQ(back.timeline[6].count, 2 * 4 + 3 * 8u);  // four cycles a '0' at 1180 Hz and 300 baud
    EXPECT_TRUE(back.timeline[7].firstHalf);
    EXPECT_EQ(back.timeline[7].phase, 90);
    EXPECT_EQ(tape::differences(tape::tapeBits(t), tape::tapeBits(back.timeline)), "");
}

TEST(UefReader, FindsABlockInBytesOfAnyFramingWhateverItsParityLetterSays)
{
    // Parity is no part of a block: a block framed 8E1 or 8O1 (or with the letters swapped by
    // an older tool) is the same block; seven data bits are no block's bytes.
    const std::vector<uint8_t> a = fileBlocks("A", 12)[0].bytes;
    struct Case {
        uint8_t dataBits;
        char parity;
        int8_t stop;
        size_t blocks;
    } cases[] = {{8, 'N', 1, 1}, {8, 'E', 1, 1}, {8, 'O', 1, 1}, {8, 'N', 2, 1}, {8, 'O', -1, 1}, {7, 'E', 1, 0}};
    for (const Case& c : cases) {
        // Built piece by piece: chains of + and an insert after a braced list trip false bounds
        // warnings of g++ 12 at -O3.
        std::string framing(1, c.parity);
        framing += std::to_string(c.dataBits);
        framing += '/';
        framing += std::to_string(c.stop);
        SCOPED_TRACE(framing);
        std::vector<uint8_t> body;
        body.reserve(3 + a.size());
        body.push_back(c.dataBits);
        body.push_back(static_cast<uint8_t>(c.parity));
        body.push_back(static_cast<uint8_t>(c.stop));
        for (uint8_t byte : a)
            body.push_back(byte);
        const tapeimage::UefImage image = readUef(uefImage({{0x0110, little16(1200)}, {0x0104, body}, {0x0110, little16(1200)}}));
        ASSERT_EQ(image.blocks.size(), c.blocks);
        if (c.blocks == 1) {
            EXPECT_EQ(image.blocks[0].bytes, a);
            EXPECT_EQ(image.blocks[0].state, tape::BlockState::ok);
        }
        ASSERT_EQ(image.timeline.size(), 3u);
        EXPECT_EQ(image.timeline[1].framing.parity,
                  c.parity == 'E' ? tape::Parity::even : c.parity == 'O' ? tape::Parity::odd : tape::Parity::none);
        EXPECT_EQ(image.timeline[1].framing.extraWave, c.stop < 0);
    }
}
