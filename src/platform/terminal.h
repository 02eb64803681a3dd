// The controlling terminal: its keyboard, taken for a capture, and one status line drawn over
// itself. What a signal handler may call says so.
#pragma once

#include <string>

namespace velmorin {

// The keyboard of the controlling terminal (one per process): taken, keys come one by one,
// unechoed, and a read never waits; given back, the terminal is as it was.
namespace keyboard {

// Takes the keyboard; false without a controlling terminal, or in the background, where the
// keyboard belongs to another job.
bool take();
// Up to most bytes typed since the last read; 0 when none, or when the keyboard is not taken.
int read(unsigned char* into, int most);
// The terminal as it was; safe inside a signal handler.
void giveBack();
// For a stop (Ctrl-Z): given back now and taken again by retake(); safe inside a signal handler.
void lend();
// Taken again after a stop, with the terminal as the shell left it, only in the foreground;
// safe inside a signal handler.
void retake();
// Given back for good, and the terminal let go.
void release();

} // namespace keyboard

// The status line on the controlling terminal (/dev/tty), drawn over itself; nothing at all
// when there is no terminal or the process is not in its foreground. Lines that may go to the
// same terminal come after hide(), and the line is drawn again after them.
class StatusLine {
public:
    StatusLine();
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool available() const { return fd >= 0; }
    // The terminal's width now, asked afresh each time so that a resize is followed at the
    // next draw; 0 when it is not known.
    int columns() const;
    void draw(const std::string& text);
    void hide();  // clears the line when it is shown
    void close(); // clears the line and lets the terminal go

private:
    void put(const std::string& bytes);
    int fd = -1;
    bool visible = false;
};

} // namespace velmorin
