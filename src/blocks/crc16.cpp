/*
 * Hands a pointer and signed count to tape::tapeCrc, screening out counts that would wrap as
 * size_t.
 */
#include "blocks/block_reader.h"

#include "tape/tape.h"

#include <cstddef>
#include <span>

namespace velmorin {

uint16_t crc16(const uint8_t* bytes, int32_t count)
{
    if (count <= 0)
        return 0;
    return tape::tapeCrc(std::span<const uint8_t>(bytes, static_cast<size_t>(count)));
}

} // namespace velmorin
