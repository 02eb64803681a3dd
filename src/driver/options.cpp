/*
 * Turns argv into RunOptions by looking up each switch letter in one table, which gives the action
 * and whether a file name follows. Settings go straight into the caller's options as the scan
 * proceeds, so a scan that stops early leaves the earlier ones in place. The banner and the help
 * are string constants for the caller to print.
 */
#include "driver/options.h"

#include <array>

namespace velmorin {

namespace {

enum class Action { image, catalog, debug, soundCard, rawFile, save, wavFile, help };

struct OptionEntry {
    char letter;
    Action action;
    bool takesName;
};

// The size is written by hand: a tenth row does not compile until it is raised, and a size beyond
// the rows would add entries with a zero letter.
constexpr std::array<OptionEntry, 9> optionTable{{
    {'a', Action::image, true},
    {'c', Action::catalog, false},
    {'d', Action::debug, false},
    {'i', Action::soundCard, false},
    {'r', Action::rawFile, true},
    {'s', Action::save, false},
    {'w', Action::wavFile, true},
    {'?', Action::help, false},
    {'h', Action::help, false},
}};

const OptionEntry* findOption(char letter)
{
    for (const OptionEntry& entry : optionTable)
        if (entry.letter == letter)
            return &entry;
    return nullptr;
}

} // namespace

ParseResult parseCommandLine(int argc, const char* const* argv, RunOptions& options)
{
    if (argc < 2)
        return {ParseStatus::usage, {}};

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] != '-')
            continue;
        // A lone "-" has no letter to look up and ends as an unknown switch.
        const OptionEntry* entry = argument.size() >= 2 ? findOption(argument[1]) : nullptr;
        if (!entry)
            return {ParseStatus::unknownSwitch, argument};

        std::string name;
        if (entry->takesName) {
            if (i + 1 >= argc)
                return {ParseStatus::missingName, argument.substr(0, 2)};
            // The next argument is the name whatever it starts with; the increment keeps the loop
            // from scanning it again as a switch.
            name = argv[++i];
        }
        const bool switchedOff = argument.size() >= 3 && argument[2] == '-';

        switch (entry->action) {
        case Action::image: options.output.imageName = name; break;
        case Action::catalog: options.output.writeCatalog = !switchedOff; break;
        case Action::debug: options.debug = true; break;
        case Action::soundCard: options.source = SourceKind::soundCard; break;
        // Of several source switches the last one wins. A later -i changes only the source and
        // leaves sampleName as it was.
        case Action::rawFile:
            options.source = SourceKind::rawFile;
            options.sampleName = name;
            break;
        case Action::save: options.output.saveFiles = !switchedOff; break;
        case Action::wavFile:
            options.source = SourceKind::wavFile;
            options.sampleName = name;
            break;
        case Action::help: return {ParseStatus::usage, {}};
        }
    }
    return {ParseStatus::run, {}};
}

const char* bannerText()
{
    return "Velmorin - version " VELMORIN_VERSION "\n";
}

const char* helpText()
{
    return "Decodes an unsigned 8-bit mono 22-44 kHz wave sample into data blocks.\n"
           "By default, blocks are *not* saved (i.e. equivalent to *CAT)\n"
           "Parameters:\n"
           "-i : decode from sound card\n"
           "-r filename : raw sample file to decode\n"
           "-w filename : WAV sample file to decode\n"
           "-a filename : add decoded files to BBC disc image\n"
           "-c : append file info to __CATALOG__ (Xbeeb style)\n"
           "     (You will probably need the load and exec addresses anyway!)\n"
           "-d : enable verbose debugging and error messages\n"
           "     (You don't want this unless you get CRC errors.)\n"
           "-s : save decoded files to DOS files\n"
           "-?,-h : this help text\n"
           "\n"
           "To automatically transfer a tape to a disc image using a soundcard\n"
           "use : velmorin -i -s -a image.ssd\n";
}

} // namespace velmorin
