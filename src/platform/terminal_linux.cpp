// The status line on a Linux terminal: written without waiting, only in the foreground.
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmorin {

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
