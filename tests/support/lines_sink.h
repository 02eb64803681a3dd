// A message sink that keeps every line, for tests of what a library tells.
#pragma once

#include "report/sink.h"

#include <string>
#include <string_view>
#include <vector>

struct LinesSink final : velmorin::report::Sink {
    void note(std::string_view line) override { notes.emplace_back(line); }
    void problem(std::string_view line) override { problems.emplace_back(line); }
    std::vector<std::string> notes;
    std::vector<std::string> problems;
};
