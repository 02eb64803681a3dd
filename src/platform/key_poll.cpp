// The key poll over the platform's keyboard and signals: keys as codes, the terminal read only
// every so many polls.
#include "platform/key_poll.h"

#include "platform/signals.h"
#include "platform/terminal.h"

namespace velmorin {

namespace {

constexpr unsigned char escape = 27;
constexpr int pollsPerRead = 64; // 1.5 ms of samples at 44,100 a second

class TerminalKeyPoll final : public KeyPoll {
public:
    TerminalKeyPoll() = default;
    ~TerminalKeyPoll() { end(); }
    TerminalKeyPoll(const TerminalKeyPoll&) = delete;
    TerminalKeyPoll& operator=(const TerminalKeyPoll&) = delete;

    void begin() override;
    int readKey() override;
    bool interrupted() override { return signals::stopRequested(); }
    void end() override;

private:
    int takeKey();

    bool active = false;
    bool taken = false; // the keyboard is ours; without it only the signals can stop the capture
    unsigned char pending[32]; // bytes read but not yet handed out as keys
    int pendingStart = 0;
    int pendingCount = 0;
    int pollsSinceRead = 0;
};

void TerminalKeyPoll::begin()
{
    if (active)
        return;
    active = true;
    pendingCount = 0;
    pollsSinceRead = 0;
    signals::catchStops();
    taken = keyboard::take();
}

int TerminalKeyPoll::readKey()
{
    if (pendingCount == 0) {
        // A read of the terminal costs far more than decoding a sample, so the terminal
        // is asked only every so many polls: still within a few milliseconds of a key press.
        if (!taken || ++pollsSinceRead < pollsPerRead)
            return noKey;
        pollsSinceRead = 0;
        const int got = keyboard::read(pending, sizeof pending);
        if (got <= 0)
            return noKey;
        pendingStart = 0;
        pendingCount = got;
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
    keyboard::release();
    signals::release();
    taken = false;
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
