// The built program capturing through ALSA, with a test configuration whose default
// capture device plays a recording back: it must list and save what decoding the same
// recording from a file gives, end cleanly on a stop key or a signal, and leave the
// terminal as it found it.
#include "driver/options.h"
#include "support/alsa_config.h"
#include "support/golden.h"
#include "support/golden_names.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

using namespace velmorin;

namespace {

namespace fs = std::filesystem;

const std::string notFound = std::string("Sample file not found.\n\n") + bannerText() + helpText();

TEST(SoundCardDevices, MissingDeviceIsReportedWithTheReason)
{
    // Holds for a build without ALSA too: there the capture layer has no devices at all.
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    settings.environment = {writeAlsaWithoutDevice(dir.path())};
    for (const char* option : {"-i", "-s"}) {
        const ProgramResult r = runVelmorin({option}, settings);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out, notFound) << option;
        EXPECT_EQ(r.err, "sound card: No wave input devices installed\n") << option;
    }
}

#if VELMORIN_CAPTURE_ALSA

// Every file in dir, by name, with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

TEST(SoundCardDevices, DefaultDeviceWithoutEightBitMonoIsRefused)
{
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    settings.environment = {writeAlsaMuLawOnly(dir.path())};
    const ProgramResult r = runVelmorin({"-i"}, settings);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, notFound);
    EXPECT_EQ(r.err, "sound card: No suitable devices found (1)\n");
}

// A golden recording with three seconds of silence behind it, more than the device's
// ring holds, so that what the device repeats once the file is used up is silence.
class LiveCapture : public ::testing::Test {
protected:
    void record(const std::string& golden, size_t silence = 3 * 44100)
    {
        std::string samples = readFile(goldenDir() / golden / "tape.raw");
        samples.append(silence, '\x80');
        writeFile(recording, samples);
        environment = writeAlsaFileCapture(dir.path(), recording);
        fs::create_directory(fromFile);
        fs::create_directory(live);
    }

    // What decoding the recording from the file gives, with the options given.
    ProgramResult decodeFile(std::vector<std::string> options)
    {
        options.insert(options.begin(), {"-r", recording.string()});
        RunSettings settings;
        settings.workDir = fromFile;
        settings.withTerminal = true;
        return runVelmorin(options, settings);
    }

    ProgramResult capture(const std::vector<std::string>& options, std::vector<TimedInput> inputs, bool terminal = true)
    {
        RunSettings settings;
        settings.workDir = live;
        settings.withTerminal = terminal;
        settings.cookedTerminal = terminal;
        settings.environment = {environment};
        settings.inputs = std::move(inputs);
        settings.timeoutMs = 60000;
        return runVelmorin(options, settings);
    }

    // A capture ended by its one input: a clean exit with the listing, reports and files
    // of the file decoding, and the terminal as it was.
    void expectSameAsFromFile(const ProgramResult& r, const ProgramResult& expected)
    {
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.inputsDone, 1u);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected.out);
        EXPECT_EQ(r.err, expected.err);
        EXPECT_TRUE(r.terminalRestored);
        EXPECT_EQ(filesIn(live), filesIn(fromFile));
    }

    ScratchDir dir;
    fs::path recording = dir / "tape.raw";
    fs::path fromFile = dir / "from-file";
    fs::path live = dir / "live";
    std::string environment;
};

class LiveCaptureOf : public LiveCapture, public ::testing::WithParamInterface<const char*> {};

TEST_P(LiveCaptureOf, ListsAndSavesWhatTheFileGives)
{
    record(GetParam());
    const ProgramResult expected = decodeFile({"-s"});
    ASSERT_EQ(expected.status, 0);
    ASSERT_NE(expected.out, "");

    // Once everything is listed, q ends the capture.
    expectSameAsFromFile(capture({"-i", "-s"}, {TimedInput{"q", 0, 0, expected.out}}), expected);
}

INSTANTIATE_TEST_SUITE_P(Recordings, LiveCaptureOf, ::testing::Values("mini-22050", "mini-44100-inverted-damaged"),
                         goldenCaseName);

struct StopCase {
    const char* title;
    TimedInput stop;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.title;
}

class LiveCaptureStop : public LiveCapture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LiveCaptureStop, EndsCleanlyWithTheFilesWhole)
{
    record("mini-22050");
    const ProgramResult expected = decodeFile({"-s", "-c"});
    TimedInput stop = GetParam().stop;
    stop.afterOutput = expected.out;
    expectSameAsFromFile(capture({"-i", "-s", "-c"}, {stop}), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, LiveCaptureStop,
                         ::testing::Values(StopCase{"Escape", {"\x1b", 0, 0, ""}},
                                           StopCase{"UpperQ", {"Q", 0, 0, ""}},
                                           StopCase{"CtrlC", {"\x03", 0, 0, ""}},
                                           StopCase{"Terminate", {"", SIGTERM, 0, ""}},
                                           StopCase{"HangUp", {"", SIGHUP, 0, ""}}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.title); });

TEST_F(LiveCapture, OtherKeysLeaveTheCaptureRunning)
{
    record("mini-22050");
    const ProgramResult expected = decodeFile({});
    // A space, a letter, a cursor key and Alt-q: none of them is a stop key. Had one
    // stopped the capture, the q after them would never be typed.
    const ProgramResult r = capture({"-i"}, {TimedInput{" x", 0, 0, expected.out}, TimedInput{"\x1b[A", 0, 200, ""},
                                             TimedInput{"\x1bq", 0, 200, ""}, TimedInput{"q", 0, 500, ""}});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.inputsDone, 4u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_TRUE(r.terminalRestored);
}

TEST_F(LiveCapture, WithoutTerminalOnlyASignalStops)
{
    record("mini-22050");
    const ProgramResult expected = decodeFile({"-s"});
    const ProgramResult r = capture({"-i", "-s"}, {TimedInput{"", SIGINT, 0, expected.out}}, false);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(filesIn(live), filesIn(fromFile));
}

TEST_F(LiveCapture, DebugLinesGoToTheTerminalNotToStandardOutput)
{
    record("mini-22050");
    const ProgramResult expected = decodeFile({"-d"});
    ASSERT_NE(expected.terminal.find("average flank distance"), std::string::npos);
    RunSettings settings;
    settings.workDir = live;
    settings.withTerminal = true;
    settings.environment = {environment};
    settings.inputs = {TimedInput{"q", 0, 0, expected.out}};
    settings.timeoutMs = 60000;
    const ProgramResult r = runVelmorin({"-i", "-d"}, settings);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.out.find("average"), std::string::npos);
    // The same reports, up to the end of input, which came at another sample.
    auto withoutLastLine = [](const std::string& text) {
        const size_t end = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    };
    EXPECT_EQ(withoutLastLine(r.terminal), withoutLastLine(expected.terminal));
    EXPECT_EQ(r.terminal.rfind("end of file at ", r.terminal.size() - 1) != std::string::npos, true);
}

// Ctrl-Z stops the capture as a job, with the terminal as the shell left it; once the job
// goes on it takes the keyboard again, so that q still stops it, and it ends as if never
// stopped.
TEST_F(LiveCapture, CtrlZLendsTheTerminalBackUntilTheJobGoesOn)
{
    record("mini-22050");
    const ProgramResult expected = decodeFile({"-s"});
    RunSettings settings;
    settings.workDir = live;
    settings.withTerminal = true;
    settings.cookedTerminal = true;
    settings.asJob = true;
    settings.environment = {environment};
    settings.timeoutMs = 60000;
    TimedInput ctrlZ{"\x1a", 0, 0, expected.out};
    ctrlZ.untilStopped = true;
    settings.inputs = {ctrlZ, TimedInput{"", SIGCONT, 200, ""}, TimedInput{"q", 0, 300, ""}};
    const ProgramResult r = runVelmorin({"-i", "-s"}, settings);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.stops, 1u);
    EXPECT_EQ(r.inputsDone, 3u);
    // Taken before Ctrl-Z, given back while stopped, taken again before q.
    EXPECT_EQ(r.terminalAsStarted, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_TRUE(r.terminalRestored);
    EXPECT_EQ(filesIn(live), filesIn(fromFile));
}

TEST_F(LiveCapture, UsedUpRecordingStillEndsCleanly)
{
    // The device repeats its ring once the file is used up: a short burst of lead tone
    // repeated without end, or, for an empty file, whatever the ring held.
    for (size_t toneLength : {size_t{0}, size_t{5000}}) {
        std::string samples;
        for (size_t i = 0; i < toneLength; ++i)
            samples += static_cast<char>(i % 18 < 9 ? 200 : 56);
        writeFile(recording, samples);
        environment = writeAlsaFileCapture(dir.path(), recording);
        fs::create_directories(live);
        const ProgramResult r = capture({"-i", "-s"}, {TimedInput{"q", 0, 300, ""}});
        EXPECT_FALSE(r.timedOut) << toneLength;
        EXPECT_EQ(r.inputsDone, 1u) << toneLength;
        EXPECT_EQ(r.status, 0) << toneLength;
        EXPECT_TRUE(r.terminalRestored) << toneLength;
    }
}

#endif

} // namespace
