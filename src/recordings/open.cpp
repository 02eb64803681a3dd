// Recognising a recording by content and opening the reader that fits it.
#include "recordings/audio.h"
#include "recordings/images.h"
#include "recordings/input.h"
#include "recordings/open.h"
#include "recordings/raw.h"
#include "recordings/recordings.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace velmorin::recordings {

namespace {

// Signatures of the containers libsndfile reads: a file that starts like one of these and
// still fails to open is a damaged recording, never raw samples.
bool looksLikeAudio(const uint8_t* head, size_t size)
{
    static constexpr const char* signatures[] = {"RIFF", "RIFX", "RF64", "riff", "FORM", "fLaC", "OggS", "ID3", "caff", ".snd"};
    for (const char* signature : signatures) {
        // The length test keeps memcmp inside the bytes actually read: a two-byte file cannot
        // match "ID3".
        const size_t length = std::strlen(signature);
        if (size >= length && std::memcmp(head, signature, length) == 0)
            return true;
    }
    return false;
}

} // namespace

// Callers return straight after this, since error being set is what marks the recording as
// refused. Signal and blocks are dropped so that nothing playable stays beside the error.
void refuse(Opened& opened, const std::string& path, const std::string& why)
{
    opened.error = path + ": " + why;
    opened.signal.reset();
    opened.blocks.clear();
}

std::string rateProblem(double rate)
{
    char text[160];
    // Both bounds are themselves accepted: 8000 Hz passes, 7999 Hz is refused.
    if (rate < lowestRate) {
        std::snprintf(text, sizeof text, "sample rate %.0f Hz is below %d Hz, too low to carry the tape's 2400 Hz tone",
                      rate, lowestRate);
        return text;
    }
    if (rate > highestRate) {
        std::snprintf(text, sizeof text, "sample rate %.0f Hz is above %d Hz, more than this program reads", rate,
                      highestRate);
        return text;
    }
    return {};
}

// Words match exactly, case included; on an unknown word channel keeps the value it had.
bool parseChannel(std::string_view word, Channel& channel)
{
    if (word == "auto")
        channel = Channel::automatic;
    else if (word == "left")
        channel = Channel::left;
    else if (word == "right")
        channel = Channel::right;
    else if (word == "mix")
        channel = Channel::mix;
    else
        return false;
    return true;
}

// Tries the formats from the surest sign to the weakest: magic bytes first, then libsndfile, and
// raw samples last, because any bytes at all would pass as raw.
Opened openRecording(const std::string& path, const OpenOptions& options)
{
    Opened opened;
    std::string why;
    const std::shared_ptr<Input> input = Input::open(path, why);
    if (!input) {
        refuse(opened, path, why);
        return opened;
    }
    uint8_t head[64];
    // These bytes are read again by whichever reader is chosen; for a pipe that works because
    // keeping is on from the start and they lie in the spool.
    const size_t headSize = input->read(0, head, sizeof head);
    // Nothing read means either an empty input or a failed one; only the input's failure tells
    // them apart.
    if (headSize == 0) {
        refuse(opened, path, input->failure().empty() ? "empty file" : input->failure());
        return opened;
    }
    const std::span<const uint8_t> start(head, headSize);

    // The gzip magic alone is enough to go this way, so a gzip file holding something else is
    // judged by the UEF reader and never reaches the later tests.
    if (tapeimage::hasUefMagic(start) || tapeimage::hasGzipMagic(start)) {
        openUef(opened, path, *input);
        return opened;
    }
    if (tapeimage::hasCswMagic(start)) {
        openCsw(opened, path, input, options);
        return opened;
    }
    std::string reason;
    if (openAudio(opened, path, input, options, reason))
        return opened;

    // A start such as "RIFF" is refused even with a raw rate given, or a damaged file's header
    // would come out as sound. The hint about --raw-rate is for starts that match no signature.
    if (looksLikeAudio(head, headSize) || options.rawRate <= 0) {
        std::string why = input->failure().empty() ? reason : input->failure();
        if (!looksLikeAudio(head, headSize))
            why = "not a recording this program recognises (" + reason +
                  "); to read it as raw unsigned 8-bit samples, name its rate with --raw-rate HZ";
        refuse(opened, path, why);
        return opened;
    }
    if (const std::string problem = rateProblem(options.rawRate); !problem.empty()) {
        refuse(opened, path, "--raw-rate: " + problem);
        return opened;
    }
    // The raw source begins again at offset 0: kept bytes come from the spool, later ones straight
    // from the pipe without being stored.
    input->keep(false);
    opened.format = "raw 8-bit unsigned mono " + std::to_string(options.rawRate) + " Hz";
    opened.signal = capped(rawSignal(input, options.rawRate), options.longest);
    return opened;
}

} // namespace velmorin::recordings
