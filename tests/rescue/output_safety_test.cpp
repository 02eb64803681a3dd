// What the rescue command's outputs do to what their names already reach: devices, pipes and
// links are never replaced, files written over keep their mode, owner and links, a full disc
// keeps the earlier files, and a reader of the listing that has gone loses nothing else.
#include "rescue_fixture.h"

#include "support/disc_contents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/small_disc.h"

using namespace rescuetest;
namespace fs = std::filesystem;

namespace {

void putLittle(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void chunk(std::string& out, uint16_t id, const std::string& body)
{
    putLittle(out, id, 2);
    putLittle(out, static_cast<uint32_t>(body.size()), 4);
    out += body;
}

// The blocks as a UEF tape image (carrier, then each block's bytes): read in an instant, so
// that large files cost the tests nothing.
void writeUefBlocks(const fs::path& path, const std::vector<tapegen::BlockImage>& blocks)
{
    std::string uef("UEF File!\0", 10);
    uef += std::string("\x0a\x00", 2);
    std::string tone;
    putLittle(tone, 1500, 2);
    for (const tapegen::BlockImage& block : blocks) {
        chunk(uef, 0x0110, tone);
        const std::vector<uint8_t> bytes = block.bytes();
        chunk(uef, 0x0100, std::string(bytes.begin(), bytes.end()));
    }
    chunk(uef, 0x0110, tone);
    writeFile(path, uef);
}

void writeUefTape(const fs::path& path, const std::vector<tapegen::TapeFile>& files)
{
    std::vector<tapegen::BlockImage> blocks;
    for (const tapegen::TapeFile& file : files)
        for (const tapegen::BlockImage& block : tapegen::splitIntoBlocks(file))
            blocks.push_back(block);
    writeUefBlocks(path, blocks);
}

struct stat statusOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

const tapegen::TapeFile game = tapeFile("GAME", 700, 7);

// One output of the command: the option that names it and what it holds when written.
struct Output {
    const char* title;
    std::vector<std::string> args; // {} where the path goes
    const char* path;              // in the scratch folder
    std::function<bool(const std::string& contents)> holdsIt;
};

const Output outputs[] = {
    {"uef", {"--uef", "{}"}, "out.uef", [](const std::string& c) { return c.rfind(std::string("UEF File!\0", 10), 0) == 0; }},
    {"report", {"--report", "{}"}, "out.html", [](const std::string& c) { return c.find("<html") != std::string::npos; }},
    {"saved_file", {"-o", "files"}, "files/GAME",
     [](const std::string& c) { return c == std::string(game.data.begin(), game.data.end()); }},
};

// What the output's name reaches before the run, and what must hold after it.
struct Kind {
    const char* title;
    std::function<bool(const fs::path& path)> setUp; // false: cannot be made here
    bool written;
    const char* said; // in standard error when not written
    std::function<void(const fs::path& path, const Output& output)> check;
};

const Kind kinds[] = {
    {"device_always_full",
     // A device node of our own (the memory device /dev/full is 1,7), so that a fault that
     // replaced it destroys nothing of the machine's. Root only.
     [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; }, false,
     "No space left on device", [](const fs::path& p, const Output&) { EXPECT_TRUE(fs::is_character_file(p)); }},
    {"device_taking_all",
     [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }, true, "",
     [](const fs::path& p, const Output&) { EXPECT_TRUE(fs::is_character_file(p)); }},
    {"pipe_nobody_reads", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false,
     "no process reads", [](const fs::path& p, const Output&) { EXPECT_TRUE(fs::is_fifo(p)); }},
    {"symbolic_link",
     [](const fs::path& p) {
         writeFile(p.parent_path() / "target", std::string("old"));
         fs::create_symlink("target", p);
         return true;
     },
     true, "",
     [](const fs::path& p, const Output& o) {
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_TRUE(o.holdsIt(readFile(p.parent_path() / "target")));
     }},
    {"file_of_mode_0640_and_another_owner",
     [](const fs::path& p) {
         writeFile(p, std::string("old"));
         fs::permissions(p, fs::perms(0640));
         return ::geteuid() != 0 || ::chown(p.c_str(), 4321, 4322) == 0;
     },
     true, "",
     [](const fs::path& p, const Output& o) {
         EXPECT_TRUE(o.holdsIt(readFile(p)));
         const struct stat s = statusOf(p);
         EXPECT_EQ(s.st_mode & 07777, 0640u);
         if (::geteuid() == 0) {
             EXPECT_EQ(s.st_uid, 4321u);
             EXPECT_EQ(s.st_gid, 4322u);
         }
     }},
    {"hard_link",
     [](const fs::path& p) {
         writeFile(p, std::string("old"));
         fs::create_hard_link(p, p.parent_path() / "other");
         return true;
     },
     true, "",
     [](const fs::path& p, const Output& o) {
         EXPECT_TRUE(o.holdsIt(readFile(p.parent_path() / "other")));
         EXPECT_TRUE(fs::equivalent(p, p.parent_path() / "other"));
     }},
};

struct PathCase {
    const Output* output;
    const Kind* kind;
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.output->title << " over a " << c.kind->title;
}

class OutputPath : public testing::TestWithParam<PathCase> {};

TEST_P(OutputPath, IsWrittenThroughOrRefusedNeverReplaced)
{
    const Output& output = *GetParam().output;
    const Kind& kind = *GetParam().kind;
    ScratchDir scratch;
    writeUefTape(scratch / "tape.uef", {game});
    const fs::path path = scratch / output.path;
    fs::create_directories(path.parent_path());
    if (!kind.setUp(path))
        GTEST_SKIP() << "cannot make a " << kind.title << " here (device nodes and owners need root)";
    std::vector<std::string> args;
    for (const std::string& a : output.args)
        args.push_back(a == "{}" ? path.string() : a == "files" ? (scratch / "files").string() : a);
    args.push_back((scratch / "tape.uef").string());
    const InProcess r = rescue(args);
    EXPECT_EQ(r.status, kind.written ? 0 : 2) << r.err;
    if (!kind.written) {
        EXPECT_NE(r.err.find(kind.said), std::string::npos) << r.err;
    }
    kind.check(path, output);
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << "left behind: " << entry.path();
}

std::vector<PathCase> pathCases()
{
    std::vector<PathCase> cases;
    for (const Output& o : outputs)
        for (const Kind& k : kinds)
            cases.push_back({&o, &k});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputPath, testing::ValuesIn(pathCases()),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.output->title) + "_" + info.param.kind->title;
                         });

// A second run into the same folder that fills the disc: every file is either the first run's
// or the second's, whole, never cut; what could not be written is said with its real reason.
TEST(SavedFiles, OnAFullDiscKeepTheEarlierRunsFiles)
{
    SmallDisc disc(48);
    if (!disc.mounted())
        GTEST_SKIP() << disc.skipReason();
    ScratchDir scratch;
    const std::vector<tapegen::TapeFile> first = {tapeFile("ONE", 2000, 1), tapeFile("TWO", 2000, 2),
                                                  tapeFile("THREE", 2000, 3)};
    const std::vector<tapegen::TapeFile> second = {tapeFile("ONE", 20000, 4), tapeFile("TWO", 20000, 5),
                                                   tapeFile("THREE", 20000, 6)};
    writeUefTape(scratch / "first.uef", first);
    writeUefTape(scratch / "second.uef", second);
    const std::string out = (disc / "out").string();
    ASSERT_EQ(rescue({"-o", out, (scratch / "first.uef").string()}).status, 0);

    const InProcess r = rescue({"-o", out, (scratch / "second.uef").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("No space left on device (the file there before is kept as it was)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Input/output error"), std::string::npos) << r.err;
    int kept = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        const std::vector<uint8_t> now = bytesOf(disc / "out" / first[i].name);
        EXPECT_TRUE(now == first[i].data || now == second[i].data) << first[i].name << " is " << now.size() << " bytes";
        kept += now == first[i].data ? 1 : 0;
    }
    EXPECT_GE(kept, 1) << "the disc was meant to fill";
    EXPECT_EQ(std::distance(fs::directory_iterator(disc / "out"), fs::directory_iterator()), 3)
        << "no temporary is left behind";
}

// `velmorin-rescue ... | head -1`: the reader goes, and still every file, image and report is
// written; the broken pipe is said and the run ends with status 2.
TEST(StandardOutput, ToAReaderThatHasGoneLosesNoOtherOutput)
{
    const std::vector<std::vector<std::string>> listings = {{}, {"--json"}, {"-q"}};
    for (const std::vector<std::string>& listing : listings) {
        SCOPED_TRACE(listing.empty() ? "listing" : listing[0]);
        ScratchDir scratch;
        writeUefTape(scratch / "tape.uef", {tapeFile("WELCOME", 100, 1), game, tapeFile("SPRITES", 900, 2)});
        std::vector<std::string> args = {"-o", "files", "--catalog", "--ssd", "img.ssd", "--uef", "out.uef",
                                         "--report", "out.html"};
        args.insert(args.end(), listing.begin(), listing.end());
        args.push_back("tape.uef");
        RunSettings settings;
        settings.workDir = scratch.path();
        settings.readerGone = true;
        const ProgramResult r = runRescue(args, settings);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("velmorin-rescue: standard output: Broken pipe\n"), std::string::npos) << r.err;
        for (const char* name : {"WELCOME", "GAME", "SPRITES", "__CATALOG__"})
            EXPECT_TRUE(fs::exists(scratch / "files" / name)) << name;
        EXPECT_EQ(dfs::readDisc(readFile(scratch / "img.ssd")).entries.size(), 3u);
        EXPECT_TRUE(fs::exists(scratch / "out.uef"));
        EXPECT_NE(readFile(scratch / "out.html").find("</html>"), std::string::npos);
    }
}

// A better run into the same folder: the earlier run's GAME.partial goes once GAME is saved
// complete, and that is said; a .partial of another name, or one this run writes, stays.
TEST(SavedFiles, AStalePartialGoesWhenTheCompleteFileIsSaved)
{
    ScratchDir scratch;
    std::vector<tapegen::BlockImage> holed = tapegen::splitIntoBlocks(game);
    holed.erase(holed.begin() + 1);
    writeUefBlocks(scratch / "worn.uef", holed);
    writeUefTape(scratch / "good.uef", {game});
    const std::string out = (scratch / "out").string();
    ASSERT_EQ(rescue({"-o", out, (scratch / "worn.uef").string()}).status, 2);
    ASSERT_TRUE(fs::exists(scratch / "out" / "GAME.partial"));
    writeFile(scratch / "out" / "OTHER.partial", std::string("kept"));

    const InProcess r = rescue({"-o", out, (scratch / "good.uef").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME"), game.data);
    EXPECT_FALSE(fs::exists(scratch / "out" / "GAME.partial"));
    EXPECT_NE(r.err.find((scratch / "out" / "GAME.partial").string() + ": removed"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(scratch / "out" / "OTHER.partial"));

    // A worse run leaves the complete file and writes its own .partial beside it.
    const InProcess worse = rescue({"-o", out, (scratch / "worn.uef").string()});
    EXPECT_EQ(worse.status, 2);
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME"), game.data);
    EXPECT_TRUE(fs::exists(scratch / "out" / "GAME.partial"));
}

// Disc images DFS can use: names unique without regard to case, no '.' after the directory,
// no boot option (no !BOOT on a disc of tape files), the title asked for on every image begun,
// and the summary and the JSON naming every image written, the one begun when the first was
// full too.
TEST(DiscImages, AreUsableByDfsAndNamedInTheSummary)
{
    ScratchDir scratch;
    std::vector<tapegen::TapeFile> files = {tapeFile("ARCADIA", 100, 1), tapeFile("Arcadia", 120, 2),
                                            tapeFile("SABRE.W", 140, 3), tapeFile("V1.2", 160, 4)};
    for (int f = 0; files.size() < 33; ++f)
        files.push_back(tapeFile("F" + std::to_string(f), 50, static_cast<uint8_t>(10 + f)));
    writeUefTape(scratch / "tape.uef", files);
    const std::string image = (scratch / "img.ssd").string();
    const std::string overflow = (scratch / "jmg.ssd").string();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        fs::remove(image);
        fs::remove(overflow);
        std::vector<std::string> args = {"-q", "--ssd", image, "--disc-title", "MY TAPES 1-2"};
        if (json)
            args.push_back("--json");
        args.push_back((scratch / "tape.uef").string());
        const InProcess r = rescue(args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (json) {
            EXPECT_NE(r.out.find("\"images\":[{\"path\":\"" + image + "\",\"added\":31},{\"path\":\"" + overflow +
                                 "\",\"added\":2}]"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_NE(r.out.find("disc image " + image + ": 31 files added\ndisc image " + overflow + ": 2 files added\n"),
                      std::string::npos)
                << r.out;
        }
        for (const std::string& path : {image, overflow}) {
            const std::string bytes = readFile(path);
            EXPECT_EQ(dfs::readDisc(bytes).bootOption, 0) << path;
            EXPECT_EQ(bytes.substr(0, 8) + bytes.substr(0x100, 4), "MY TAPES 1-2") << path;
        }
        std::vector<std::string> names;
        for (const dfs::DfsEntry& e : dfs::readDisc(readFile(image)).entries)
            names.push_back(e.name);
        for (const char* name : {"$.ARCADIA", "A.Arcadia", "$.SABRE_W", "$.V1_2"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    const InProcess tooLong = rescue({"--ssd", image, "--disc-title", "THIRTEEN CHAR", (scratch / "tape.uef").string()});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_NE(tooLong.err.find("--disc-title takes at most 12 characters"), std::string::npos) << tooLong.err;
}

// A tape file named like the disc image begun when the first was full is not saved over it.
TEST(DiscImages, ABegunImageIsNeverWrittenOverByASavedFile)
{
    ScratchDir scratch;
    std::vector<tapegen::TapeFile> files;
    for (int f = 0; f < 32; ++f) {
        std::string name = "F";
        name += std::to_string(f);
        files.push_back(tapeFile(name, 50, static_cast<uint8_t>(f)));
    }
    files.push_back(tapeFile("jmg.ssd", 60, 99));
    writeUefTape(scratch / "tape.uef", files);
    const InProcess r = rescue({"-q", "--ssd", (scratch / "img.ssd").string(), "-o", scratch.path().string(),
                                (scratch / "tape.uef").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("jmg.ssd: not saved over the disc image"), std::string::npos) << r.err;
    EXPECT_EQ(dfs::readDisc(readFile(scratch / "jmg.ssd")).entries.size(), 2u);
}

// Opens the pipe for writing once its reader has opened it; -1 when none has within seconds.
int openWhenRead(const fs::path& pipe, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs adding to one disc image at once: each adds its files whole, none is lost and no file
// holds another's bytes. Each reads its tape from a pipe, and the pipes are filled and closed
// at one moment, so that the runs add their files at the same time (run as they come, a UEF is
// read so fast that one run was mostly done before the next began).
TEST(SharedDiscImage, ProcessesAddingAtOnceEachAddEveryFile)
{
    constexpr int processes = 4;
    ScratchDir scratch;
    std::vector<tapegen::TapeFile> tapes[processes];
    std::string uef[processes];
    for (int t = 0; t < processes; ++t) {
        for (int f = 0; f < 24 / processes; ++f)
            tapes[t].push_back(tapeFile(std::string(1, static_cast<char>('A' + t)) + std::to_string(f), 300 + 37 * f,
                                        static_cast<uint8_t>(16 * t + f)));
        writeUefTape(scratch / ("tape" + std::to_string(t) + ".uef"), tapes[t]);
        uef[t] = readFile(scratch / ("tape" + std::to_string(t) + ".uef"));
    }
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string image = (scratch / ("shared" + std::to_string(round) + ".ssd")).string();
        fs::path pipes[processes];
        for (int t = 0; t < processes; ++t) {
            pipes[t] = scratch / ("pipe" + std::to_string(round) + std::to_string(t));
            ASSERT_EQ(::mkfifo(pipes[t].c_str(), 0600), 0);
        }
        ProgramResult results[processes];
        std::vector<std::thread> runs;
        for (int t = 0; t < processes; ++t)
            runs.emplace_back([&, t] { results[t] = runRescue({"-q", "--ssd", image, pipes[t].string()}); });
        int fds[processes];
        for (int t = 0; t < processes; ++t)
            fds[t] = openWhenRead(pipes[t], 60);
        for (int t = 0; t < processes; ++t) {
            EXPECT_GE(fds[t], 0) << "the run did not open its pipe";
            if (fds[t] >= 0) {
                ::fcntl(fds[t], F_SETFL, ::fcntl(fds[t], F_GETFL) & ~O_NONBLOCK);
                EXPECT_EQ(::write(fds[t], uef[t].data(), uef[t].size()), static_cast<ssize_t>(uef[t].size()));
            }
        }
        for (int t = 0; t < processes; ++t)
            if (fds[t] >= 0)
                ::close(fds[t]);
        for (std::thread& run : runs)
            run.join();
        for (const ProgramResult& r : results)
            EXPECT_EQ(r.status, 0) << r.err;
        velmorin::testsupport::expectEveryFileOnDisc(image, tapes, 24);
    }
}

} // namespace
