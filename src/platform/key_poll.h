// The keyboard of the controlling terminal during a capture, and the signals that end it.
#pragma once

namespace velmorin {

class KeyPoll {
public:
    static constexpr int noKey = -1;
    static constexpr int otherKey = 256; // a key that sends a sequence, such as a cursor key

    // Takes the terminal (no line editing, no echo, reads that never wait) and catches
    // Ctrl-C, SIGTERM and a hang-up until end(). Without a terminal only the signals count.
    virtual void begin() = 0;
    // The code of one waiting key press, or noKey at once when none waits.
    virtual int readKey() = 0;
    // True once Ctrl-C, SIGTERM or a hang-up arrived after begin().
    virtual bool interrupted() = 0;
    // Gives the terminal back as it was and the signals their former handling.
    virtual void end() = 0;

protected:
    KeyPoll() = default;
    ~KeyPoll() = default;
};

// The controlling terminal's key poll, over the platform's keyboard and signals. One per
// process; it also restores the terminal at process exit.
KeyPoll& platformKeyPoll();

} // namespace velmorin
