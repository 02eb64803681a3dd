#include "blocks/listing.h"

#include <ostream>

namespace velmorin {

void TextListing::heading()
{
    out << "name\tload\texec\tblock\tlength\tflag (80=last)\n";
}

void TextListing::nameCharacter(char c)
{
    out.put(c);
}

void TextListing::field(BlockPart, uint32_t value)
{
    out << '\t' << std::hex << value << std::dec;
}

void TextListing::attemptEnded(const BlockAttempt& attempt, const InputException* failure)
{
    switch (attempt.status) {
    case AttemptStatus::complete:
        if (attempt.dataCrcFailed)
            out << " Data CRC error!";
        out << '\n';
        break;
    case AttemptStatus::abandoned:
        // A failure before the first name character leaves nothing on the line to end.
        if (attempt.named() && failure) {
            out << " Bad block!" << '\n' << std::flush;
            writeReport(errors, *failure);
        }
        break;
    default:
        break; // a wrong sync byte lists nothing; a block cut short keeps its partial line
    }
    errors.flush();
    out.flush();
}

} // namespace velmorin
