/*
 * Drives writeWholeFile, GrowingFile, createWholeFile and lockExclusive against real names in a
 * scratch folder or on a small mounted disc, then reads the outcome back from the file system. One
 * table of output kinds (links, a pipe, devices, a directory and more) feeds two parameterized
 * tests, one writing in a single call and one in two pieces; both end in expectOutcome, so the
 * same rules judge both. The other tests cover a disc that fills, a pipe being read, threads
 * racing for one name and a lock held elsewhere. Tests that need device nodes or a mounted disc
 * are skipped where these cannot be had.
 */
#include "safewrite/safe_write.h"

#include "support/run_program.h"
#include "support/small_disc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velmorin::WriteResult;
using velmorin::createWholeFile;
using velmorin::writeWholeFile;

namespace {

std::vector<uint8_t> bytesOfSize(size_t count, uint8_t fill)
{
    return std::vector<uint8_t>(count, fill);
}

std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Uses lstat, so the answer is about the name itself: for a symbolic link it would be the link's
// own mode and owner, not its target's.
struct stat statusOf(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

// The names in dir: a temporary left behind shows up here.
std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives names in no set order; sorting lets callers compare with a fixed
    // list, which they must write in byte order ("GAME", "LINKED", "LINKED2").
    std::sort(names.begin(), names.end());
    return names;
}

// A device node of our own in the scratch folder (major 1: the memory devices), so that a
// fault that replaced it would destroy nothing of the machine's. Root only.
bool makeDevice(const fs::path& path, unsigned minor)
{
    // mknod fails without the privilege for it; the false travels through setUp and turns the case
    // into a skip, not a failure.
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// Longer than 1000 bytes because the growing test cuts it there, giving pieces of 1000 and 2000
// bytes.
const std::vector<uint8_t> newBytes = bytesOfSize(3000, 'N');
const std::string oldText = "old contents";

// What an output name reaches before the write, and what must hold after it.
struct KindCase {
    const char* name;
    // Runs in an empty scratch folder and leaves there whatever the name "out" should meet, or
    // nothing at all for a new name.
    std::function<bool(const fs::path& dir)> setUp; // false: cannot be made here (skip)
    bool written;
    // Looked for anywhere inside the result's reason, so the full message may say more; left
    // empty, and not looked at, when written is true.
    const char* reason; // part of the reason when not written
    // Runs after a refusal too, to show that the refused object is still what it was.
    std::function<void(const fs::path& dir)> check;
};

// GoogleTest finds this by argument lookup, so it must stay in KindCase's namespace; without it a
// failing case would be shown as raw bytes instead of its name.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

// A new row is picked up by both parameterized tests. The object under test has to be called
// "out", since that is the name they write to.
const KindCase kindCases[] = {
    {"a new name", [](const fs::path&) { return true; }, true, "",
     [](const fs::path& dir) { EXPECT_EQ(readFile(dir / "out"), text(newBytes)); }},
    {"a file of mode 0640 and another owner",
     [](const fs::path& dir) {
         writeFile(dir / "out", oldText);
         fs::permissions(dir / "out", fs::perms(0640));
         // Only root can give a file away, so for other users the case goes on with the owner
         // unchanged and checks the mode alone.
         if (::geteuid() == 0 && ::chown((dir / "out").c_str(), 4321, 4322) != 0)
             return false;
         return true;
     },
     true, "",
     [](const fs::path& dir) {
         EXPECT_EQ(readFile(dir / "out"), text(newBytes));
         const struct stat s = statusOf(dir / "out");
         // st_mode also carries the file type; the mask leaves the permission, set-id and sticky
         // bits, so an added set-id bit would fail here as well.
         EXPECT_EQ(s.st_mode & 07777, 0640u);
         if (::geteuid() == 0) {
             EXPECT_EQ(s.st_uid, 4321u);
             EXPECT_EQ(s.st_gid, 4322u);
         }
     }},
    {"a symbolic link to a file",
     [](const fs::path& dir) {
         writeFile(dir / "real", oldText);
         // The target is relative and so resolves from the link's own folder, whatever the working
         // directory of the test is.
         fs::create_symlink("real", dir / "out");
         return true;
     },
     true, "",
     [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out"));
         EXPECT_EQ(readFile(dir / "real"), text(newBytes));
     }},
    {"a symbolic link to nothing yet",
     [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         // The folder "sub" exists but "made" does not: the write has to follow the link and
         // create the file at its far end, not put a file where the link is.
         fs::create_symlink("sub/made", dir / "out");
         return true;
     },
     true, "",
     [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out"));
         EXPECT_EQ(readFile(dir / "sub" / "made"), text(newBytes));
     }},
    {"a file with a second hard link",
     [](const fs::path& dir) {
         writeFile(dir / "out", oldText);
         fs::create_hard_link(dir / "out", dir / "other");
         return true;
     },
     true, "",
     [](const fs::path& dir) {
         // Both names must still lead to one file. Had the write renamed a fresh file over "out",
         // "other" would still read the old text and the link count would have dropped to 1.
         EXPECT_EQ(readFile(dir / "other"), text(newBytes));
         EXPECT_TRUE(fs::equivalent(dir / "out", dir / "other"));
         EXPECT_EQ(fs::hard_link_count(dir / "out"), 2u);
     }},
    {"a pipe that no process reads",
     [](const fs::path& dir) { return ::mkfifo((dir / "out").c_str(), 0600) == 0; }, false,
     "it is a pipe that no process reads",
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "out")); }},
    {"a character device that takes everything (like /dev/null)",
     [](const fs::path& dir) { return makeDevice(dir / "out", 3); }, true, "",
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_character_file(dir / "out")); }},
    {"a character device that is always full (like /dev/full)",
     [](const fs::path& dir) { return makeDevice(dir / "out", 7); }, false, "No space left on device",
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_character_file(dir / "out")); }},
    {"a directory", [](const fs::path& dir) { return fs::create_directory(dir / "out"); }, false, "Is a directory",
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_directory(dir / "out")); }},
};

class OutputKind : public testing::TestWithParam<KindCase> {};

// What a write to the case's name must leave: written or refused with its reason, the name as
// the case expects it, and no temporary beside it.
void expectOutcome(const KindCase& c, const fs::path& dir, const std::vector<std::string>& before,
                   const WriteResult& result)
{
    EXPECT_EQ(result.ok(), c.written) << result.reason;
    if (!c.written) {
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    }
    c.check(dir);
    std::vector<std::string> expected = before;
    // Only the new-name row starts with an empty folder, and there the write adds "out". In the
    // other rows the name exists already, so the listing must be the same before and after.
    if (expected.empty())
        expected = {"out"};
    EXPECT_EQ(namesIn(dir), expected) << "no temporary is left behind";
}

TEST_P(OutputKind, IsWrittenThroughOrRefusedNeverReplaced)
{
    const KindCase& c = GetParam();
    ScratchDir dir;
    if (!c.setUp(dir.path()))
        GTEST_SKIP() << "cannot make " << c.name << " here (device nodes and owners need root)";
    // Listed after setUp and before the write, so that the case's own files (such as "real" or
    // "sub") are not taken for leftovers.
    const std::vector<std::string> before = namesIn(dir.path());
    const WriteResult result = writeWholeFile((dir / "out").string(), newBytes);
    expectOutcome(c, dir.path(), before, result);
}

// The same names written as a file that grows (the kept audio of a capture): the same rules.
TEST_P(OutputKind, GrowsThroughOrIsRefusedNeverReplaced)
{
    const KindCase& c = GetParam();
    ScratchDir dir;
    if (!c.setUp(dir.path()))
        GTEST_SKIP() << "cannot make " << c.name << " here (device nodes and owners need root)";
    const std::vector<std::string> before = namesIn(dir.path());
    velmorin::GrowingFile file;
    WriteResult result = file.open((dir / "out").string());
    const std::span<const uint8_t> all(newBytes);
    for (const auto part : {all.first(1000), all.subspan(1000)})
        if (result.ok())
            result = file.write(part);
    // A refused open leaves no descriptor, and then there is nothing to finish.
    if (file.fd() >= 0) {
        // finish is told whether all went well so far. Its own result counts only if nothing
        // failed earlier, so the reason checked below is that of the first failure.
        const WriteResult finished = file.finish(result.ok());
        if (result.ok())
            result = finished;
    }
    expectOutcome(c, dir.path(), before, result);
}

INSTANTIATE_TEST_SUITE_P(WholeFile, OutputKind, testing::ValuesIn(kindCases));

// A file that grows over one there before: the old file stays whole until the new one is
// finished whole in its place; when the disc fills, the old file stays and what was written
// is kept under the temporary's name. A new name holds what was written at every moment.
TEST(GrowingFile, ReplacesAnOldFileOnlyWhenFinishedWhole)
{
    ScratchDir dir;
    writeFile(dir / "take", oldText);
    velmorin::GrowingFile file;
    ASSERT_TRUE(file.open((dir / "take").string()).ok());
    // An old file is there to protect, so the bytes go to a temporary; the name "new" further down
    // has nothing to protect and is written directly.
    EXPECT_TRUE(file.inTemporary());
    ASSERT_TRUE(file.write(newBytes).ok());
    EXPECT_EQ(readFile(dir / "take"), oldText);
    EXPECT_EQ(readFile(file.writtenTo()), text(newBytes)) << "what is written so far is on disc";
    ASSERT_TRUE(file.finish(true).ok());
    EXPECT_EQ(readFile(dir / "take"), text(newBytes));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"take"});

    ASSERT_TRUE(file.open((dir / "new").string()).ok());
    EXPECT_FALSE(file.inTemporary());
    ASSERT_TRUE(file.write(newBytes).ok());
    EXPECT_EQ(readFile(dir / "new"), text(newBytes));
    ASSERT_TRUE(file.finish(true).ok());

    SmallDisc disc(64);
    // Only the steps from here on need the mounted disc; the checks above have already run when
    // this skips.
    if (!disc.mounted())
        GTEST_SKIP() << disc.skipReason();
    const std::string good(8192, 'G');
    writeFile(disc / "GAME", good);
    ASSERT_TRUE(file.open((disc / "GAME").string()).ok());
    // One write far larger than the room left: it must fail with ENOSPC and report that the old
    // file was kept.
    const WriteResult full = file.write(bytesOfSize(200000, 'X'));
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_TRUE(full.oldKept);
    const std::string temporary = file.writtenTo();
    // Passing false ends the file without putting it in place of GAME. That ending itself
    // succeeds, although the write before it failed.
    EXPECT_TRUE(file.finish(false).ok());
    EXPECT_EQ(readFile(disc / "GAME"), good);
    // How much fitted depends on the disc, so the expected text takes its length from the file
    // itself and only the content is compared.
    EXPECT_EQ(readFile(temporary), std::string(readFile(temporary).size(), 'X')) << "what fitted is kept apart";
    EXPECT_EQ(namesIn(disc.path()).size(), 2u);
}

TEST(WholeFile, IsWrittenThroughAPipeThatIsRead)
{
    ScratchDir dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open at once, with no writer yet. It has to be open before the
    // write starts, as a pipe that nobody reads is refused.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::atomic<bool> done{false};
    std::string received;
    // More than a pipe holds, so that the writer waits for the reader.
    const std::vector<uint8_t> bytes = bytesOfSize(300000, 'P');
    // read gives 0 whenever no writer has the pipe open, before the write begins as well as after
    // it ends, so 0 alone does not stop the loop: done must be set too. An empty pipe with a
    // writer attached gives -1, and the loop sleeps and tries again.
    std::thread drain([&] {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            if (n > 0)
                received.append(chunk, static_cast<size_t>(n));
            else if (n == 0 && done)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const WriteResult result = writeWholeFile(pipe.string(), bytes);
    // Set only once the write has returned: by then the bytes are in the pipe or already read, so
    // a later 0 really is the end.
    done = true;
    // received is a plain string filled by the thread; the join must come before it is read.
    drain.join();
    ::close(reader);
    EXPECT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(received, text(bytes));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// A second run that fills the disc keeps the first run's good file, and says why.
TEST(WholeFile, OnAFullDiscKeepsTheOldFile)
{
    SmallDisc disc(64);
    if (!disc.mounted())
        GTEST_SKIP() << disc.skipReason();
    const std::string good(8192, 'G');
    writeFile(disc / "GAME", good);
    writeFile(disc / "LINKED", good);
    // The second link makes LINKED a file whose other name must see new contents, while GAME has a
    // single name; a full disc must spare both.
    fs::create_hard_link(disc / "LINKED", disc / "LINKED2");
    for (const char* name : {"GAME", "LINKED"}) {
        SCOPED_TRACE(name);
        const WriteResult result = writeWholeFile((disc / name).string(), bytesOfSize(200000, 'X'));
        EXPECT_EQ(result.error, ENOSPC);
        EXPECT_EQ(result.reason, "No space left on device");
        EXPECT_TRUE(result.oldKept);
        EXPECT_EQ(readFile(disc / name), good);
    }
    EXPECT_EQ(namesIn(disc.path()), (std::vector<std::string>{"GAME", "LINKED", "LINKED2"}));
    // What fits is still written, in both ways.
    for (const char* name : {"GAME", "LINKED"})
        EXPECT_TRUE(writeWholeFile((disc / name).string(), bytesOfSize(4000, 'S')).ok());
    // 4000 bytes over the old 8192: equality shows that the second name sees the write and that no
    // tail of the longer old file remains.
    EXPECT_EQ(readFile(disc / "LINKED2"), std::string(4000, 'S'));
}

// Processes (here threads) writing one name at once each leave a whole file: no temporary
// name is shared.
TEST(WholeFile, WritersAtOnceEachLeaveAWholeFile)
{
    ScratchDir dir;
    const std::string target = (dir / "image.uef").string();
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (uint8_t w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            // Letter and length both depend on the writer, so a mixture of two writes shows up.
            // Writer 2, for example, writes 67536 times 'c'.
            const std::vector<uint8_t> bytes = bytesOfSize(65536 + w * 1000, static_cast<uint8_t>('a' + w));
            for (int i = 0; i < 40; ++i)
                if (!writeWholeFile(target, bytes).ok())
                    ++failures;
        });
    for (std::thread& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    const std::string result = readFile(target);
    ASSERT_FALSE(result.empty());
    // The first byte tells whose write came last, and from it follows the one length that is
    // right: 'c' gives 2, hence 65536 + 2000 bytes.
    const uint8_t w = static_cast<uint8_t>(result[0] - 'a');
    EXPECT_EQ(result, std::string(65536 + w * 1000, result[0]));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"image.uef"});
}

TEST(CreatedFile, AppearsWholeOnceAndNeverOverAnExistingOne)
{
    ScratchDir dir;
    writeFile(dir / "kept", oldText);
    const WriteResult existing = createWholeFile((dir / "kept").string(), newBytes);
    EXPECT_EQ(existing.error, EEXIST);
    EXPECT_EQ(readFile(dir / "kept"), oldText);

    const std::string target = (dir / "image.ssd").string();
    std::atomic<int> created{0}, refused{0};
    std::vector<std::thread> creators;
    for (uint8_t c = 0; c < 8; ++c)
        creators.emplace_back([&, c] {
            const WriteResult r = createWholeFile(target, bytesOfSize(512, static_cast<uint8_t>('a' + c)));
            // The conditional picks one of the two atomics itself, not a copy, and the increment
            // applies to that one.
            ++(r.ok() ? created : refused);
            if (!r.ok()) {
                EXPECT_EQ(r.error, EEXIST);
            }
        });
    for (std::thread& t : creators)
        t.join();
    // Eight creators race for one name: exactly one may win, and the other seven must see EEXIST.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(refused, 7);
    const std::string result = readFile(target);
    EXPECT_EQ(result, std::string(512, result.at(0)));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"image.ssd", "kept"}));
}

TEST(Lock, WaitsForAnotherHolderThenGivesUp)
{
    ScratchDir dir;
    writeFile(dir / "image.ssd", oldText);
    // Two opens are two holders, as two processes would be.
    const int holder = ::open((dir / "image.ssd").c_str(), O_RDWR);
    const int waiter = ::open((dir / "image.ssd").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_GE(waiter, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The holder keeps the lock during the whole 50 ms, so this wait has to run out.
    EXPECT_EQ(velmorin::lockExclusive(waiter, std::chrono::milliseconds(50)), EWOULDBLOCK);
    // An flock belongs to the open file, not to a thread, so another thread may release it through
    // the same descriptor.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::flock(holder, LOCK_UN);
    });
    // The limit is far above the 50 ms until the release, so a slow machine does not fail the
    // test.
    EXPECT_EQ(velmorin::lockExclusive(waiter, std::chrono::seconds(10)), 0);
    // Joined before the descriptors are closed, so that the unlock cannot reach a closed or reused
    // number.
    release.join();
    ::close(holder);
    ::close(waiter);
}

} // namespace
