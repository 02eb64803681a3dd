// The rescue command capturing from the sound card: through ALSA's file plugin, whose capture
// device plays a recording back (as fast as it is read), on a pseudo-terminal. It must list
// and save what decoding the same samples from a file gives, save each file while the tape
// still plays, show the level on the terminal and nowhere else, keep what it captured as a
// WAV that decodes to the same blocks, and end cleanly on every stop key and signal.
#include "recordings/wav_writer.h"
#include "rescue_fixture.h"
#include "support/alsa_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace rescuetest;

#if VELMORIN_CAPTURE_ALSA

uint32_t little32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

std::map<std::string, std::string> filesIn(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// A device named "tape" plays the samples back; the default names a card that is not there,
// so that only --device finds the tape. With a card format, "tape" is a plug that converts
// the card's samples in that format to the 16 bits asked for.
std::string writeTapeDevice(const fs::path& dir, const fs::path& samples, const std::string& cardFormat)
{
    return writeAlsaConfig(dir, "pcm.!default {\n    type hw\n    card 31\n}\n" +
                                    (cardFormat.empty() ? alsaFileDevice("tape", samples)
                                                        : alsaPlugOverFileDevice("tape", cardFormat, samples)));
}

// 16-bit little-endian samples as a card of cardFormat gives them: the same values in the top
// bits of 32 (S32_LE) or of 24 packed in three bytes (S24_3LE).
std::string inCardFormat(const std::string& samples16, const std::string& cardFormat)
{
    if (cardFormat.empty())
        return samples16;
    const size_t low = cardFormat == "S32_LE" ? 2 : 1; // zero bytes below the 16 bits
    std::string out;
    for (size_t i = 0; i + 1 < samples16.size(); i += 2) {
        out.append(low, '\0');
        out.append(samples16, i, 2);
    }
    return out;
}

class LiveRescueCapture : public ::testing::Test {
protected:
    // Two files, then more silence than the device's ring holds (a second), so that what it
    // repeats once the samples are used up is silence. The device captures 16-bit samples.
    void record(const tapegen::SignalSettings& signal = {}, const std::string& cardFormat = "")
    {
        tapegen::TapeWriter writer(signal, quickLayout());
        writer.addFile(tapeFile("FIRST", 600, 1));
        writer.addFile(tapeFile("SECOND", 100, 2));
        writer.leadTone(0.2);
        writer.gap(3);
        for (uint8_t s : writer.samples()) {
            const auto value = static_cast<int16_t>((s - 128) * 256);
            char bytes[2];
            std::memcpy(bytes, &value, 2);
            captured.append(bytes, 2);
            peak = std::max(peak, std::abs(value) / 32768.0f);
        }
        writeFile(recording, inCardFormat(captured, cardFormat));
        environment = writeTapeDevice(dir.path(), recording, cardFormat);

        // The same samples as a file, decoded as a recording.
        velmorin::recordings::WavWriter wav;
        const velmorin::report::Result opened = wav.open(asFile.string(), 44100, 2);
        ASSERT_TRUE(opened) << opened.reason();
        wav.write(reinterpret_cast<const uint8_t*>(captured.data()), captured.size() / 2);
        ASSERT_TRUE(wav.close());
        RunSettings settings;
        settings.workDir = dir.path();
        expected = runRescue({"-o", (dir / "from-file").string(), asFile.string()}, settings);
        ASSERT_EQ(expected.status, 0) << expected.err;
        ASSERT_NE(expected.out.find("SECOND"), std::string::npos);
    }

    ProgramResult capture(std::vector<std::string> options, std::vector<TimedInput> inputs, bool terminal = true)
    {
        options.insert(options.begin(), {"--live", "--device", "tape", "-o", live.string()});
        RunSettings settings;
        settings.workDir = dir.path();
        settings.withTerminal = terminal;
        settings.cookedTerminal = terminal;
        settings.environment = {environment};
        settings.inputs = std::move(inputs);
        settings.timeoutMs = 60000;
        return runRescue(options, settings);
    }

    // A run of the fixture's device on a terminal of its own.
    RunSettings onTerminal() const
    {
        RunSettings settings;
        settings.workDir = dir.path();
        settings.withTerminal = true;
        settings.environment = {environment};
        settings.timeoutMs = 60000;
        return settings;
    }

    // The last block's line: everything is listed once standard output holds it.
    std::string lastBlockLine() const
    {
        const size_t end = expected.out.find("\n\n");
        const size_t begin = expected.out.rfind('\n', end - 1);
        return expected.out.substr(begin + 1, end - begin);
    }

    // A clean end with the listing and the files that the recording gives from a file.
    void expectAsFromFile(const ProgramResult& r)
    {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, "velmorin-rescue: capturing from tape at 44100 Hz, 16-bit mono\n");
        EXPECT_TRUE(r.terminalRestored);
        EXPECT_EQ(filesIn(live), filesIn(dir / "from-file"));
    }

    // A whole WAV: both sizes agree with the file's length, and its samples are the
    // recording's. A run killed outright may die between a write of samples and the header's
    // update after it, so its header may count one write (1,024 samples) fewer than the file
    // holds: still a whole WAV, of the samples its header counts.
    void expectWholeWav(const fs::path& path, bool killed = false)
    {
        const std::string wav = readFile(path);
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        const size_t counted = little32(wav, 40);
        EXPECT_EQ(little32(wav, 4), counted + 36);
        if (killed) {
            constexpr size_t oneWrite = 1024 * 2;
            EXPECT_LE(counted, wav.size() - 44);
            EXPECT_LE(wav.size() - 44 - counted, oneWrite);
        } else {
            EXPECT_EQ(counted, wav.size() - 44);
        }
        EXPECT_EQ(little32(wav, 24), 44100u);
        // As far as the capture went: the recording, then the silence the device repeats.
        const size_t common = std::min(wav.size() - 44, captured.size());
        EXPECT_TRUE(wav.compare(44, common, captured, 0, common) == 0) << "the samples as captured";
        EXPECT_EQ(wav.find_first_not_of('\0', 44 + common), std::string::npos);
    }

    ScratchDir dir;
    fs::path recording = dir / "tape.s16";
    fs::path asFile = dir / "tape.wav";
    fs::path live = dir / "live";
    std::string captured;
    float peak = 0;
    std::string environment;
    ProgramResult expected;
};

TEST_F(LiveRescueCapture, SavesEachFileWhileTheTapePlaysAndShowsTheLevelOnTheTerminalOnly)
{
    record();
    // q only once the last file is on disc: had it been saved at the end, q would never come.
    TimedInput stop{"q", 0, 0, lastBlockLine()};
    stop.afterFile = live / "SECOND";
    const ProgramResult r = capture({}, {stop});
    EXPECT_EQ(r.inputsDone, 1u);
    expectAsFromFile(r);

    // The status line: a bar, the level of the loudest sample, the tape time, the counts.
    char level[32];
    std::snprintf(level, sizeof level, "%5.1f dBFS", 20 * std::log10(peak));
    EXPECT_NE(r.terminal.find(level), std::string::npos) << level << " in " << r.terminal.substr(0, 300);
    EXPECT_TRUE(std::regex_search(r.terminal, std::regex(R"(\r\[#+-*\] +-?\d+\.\d dBFS .* \d+:\d\d\.\d  files \d blocks \d)")))
        << r.terminal.substr(0, 300);
    EXPECT_EQ(r.terminal.find("CLIPPING"), std::string::npos);
    // Cleared at the end: the terminal is left on an empty line.
    ASSERT_GE(r.terminal.size(), 4u);
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - 4), "\r\x1b[K");
    EXPECT_EQ(r.out.find("dBFS"), std::string::npos);
    EXPECT_EQ(r.err.find("dBFS"), std::string::npos);
}

// With the listing on the same terminal, each listing line comes whole: the status line is
// cleared before it and drawn again after, so that without the status lines the terminal
// holds the listing exactly.
TEST_F(LiveRescueCapture, ListingOnTheTerminalIsNotGarbled)
{
    record();
    RunSettings settings = onTerminal();
    settings.outputToTerminal = true;
    TimedInput stop{"q", 0, 0, ""};
    stop.afterTerminal = lastBlockLine();
    settings.inputs = {stop};
    const ProgramResult r = runRescue({"--live", "--device", "tape", "-o", live.string()}, settings);
    EXPECT_EQ(r.inputsDone, 1u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.terminalRestored);
    ASSERT_NE(r.terminal.find("dBFS"), std::string::npos);
    // A status line is drawn over (by the next one) or cleared before anything else comes.
    const std::string drawn = std::regex_replace(r.terminal, std::regex(R"(\r\[[#-]+\][^\r\n\x1b]*\x1b\[K(?=\r))"), "");
    const std::string listing = std::regex_replace(drawn, std::regex(R"(\r\x1b\[K)"), "");
    EXPECT_EQ(listing, expected.out);
}

// In a terminal 50 columns wide every status line leaves the last column free, so that no
// redraw wraps; made 30 wide while the capture runs, the lines drawn after fit that.
TEST_F(LiveRescueCapture, StatusLineFitsTheTerminalAndFollowsAResize)
{
    record();
    RunSettings settings = onTerminal();
    settings.cookedTerminal = true;
    settings.terminalColumns = 50;
    TimedInput narrower;
    narrower.columns = 30;
    narrower.afterOutput = lastBlockLine();
    narrower.afterTerminal = "dB";
    settings.inputs = {narrower, TimedInput{"q", 0, 500, ""}};
    const ProgramResult r = runRescue({"--live", "--device", "tape", "-o", live.string()}, settings);
    EXPECT_EQ(r.inputsDone, 2u);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    std::vector<std::string> lines;
    const std::regex drawn(R"(\r([^\r\x1b]+)\x1b\[K)");
    for (auto m = std::sregex_iterator(r.terminal.begin(), r.terminal.end(), drawn); m != std::sregex_iterator(); ++m)
        lines.push_back((*m)[1]);
    ASSERT_GE(lines.size(), 2u) << r.terminal.substr(0, 300);
    for (const std::string& line : lines)
        EXPECT_LT(line.size(), 50u) << line;
    EXPECT_EQ(lines.front().substr(0, 2), "[#") << "with its bar at 50 columns: " << lines.front();
    EXPECT_LT(lines.back().size(), 30u) << lines.back();
    EXPECT_NE(lines.back().find(" dB "), std::string::npos) << lines.back();
}

TEST_F(LiveRescueCapture, AFullScaleSignalIsShownAsClipping)
{
    tapegen::SignalSettings loud;
    loud.shape = tapegen::Shape::square;
    loud.amplitude = 128;
    record(loud);
    TimedInput stop{"q", 0, 0, lastBlockLine()};
    stop.afterTerminal = "CLIPPING";
    const ProgramResult r = capture({}, {stop});
    EXPECT_EQ(r.inputsDone, 1u);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.terminalRestored);
}

struct StopCase {
    const char* title;
    TimedInput stop;
    bool terminal;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.title;
}

class LiveRescueCaptureStop : public LiveRescueCapture, public ::testing::WithParamInterface<StopCase> {};

// Every way of stopping ends with the files, the catalogue, the UEF, the report and the kept
// audio whole, and the terminal as it was.
TEST_P(LiveRescueCaptureStop, EndsWithEverythingWhole)
{
    record();
    TimedInput stop = GetParam().stop;
    stop.afterOutput = lastBlockLine();
    const fs::path kept = dir / "take.wav";
    const ProgramResult r =
        capture({"--catalog", "--uef", (dir / "take.uef").string(), "--keep-audio", kept.string(), "--report",
                 (dir / "take.html").string()},
                {stop}, GetParam().terminal);
    EXPECT_EQ(r.inputsDone, 1u);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_TRUE(r.terminalRestored);
    EXPECT_FALSE(readFile(live / "__CATALOG__").empty());
    const auto files = filesIn(live);
    EXPECT_EQ(files.count("FIRST"), 1u);
    EXPECT_EQ(files.count("SECOND"), 1u);
    expectWholeWav(kept);
    const std::string page = readFile(dir / "take.html");
    EXPECT_NE(page.find("<td>sound card tape</td><td>live capture, kept as " + kept.string() + "</td><td class=\"n\">0:"),
              std::string::npos)
        << "the capture's length";
    for (const char* name : {">FIRST</span>", ">SECOND</span>"})
        EXPECT_NE(page.find(name), std::string::npos) << name;
    EXPECT_TRUE(page.ends_with("</body></html>\n"));
    if (!GetParam().terminal) {
        EXPECT_EQ(r.terminal, "");
    }

    // The kept take decodes to the same blocks, and so to the same UEF.
    const ProgramResult again =
        runRescue({"-o", (dir / "again").string(), "--uef", (dir / "again.uef").string(), kept.string()});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, expected.out);
    EXPECT_EQ(readFile(dir / "again.uef"), readFile(dir / "take.uef"));
}

INSTANTIATE_TEST_SUITE_P(Rows, LiveRescueCaptureStop,
                         ::testing::Values(StopCase{"q", {"q", 0, 0, ""}, true},
                                           StopCase{"UpperQ", {"Q", 0, 0, ""}, true},
                                           StopCase{"Escape", {"\x1b", 0, 0, ""}, true},
                                           StopCase{"CtrlC", {"\x03", 0, 0, ""}, true},
                                           StopCase{"Terminate", {"", SIGTERM, 0, ""}, true},
                                           StopCase{"InterruptWithoutTerminal", {"", SIGINT, 0, ""}, false},
                                           StopCase{"TerminateWithoutTerminal", {"", SIGTERM, 0, ""}, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.title); });

class LiveRescueCaptureThroughPlug : public LiveRescueCapture, public ::testing::WithParamInterface<const char*> {};

// A card that captures only 32 or 24-bit samples, converted by a plug to the 16 bits asked
// for: every sample arrives once and in order, so the listing, the files and the kept audio
// are those of the recording, and the capture goes on to the end of the tape.
TEST_P(LiveRescueCaptureThroughPlug, GivesEverySampleOnce)
{
    record({}, GetParam());
    TimedInput stop{"q", 0, 0, lastBlockLine()};
    stop.afterFile = live / "SECOND";
    const fs::path kept = dir / "take.wav";
    const ProgramResult r = capture({"--keep-audio", kept.string()}, {stop});
    EXPECT_EQ(r.inputsDone, 1u);
    expectAsFromFile(r);
    expectWholeWav(kept);
}

INSTANTIATE_TEST_SUITE_P(CardFormats, LiveRescueCaptureThroughPlug, ::testing::Values("S32_LE", "S24_3LE"));

// Killed outright while it captures, the run still leaves the kept audio as a whole WAV: its
// header follows every buffer written.
TEST_F(LiveRescueCapture, KeptAudioIsWholeWhenKilledOutright)
{
    record();
    const fs::path kept = dir / "take.wav";
    TimedInput kill{"", SIGKILL, 0, lastBlockLine()};
    kill.afterFile = live / "SECOND";
    const ProgramResult r = capture({"--keep-audio", kept.string()}, {kill});
    EXPECT_EQ(r.inputsDone, 1u);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    expectWholeWav(kept, true);
    const ProgramResult again = runRescue({kept.string()});
    const auto listing = [](const std::string& out) { return out.substr(0, out.find("\n\n")); };
    EXPECT_EQ(listing(again.out), listing(expected.out)) << "the kept take decodes to the same blocks";
}

TEST_F(LiveRescueCapture, OtherKeysLeaveItRunning)
{
    record();
    // A space, a letter and a cursor key: had one of them stopped it, the q after them would
    // never be typed.
    const ProgramResult r = capture({}, {TimedInput{" x", 0, 0, lastBlockLine()}, TimedInput{"\x1b[A", 0, 200, ""},
                                         TimedInput{"q", 0, 300, ""}});
    EXPECT_EQ(r.inputsDone, 3u);
    expectAsFromFile(r);
}

// Ctrl-Z gives the terminal back while the job stands; once it goes on, q still stops it.
TEST_F(LiveRescueCapture, CtrlZLendsTheTerminalBack)
{
    record();
    RunSettings settings = onTerminal();
    settings.cookedTerminal = true;
    settings.asJob = true;
    TimedInput ctrlZ{"\x1a", 0, 0, lastBlockLine()};
    ctrlZ.untilStopped = true;
    settings.inputs = {ctrlZ, TimedInput{"", SIGCONT, 200, ""}, TimedInput{"q", 0, 300, ""}};
    const ProgramResult r = runRescue({"--live", "--device", "tape", "-o", live.string()}, settings);
    EXPECT_EQ(r.stops, 1u);
    EXPECT_EQ(r.inputsDone, 3u);
    EXPECT_EQ(r.terminalAsStarted, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_TRUE(r.terminalRestored);
    EXPECT_EQ(filesIn(live), filesIn(dir / "from-file"));
}

TEST_F(LiveRescueCapture, RefusalsSayWhy)
{
    record();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"a device that is not there", {"--live", "--device", "nosuch"}, "sound card: cannot open nosuch: "},
        {"the default when it is not there", {"--live"}, "sound card: cannot open default: "},
        {"kept audio that cannot be written", {"--live", "--device", "tape", "--keep-audio", "/nonexistent/take.wav"},
         "/nonexistent/take.wav: its folder /nonexistent does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunSettings settings;
        settings.workDir = dir.path();
        settings.environment = {environment};
        const ProgramResult r = runRescue(c.args, settings);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "no heading before anything is captured";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

#else

TEST(LiveRescueCapture, WithoutASoundSystemIsRefused)
{
    const ProgramResult r = runRescue({"--live"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velmorin-rescue: sound card: no sound system in this build\n");
}

#endif

// The tape is played once: every output that cannot be written is said, each on its own line,
// before the sound card is even opened.
TEST(LiveRescueOutputs, EveryOneThatCannotBeWrittenIsSaidBeforeTheCapture)
{
    ScratchDir dir;
    const fs::path file = dir / "a-file";
    writeFile(file, "x");
    fs::create_directory(dir / "a-folder");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> lines; // on standard error, after the program's name
    };
    const std::string f = file.string(), d = (dir / "a-folder").string();
    const Case cases[] = {
        {"a report in a folder that is not there", {"--report", "/nonexistent/take.html"},
         {"/nonexistent/take.html: its folder /nonexistent does not exist"}},
        {"a UEF under a file", {"--uef", f + "/take.uef"}, {f + "/take.uef: " + f + " is not a folder"}},
        {"a CSW that is a folder", {"--csw", d}, {d + ": is a folder"}},
        {"a disc image that is a folder", {"--ssd", d}, {d + ": is a folder"}},
        {"kept audio in a folder that is not there", {"--keep-audio", "/nonexistent/take.wav"},
         {"/nonexistent/take.wav: its folder /nonexistent does not exist"}},
        {"files under a file", {"-o", f + "/out"}, {f + "/out: " + f + " is not a folder"}},
        {"a catalogue that is a folder", {"-o", dir.path().string(), "--catalog"}, {}},
        {"all of them at once",
         {"-o", f + "/out", "--report", "/nonexistent/take.html", "--uef", f + "/take.uef"},
         {f + "/out: " + f + " is not a folder", f + "/take.uef: " + f + " is not a folder",
          "/nonexistent/take.html: its folder /nonexistent does not exist"}},
    };
    fs::create_directory(dir / "__CATALOG__");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--live", "--device", "nosuch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunSettings settings;
        settings.workDir = dir.path();
        settings.environment = {writeAlsaWithoutDevice(dir.path())};
        const ProgramResult r = runRescue(args, settings);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string expected;
        for (const std::string& line : c.lines)
            expected += "velmorin-rescue: " + line + "\n";
        if (c.lines.empty())
            expected = "velmorin-rescue: " + (dir / "__CATALOG__").string() + ": is a folder\n";
        EXPECT_EQ(r.err, expected) << "nothing opened, nothing captured";
    }

    // Outputs that can be written pass, into folders that are made when missing: the run goes
    // on to the sound card.
    RunSettings settings;
    settings.workDir = dir.path();
    settings.environment = {writeAlsaWithoutDevice(dir.path())};
    const ProgramResult r = runRescue({"--live", "--device", "nosuch", "-o", (dir / "new" / "files").string(), "--report",
                                       "take.html", "--uef", (dir / "take.uef").string()},
                                      settings);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sound card"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(": its folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "new")) << "the check makes nothing";
    EXPECT_FALSE(fs::exists(dir / "take.uef"));
}

} // namespace
