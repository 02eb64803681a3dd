#include "recordings/audio.h"

#include "recordings/audio_extent.h"
#include "recordings/channels.h"
#include "recordings/open.h"
#include "recordings/sndfile_source.h"
#include "recordings/sound_file.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmorin::recordings {

namespace {

// A stereo file's leading stretch looked at for the tape: long enough for a lead tone after
// some seconds of leader, and never more than this many frames, nor samples of all channels.
constexpr double analysisSeconds = 30;
constexpr size_t analysisFrames = size_t(1) << 21;
constexpr size_t analysisSamples = size_t(1) << 22;

// The format line's words: the container, the samples, the channels.
std::string containerName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: return "WAV";
    case SF_FORMAT_WAVEX: return "WAV (extensible)";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_W64: return "W64";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG:
        switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_VORBIS: return "Ogg Vorbis";
        case SF_FORMAT_OPUS: return "Ogg Opus";
        default: return "Ogg";
        }
    case SF_FORMAT_MPEG: return "MP3";
    default: break;
    }
    SF_FORMAT_INFO described{};
    described.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &described, sizeof described) == 0 && described.name)
        return described.name;
    return "audio";
}

std::string sampleName(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return " 8-bit";
    case SF_FORMAT_PCM_16: return " 16-bit";
    case SF_FORMAT_PCM_24: return " 24-bit";
    case SF_FORMAT_PCM_32: return " 32-bit";
    case SF_FORMAT_FLOAT: return " 32-bit float";
    case SF_FORMAT_DOUBLE: return " 64-bit float";
    case SF_FORMAT_ULAW: return " u-law";
    case SF_FORMAT_ALAW: return " A-law";
    default: return "";  // compressed: no depth to name
    }
}

std::string layoutName(int channels)
{
    if (channels == 1)
        return " mono";
    if (channels == 2)
        return " stereo";
    // Appended piece by piece: a chain of + here trips a false overlap warning of g++ 12 at -O3.
    std::string text = " ";
    text += std::to_string(channels);
    text += " channels";
    return text;
}

// The leading stretch of the audio through the survey of its channels, read from the start.
// False when the recording cannot be opened again.
bool survey(const std::shared_ptr<Input>& input, uint64_t audioStart, ChannelSurvey& channels, size_t most)
{
    Sound sound;
    if (!sound.open(input, audioStart))
        return false;
    std::vector<float> frames(sound.framesPerPiece() * static_cast<size_t>(sound.info.channels));
    for (size_t done = 0; done < most;) {
        const size_t want = std::min(most - done, sound.framesPerPiece());
        const sf_count_t got = sf_readf_float(sound.file, frames.data(), static_cast<sf_count_t>(want));
        if (got <= 0)
            break;
        channels.add(frames.data(), static_cast<size_t>(got));
        done += static_cast<size_t>(got);
    }
    return true;
}

// Audio libsndfile has opened: its format, the channel or channels taken, the takes.
void openSound(Opened& opened, const std::string& path, const std::shared_ptr<Input>& input, Sound sound,
               const AudioExtent& extent, const OpenOptions& options)
{
    const SF_INFO info = sound.info;
    if (const std::string problem = rateProblem(info.samplerate); !problem.empty()) {
        refuse(opened, path, problem);
        return;
    }
    if (info.channels < 1) {
        refuse(opened, path, "audio with no channels");
        return;
    }
    opened.format = containerName(info.format) + sampleName(info.format) + layoutName(info.channels) + " " +
                    std::to_string(info.samplerate) + " Hz";
    auto bounded = [&options](std::unique_ptr<SignalSource> source) {
        return capped(std::move(source), options.longest);
    };
    auto source = std::make_unique<SndfileSource>(std::move(sound), extent);
    if (info.channels == 1) {
        if (options.channel == Channel::left || options.channel == Channel::right)
            opened.notes.push_back("the recording is mono: took its one channel");
    } else if (options.channel == Channel::left) {
        source->take(0);
    } else if (options.channel == Channel::right) {
        source->take(1);
    } else if (options.channel == Channel::mix) {
        source->mixAll();
    } else {
        // The stretch is read for the survey, again when it asks, then the audio from its start:
        // each time by a reader of its own, so that no format has to seek.
        ChannelSurvey channels(info.channels, info.samplerate);
        const size_t most = std::min({analysisFrames, static_cast<size_t>(analysisSeconds * info.samplerate),
                                      analysisSamples / static_cast<size_t>(info.channels)});
        bool again = survey(input, extent.start, channels, most);
        if (again && channels.secondPass())
            again = survey(input, extent.start, channels, most);
        const ChannelChoice choice = channels.choice();
        opened.notes.push_back(choice.note);
        if (choice.kind == ChannelChoice::Kind::together) {
            source->together(choice);
        } else {
            source->take(choice.first);
        }
        if (choice.kind == ChannelChoice::Kind::apart && again) {
            Sound other;
            if (other.open(input, extent.start)) {
                auto second = std::make_unique<SndfileSource>(std::move(other), extent);
                second->take(choice.second);
                opened.channel = channelName(choice.first, info.channels);
                opened.otherTakes.push_back({bounded(std::move(second)), channelName(choice.second, info.channels)});
            }
        }
    }
    // A channel read as a take of its own reads the recording again from its start.
    if (opened.otherTakes.empty())
        input->keep(false);
    opened.signal = bounded(std::move(source));
}

} // namespace

bool openAudio(Opened& opened, const std::string& path, const std::shared_ptr<Input>& input, const OpenOptions& options,
               std::string& reason)
{
    const AudioExtent extent = audioExtent(*input);
    if (extent.overrun) {
        refuse(opened, path, "damaged: a chunk before its audio runs past the end of the file");
        return true;
    }
    Sound sound;
    if (!sound.open(input, extent.start)) {
        reason = sf_strerror(nullptr);
        return false;
    }
    openSound(opened, path, input, std::move(sound), extent, options);
    return true;
}

} // namespace velmorin::recordings
