// Golden files: compare output with what is expected, and leave the actual output in the
// build folder when they differ.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// Where golden files of the project's tests live (tests/golden).
std::filesystem::path goldenDir();

// The shared recordings with outputs from an independent implementation, when present.
std::filesystem::path sharedDir();

// Where a mismatch leaves its actual output: golden-actual in the build folder, then the
// expected file's path within the source tree (or "shared/" and its path within the shared
// folder), with ".actual" added. The source tree is never written.
std::filesystem::path actualOutputPath(const std::filesystem::path& expectedFile);

// Compares actual with the file's bytes. On a mismatch writes actual to
// actualOutputPath(expectedFile) and returns a failure that names both.
::testing::AssertionResult matchesGolden(const std::string& actual, const std::filesystem::path& expectedFile);
