#include "output/output_block.h"

// Placeholder until the output steps land.
std::string makeHostName(const signed char* tapeName)
{
    return reinterpret_cast<const char*>(tapeName);
}

void outputBlock(const TapeBlock&, OutputSettings&) {}
