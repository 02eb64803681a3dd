// What the fuzz targets share: a private working folder and quiet report channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzzing {

// Moves the process into a fresh folder below the temporary folder, once, so that the host
// files, catalogue and disc images a target writes land nowhere else; the folder is removed
// at exit. Also silences the program's standard output and standard error (libFuzzer's own
// reports still reach the terminal) unless VELMORIN_FUZZ_VERBOSE is set.
void enterScratchDir();

// Removes everything the last input left in the working folder.
void clearScratchDir();

// Writes bytes to a file in the working folder.
void writeInput(const std::filesystem::path& name, const uint8_t* data, size_t size);

// Stops the fuzzer with a finding when a rule the program must keep is broken.
void require(bool condition, const char* what);

} // namespace fuzzing
