// What the rescue command saves: the same files as velmorin, names that never overwrite one
// another, damaged files with their gaps in place, the catalogue and the disc image.
#include "rescue_fixture.h"

#include "dfs/dfs_reader.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace rescuetest;
namespace fs = std::filesystem;

namespace {

class RescueFiles : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string path(const std::string& name) const { return (scratch / name).string(); }
};

std::vector<std::string> folder(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A recording of a file of two blocks whose signal drops out in block 1's data, 40 bytes in
// from its sync byte, and of a whole file AFTER; the file cut is returned.
tapegen::TapeFile writeCutTape(const fs::path& wav, const std::string& name)
{
    const tapegen::TapeFile file = tapeFile(name, 256 + 40, 8);
    const auto blocks = tapegen::splitIntoBlocks(file);
    tapegen::TapeWriter writer({}, quickLayout());
    writer.addBlock(blocks[0]);
    tapegen::BlockDamage dropout;
    dropout.dropoutAt = 40;
    dropout.dropoutSeconds = 0.5;
    writer.addBlock(blocks[1], dropout);
    writer.addFile(tapeFile("AFTER", 10, 9));
    writer.leadTone(0.2);
    tapegen::writeWav(wav, writer.samples(), {16, 1, 44100});
    return file;
}

} // namespace

TEST_F(RescueFiles, GeneratedTapesComeOutAsVelmorinSavesThem)
{
    const std::vector<tapegen::TapeFile> files = {
        tapeFile("WELCOME", 0xA4, 1, 0xFFFF0E00, 0xFFFF8023),
        tapeFile("SPRITES", 0x2BC, 2, 0x3000, 0x3000),
        tapeFile("MY-PROG", 0x418, 3, 0xFFFF0E00, 0xFFFF8023, true),
        tapeFile("EMPTY", 0, 4),
        tapeFile("FULL", 512, 5),
    };
    writeTape(scratch / "tape.wav", files);
    fs::create_directories(scratch / "velmorin");
    RunSettings inFolder;
    inFolder.workDir = scratch / "velmorin";
    const ProgramResult classic = runVelmorin({"-w", path("tape.wav"), "-s", "-c"}, inFolder);
    ASSERT_EQ(classic.status, 0) << classic.err;

    for (const char* decoder : {"robust", "classic"}) {
        SCOPED_TRACE(decoder);
        const fs::path out = scratch / decoder;
        const InProcess r = rescue({"--decoder", decoder, "-o", out.string(), "--catalog", path("tape.wav")});
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_EQ(folder(out), folder(scratch / "velmorin"));
        for (const std::string& name : folder(scratch / "velmorin"))
            EXPECT_EQ(readFile(out / name), readFile(scratch / "velmorin" / name)) << name;
        EXPECT_NE(r.out.find("5 files: 5 complete, 0 damaged"), std::string::npos) << r.out;
    }
}

TEST_F(RescueFiles, NamesNeverOverwriteOneAnother)
{
    const tapegen::TapeFile game = tapeFile("GAME", 300, 1);
    writeTape(scratch / "tape.wav", {game, tapeFile("GAME", 200, 2), game, tapeFile("GAME", 100, 3),
                                     tapeFile("", 50, 4), tapeFile("A/B", 10, 5)});
    const InProcess r = rescue({"-o", path("out"), "--catalog", path("tape.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The third file repeats the first: written once.
    EXPECT_EQ(folder(scratch / "out"),
              (std::vector<std::string>{"A~B", "GAME", "GAME.2", "GAME.3", "__CATALOG__", "unnamed"}));
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME"), game.data);
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME.3"), pattern(100, 3));
    const std::string catalogue = readFile(scratch / "out" / "__CATALOG__");
    auto line = [](const char* tapeName, unsigned length, const char* hostName) {
        char text[96];
        std::snprintf(text, sizeof text, "%-15s   %9x%9x%5x%5x\"%s\"\n", (std::string("\"") + tapeName + "\"").c_str(),
                      0x1900u, 0x8023u, length, 0u, hostName);
        return std::string(text);
    };
    EXPECT_NE(catalogue.find(line("GAME", 300, "GAME")), std::string::npos) << catalogue;
    EXPECT_NE(catalogue.find(line("GAME", 200, "GAME.2")), std::string::npos) << catalogue;
    EXPECT_NE(catalogue.find(line("GAME", 100, "GAME.3")), std::string::npos) << catalogue;
    EXPECT_NE(catalogue.find(line("", 50, "unnamed")), std::string::npos) << catalogue;
    EXPECT_EQ(std::count(catalogue.begin(), catalogue.end(), '\n'), 5);
    EXPECT_NE(r.out.find("5 files: 5 complete"), std::string::npos) << r.out;
}

// A saved file whose name is the recording's, the UEF's or the catalogue's place is not
// written over them: each is said, the rest are saved, and the run says an output failed.
TEST_F(RescueFiles, SavedFilesNeverWriteOverTheRecordingOrAnotherOutput)
{
    fs::create_directories(scratch / "out");
    writeTape(scratch / "out" / "GAME", {tapeFile("GAME", 300, 1), tapeFile("IMAGE", 200, 2), tapeFile("OTHER", 100, 3)});
    const std::string recording = readFile(scratch / "out" / "GAME");
    const InProcess r = rescue({"-o", path("out"), "--uef", path("out/IMAGE"), path("out/GAME")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(path("out/GAME") + ": not saved over the recording " + path("out/GAME")),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(path("out/IMAGE") + ": not saved over the UEF image"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(scratch / "out" / "GAME"), recording);
    EXPECT_EQ(readFile(scratch / "out" / "IMAGE").substr(0, 10), std::string("UEF File!\0", 10));
    EXPECT_EQ(bytesOf(scratch / "out" / "OTHER"), pattern(100, 3));
}

TEST_F(RescueFiles, ADamagedFileKeepsEveryByteAtItsOffset)
{
    // Four blocks: block 1 lost, block 2 with a flipped data byte, blocks 0 and 3 good.
    const tapegen::TapeFile file = tapeFile("HOLE", 3 * 256 + 40, 7);
    const auto blocks = tapegen::splitIntoBlocks(file);
    tapegen::TapeWriter writer({}, quickLayout());
    writer.addBlock(blocks[0]);
    tapegen::BlockDamage flip;
    const size_t dataAt = blocks[2].bytes().size() - 2 - 256;
    flip.flips.push_back({dataAt + 10, 0x01});
    writer.addBlock(blocks[2], flip);
    writer.addBlock(blocks[3]);
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});

    const InProcess r = rescue({"-o", path("out"), "--catalog", "--ssd", path("disc.ssd"), path("tape.wav")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(folder(scratch / "out"), (std::vector<std::string>{"HOLE.partial", "__CATALOG__"}));
    const std::vector<uint8_t> saved = bytesOf(scratch / "out" / "HOLE.partial");
    ASSERT_EQ(saved.size(), file.data.size());
    std::vector<uint8_t> expected = file.data;
    std::fill(expected.begin() + 256, expected.begin() + 512, 0);
    expected[512 + 10] ^= 0x01;
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(readFile(scratch / "out" / "__CATALOG__"), "") << "only complete files are catalogued";
    EXPECT_FALSE(fs::exists(scratch / "disc.ssd")) << "nor put on the disc";
    EXPECT_NE(r.out.find("1 file: 0 complete, 1 damaged\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HOLE: block 1 missing (0:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", block 2 data CRC error (0:"), std::string::npos) << r.out;
}

TEST_F(RescueFiles, CompleteFilesGoOnTheDiscWithPrintableNames)
{
    writeTape(scratch / "tape.wav", {tapeFile("GAME", 300, 1), tapeFile("A\x01" "B", 20, 2), tapeFile("GAME", 30, 3)});
    const InProcess r = rescue({"--ssd", path("disc.ssd"), path("tape.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
    const dfs::DfsDisc disc = dfs::readDisc(readFile(scratch / "disc.ssd"));
    ASSERT_EQ(disc.entries.size(), 3u);
    // The newest first; a second GAME goes into directory A, as velmorin's images do.
    EXPECT_EQ(disc.entries[0].name, "A.GAME");
    EXPECT_EQ(disc.entries[1].name, "$.A_B");
    EXPECT_EQ(disc.entries[2].name, "$.GAME");
    EXPECT_EQ(disc.entries[2].length, 300u);
    EXPECT_EQ(disc.entries[2].load, 0x1900u);
    EXPECT_EQ(r.out.find("adding file"), std::string::npos) << "disc messages keep off the listing";
    EXPECT_NE(r.err.find("adding file $.GAME"), std::string::npos) << r.err;
}

TEST_F(RescueFiles, ABlockCutShortIsListedAndKeepsItsPlace)
{
    // The signal drops out in block 1's data: its header came whole, so the file knows its
    // last block and its length, and the block's bytes are zeros in the partial file.
    const tapegen::TapeFile file = writeCutTape(scratch / "tape.wav", "CUT");

    // The classic decoder keeps nothing of the data of a block broken off; the robust one
    // keeps the 16 bytes before the one lost (and that one as it came, also untrusted).
    struct Case {
        const char* decoder;
        size_t kept;
    };
    for (const Case c : {Case{"classic", 0}, Case{"robust", 16}}) {
        SCOPED_TRACE(c.decoder);
        const fs::path out = scratch / c.decoder;
        const InProcess r = rescue({"--decoder", c.decoder, "-o", out.string(), path("tape.wav")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find("\tCUT\t1900\t8023\t1\t28\t80\tcut short\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("CUT: block 1 cut short (0:"), std::string::npos) << r.out;
        const std::vector<uint8_t> saved = bytesOf(out / "CUT.partial");
        ASSERT_EQ(saved.size(), file.data.size());
        EXPECT_TRUE(std::equal(file.data.begin(), file.data.begin() + 256 + c.kept, saved.begin()));
        EXPECT_TRUE(std::all_of(saved.begin() + 256 + c.kept + 1, saved.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(bytesOf(out / "AFTER"), pattern(10, 9));
    }
}

TEST_F(RescueFiles, ABlockWithoutANameCutShortIsKeptAsANamedOneIs)
{
    // A file saved without a name, block 1's data dropping out: either decoder keeps the
    // block's header, so the tape, the partial file and the UEF hold it where it lay.
    const tapegen::TapeFile file = writeCutTape(scratch / "tape.wav", "");

    for (const char* decoder : {"classic", "robust"}) {
        SCOPED_TRACE(decoder);
        const fs::path out = scratch / decoder;
        const std::string uef = (scratch / decoder).string() + ".uef";
        const InProcess r = rescue({"--decoder", decoder, "-o", out.string(), "--uef", uef, path("tape.wav")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find("\t\t1900\t8023\t1\t28\t80\tcut short\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(no name): block 1 cut short (0:"), std::string::npos) << r.out;
        const InProcess image = rescue({uef});
        EXPECT_NE(image.out.find("\t\t1900\t8023\t1\t28\t80\t"), std::string::npos) << image.out;
        EXPECT_EQ(bytesOf(out / "AFTER"), pattern(10, 9));
        const std::vector<uint8_t> saved = bytesOf(out / "unnamed.partial");
        ASSERT_EQ(saved.size(), file.data.size());
        EXPECT_TRUE(std::equal(file.data.begin(), file.data.begin() + 256, saved.begin()));
    }
}

TEST_F(RescueFiles, ALoaderThatRenamesAndRenumbersItsBlocksGivesOneCleanFileSavedOnce)
{
    // A standard file, then a loader's blocks with names of their own and numbers counting down
    // from 0x1FE, the last flagged: every CRC holds, so nothing is damaged and nothing padded.
    tapegen::TapeWriter writer({}, quickLayout());
    writer.addFile(tapeFile("LOADER", 300, 1));
    std::vector<uint8_t> expected;
    const char* names[] = {"BUSTER", "BUSTER ", "BUSTE  ", "BUST"};
    for (uint16_t k = 0; k < 4; ++k) {
        tapegen::BlockImage b;
        b.name = names[k];
        b.blockNumber = k == 0 ? 0 : static_cast<uint16_t>(0x1FF - k);
        b.flag = k == 3 ? 0x83 : 0x03;
        b.data = pattern(k == 3 ? 50 : 256, static_cast<uint8_t>(10 + k));
        expected.insert(expected.end(), b.data.begin(), b.data.end());
        writer.addBlock(b);
    }
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});

    for (const char* decoder : {"robust", "classic"}) {
        SCOPED_TRACE(decoder);
        const fs::path out = scratch / decoder;
        const InProcess r = rescue({"--decoder", decoder, "-o", out.string(), "--catalog", path("tape.wav")});
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_EQ(folder(out), (std::vector<std::string>{"BUSTER", "LOADER", "__CATALOG__"}));
        EXPECT_EQ(bytesOf(out / "BUSTER"), expected);
        EXPECT_NE(r.out.find("2 files: 1 complete, 1 non-standard, 0 damaged\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("BUSTER: non-standard, 4 blocks, 818 bytes ("), std::string::npos) << r.out;
        const InProcess json = rescue({"--decoder", decoder, "--json", path("tape.wav")});
        EXPECT_NE(json.out.find("\"non_standard\":1"), std::string::npos) << json.out;
    }
}
