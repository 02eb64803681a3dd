// The controlling terminal as the place of one status line, drawn over itself.
#pragma once

#include <string>

namespace velmorin {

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
