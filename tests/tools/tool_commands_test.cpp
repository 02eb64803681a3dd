// The command-line tools: what they make from good command lines, and that a bad one gets the
// usage text and leaves no file.
#include "support/run_program.h"
#include "tape_files.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tapegen;

namespace {

// VELMORIN_TOOLS_DIR comes from the build, so the tests run the tools that were just built and
// don't search the PATH.
std::filesystem::path tool(const std::string& name)
{
    return std::filesystem::path(VELMORIN_TOOLS_DIR) / name;
}

// The decoder prints this heading before its rows, while the generator's --listing prints rows
// alone. Comparisons therefore put it in front of the expected rows, and the tabs must match
// exactly.
std::string listingHeader()
{
    return "name\tload\texec\tblock\tlength\tflag (80=last)\n";
}

} // namespace

TEST(TapegenCommand, RecordsHostFilesAsTheDecoderListsThem)
{
    ScratchDir dir;
    // 300 bytes is more than the 256 a block holds, so PROG needs two: block 0 with 100 hex bytes
    // and block 1 with the other 44, which is 2c hex.
    writeFile(dir / "prog", std::string(300, 'p'));
    writeFile(dir / "data", std::string(5, 'd'));
    // Numbers are in hex. The L on PROG sets bit 0 of the flag, so its last block shows 80 + 1 =
    // 81. DATA gives no exec address and gets its load address, 3000. The last file has an empty
    // name and no addresses, so both are 0.
    const std::string expected = "PROG\t1900\t8023\t0\t100\t1\n"
                                 "PROG\t1900\t8023\t1\t2c\t81\n"
                                 "DATA\t3000\t3000\t0\t5\t80\n"
                                 "\t0\t0\t0\t5\t80\n";
    // Rate, wave shape, speed, noise and polarity change the samples but not the blocks, so the
    // cases share one expected listing.
    struct Case {
        std::string output;
        std::vector<std::string> options;
        std::string decodeSwitch;
    } cases[] = {
        {"tape.raw", {"--rate", "22050", "--square", "--speed", "1.03"}, "-r"},
        {"tape.wav", {"--bits", "16", "--channels", "2", "--noise", "2", "--inverted"}, "-w"},
        {"tape.wav", {"--rate", "48000", "--speed", "0.97", "--amplitude", "60", "--seed", "9"}, "-w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {"-o", (dir / c.output).string(), "--listing"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        for (const char* file : {"PROG=prog:1900:8023:L", "DATA=data:3000", "=data"})
            arguments.push_back(file);
        RunSettings settings;
        // The file arguments name prog and data without a directory, so the tool has to run inside
        // the scratch directory to find them.
        settings.workDir = dir.path();
        const ProgramResult made = runProgram(tool("velmorin-tapegen"), arguments, settings);
        // A failure here ends the whole test, since there would be no tape to decode.
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(made.out, expected);
        const ProgramResult decoded = runVelmorin({c.decodeSwitch, (dir / c.output).string()});
        EXPECT_EQ(decoded.out, listingHeader() + expected);
    }
}

TEST(TapegenCommand, RepeatsTheFilesUntilTheTapeIsLongEnough)
{
    ScratchDir dir;
    writeFile(dir / "one", std::string(10, '1'));
    const ProgramResult made = runProgram(tool("velmorin-tapegen"),
                                          {"-o", (dir / "long.raw").string(), "--rate", "22050", "--minutes", "0.2",
                                           "--listing", "ONE=" + (dir / "one").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // The default is one byte per sample with no header in a .raw file, so the file size is the
    // sample count.
    const size_t samples = readFile(dir / "long.raw").size();
    // 0.2 minutes is 12 seconds, or 264600 samples at 22050 a second. The upper limit allows two
    // seconds more.
    EXPECT_GE(samples, 12u * 22050);
    EXPECT_LT(samples, 12u * 22050 + 2 * 22050) << "no more than one extra copy of a short file";
    const ProgramResult decoded = runVelmorin({"-r", (dir / "long.raw").string()});
    EXPECT_EQ(decoded.out, listingHeader() + made.out);
    // One row is 15 characters, so the listing has to pass 150, which takes more than ten copies
    // of the file.
    EXPECT_GT(made.out.size(), 10 * std::string("ONE\t0\t0\t0\ta\t80\n").size());
}

TEST(TapegenCommand, RefusesBadCommandLinesWithTheUsageText)
{
    ScratchDir dir;
    writeFile(dir / "f", std::string("x"));
    const std::string out = (dir / "out.raw").string();
    const std::string file = "F=" + (dir / "f").string();
    // Each command line has one mistake, and problem is a piece of the message it must produce.
    // After --noise the file argument is taken as the option's value, and the final -o has nothing
    // left to take.
    struct Case {
        std::vector<std::string> arguments;
        const char* problem;
    } cases[] = {
        {{}, "no output file"},
        {{file}, "no output file"},
        {{"-o", out}, "no files"},
        {{"-o", (dir / "out.txt").string(), file}, ".raw or .wav"},
        {{"-o", out, "--bits", "12", file}, "--bits"},
        {{"-o", out, "--rate", "fast", file}, "--rate"},
        {{"-o", out, "--speed", "3", file}, "--speed"},
        {{"-o", out, "--noise", file}, "--noise"},
        {{"-o", out, "--frobnicate", file}, "unknown option"},
        {{"-o", out, "NOEQUALS"}, "NAME=path"},
        {{"-o", out, "ELEVENCHARS=" + (dir / "f").string()}, "longer than 10"},
        {{"-o", out, file + ":12G4"}, "not hexadecimal"},
        {{"-o", out, file + ":1900:8023:Q"}, "expected L"},
        {{"-o", out, "-o"}, "needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramResult result = runProgram(tool("velmorin-tapegen"), c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: velmorin-tapegen"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // This command line is well formed and only the input file is absent, so the status is 1 and
    // not the 2 of a usage error.
    const ProgramResult missing = runProgram(tool("velmorin-tapegen"), {"-o", out, "F=" + (dir / "nothing").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ConverterCommands, ConvertGoodFilesAndRefuseBadOnes)
{
    using namespace tapefiles;
    ScratchDir dir;
    // The third pulse, 65536 samples, is too long for a 16-bit count, so the long form of a pulse
    // length is tested as well.
    writeFile(dir / "in.csw", cswVersion2(22050, {2, 3, 0x10000}, 2, true));
    TapeFile file{"CONV", 0x1900, 0x1900, std::vector<uint8_t>(20, 0x42), false};
    // Twenty bytes fit in one block, so the front block is the whole file.
    const BlockImage block = splitIntoBlocks(file).front();
    // The block sits between two stretches of high tone: 2400 cycles, a second at the usual 2400
    // Hz, then a short tail of 100.
    writeFile(dir / "in.uef", uefImage({{0x0110, little16(2400)}, {0x0100, block.bytes()}, {0x0110, little16(100)}}));
    // The explicit length of 25 keeps the final zero byte, which a plain C string would drop. The
    // byte after 1A is the major version, here 7.
    writeFile(dir / "bad.csw", std::string("Compressed Square Wave\x1A\x07\x00", 25));
    // The signature stops short of its closing exclamation mark and zero byte.
    writeFile(dir / "bad.uef", std::string("UEF File"));

    ProgramResult result = runProgram(tool("csw2raw"), {(dir / "in.csw").string(), (dir / "out.raw").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // The level flips at each pulse, starting high: two samples of D0, three of 30, then 65536 of
    // D0.
    EXPECT_EQ(readFile(dir / "out.raw"), std::string(2, '\xD0') + std::string(3, '\x30') + std::string(0x10000, '\xD0'));
    EXPECT_NE(result.err.find("22050 samples/s, 3 pulses"), std::string::npos) << result.err;

    result = runProgram(tool("csw2raw"), {"--low", "1", "--high", "2", (dir / "in.csw").string(), (dir / "out.wav").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string wav = readFile(dir / "out.wav");
    // A 44-byte WAV header comes before the 65541 samples. The size is asserted first because
    // substr throws when its start lies past the end.
    ASSERT_EQ(wav.size(), 44u + 5 + 0x10000);
    // Bytes 24 to 27 of the header hold the sample rate, low byte first: 22 56 is 0x5622, or
    // 22050.
    EXPECT_EQ(wav.substr(24, 4), std::string("\x22\x56\x00\x00", 4)) << "the recording's own rate";
    EXPECT_EQ(wav.substr(44, 5), "\x02\x02\x01\x01\x01");

    result = runProgram(tool("uef2raw"), {"--rate", "22050", (dir / "in.uef").string(), (dir / "uef.raw").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(runVelmorin({"-r", (dir / "uef.raw").string()}).out, listingHeader() + listingLine(block));
    // With noise 20 dB below the tone the block still reads; the noise is the seed's.
    result = runProgram(tool("uef2raw"), {"--snr", "20", "--seed", "3", (dir / "in.uef").string(), (dir / "noisy.raw").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(runVelmorin({"-r", (dir / "noisy.raw").string()}).out, listingHeader() + listingLine(block));
    EXPECT_NE(readFile(dir / "noisy.raw"), readFile(dir / "uef.raw"));
    // The base frequency moves every tone: 2640 cycles of the high tone at 1320 Hz are a second.
    const float base = 1320;
    uint32_t baseBits;
    // Copying the bytes gets at the float's bit pattern, where a cast would convert its value to
    // an integer.
    std::memcpy(&baseBits, &base, sizeof baseBits);
    std::vector<uint8_t> baseBody;
    // Shifting writes the low byte first whatever the byte order of the machine running the test.
    for (int i = 0; i < 4; ++i)
        baseBody.push_back(static_cast<uint8_t>(baseBits >> (8 * i)));
    writeFile(dir / "base.uef", uefImage({{0x0113, baseBody}, {0x0110, little16(2640)}}));
    result = runProgram(tool("uef2raw"), {(dir / "base.uef").string(), (dir / "base.raw").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // The high tone is twice the base, 2640 Hz, so the chunk lasts one second at the default 44100
    // samples. If the base chunk were ignored, 2640 cycles at 2400 Hz would give 48510.
    EXPECT_NEAR(static_cast<double>(readFile(dir / "base.raw").size()), 44100, 2);

    // Status 2 is for mistakes found while reading the command line, before the input is opened.
    // Status 1 is for an input that can't be read or converted.
    struct Case {
        std::string tool;
        std::vector<std::string> arguments;
        int status;
        const char* problem;
    } cases[] = {
        {"csw2raw", {(dir / "bad.csw").string(), (dir / "x.raw").string()}, 1, "version 7"},
        {"csw2raw", {(dir / "none.csw").string(), (dir / "x.raw").string()}, 1, "cannot open"},
        {"csw2raw", {(dir / "in.csw").string()}, 2, "usage: csw2raw"},
        {"csw2raw", {(dir / "in.csw").string(), (dir / "x.txt").string()}, 2, ".raw or .wav"},
        {"csw2raw", {"--low", "300", (dir / "in.csw").string(), (dir / "x.raw").string()}, 2, "--low"},
        {"uef2raw", {(dir / "bad.uef").string(), (dir / "x.raw").string()}, 1, "not a UEF image"},
        {"uef2raw", {"--rate", "1", (dir / "in.uef").string(), (dir / "x.raw").string()}, 2, "--rate"},
        {"uef2raw", {"--what", (dir / "in.uef").string(), (dir / "x.raw").string()}, 2, "unknown option --what"},
        {"uef2raw", {"--snr", "loud", (dir / "in.uef").string(), (dir / "x.raw").string()}, 2, "--snr wants a number of dB"},
        {"uef2raw", {"--seed", "1.5", (dir / "in.uef").string(), (dir / "x.raw").string()}, 2, "--seed wants a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + testing::PrintToString(c.arguments));
        result = runProgram(tool(c.tool), c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
        // Converting finishes before writing starts, so a refused input leaves neither the output
        // nor a partial file.
        EXPECT_FALSE(std::filesystem::exists(dir / "x.raw"));
        EXPECT_FALSE(std::filesystem::exists(dir / "x.raw.partial"));
    }
}

TEST(ToolCommands, EveryToolAnswersHelpWithItsUsage)
{
    for (const char* name : {"velmorin-tapegen", "csw2raw", "uef2raw", "dfscat"})
        for (const char* ask : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(name) + " " + ask);
            const ProgramResult r = runProgram(tool(name), {ask});
            EXPECT_EQ(r.status, 0) << r.err;
            // rfind with position 0 can match only at the start, so the usage text must be the
            // first thing printed.
            EXPECT_EQ(r.out.rfind("usage: ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
            // Help that was asked for goes to standard output with status 0, whereas a usage error
            // prints the same text on standard error.
            EXPECT_EQ(r.err, "");
        }
}
