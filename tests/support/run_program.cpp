/*
 * Runs a program as a child process and collects its output, exit status and terminal behaviour,
 * with helpers for scratch folders and whole files. runProgram makes pipes and perhaps a
 * pseudo-terminal, forks, sets the child up and executes the program there. The parent then loops:
 * it carries out the inputs that are due, enforces the timeout, reaps the child and drains the
 * descriptors. A descriptor of -1 means closed, and the loop relies on this to know when output
 * has ended.
 */
#include "support/run_program.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path velmorinBinary()
{
    return fs::path(VELMORIN_BINARY);
}

namespace {

// Sets fd to -1, so closing twice is harmless and the poll loop leaves the descriptor out.
void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Drains whatever is ready on fd into text; false once the other end has closed.
bool drain(int& fd, std::string& text)
{
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
        text.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // An interrupted or not yet ready read is no end of file; the caller polls again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    closeQuietly(fd); // end of file, or EIO once the terminal's last slave is closed
    return false;
}

// Compares the flag words and control characters; line speeds are not looked at.
bool sameMode(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// In the child, on its new terminal: runs the rest as a job, the way a shell does, and
// returns in the job's process; the parent stays, waits for the job and ends as it ended.
void becomeJobOfAShell()
{
    // The waiting parent keeps the process id that runProgram knows, while the program itself runs
    // under the id of this second child.
    const pid_t job = ::fork();
    if (job < 0)
        ::_exit(125);
    if (job == 0) {
        // Taking the foreground from a background group raises SIGTTOU, which would stop the job
        // here, so it is blocked for the call. Parent and child both set the group and the
        // foreground, so it does not matter which of them runs first.
        sigset_t ttou, previous;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &previous);
        ::setpgid(0, 0);
        ::tcsetpgrp(0, ::getpid());
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return;
    }
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    // Drops the waiter's copies of the runner's pipes, which would otherwise hold them open; its
    // descriptors 0 to 2 are still the terminal at this point.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    int status = 0;
    // Without WUNTRACED a stopped job does not end the wait; only its exit or death does.
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Whether the process has stopped, from its state letter in /proc.
bool isStopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')'); // after the command name, which may hold anything
    // In "42 (a b) T 1" the last ')' is followed by a space and then the state letter, hence end +
    // 2.
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

} // namespace

ProgramResult runProgram(const fs::path& program, const std::vector<std::string>& args, const RunSettings& settings)
{
    int outPipe[2], errPipe[2], inPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0 || ::pipe(inPipe) != 0)
        throw std::runtime_error("pipe failed");

    // argvText owns the characters that argv points into, so it must not change once the pointers
    // are taken.
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    int slave = -1;
    struct termios startMode {};
    pid_t pid;
    if (settings.withTerminal) {
        struct termios mode {};
        // Raw mode also turns off output processing, so line feeds reach the master without an
        // added carriage return.
        cfmakeraw(&mode);
        mode.c_lflag |= ISIG; // Ctrl-C still raises SIGINT
        mode.c_cc[VINTR] = 3;
        mode.c_cc[VQUIT] = 28;
        mode.c_cc[VSUSP] = 26; // Ctrl-Z

        mode.c_cc[VMIN] = 1;
        if (settings.cookedTerminal) {
            mode.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | IEXTEN; // output stays as written
            mode.c_cc[VERASE] = 127;
            mode.c_cc[VKILL] = 21;
            mode.c_cc[VEOF] = 4;
        }
        // The runner keeps a slave of its own open, so that the terminal and its mode
        // outlive the program for the check at the end.
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(settings.terminalColumns);
        size.ws_row = settings.terminalColumns > 0 ? 24 : 0;
        if (::openpty(&master, &slave, nullptr, &mode, &size) != 0)
            throw std::runtime_error("openpty failed");
        ::tcgetattr(slave, &startMode); // as the terminal took it
        pid = ::fork();
        if (pid == 0) {
            ::close(master);
            if (::login_tty(slave) != 0)
                ::_exit(125);
        }
    } else {
        pid = ::fork();
    }
    if (pid < 0)
        throw std::runtime_error("fork failed");

    // Only the child enters this block, and it leaves through execv or _exit. The job split comes
    // first, while descriptors 0 to 2 are still the terminal, so the waiting parent ends up with
    // no pipe.
    if (pid == 0) {
        if (settings.withTerminal && settings.asJob)
            becomeJobOfAShell();
        if (!settings.withTerminal) {
            ::setsid(); // no controlling terminal: /dev/tty cannot be opened
            ::dup2(inPipe[0], 0);
        }
        // A pipe whose read end is already closed takes the place of standard output.
        if (settings.readerGone) {
            int gone[2];
            if (::pipe(gone) != 0)
                ::_exit(125);
            ::close(gone[0]);
            ::dup2(gone[1], 1);
            ::close(gone[1]);
        } else if (!(settings.withTerminal && settings.outputToTerminal)) {
            ::dup2(outPipe[1], 1);
        }
        ::dup2(errPipe[1], 2);
        // The copies must go before the program starts: holding the write end of its own standard
        // input would keep it from ever seeing end of file there.
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]})
            ::close(fd);
        // The program is executed after this change of folder, so a relative program path is taken
        // from workDir.
        if (!settings.workDir.empty() && ::chdir(settings.workDir.c_str()) != 0)
            ::_exit(126);
        for (const std::string& entry : settings.environment)
            ::putenv(const_cast<char*>(entry.c_str()));
        if (settings.fileSizeLimit != 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit changes; asking for more than the hard limit makes setrlimit
            // fail and the child exit with 124.
            limit.rlim_cur = settings.fileSizeLimit;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(124);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    int outFd = outPipe[0], errFd = errPipe[0], inFd = inPipe[1];
    if (!settings.withTerminal && !settings.standardInput.empty()) {
        // Small inputs only: larger ones would need to be written while reading.
        (void)!::write(inFd, settings.standardInput.data(), settings.standardInput.size());
    }
    // Closing the write end gives the program end of file after the text, or at once when there is
    // none.
    closeQuietly(inFd);

    ProgramResult result;
    const auto start = std::chrono::steady_clock::now();
    bool inputSent = settings.terminalInput.empty();
    size_t nextInput = 0;
    long long lastInputAt = 0;
    int status = 0;
    bool exited = false;
    // Each round works from one elapsed time, and the poll below waits at most 20 ms, so inputs
    // and the timeout are looked at even while the program is silent.
    while (true) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (!inputSent && master >= 0 && elapsed >= settings.inputDelayMs) {
            (void)!::write(master, settings.terminalInput.data(), settings.terminalInput.size());
            inputSent = true;
        }
        while (!exited && nextInput < settings.inputs.size()) {
            const TimedInput& input = settings.inputs[nextInput];
            // Times count from the previous input: one done at 120 ms followed by afterMs 50 waits
            // until 170 ms. An empty text is found in any output and so sets no condition. The
            // search covers all output so far, including what came before the previous input.
            if (elapsed - lastInputAt < input.afterMs || result.out.find(input.afterOutput) == std::string::npos ||
                result.terminal.find(input.afterTerminal) == std::string::npos ||
                (!input.afterFile.empty() && !fs::exists(input.afterFile)))
                break;
            lastInputAt = elapsed;
            if (slave >= 0) {
                struct termios now {};
                result.terminalAsStarted.push_back(::tcgetattr(slave, &now) == 0 && sameMode(startMode, now));
            }
            // A job's process group is the terminal's foreground one.
            const pid_t job = settings.asJob && master >= 0 ? ::tcgetpgrp(master) : -1;
            // A negative id signals the job's whole process group; without a job the child itself
            // gets the signal.
            if (input.signal != 0) {
                ::kill(job > 0 ? -job : pid, input.signal);
            } else if (input.columns != 0 && master >= 0) {
                // The terminal tells its foreground job with SIGWINCH.
                struct winsize size {};
                size.ws_col = static_cast<unsigned short>(input.columns);
                size.ws_row = 24;
                ::ioctl(master, TIOCSWINSZ, &size);
            } else if (master >= 0)
                (void)!::write(master, input.text.data(), input.text.size());
            if (input.untilStopped && job > 0) {
                const auto waitFrom = std::chrono::steady_clock::now();
                // Looks at /proc because the stopped process is a grandchild, which this process
                // cannot wait for.
                while (!isStopped(job) && std::chrono::steady_clock::now() - waitFrom < std::chrono::seconds(10))
                    ::usleep(2000);
                result.stops += isStopped(job) ? 1 : 0;
            }
            result.inputsDone = ++nextInput;
        }
        if (!exited && elapsed >= settings.timeoutMs) {
            // The foreground group is killed first, as killing pid alone would end only the waiter
            // and leave the job running.
            const pid_t job = settings.asJob && master >= 0 ? ::tcgetpgrp(master) : -1;
            if (job > 0)
                ::kill(-job, SIGKILL);
            ::kill(pid, SIGKILL);
            result.timedOut = true;
        }
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
        // Exit alone is not enough: the pipes may still hold output, so the loop goes on until
        // both have reached end of file.
        if (exited && outFd < 0 && errFd < 0)
            break;

        struct pollfd fds[3];
        int count = 0;
        for (int fd : {outFd, errFd, master})
            if (fd >= 0)
                fds[count++] = {fd, POLLIN, 0};
        if (count == 0) {
            if (!exited && ::waitpid(pid, &status, 0) == pid)
                exited = true;
            break;
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(count), 20);
        if (ready <= 0) {
            if (exited && master >= 0 && outFd < 0 && errFd < 0)
                break;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // drain sets the variable to -1 at end of file, so the next round no longer polls it.
            if (fds[i].fd == outFd)
                drain(outFd, result.out);
            else if (fds[i].fd == errFd)
                drain(errFd, result.err);
            else if (fds[i].fd == master)
                drain(master, result.terminal);
        }
    }
    if (slave >= 0) {
        struct termios endMode {};
        // Read through the runner's own slave, which must therefore stay open until here.
        result.terminalRestored = ::tcgetattr(slave, &endMode) == 0 && sameMode(startMode, endMode);
        closeQuietly(slave);
    }
    if (master >= 0) {
        // Whatever the program wrote to its terminal before exiting is still in the master.
        int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        // The master is now non-blocking, so this loop ends when the buffer is empty instead of
        // waiting for more.
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(master, chunk, sizeof chunk)) > 0)
            result.terminal.append(chunk, static_cast<size_t>(n));
        closeQuietly(master);
    }
    closeQuietly(outFd);
    closeQuietly(errFd);
    // A program killed by SIGKILL, signal 9, is reported as 137.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

ScratchDir::ScratchDir()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("velmorin-test-" + std::to_string(random()));
        std::error_code ec;
        // True only when the folder was newly made, so a name already taken leads to another
        // attempt.
        if (fs::create_directory(candidate, ec)) {
            dir = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir()
{
    // Errors go into ec, since an exception leaving a destructor would end the test run.
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

std::filesystem::path findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty piece of PATH, as between the colons of /usr/bin::/bin, means the current
        // folder.
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
        std::error_code ec;
        // Folders usually pass the X_OK test too, so the regular file check is needed to turn them
        // down.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
