// The bundled recording decodes to the files it was made from, as the demo shows it.
#include "dfs/dfs_reader.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace {

// One run of the built program on the bundled WAV file produces a listing, the saved files, a
// catalogue and a disc image, which are then checked in that order. The saved files and the image
// contents are both compared with the originals under examples/files.
const std::filesystem::path examples = std::filesystem::path(VELMORIN_SOURCE_DIR) / "examples";

TEST(ExampleRecording, DecodesToItsFilesCatalogAndImage)
{
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    const ProgramResult r = runVelmorin({"-w", (examples / "tape.wav").string(), "-s", "-c", "-a", "image.ssd"}, settings);
    // Stops here on failure, since the later checks read files this run has to write.
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "name\tload\texec\tblock\tlength\tflag (80=last)\n"
                     "WELCOME\tffff0e00\tffff8023\t0\ta4\t80\n"
                     "adding file $.WELCOME\n"
                     "SPRITES\t3000\t3000\t0\t100\t0\n"
                     "SPRITES\t3000\t3000\t1\t100\t0\n"
                     "SPRITES\t3000\t3000\t2\tbc\t80\n"
                     "adding file $.SPRITES\n"
                     "ADVENTURE\tffff0e00\tffff8023\t0\t100\t1\n"
                     "ADVENTURE\tffff0e00\tffff8023\t1\t100\t1\n"
                     "ADVENTURE\tffff0e00\tffff8023\t2\t100\t1\n"
                     "ADVENTURE\tffff0e00\tffff8023\t3\t100\t1\n"
                     "ADVENTURE\tffff0e00\tffff8023\t4\t18\t81\n"
                     "adding file $.ADVENTU\n");

    const char* names[] = {"WELCOME", "SPRITES", "ADVENTURE"};
    for (const char* name : names)
        EXPECT_EQ(readFile(dir / name), readFile(examples / "files" / name)) << name;

    // Lengths are the sums of the listed blocks, in hexadecimal: SPRITES is 100 + 100 + bc = 2bc.
    // ADVENTURE, whose block flags have bit 0 set, is the one marked L.
    EXPECT_EQ(readFile(dir / "__CATALOG__"),
              "\"WELCOME\"          ffff0e00 ffff8023   a4    0\"WELCOME\"\n"
              "\"SPRITES\"              3000     3000  2bc    0\"SPRITES\"\n"
              "\"ADVENTURE\"     L  ffff0e00 ffff8023  418    0\"ADVENTURE\"\n");

    const dfs::DfsDisc disc = dfs::readDisc(readFile(dir / "image.ssd"));
    // Must hold before the entries are indexed below.
    ASSERT_EQ(disc.entries.size(), 3u);
    EXPECT_EQ(disc.entries[0].name, "$.ADVENTU");
    EXPECT_EQ(disc.entries[1].name, "$.SPRITES");
    EXPECT_EQ(disc.entries[2].name, "$.WELCOME");
    // The image lists its files in the reverse of tape order, so entry 0 pairs with names[2],
    // ADVENTURE, though its disc name is cut to seven characters.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(dfs::fileOnDisc(disc, disc.entries[i]), readFile(examples / "files" / names[2 - i]));
    EXPECT_EQ(disc.entries[1].load, 0x3000u);
    EXPECT_EQ(disc.entries[0].exec, 0x38023u); // 18 bits of ffff8023
}

} // namespace
