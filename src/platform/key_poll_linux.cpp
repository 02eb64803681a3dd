// The keyboard of the controlling terminal during a capture, and the signals that end it.
#include "platform/key_poll.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace velmorin {

namespace {

// Shared with the signal handlers, which may have to give the terminal back themselves.
int terminalFd = -1;
struct termios savedMode;
volatile std::sig_atomic_t terminalTaken = 0;
volatile std::sig_atomic_t terminalLentByStop = 0; // given back for Ctrl-Z, taken again on SIGCONT
std::atomic<int> stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

// Signals that end the capture the way a stop key does, so that the files being written
// are closed whole; and signals after which the process dies, but not with the terminal
// left without echo.
constexpr int stoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int fatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Ctrl-Z and the continue after it: the shell gets its terminal back while the job stands.
constexpr int jobSignals[] = {SIGTSTP, SIGCONT};
constexpr int caughtCount = sizeof stoppingSignals / sizeof stoppingSignals[0] +
                            sizeof fatalSignals / sizeof fatalSignals[0] + sizeof jobSignals / sizeof jobSignals[0];

constexpr unsigned char escape = 27;
constexpr int pollsPerRead = 64; // 1.5 ms of samples at 44,100 a second

// Safe inside a signal handler.
void setMode(int fd, const struct termios& mode)
{
    // A process in the background may set the terminal too; SIGTTOU must not stop it here.
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    tcsetattr(fd, TCSANOW, &mode);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Safe inside a signal handler. Keys arrive one by one, unechoed, and a read never waits.
void takeMode()
{
    struct termios mode = savedMode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO); // ISIG stays: Ctrl-C and Ctrl-Z still signal
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    terminalTaken = 1;
    setMode(terminalFd, mode);
}

// Safe inside a signal handler.
void restoreTerminal()
{
    if (!terminalTaken)
        return;
    setMode(terminalFd, savedMode);
    terminalTaken = 0;
}

// Safe inside a signal handler. Only in the foreground: in the background the keyboard
// belongs to another job, and a later continue in the foreground takes it then.
void takeBackAfterStop()
{
    if (!terminalLentByStop || terminalTaken || tcgetpgrp(terminalFd) != getpgrp())
        return;
    tcgetattr(terminalFd, &savedMode); // as the shell left it: given back so at the end
    terminalLentByStop = 0;
    takeMode();
}

void onTerminalStop(int)
{
    const int savedErrno = errno;
    if (terminalTaken) {
        restoreTerminal();
        terminalLentByStop = 1;
    }
    // Stop as the signal's default would have us stop, then go on here once continued.
    struct sigaction byDefault {}, ours {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGTSTP, &byDefault, &ours);
    sigset_t tstp, previous;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    std::raise(SIGTSTP); // held while this handler runs,
    pthread_sigmask(SIG_UNBLOCK, &tstp, &previous); // and taken here: the process stops
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    takeBackAfterStop();
    errno = savedErrno;
}

void onContinue(int)
{
    const int savedErrno = errno;
    takeBackAfterStop();
    errno = savedErrno;
}

void onStoppingSignal(int signal)
{
    if (stopSignals.fetch_add(1) == 0)
        return; // read by atEnd: the capture ends at the next sample
    // Asked again: the user will not wait for the end, so go as the signal would have us go.
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onFatalSignal(int signal)
{
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class TerminalKeyPoll final : public KeyPoll {
public:
    TerminalKeyPoll() = default;
    ~TerminalKeyPoll() { end(); }
    TerminalKeyPoll(const TerminalKeyPoll&) = delete;
    TerminalKeyPoll& operator=(const TerminalKeyPoll&) = delete;

    void begin() override;
    int readKey() override;
    bool interrupted() override { return stopSignals.load(std::memory_order_relaxed) != 0; }
    void end() override;

private:
    void catchSignals();
    void takeTerminal();
    int takeKey();

    bool active = false;
    struct sigaction previousActions[caughtCount];
    unsigned char pending[32]; // bytes read but not yet handed out as keys
    int pendingStart = 0;
    int pendingCount = 0;
    int pollsSinceRead = 0;
};

void TerminalKeyPoll::catchSignals()
{
    int slot = 0;
    auto install = [&](int signal, void (*handler)(int), int flags) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // The two job signals' handlers never run into each other.
        sigaddset(&action.sa_mask, SIGTSTP);
        sigaddset(&action.sa_mask, SIGCONT);
        action.sa_flags = flags;
        sigaction(signal, &action, &previousActions[slot]);
        return previousActions[slot++];
    };
    for (int signal : stoppingSignals)
        install(signal, onStoppingSignal, SA_RESTART);
    for (int signal : fatalSignals)
        install(signal, onFatalSignal, SA_RESTART | SA_RESETHAND);
    // Where Ctrl-Z is ignored (no job control), it stays ignored.
    const struct sigaction before = install(SIGTSTP, onTerminalStop, SA_RESTART);
    if (before.sa_handler == SIG_IGN)
        sigaction(SIGTSTP, &before, nullptr);
    install(SIGCONT, onContinue, SA_RESTART);
}

void TerminalKeyPoll::takeTerminal()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return; // no controlling terminal: only the signals can stop the capture
    // In the background the keyboard belongs to another job, and reading it would stop us.
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &savedMode) != 0) {
        ::close(fd);
        return;
    }
    terminalFd = fd;
    takeMode();
}

void TerminalKeyPoll::begin()
{
    if (active)
        return;
    active = true;
    stopSignals = 0;
    pendingCount = 0;
    pollsSinceRead = 0;
    catchSignals();
    takeTerminal();
}

int TerminalKeyPoll::readKey()
{
    if (pendingCount == 0) {
        // A read of the terminal costs far more than decoding a sample, so the terminal
        // is asked only every so many polls: still within a few milliseconds of a key press.
        if (!terminalTaken || ++pollsSinceRead < pollsPerRead)
            return noKey;
        pollsSinceRead = 0;
        const ssize_t got = ::read(terminalFd, pending, sizeof pending);
        if (got <= 0)
            return noKey; // nothing typed, or the terminal has gone
        pendingStart = 0;
        pendingCount = static_cast<int>(got);
    }
    return takeKey();
}

int TerminalKeyPoll::takeKey()
{
    // A key arrives whole in one read. Escape with more bytes behind it in the same read
    // is a key that sends a sequence (a cursor key, Alt with a letter), not Escape itself.
    const unsigned char* key = pending + pendingStart;
    int used = 1;
    int code = key[0];
    if (key[0] == escape && pendingCount > 1 && key[1] >= 0x20 && key[1] < 0x7f) {
        code = otherKey;
        used = 2;
        if (key[1] == '[') {
            // Control sequence: parameter and intermediate bytes up to a final one, '@' to '~'.
            while (used < pendingCount && !(key[used] >= 0x40 && key[used] <= 0x7e))
                ++used;
            used += used < pendingCount ? 1 : 0;
        } else if (key[1] == 'O' && pendingCount > 2) {
            used = 3; // function keys F1 to F4 and the keypad
        }
    }
    pendingStart += used;
    pendingCount -= used;
    return code;
}

void TerminalKeyPoll::end()
{
    if (!active)
        return;
    terminalLentByStop = 0;
    restoreTerminal();
    if (terminalFd >= 0) {
        ::close(terminalFd);
        terminalFd = -1;
    }
    int slot = 0;
    for (int signal : stoppingSignals)
        sigaction(signal, &previousActions[slot++], nullptr);
    for (int signal : fatalSignals)
        sigaction(signal, &previousActions[slot++], nullptr);
    for (int signal : jobSignals)
        sigaction(signal, &previousActions[slot++], nullptr);
    pendingCount = 0;
    active = false;
}

} // namespace

KeyPoll& platformKeyPoll()
{
    // Destroyed at process exit, which gives the terminal back if a capture is still on.
    static TerminalKeyPoll keyPoll;
    return keyPoll;
}

} // namespace velmorin
