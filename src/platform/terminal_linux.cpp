// The controlling terminal on Linux: the keyboard through termios on /dev/tty, the status line
// written without waiting, only in the foreground.
#include "platform/terminal.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velmorin {

namespace {

// Shared with the signal handlers, which may have to give the terminal back themselves.
int terminalFd = -1;
struct termios savedMode;
volatile std::sig_atomic_t terminalTaken = 0;
volatile std::sig_atomic_t terminalLentByStop = 0; // given back for Ctrl-Z, taken again on SIGCONT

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

} // namespace

namespace keyboard {

bool take()
{
    if (terminalFd >= 0)
        return terminalTaken != 0;
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false; // no controlling terminal
    // In the background the keyboard belongs to another job, and reading it would stop us.
    if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &savedMode) != 0) {
        ::close(fd);
        return false;
    }
    terminalFd = fd;
    takeMode();
    return true;
}

int read(unsigned char* into, int most)
{
    if (!terminalTaken)
        return 0;
    const ssize_t got = ::read(terminalFd, into, static_cast<size_t>(most));
    return got > 0 ? static_cast<int>(got) : 0; // nothing typed, or the terminal has gone
}

void giveBack()
{
    if (!terminalTaken)
        return;
    setMode(terminalFd, savedMode);
    terminalTaken = 0;
}

void lend()
{
    if (!terminalTaken)
        return;
    giveBack();
    terminalLentByStop = 1;
}

void retake()
{
    // Only in the foreground: in the background the keyboard belongs to another job, and a
    // later continue in the foreground takes it then.
    if (!terminalLentByStop || terminalTaken || tcgetpgrp(terminalFd) != getpgrp())
        return;
    tcgetattr(terminalFd, &savedMode); // as the shell left it: given back so at the end
    terminalLentByStop = 0;
    takeMode();
}

void release()
{
    terminalLentByStop = 0;
    giveBack();
    if (terminalFd >= 0) {
        ::close(terminalFd);
        terminalFd = -1;
    }
}

} // namespace keyboard

StatusLine::StatusLine()
{
    // Written without waiting: a terminal held up (Ctrl-S) must not hold up the capture.
    fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

StatusLine::~StatusLine()
{
    close();
}

int StatusLine::columns() const
{
    struct winsize size {};
    if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void StatusLine::put(const std::string& bytes)
{
    // In the background the terminal is another job's: nothing is drawn there.
    if (fd < 0 || ::tcgetpgrp(fd) != ::getpgrp())
        return;
    (void)!::write(fd, bytes.data(), bytes.size());
}

void StatusLine::draw(const std::string& text)
{
    put("\r" + text + "\033[K");
    visible = true;
}

void StatusLine::hide()
{
    if (!visible)
        return;
    put("\r\033[K");
    visible = false;
}

void StatusLine::close()
{
    if (fd < 0)
        return;
    hide();
    ::close(fd);
    fd = -1;
}

} // namespace velmorin
