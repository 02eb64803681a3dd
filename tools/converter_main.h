// The command line both converters share: options, an input file and an output file (.raw
// or .wav), a summary on standard error, status 0, 1 (bad input) or 2 (bad command line).
#pragma once

#include "cli_args.h"
#include "tapegen/convert.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tapegen {

struct Converted {
    std::vector<uint8_t> samples;
    int sampleRate = 44100;
    std::string summary;  // lines for standard error, each ending in a line feed
};

struct Converter {
    const char* tool;
    const char* usageText;
    // Takes the option at argv[at] (moving at past any value) and returns true, returns false
    // for an option it does not know, or gives a message for a bad value.
    std::function<bool(int& at, int argc, char** argv, std::string& problem)> option;
    std::function<Converted(const std::vector<uint8_t>& file)> convert;
};

inline int runConverter(int argc, char** argv, const Converter& converter)
{
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (asksForHelp(argument))
            return showHelp(converter.usageText);
        if (argument.size() > 1 && argument[0] == '-') {
            std::string problem;
            if (!converter.option(i, argc, argv, problem))
                return usageError(converter.tool, converter.usageText,
                                  problem.empty() ? "unknown option " + argument : problem);
        } else {
            names.push_back(argument);
        }
    }
    if (names.size() != 2)
        return usageError(converter.tool, converter.usageText, "expected an input and an output file");
    if (!knownSamplesExtension(names[1]))
        return usageError(converter.tool, converter.usageText, "the output name must end in .raw or .wav");

    try {
        const Converted result = converter.convert(readWholeFile(names[0]));
        writeSamplesFile(names[1], result.samples, WavLayout{8, 1, result.sampleRate});
        std::fputs(result.summary.c_str(), stderr);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s: %s\n", converter.tool, names[0].c_str(), failure.what());
        return 1;
    }
}

} // namespace tapegen
