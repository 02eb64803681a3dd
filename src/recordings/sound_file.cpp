#include "recordings/sound_file.h"

#include <cstdio>
#include <utility>

namespace velmorin::recordings {

// The length of a pipe whose end has not come yet is given as one no recording reaches, so that
// no chunk is taken as running past it.
constexpr sf_count_t unknownLength = sf_count_t(1) << 60;

struct SoundPlace {
    std::shared_ptr<Input> input;
    sf_count_t at = 0;
    SF_VIRTUAL_IO io{};  // libsndfile takes it as its own to change: one per reader
    // While libsndfile opens a pipe it may leap over the audio to the chunks behind it; that
    // would keep the whole of a long pipe, or an endless one, before the first sample. A leap
    // this far past what the pipe has given, into the audio, finds the end instead.
    bool opening = false;
    uint64_t audioStart = 0;  // where the audio chunk's body begins; 0: not known
};

namespace {

using Place = SoundPlace;

constexpr uint64_t farLeap = uint64_t(1) << 20;

bool leapsOverTheAudio(const Place& place)
{
    const uint64_t at = static_cast<uint64_t>(place.at);
    return place.opening && place.audioStart > 0 && !place.input->seekable() && at >= place.audioStart &&
           at > place.input->takenFromPipe() + farLeap;
}

sf_count_t placeLength(void* user)
{
    const int64_t length = static_cast<Place*>(user)->input->length();
    return length >= 0 ? length : unknownLength;
}

sf_count_t placeSeek(sf_count_t offset, int whence, void* user)
{
    Place& place = *static_cast<Place*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = place.at;
    if (whence == SEEK_END) {
        // A pipe's end is found by reading to it.
        uint8_t skipped[65536];
        sf_count_t probe = place.at;
        while (place.input->length() < 0) {
            const size_t n = place.input->read(static_cast<uint64_t>(probe), skipped, sizeof skipped);
            if (n == 0)
                break;
            probe += static_cast<sf_count_t>(n);
        }
        base = place.input->length() >= 0 ? place.input->length() : probe;
    }
    if (offset < 0 && -offset > base)
        return -1;
    place.at = base + offset;
    return place.at;
}

sf_count_t placeRead(void* into, sf_count_t count, void* user)
{
    Place& place = *static_cast<Place*>(user);
    if (count <= 0 || place.at < 0 || leapsOverTheAudio(place))
        return 0;
    const size_t n = place.input->read(static_cast<uint64_t>(place.at), static_cast<uint8_t*>(into), static_cast<size_t>(count));
    place.at += static_cast<sf_count_t>(n);
    return static_cast<sf_count_t>(n);
}

sf_count_t placeWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t placeTell(void* user)
{
    return static_cast<Place*>(user)->at;
}

} // namespace

Sound::Sound() = default;

Sound::Sound(Sound&& other) noexcept : file(other.file), info(other.info), place(std::move(other.place))
{
    other.file = nullptr;
}

Sound& Sound::operator=(Sound&& other) noexcept
{
    std::swap(place, other.place);
    std::swap(file, other.file);
    std::swap(info, other.info);
    return *this;
}

Sound::~Sound()
{
    if (file)
        sf_close(file);
}

bool Sound::open(const std::shared_ptr<Input>& input, uint64_t audioStart)
{
    place = std::make_unique<Place>();
    place->input = input;
    place->io = {placeLength, placeSeek, placeRead, placeWrite, placeTell};
    place->audioStart = audioStart;
    place->opening = true;
    info = {};
    file = sf_open_virtual(&place->io, SFM_READ, &info, place.get());
    place->opening = false;
    return file != nullptr;
}

Input& Sound::input() const
{
    return *place->input;
}

} // namespace velmorin::recordings
