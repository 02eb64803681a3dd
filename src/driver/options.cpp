#include "driver/options.h"

#include <array>

namespace velmorin {

namespace {

enum class Action { Image, Catalog, Debug, SoundCard, RawFile, Save, WavFile, Help };

struct OptionEntry {
    char letter;
    Action action;
    bool takesName;
};

constexpr std::array<OptionEntry, 9> optionTable{{
    {'a', Action::Image, true},
    {'c', Action::Catalog, false},
    {'d', Action::Debug, false},
    {'i', Action::SoundCard, false},
    {'r', Action::RawFile, true},
    {'s', Action::Save, false},
    {'w', Action::WavFile, true},
    {'?', Action::Help, false},
    {'h', Action::Help, false},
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
        return {ParseStatus::Usage, {}};

    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.empty() || argument[0] != '-')
            continue;
        const OptionEntry* entry = argument.size() >= 2 ? findOption(argument[1]) : nullptr;
        if (!entry)
            return {ParseStatus::UnknownSwitch, argument};

        std::string name;
        if (entry->takesName) {
            if (i + 1 >= argc)
                return {ParseStatus::MissingName, argument.substr(0, 2)};
            name = argv[++i];
        }
        const bool switchedOff = argument.size() >= 3 && argument[2] == '-';

        switch (entry->action) {
        case Action::Image: options.output.imageName = name; break;
        case Action::Catalog: options.output.writeCatalog = !switchedOff; break;
        case Action::Debug: options.debug = true; break;
        case Action::SoundCard: options.source = SourceKind::SoundCard; break;
        case Action::RawFile:
            options.source = SourceKind::RawFile;
            options.sampleName = name;
            break;
        case Action::Save: options.output.saveFiles = !switchedOff; break;
        case Action::WavFile:
            options.source = SourceKind::WavFile;
            options.sampleName = name;
            break;
        case Action::Help: return {ParseStatus::Usage, {}};
        }
    }
    return {ParseStatus::Run, {}};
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
