// The terminal of a build without one: no keyboard to take, no status line to draw.
#include "platform/terminal.h"

namespace velmorin {

namespace keyboard {

bool take()
{
    return false;
}

int read(unsigned char*, int)
{
    return 0;
}

void giveBack() {}
void lend() {}
void retake() {}
void release() {}

} // namespace keyboard

StatusLine::StatusLine() = default;

StatusLine::~StatusLine() = default;

int StatusLine::columns() const
{
    return 0;
}

void StatusLine::put(const std::string&) {}
void StatusLine::draw(const std::string&) {}
// Never shown without a terminal; kept as the Linux version keeps it, so that the class is one.
void StatusLine::hide()
{
    visible = false;
}
void StatusLine::close() {}

} // namespace velmorin
