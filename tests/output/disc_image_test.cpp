// Acorn DFS disc images, checked byte by byte: the catalogue a new image starts with, where
// files go, how names are made unique, when a new image is begun, and images that must be
// left alone.
#include "output/disc_image.h"
#include "output/output_fixture.h"
#include "support/lines_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <thread>

#include "support/real_tapes.h"
#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using namespace outputtest;

// Gives each test an image name, a way to add made-up files and the bytes of the last one for
// comparison. The host file is written under dir but passed on as plain HOST, so dir has to be the
// current directory.
class DiscImage : public InScratchDir {
protected:
    // Writes a host file of length bytes and adds it under the tape name.
    Console add(const std::string& tapeName, uint32_t length, uint32_t load = 0x1900, uint32_t exec = 0x8023)
    {
        // The counter changes the pattern from one file to the next, so contents that end up under
        // the wrong entry are noticed.
        const std::vector<uint8_t> data = pattern(length, static_cast<uint8_t>(++files));
        writeFile(dir / "HOST", data);
        lastData = asText(data);
        Console console;
        // imageName is handed over as a variable because the call can change it: after a move to a
        // further image it holds the new name, and the next add() goes there.
        added = addFileToDiscImage(imageName, tapeName, load, exec, length, "HOST", consoleMessages());
        console.take();
        return console;
    }

    // The catalogue is the first two sectors of 256 bytes: names in the first, addresses and
    // lengths in the second.
    std::string catalogue(const std::string& name = "image.ssd") const { return read(name).substr(0, 512); }

    std::string imageName = "image.ssd";
    std::string lastData;
    int files = 0;
    bool added = false; // what the last add() gave
};

// A catalogue of 800 sectors holding the entries given as (name, directory, start, length).
struct HandEntry {
    std::string name;
    uint8_t directory;
    uint32_t start;
    uint32_t length;
};

// Writes the entries in the order given and checks nothing, so that tests can also build
// catalogues that break the rules. Sound ones list the file with the highest start first. Load and
// exec addresses stay 0. The sector count has ten bits, so it can be at most 1023.
std::string handCatalogue(const std::vector<HandEntry>& entries, uint32_t sectors = 800)
{
    std::string bytes(512, '\0');
    // The count is stored times 8: two entries give 16, and a full catalogue of 31 gives 248.
    bytes[0x105] = static_cast<char>(entries.size() * 8);
    // The low bits of this byte are the top of the sector count, and 0x30 is the boot option. 800
    // is 0x320, so the two bytes become 0x33 and 0x20.
    bytes[0x106] = static_cast<char>(0x30 | (sectors >> 8));
    bytes[0x107] = static_cast<char>(sectors & 0xFF);
    for (size_t i = 0; i < entries.size(); ++i) {
        const HandEntry& e = entries[i];
        std::string name = e.name;
        // Pads a short name with spaces to the fixed seven bytes and cuts a longer one.
        name.resize(7, ' ');
        bytes.replace(8 + 8 * i, 7, name);
        bytes[8 + 8 * i + 7] = static_cast<char>(e.directory);
        const size_t a = 0x108 + 8 * i;
        bytes[a + 4] = static_cast<char>(e.length & 0xFF);
        bytes[a + 5] = static_cast<char>((e.length >> 8) & 0xFF);
        // Packs the bits that do not fit the 16-bit length and 8-bit start: length bits 16 and 17
        // go to bits 4 and 5, start bits 8 and 9 to bits 0 and 1. A length of 0x10000 at sector
        // 0x100 gives 0x11.
        bytes[a + 6] = static_cast<char>(((e.length >> 12) & 0x30) | ((e.start >> 8) & 3));
        bytes[a + 7] = static_cast<char>(e.start & 0xFF);
    }
    return bytes;
}

// 31 entries of length 0: the catalogue is full, the disc empty.
std::string fullCatalogue()
{
    std::vector<HandEntry> entries;
    // The names F0 to F30 differ from each other and from the names the tests add, so no directory
    // is stepped on their account.
    for (int i = 0; i < 31; ++i)
        entries.push_back({std::string("F").append(std::to_string(i)), '$', 2, 0});
    return handCatalogue(entries);
}

TEST_F(DiscImage, NewImageIsAnEmptyCatalogueOf800Sectors)
{
    createDiscImage("image.ssd", 800);
    std::string expected(512, '\0');
    expected[0x106] = 0x33;
    expected[0x107] = 0x20;
    EXPECT_EQ(read("image.ssd"), expected);

    // 400 is 0x190, so the high part is 1 beside the boot option and the low byte is 0x90.
    createDiscImage("small.ssd", 400);
    EXPECT_EQ(static_cast<uint8_t>(read("small.ssd")[0x106]), 0x31);
    EXPECT_EQ(static_cast<uint8_t>(read("small.ssd")[0x107]), 0x90);
}

TEST_F(DiscImage, FirstFileOnAMissingImage)
{
    const Console console = add("HELLO", 300, 0xffff0e00, 0xffff8023);
    EXPECT_EQ(console.out, "adding file $.HELLO\n");
    EXPECT_EQ(console.err, "");
    EXPECT_TRUE(added);

    std::string expected(512, '\0');
    expected.replace(0x008, 8, "HELLO  $");
    expected[0x105] = 8;
    expected[0x106] = 0x33;
    expected[0x107] = 0x20;
    // Low byte first: load 0x0E00, exec 0x8023, length 0x012C (300), then the packed byte and
    // start sector 2. Both addresses have bits 16 and 17 set, which gives 0xC0 + 0x0C = 0xCC. The
    // explicit length of 8 is needed because the text begins with a zero byte.
    expected.replace(0x108, 8, std::string("\x00\x0e\x23\x80\x2c\x01\xcc\x02", 8));
    const std::string image = read("image.ssd");
    // Two sectors of catalogue and two of data, since 300 bytes need more than one sector.
    ASSERT_EQ(image.size(), 4 * 256u);
    EXPECT_EQ(image.substr(0, 512), expected);
    EXPECT_EQ(image.substr(512, 300), lastData);
    EXPECT_EQ(image.substr(812), std::string(212, '\0')) << "the last sector is filled with zeros";
}

TEST_F(DiscImage, FileOf0x1234BytesTakesSectors2To20)
{
    add("BIG", 0x1234);
    const std::string image = read("image.ssd");
    // 0x1234 is 4660 bytes, which takes 19 sectors after the two of the catalogue. The last one is
    // filled up with 19 * 256 - 4660 = 204 zeros.
    ASSERT_EQ(image.size(), 21 * 256u);
    EXPECT_EQ(image.substr(512, 0x1234), lastData);
    EXPECT_EQ(image.substr(512 + 0x1234), std::string(204, '\0'));

    add("NEXT", 10);
    const DfsDisc disc = readDisc(read("image.ssd"));
    // A new file becomes entry 0 and pushes the others down, so the catalogue lists the latest
    // file first and its start sectors fall from entry to entry.
    ASSERT_EQ(namesOf(disc), (std::vector<std::string>{"$.NEXT", "$.BIG"}));
    EXPECT_EQ(disc.entries[0].start, 21u);
    EXPECT_EQ(disc.entries[1].start, 2u);
    EXPECT_EQ(disc.entries[1].length, 0x1234u);
}

TEST_F(DiscImage, EveryAddressBitLandsInItsField)
{
    add("FILL", 254 * 256); // sectors 2 to 255, so the next file starts at sector 256
    // The high bits are chosen so that each of the four fields in the packed byte holds a
    // different non-zero pattern; two fields swapped would give another sum than 0x95.
    add("HIGH", 0x10000, 0x00010000 | 0x1234, 0x00020000 | 0x5678);
    const std::string image = read("image.ssd");
    EXPECT_EQ(image.substr(0x108, 8), std::string("\x34\x12\x78\x56\x00\x00\x95\x00", 8))
        << "packed byte: exec bit 17 (0x80), length bit 16 (0x10), load bit 16 (0x04), start bit 8 (0x01)";
    const DfsDisc disc = readDisc(image);
    EXPECT_EQ(fileOnDisc(disc, disc.entries[0]), lastData);
}

TEST_F(DiscImage, SameNameStepsTheDirectory)
{
    std::string said;
    for (int i = 0; i < 3; ++i)
        said += add("HELLO", 20).out;
    EXPECT_EQ(said, "adding file $.HELLO\nadding file A.HELLO\nadding file B.HELLO\n");
    EXPECT_EQ(namesOf(readDisc(read("image.ssd"))), (std::vector<std::string>{"B.HELLO", "A.HELLO", "$.HELLO"}));

    // A file with a directory of its own is stepped from that letter, X to Y, while one in $ goes
    // on to A.
    said = add("X.GAME", 20).out;
    said += add("X.GAME", 20).out;
    EXPECT_EQ(said, "adding file X.GAME\nadding file Y.GAME\n");
    EXPECT_EQ(namesOf(readDisc(read("image.ssd")))[0], "Y.GAME");
}

// DFS finds a file by its name without regard to case: a second file that differed only in
// case could never be loaded, so its directory is stepped as for the same name.
TEST_F(DiscImage, CaseDoesNotMatterInTheComparison)
{
    add("ARCADIA", 1);
    // Only the comparison ignores case: the name goes in as written, with its small letters.
    EXPECT_EQ(add("Arcadia", 1).out, "adding file A.Arcadia\n");
    add("x.game", 1);
    EXPECT_EQ(add("X.GAME", 1).out, "adding file Y.GAME\n");
    EXPECT_EQ(add("HELLO", 1).out, "adding file $.HELLO\n") << "other names are not touched";
}

TEST_F(DiscImage, LockedDuplicateStillCounts)
{
    // The top bit of the directory byte marks the file as locked. The entry has length 0, so the
    // catalogue alone is a complete image.
    std::string image = handCatalogue({{"HELLO", '$' | 0x80, 2, 0}});
    image[0x008] = static_cast<char>('H' | 0x80); // top bits of name bytes are ignored too
    writeFile(dir / "image.ssd", image);
    EXPECT_EQ(add("HELLO", 5).out, "adding file A.HELLO\n");
    const DfsDisc disc = readDisc(read("image.ssd"));
    // The new entry must not take over the lock of the file it clashed with, and the old one, now
    // entry 1, must keep it.
    EXPECT_FALSE(disc.entries[0].locked);
    EXPECT_TRUE(disc.entries[1].locked);
}

// Tape names as they become DFS names: the message and the 8 bytes of name entry 0.
struct NameCase {
    const char* title;
    std::string tapeName;
    std::string said;
    std::string entry;
};

// GoogleTest finds this by the argument's namespace and uses it to print the parameter; without it
// the output would show the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.title;
}

class DfsNames : public DiscImage, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DfsNames, AreFormedFromTheTapeName)
{
    const NameCase& c = GetParam();
    // Each row starts without an image, so the file becomes entry 0 and meets no other name that
    // could step its directory.
    EXPECT_EQ(add(c.tapeName, 3).out, "adding file " + c.said + "\n");
    EXPECT_EQ(catalogue().substr(0x008, 8), c.entry);
}

// A dot in second place makes the first character the directory, and seven characters of the rest
// are kept. Any other dot becomes '_', also one that stands where the directory would be. In the
// last row 0xC1 loses its top bit and becomes 'A' (0x41), as the bit would otherwise lock the
// file.
INSTANTIATE_TEST_SUITE_P(
    Rows, DfsNames,
    ::testing::Values(NameCase{"Plain", "HELLO", "$.HELLO", "HELLO  $"},
                      NameCase{"SevenCharacters", "MY-PROG", "$.MY-PROG", "MY-PROG$"},
                      NameCase{"TenCharacters", "ABCDEFGHIJ", "$.ABCDEFG", "ABCDEFG$"},
                      NameCase{"Empty", "", "$.", "       $"},
                      NameCase{"OwnDirectory", "X.GAME", "X.GAME", "GAME   X"},
                      NameCase{"OwnDirectoryLong", "X.ABCDEFGH", "X.ABCDEFG", "ABCDEFGX"},
                      NameCase{"DirectoryOnly", "A.", "A.", "       A"},
                      NameCase{"OneCharacter", "Q", "$.Q", "Q      $"},
                      NameCase{"DotOnly", ".", "$._", "_      $"},
                      NameCase{"DotInTheName", "SABRE.W", "$.SABRE_W", "SABRE_W$"},
                      NameCase{"DotsInTheName", "V1.2.3", "$.V1_2_3", "V1_2_3 $"},
                      NameCase{"DotAfterOwnDirectory", "X.A.B", "X.A_B", "A_B    X"},
                      NameCase{"DotAsDirectory", "..GAME", "_.GAME", "GAME   _"},
                      NameCase{"TopBitDirectoryIsNoLock", "\xC1.GAME", "A.GAME", "GAME   A"}),
    ByTitle());

// A file of the tape goes in from its bytes, its addresses from the file, its name with the
// bytes that DFS does not show as '_' (velmorin's own blocks keep their bytes, as above).
TEST_F(DiscImage, TapeFileGoesInUnderAShownName)
{
    tape::TapeFile file;
    // The literal is split before B because B is a hex digit and would be read as part of the
    // escape in front of it.
    file.name = std::string("A\x01\x7F\xC1" "B");
    // An address of 18 bits: the 3 above the low 16 bits has to come back from the packed byte.
    file.load = 0x31900;
    file.exec = 0x8023;
    const std::vector<uint8_t> contents = pattern(300);
    LinesSink messages;
    EXPECT_TRUE(addTapeFileToDiscImage(imageName, file, contents, messages));

    EXPECT_EQ(messages.notes, std::vector<std::string>{"adding file $.A___B"});
    EXPECT_TRUE(messages.problems.empty());
    const DfsDisc disc = readDisc(read("image.ssd"));
    ASSERT_EQ(namesOf(disc), std::vector<std::string>{"$.A___B"});
    EXPECT_EQ(disc.entries[0].load, 0x31900u);
    EXPECT_EQ(disc.entries[0].exec, 0x8023u);
    EXPECT_EQ(fileOnDisc(disc, disc.entries[0]), asText(contents));
}

TEST_F(DiscImage, EmptyFileTakesNoSector)
{
    add("ONE", 300);
    const size_t before = read("image.ssd").size();
    EXPECT_EQ(add("EMPTY", 0).out, "adding file $.EMPTY\n");
    EXPECT_EQ(read("image.ssd").size(), before);
    add("TWO", 1);

    const DfsDisc disc = readDisc(read("image.ssd"));
    ASSERT_EQ(namesOf(disc), (std::vector<std::string>{"$.TWO", "$.EMPTY", "$.ONE"}));
    // ONE fills sectors 2 and 3, so the next free one is 4. EMPTY is entered there without using
    // it, and TWO starts at the same sector.
    EXPECT_EQ(disc.entries[1].start, 4u);
    EXPECT_EQ(disc.entries[1].length, 0u);
    EXPECT_EQ(disc.entries[0].start, 4u);
}

TEST_F(DiscImage, FullCatalogueMovesOnToTheNextImage)
{
    // One-byte files use a sector each, 31 of the 798 free ones, so it is the catalogue that runs
    // out and not the space.
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(add("F" + std::to_string(i), 1).out, "adding file $.F" + std::to_string(i) + "\n");
    const std::string full = read("image.ssd");
    EXPECT_EQ(static_cast<uint8_t>(full[0x105]), 248);

    EXPECT_EQ(add("MORE", 1).out,
              "There are already 31 files on the diskimage\nCreating a new disk image called jmage.ssd\n"
              "adding file $.MORE\n");
    EXPECT_EQ(imageName, "jmage.ssd");
    EXPECT_EQ(add("LATER", 1).out, "adding file $.LATER\n") << "the new image holds for the rest of the run";
    // Moving on must not touch the image that was full.
    EXPECT_EQ(read("image.ssd"), full);
    EXPECT_EQ(namesOf(readDisc(read("jmage.ssd"))), (std::vector<std::string>{"$.LATER", "$.MORE"}));
}

TEST_F(DiscImage, ExistingNextImageIsUsedAsItIs)
{
    writeFile(dir / "image.ssd", fullCatalogue());
    // The next name is already taken by a full image. It is opened and judged like the first, so
    // the step is made again and the file lands in kmage.ssd.
    writeFile(dir / "jmage.ssd", fullCatalogue());
    EXPECT_EQ(add("MORE", 1).out,
              "There are already 31 files on the diskimage\nCreating a new disk image called jmage.ssd\n"
              "There are already 31 files on the diskimage\nCreating a new disk image called kmage.ssd\n"
              "adding file $.MORE\n");
    EXPECT_EQ(read("jmage.ssd"), fullCatalogue());
}

// A first file of 788 sectors leaves exactly 10 of the 800.
struct FitCase {
    const char* title;
    uint32_t length;
    std::string said;
    std::string imageAfter;
};

void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.title;
}

class Fit : public DiscImage, public ::testing::WithParamInterface<FitCase> {};

TEST_P(Fit, DecidesBySectors)
{
    const FitCase& c = GetParam();
    // Fills sectors 2 to 789. SECOND then either fits in 790 to 799 or goes to a fresh image, and
    // in both cases it is entry 0 there.
    add("FIRST", 788 * 256);
    EXPECT_EQ(add("SECOND", c.length).out, c.said);
    EXPECT_EQ(imageName, c.imageAfter);
    const DfsDisc disc = readDisc(read(c.imageAfter));
    EXPECT_EQ(disc.entries[0].name, "$.SECOND");
    EXPECT_EQ(fileOnDisc(disc, disc.entries[0]), lastData);
}

// Lengths are rounded up to whole sectors: 2560 and 2305 bytes both need 10 and fit, while 2561
// need 11 and start a new image.
INSTANTIATE_TEST_SUITE_P(
    Rows, Fit,
    ::testing::Values(FitCase{"ExactFit", 10 * 256, "adding file $.SECOND\n", "image.ssd"},
                      FitCase{"LastSectorPartly", 10 * 256 - 255, "adding file $.SECOND\n", "image.ssd"},
                      FitCase{"OneByteTooMany", 10 * 256 + 1,
                              "Not enough space on the diskimage\nCreating a new disk image called jmage.ssd\n"
                              "adding file $.SECOND\n",
                              "jmage.ssd"}),
    ByTitle());

TEST_F(DiscImage, LargestFileFillsAnEmptyImage)
{
    add("SMALL", 1);
    // 798 sectors are what an empty image of 800 has beside its catalogue. SMALL has taken one of
    // them, so only a new image can hold the file, and it ends exactly full.
    EXPECT_EQ(add("HUGE", 798 * 256).out,
              "Not enough space on the diskimage\nCreating a new disk image called jmage.ssd\nadding file $.HUGE\n");
    EXPECT_EQ(read("jmage.ssd").size(), 800 * 256u);
}

TEST_F(DiscImage, FileLargerThanAnyImageIsAddedNowhere)
{
    add("SMALL", 1);
    const std::string before = read("image.ssd");
    // One byte more needs 799 sectors, which no new image could offer. The refusal has to come
    // before any step to the next name, or each new image would be found too small in turn.
    EXPECT_EQ(add("X.HUGE", 798 * 256 + 1).out, "file X.HUGE is too large for a disc image\n");
    EXPECT_FALSE(added);
    EXPECT_EQ(imageName, "image.ssd");
    EXPECT_EQ(read("image.ssd"), before);
    EXPECT_FALSE(exists("jmage.ssd"));
    EXPECT_EQ(add("NEXT", 1).out, "adding file $.NEXT\n") << "later files still go to the image";
}

// Image names and the name a full image is followed by ("" when there is none).
struct StepCase {
    const char* title;
    std::string image;
    std::string next;
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.title;
}

class NextImage : public DiscImage, public ::testing::WithParamInterface<StepCase> {};

TEST_P(NextImage, StepsTheFirstCharacterOfTheFileName)
{
    const StepCase& c = GetParam();
    // Needed by the row whose image lies in a subfolder.
    std::filesystem::create_directories(dir / "discs");
    writeFile(dir / c.image, fullCatalogue());
    imageName = c.image;
    const std::string said = add("GAME", 1).out;
    const std::string full = "There are already 31 files on the diskimage\n";
    // With no name to go on to, the file is refused and imageName stays, so a later add() meets
    // the same full image again.
    if (c.next.empty()) {
        EXPECT_EQ(said, full + "No further disc image name after " + c.image + ": file not added\n");
        EXPECT_EQ(imageName, c.image);
    } else {
        EXPECT_EQ(said, full + "Creating a new disk image called " + c.next + "\nadding file $.GAME\n");
        EXPECT_EQ(imageName, c.next);
        EXPECT_EQ(namesOf(readDisc(read(c.next))), std::vector<std::string>{"$.GAME"});
    }
    EXPECT_EQ(read(c.image), fullCatalogue());
}

// The first character after the last slash goes up by one in ASCII. After '.' comes '/', which
// would split the path, so '0' is taken. "-" would become "." and then "/", neither usable as a
// file name, so it ends at "0" too. '~' is the last printable character, and a first byte outside
// the printable range has no successor.
INSTANTIATE_TEST_SUITE_P(
    Rows, NextImage,
    ::testing::Values(StepCase{"Plain", "image.ssd", "jmage.ssd"},
                      StepCase{"DirectoryPartStays", "discs/image.ssd", "discs/jmage.ssd"},
                      StepCase{"DotDirectoryStays", "./image.ssd", "./jmage.ssd"},
                      StepCase{"NeverMakesASlash", ".image", "0image"},
                      StepCase{"NeverMakesAnAllDotName", "-", "0"},
                      StepCase{"LastPrintable", "}disc", "~disc"},
                      StepCase{"NoneAfterTilde", "~disc", ""},
                      StepCase{"NoneAfterATopBitByte", "\xC3\xA9t\xC3\xA9.ssd", ""},
                      StepCase{"NoneAfterAControlByte", "\x01image", ""}),
    ByTitle());

// Existing images that adding a file to could damage further: each is left as it is.
struct DamageCase {
    const char* title;
    std::string image;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.title;
}

// Works on its own copy, so twoFiles stays intact and calls can be nested to change two bytes.
std::string patched(std::string image, size_t offset, uint8_t value)
{
    image[offset] = static_cast<char>(value);
    return image;
}

// A sound image to damage: FIRST in sectors 2 to 11, SECOND in 12 to 21, the later one as entry 0,
// followed by the 20 sectors of data.
const std::string twoFiles = handCatalogue({{"SECOND", '$', 12, 2560}, {"FIRST", '$', 2, 2560}}) +
                             std::string(20 * 256, 'd');

class DamagedImage : public DiscImage, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedImage, IsLeftAlone)
{
    const DamageCase& c = GetParam();
    writeFile(dir / "image.ssd", c.image);
    EXPECT_EQ(add("GAME", 300).out, "not a usable disc image image.ssd\n");
    EXPECT_FALSE(added);
    EXPECT_EQ(read("image.ssd"), c.image);
    EXPECT_EQ(imageName, "image.ssd");
    // Damage is no reason to move on as a full image is: the run stays with the name it was given.
    EXPECT_FALSE(exists("jmage.ssd"));
}

// EntryZeroStartsPastTheDisc sets start 0x3FF, or 1023, on a disc of 800. EntryZeroEndsPastTheDisc
// needs sectors 795 to 800, one more than there are. In the last row entry 0 ends at sector 11, so
// a new file placed after it would overwrite SECOND at 12.
INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedImage,
    ::testing::Values(DamageCase{"EmptyFile", ""},
                      DamageCase{"ShorterThanTwoSectors", twoFiles.substr(0, 511)},
                      DamageCase{"CountNotAMultipleOf8", patched(twoFiles, 0x105, 0x0C)},
                      DamageCase{"CountAbove248", patched(twoFiles, 0x105, 0xFF)},
                      DamageCase{"NoSectors", patched(patched(twoFiles, 0x106, 0x30), 0x107, 0)},
                      DamageCase{"OneSector", patched(patched(twoFiles, 0x106, 0x30), 0x107, 1)},
                      DamageCase{"EntryZeroStartsPastTheDisc", patched(patched(twoFiles, 0x10E, 0x03), 0x10F, 0xFF)},
                      DamageCase{"EntryZeroEndsPastTheDisc",
                                 handCatalogue({{"LAST", '$', 795, 6 * 256}, {"FIRST", '$', 2, 10}})},
                      DamageCase{"EntryZeroInTheCatalogue", handCatalogue({{"ODD", '$', 0, 256}})},
                      DamageCase{"LaterEntryBeyondEntryZero",
                                 handCatalogue({{"FIRST", '$', 2, 2560}, {"SECOND", '$', 12, 2560}}) +
                                     std::string(20 * 256, 'd')}),
    ByTitle());

TEST_F(DiscImage, HandMadeImageIsUsable)
{
    // The image the damage table starts from is sound: the file goes after entry 0.
    writeFile(dir / "image.ssd", twoFiles);
    EXPECT_EQ(add("GAME", 300).out, "adding file $.GAME\n");
    const std::string image = read("image.ssd");
    EXPECT_EQ(image.substr(512, 20 * 256), twoFiles.substr(512)) << "the files already there are untouched";
    const DfsDisc disc = readDisc(image);
    EXPECT_EQ(namesOf(disc), (std::vector<std::string>{"$.GAME", "$.SECOND", "$.FIRST"}));
    // SECOND starts at 12 and takes 10 sectors, so 22 is the first free one.
    EXPECT_EQ(disc.entries[0].start, 22u);
}

TEST_F(DiscImage, ImagePathThatIsADirectory)
{
    std::filesystem::create_directory(dir / "disc");
    imageName = "disc";
    const Console console = add("GAME", 10);
    // The general message goes to the output and the system's reason to the error stream, and a
    // caller that sees only one of them still learns the image's name.
    EXPECT_EQ(console.out, "Can't write to disc image disc\n");
    EXPECT_EQ(console.err, "Can't write file disc: Is a directory\n");
    EXPECT_FALSE(added);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "disc"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "disc"));
}

TEST_F(DiscImage, ReadOnlyImage)
{
    add("FIRST", 10);
    const std::string before = read("image.ssd");
    std::filesystem::permissions(dir / "image.ssd", std::filesystem::perms::owner_read);
    // A user such as root can write whatever the permissions say, and then the refusal cannot be
    // tested. Opening for input and output does not truncate, so the probe leaves the image as it
    // was.
    if (std::ofstream(dir / "image.ssd", std::ios::in | std::ios::out))
        GTEST_SKIP() << "this user writes to read-only files";
    const Console console = add("GAME", 10);
    EXPECT_EQ(console.out, "Can't write to disc image image.ssd\n");
    EXPECT_EQ(console.err, "Can't write file image.ssd: Permission denied\n");
    EXPECT_FALSE(added);
    EXPECT_EQ(read("image.ssd"), before);
}

TEST_F(DiscImage, ImageInAFolderThatIsNotThere)
{
    imageName = "nowhere/image.ssd";
    const Console console = add("GAME", 10);
    EXPECT_EQ(console.out, "Can't find file nowhere/image.ssd\n");
    EXPECT_EQ(console.err, "Can't write file nowhere/image.ssd: No such file or directory\n");
    EXPECT_FALSE(added);
    // The missing folder must not be created on the way to the image.
    EXPECT_FALSE(exists("nowhere"));
}

TEST_F(DiscImage, MissingHostFile)
{
    Console console;
    EXPECT_FALSE(addFileToDiscImage(imageName, "GAME", 0, 0, 10, "NOFILE", consoleMessages()));
    console.take();
    EXPECT_EQ(console.out, "Can't find file NOFILE\n");
    // The image is begun before the host file is read, so it exists afterwards, with an empty
    // catalogue.
    EXPECT_EQ(readDisc(read("image.ssd")).entries.size(), 0u);
}

TEST_F(DiscImage, ShortHostFileIsFilledWithZeros)
{
    writeFile(dir / "HOST", std::string("abc"));
    Console console;
    addFileToDiscImage(imageName, "GAME", 0, 0, 10, "HOST", consoleMessages());
    console.take();
    EXPECT_EQ(console.out, "adding file $.GAME\n");
    // The file has 3 of the 10 bytes announced. The 253 zeros are the 7 missing ones and the rest
    // of the sector.
    EXPECT_EQ(read("image.ssd").substr(512), std::string("abc") + std::string(253, '\0'));
}

TEST_F(DiscImage, FullDiscIsNotReportedAsSuccess)
{
    add("FIRST", 300);
    const std::string before = read("image.ssd");
    writeFile(dir / "HOST", pattern(4000));
    Console console;
    {
        // The image has 1024 bytes and may grow by one sector, while the file needs 16. The write
        // therefore gets under way before it fails, and what was added has to be taken back.
        FileSizeLimit limit(before.size() + 256);
        EXPECT_FALSE(addFileToDiscImage(imageName, "GAME", 0, 0, 4000, "HOST", consoleMessages()));
    }
    console.take();
    EXPECT_EQ(console.out, "Could not write file $.GAME to the disc image\n");
    EXPECT_EQ(console.err, "Can't write file image.ssd: File too large\n");
    EXPECT_EQ(read("image.ssd"), before) << "catalogue and length as they were";
}

TEST_F(DiscImage, FullDiscLeavesNoHalfMadeImage)
{
    writeFile(dir / "HOST", pattern(10));
    Console console;
    {
        // 100 bytes are less than the 512 of an empty catalogue, so even beginning the image
        // fails, and the part written has to be removed.
        FileSizeLimit limit(100);
        EXPECT_FALSE(addFileToDiscImage(imageName, "GAME", 0, 0, 10, "HOST", consoleMessages()));
    }
    console.take();
    EXPECT_EQ(console.out, "Can't find file image.ssd\n");
    EXPECT_EQ(console.err, "Can't write file image.ssd: File too large\n");
    EXPECT_FALSE(exists("image.ssd"));
}

// Images written by other tools, read from the shared folder when it is there.
struct RealImageCase {
    const char* file;
    std::string added; // "" when the image must be refused
};

void PrintTo(const RealImageCase& c, std::ostream* os)
{
    *os << c.file;
}

class RealImage : public DiscImage, public ::testing::WithParamInterface<RealImageCase> {};

TEST_P(RealImage, KeepsItsFiles)
{
    const RealImageCase& c = GetParam();
    const std::filesystem::path source = velmorin::testsupport::realTapesDir() / "ssd" / c.file;
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << velmorin::testsupport::noRealTapes(c.file);
    const std::string original = readFile(source);
    // The test adds to a copy in the scratch folder, so the shared image is not changed.
    writeFile(dir / "image.ssd", original);
    const Console console = add("!BOOT", 700, 0xffff1900, 0xffff8023);

    if (c.added.empty()) {
        EXPECT_EQ(console.out, "not a usable disc image image.ssd\n");
        EXPECT_EQ(read("image.ssd"), original);
        return;
    }
    EXPECT_EQ(console.out, "adding file " + c.added + "\n");
    const DfsDisc before = readDisc(original);
    const DfsDisc after = readDisc(read("image.ssd"));
    ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
    for (size_t i = 0; i < before.entries.size(); ++i) {
        const DfsEntry& was = before.entries[i];
        // The new file is entry 0, so each earlier entry is looked for one place further down.
        const DfsEntry& is = after.entries[i + 1];
        EXPECT_EQ(is.name, was.name);
        EXPECT_EQ(is.locked, was.locked);
        EXPECT_EQ(is.start, was.start);
        EXPECT_EQ(is.length, was.length);
        EXPECT_EQ(fileOnDisc(after, is), fileOnDisc(before, was)) << was.name;
    }
    const DfsEntry& added = after.entries[0];
    EXPECT_EQ(added.name, c.added);
    // The new file follows the old entry 0, its length rounded up to whole sectors: 300 bytes
    // count as (300 + 255) / 256 = 2. On a blank disc it starts right behind the catalogue.
    EXPECT_EQ(added.start, before.entries.empty() ? 2 : before.entries[0].start + (before.entries[0].length + 255) / 256);
    // The catalogue keeps 18 bits of an address, so 0xffff1900 is read back as 0x31900.
    EXPECT_EQ(added.load, 0x31900u);
    EXPECT_EQ(fileOnDisc(after, added), lastData);
    EXPECT_EQ(read("image.ssd").substr(0, 8), original.substr(0, 8)) << "title kept";
    EXPECT_EQ(read("image.ssd").substr(0x100, 5), original.substr(0x100, 5)) << "title and cycle number kept";
    // Offset 0x105, between the ranges compared, holds the number of entries and has to change.
    EXPECT_EQ(read("image.ssd").substr(0x106, 2), original.substr(0x106, 2)) << "boot option and size kept";
}

// An expected A.!BOOT means that the image already has a !BOOT in $; on the blank disc the name is
// free.
INSTANTIATE_TEST_SUITE_P(Files, RealImage,
                         ::testing::Values(RealImageCase{"Welcome.ssd", "A.!BOOT"},
                                           RealImageCase{"beebjit_PharaohsCurse.ssd", "A.!BOOT"},
                                           RealImageCase{"bem_B-em Demo Disc.ssd", "A.!BOOT"},
                                           RealImageCase{"b2_blank_dfs_disc.ssd", "$.!BOOT"},
                                           RealImageCase{"beebjit_glitch.ssd", ""}),
                         [](const ::testing::TestParamInfo<RealImageCase>& info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so the file name is cut at its first dot and other characters
                             // become '_': "bem_B-em Demo Disc.ssd" gives bem_B_em_Demo_Disc.
                             std::string name;
                             for (const char* p = info.param.file; *p && *p != '.'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace

// Another process holds the image while it adds a file: this one waits for it, and when the
// wait runs out says so and adds nothing, the image as the other left it.
TEST_F(DiscImage, LockedByAnotherProcessIsWaitedForThenSaid)
{
    add("FIRST", 10);
    const std::string before = read("image.ssd");
    // An flock lock belongs to the open file, not to the process, so this separate descriptor
    // blocks the code under test just as another process would.
    const int holder = ::open((dir / "image.ssd").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    NewImage settings;
    // Short, because this first call is meant to run out of patience while the lock is held.
    settings.lockPatience = std::chrono::milliseconds(50);
    LinesSink lines;
    const std::vector<uint8_t> bytes = pattern(20);
    EXPECT_FALSE(addBytesToDiscImage(imageName, "SECOND", 0, 0, bytes, lines, settings));
    EXPECT_EQ(lines.notes, std::vector<std::string>{"Can't write to disc image image.ssd"});
    EXPECT_EQ(lines.problems, std::vector<std::string>{"Can't write file image.ssd: another process is adding to it"});
    EXPECT_EQ(read("image.ssd"), before);

    // Released in time, the wait ends in the file added.
    std::thread release([holder] {
        // The delay lets the call below normally find the image still locked. If it starts late
        // and finds the lock gone, it succeeds all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::flock(holder, LOCK_UN);
    });
    // Far longer than the 30 ms until the release, so a slow machine does not turn the wait into a
    // refusal.
    settings.lockPatience = std::chrono::seconds(10);
    EXPECT_TRUE(addBytesToDiscImage(imageName, "SECOND", 0, 0, bytes, lines, settings));
    // Joined before the descriptor is closed, as the thread still uses it to unlock.
    release.join();
    ::close(holder);
    EXPECT_EQ(namesOf(readDisc(read("image.ssd"))), (std::vector<std::string>{"$.SECOND", "$.FIRST"}));
}
