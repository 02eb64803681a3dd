// Golden files: compare output with what is expected, and leave the actual output beside
// the expected one when they differ.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

// Where golden files of the project's tests live (tests/golden).
std::filesystem::path goldenDir();

// The shared recordings with outputs from an independent implementation, when present.
std::filesystem::path sharedDir();

// Compares actual with the file's bytes. On a mismatch writes actual to "<file>.actual"
// beside it (in the build tree's golden-actual folder when the source tree is read-only)
// and returns a failure that names both.
::testing::AssertionResult matchesGolden(const std::string& actual, const std::filesystem::path& expectedFile);
