// ALSA configurations written by tests, for running the sound-card source without a
// sound card. A program finds one through the environment entry that these return.
#pragma once

#include "support/run_program.h"

#include <filesystem>
#include <string>

// Writes the configuration text to dir/asound.conf; returns the environment entry that
// makes ALSA read it instead of the system's configuration.
inline std::string writeAlsaConfig(const std::filesystem::path& dir, const std::string& text)
{
    const std::filesystem::path config = dir / "asound.conf";
    writeFile(config, text);
    return "ALSA_CONFIG_PATH=" + config.string();
}

// The default capture device plays the raw recording (one unsigned byte a sample) back.
// The configuration of a device NAME that plays the recording back through ALSA's file plugin
// over the null device.
inline std::string alsaFileDevice(const std::string& name, const std::filesystem::path& recording)
{
    return "pcm." + name + " {\n"
           "    type file\n"
           "    slave.pcm \"silent\"\n"
           "    infile \"" + recording.string() + "\"\n"
           "    file \"/dev/null\"\n"
           "    format \"raw\"\n"
           "}\n"
           "pcm.silent {\n"
           "    type null\n"
           "}\n";
}

// A device NAME that captures in 16 bits through a format-converting plug over a card whose
// own format is cardFormat (S32_LE or S24_3LE): the card is a file device as above, playing a
// recording of samples in that format.
inline std::string alsaPlugOverFileDevice(const std::string& name, const std::string& cardFormat,
                                          const std::filesystem::path& recording)
{
    return "pcm." + name + " {\n"
           "    type plug\n"
           "    slave {\n"
           "        pcm \"" + name + "_card\"\n"
           "        format " + cardFormat + "\n"
           "        channels 1\n"
           "    }\n"
           "}\n" + alsaFileDevice(name + "_card", recording);
}

// Over the null device the stream runs as fast as it is read, not in real time. Once the
// recording is used up the device goes on delivering what is left in its ring, over and
// over, so a recording should end in more silence than the ring holds (a second at the
// rate captured) when what follows must be quiet.
inline std::string writeAlsaFileCapture(const std::filesystem::path& dir, const std::filesystem::path& recording)
{
    return writeAlsaConfig(dir, alsaFileDevice("!default", recording));
}

// The default device names a sound card that is not there: no input device at all.
inline std::string writeAlsaWithoutDevice(const std::filesystem::path& dir)
{
    return writeAlsaConfig(dir, "pcm.!default {\n    type hw\n    card 31\n}\n");
}

// The default device captures only in mu-law: neither 8-bit mono format is on offer.
inline std::string writeAlsaMuLawOnly(const std::filesystem::path& dir)
{
    return writeAlsaConfig(dir, "pcm.!default {\n"
                                "    type mulaw\n"
                                "    slave {\n"
                                "        pcm \"silent\"\n"
                                "        format S16_LE\n"
                                "    }\n"
                                "}\n"
                                "pcm.silent {\n"
                                "    type null\n"
                                "}\n");
}
