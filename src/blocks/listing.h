// The listing of a decoding: what the block reader tells about every attempt at a block,
// part by part as the parts come off the tape, and the text listing velmorin prints.
#pragma once

#include "blocks/block_reader.h"
#include "report/report.h"

#include <cstdint>
#include <iosfwd>

namespace velmorin {

// The block reader calls, for every attempt, nameCharacter for each character of the
// name (not its zero byte), field for load, exec, blockNumber, length and flag in that order
// as far as the attempt gets, and attemptEnded once, last. An attempt broken off keeps what
// it was told: the text listing leaves the partial line.
class ListingSink {
public:
    // The column heading, once: after the first calibration.
    virtual void heading() = 0;
    virtual void nameCharacter(char c) = 0;
    // part is the field's own. exec is given also when a bad byte or the end of input broke
    // it off, as far as it was read (the earlier block's address when none of it was).
    virtual void field(BlockPart part, uint32_t value) = 0;
    // The attempt is over. attempt.status tells how it ended (complete, wrongSync, abandoned
    // or cutShort), attempt.reached how far it got, attempt.bytes what was read, and
    // attempt.firstSample and attempt.lastSample where it lay. failure is the block-level
    // failure of an abandoned attempt or the end of input of one cut short, else null.
    virtual void attemptEnded(const BlockAttempt& attempt, const InputException* failure) = 0;

protected:
    ListingSink() = default;
    ~ListingSink() = default;
};

// The listing as velmorin prints it: one line a block, "name\tload\texec\tblock\tlength\tflag"
// in hex, " Data CRC error!" after a complete block whose data CRC failed; a named block
// broken off by a failure ends with " Bad block!" and the failure's report on errors.
class TextListing : public ListingSink {
public:
    TextListing(std::ostream& out, std::ostream& errors) : out(out), errors(errors) {}

    void heading() override;
    void nameCharacter(char c) override;
    void field(BlockPart part, uint32_t value) override;
    void attemptEnded(const BlockAttempt& attempt, const InputException* failure) override;

private:
    std::ostream& out;
    std::ostream& errors;
};

// A listing that lists nothing, for a decoding that wants only its blocks.
class SilentListing final : public ListingSink {
public:
    void heading() override {}
    void nameCharacter(char) override {}
    void field(BlockPart, uint32_t) override {}
    void attemptEnded(const BlockAttempt&, const InputException*) override {}
};

} // namespace velmorin
