#include "blocks/tape_block.h"

namespace velmorin {

uint16_t crc16(const uint8_t* bytes, int32_t count)
{
    uint32_t crc = 0;
    for (int32_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

} // namespace velmorin
