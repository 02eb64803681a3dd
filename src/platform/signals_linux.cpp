// The signals of a capture on Linux, through sigaction; the handlers give the keyboard back
// themselves where the process stops or dies.
#include "platform/signals.h"

#include "platform/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace velmorin::signals {

namespace {

std::atomic<int> stopSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

// Signals that end the capture the way a stop key does; signals after which the process dies,
// but not with the terminal left without echo.
constexpr int stoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int fatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Ctrl-Z and the continue after it: the shell gets its terminal back while the job stands.
constexpr int jobSignals[] = {SIGTSTP, SIGCONT};
constexpr int caughtCount = sizeof stoppingSignals / sizeof stoppingSignals[0] +
                            sizeof fatalSignals / sizeof fatalSignals[0] + sizeof jobSignals / sizeof jobSignals[0];

bool caught = false;
struct sigaction previousActions[caughtCount];

void onTerminalStop(int)
{
    const int savedErrno = errno;
    keyboard::lend();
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
    keyboard::retake();
    errno = savedErrno;
}

void onContinue(int)
{
    const int savedErrno = errno;
    keyboard::retake();
    errno = savedErrno;
}

void onStoppingSignal(int signal)
{
    if (stopSignals.fetch_add(1) == 0)
        return; // read by stopRequested: the capture ends at the next buffer
    // Asked again: the user will not wait for the end, so go as the signal would have us go.
    keyboard::giveBack();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void onFatalSignal(int signal)
{
    keyboard::giveBack();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void catchStops()
{
    if (caught)
        return;
    caught = true;
    stopSignals = 0;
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

bool stopRequested()
{
    return stopSignals.load(std::memory_order_relaxed) != 0;
}

void release()
{
    if (!caught)
        return;
    int slot = 0;
    for (int signal : stoppingSignals)
        sigaction(signal, &previousActions[slot++], nullptr);
    for (int signal : fatalSignals)
        sigaction(signal, &previousActions[slot++], nullptr);
    for (int signal : jobSignals)
        sigaction(signal, &previousActions[slot++], nullptr);
    caught = false;
}

} // namespace velmorin::signals
