#include "output/disc_image.h"

// Placeholder until the disc image writer lands.
void createDiscImage(const std::string&, int) {}
void addFileToDiscImage(std::string&, const signed char*, uint32_t, uint32_t, uint32_t, const std::string&) {}
