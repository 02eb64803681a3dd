// Bits and bytes: '0' is one cycle of the low tone, '1' two cycles of the high tone;
// a byte is a start bit '0', eight data bits least significant first, a stop bit '1'.
#pragma once

#include "decode/decoder.h"

#include <cstdint>

namespace velmorin {

// Hunts through the lead tone for the first start bit of a block and fixes polarity;
// returns the sample number of the flank where that start bit began. Throws GiveUpBlockEx
// "weak signal".
int32_t waitForStartBit(ClassicDecoder& decoder);

// 0, 1, or -1 for a bit that fits neither pattern.
int readBit(ClassicDecoder& decoder);

// Accepts 0 or a bad bit; tolerates one extra stop bit. Throws "expected start bit (0)".
void readStartBit(ClassicDecoder& decoder);

// Throws "expected stop bit (1)" unless the bit is a 1.
void readStopBit(ClassicDecoder& decoder);

// One framed byte; startBitRead when the hunt has already consumed its start bit.
int readByte(ClassicDecoder& decoder, bool startBitRead);

} // namespace velmorin
