// A signal that ends after so many seconds, and says so.
#include "recordings/recordings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velmorin::recordings {

namespace {

class Capped final : public SignalSource {
public:
    // The limit becomes a count of samples, 2 s at 48000 Hz giving 96000, and a negative time
    // gives 0. The rate is asked through this->inner because the parameter of the same name has
    // already been moved from.
    Capped(std::unique_ptr<SignalSource> inner, double seconds)
        : inner(std::move(inner)), left(static_cast<uint64_t>(std::max(0.0, seconds * this->inner->rate()))), seconds(seconds)
    {
    }
    double rate() const override { return inner->rate(); }
    size_t read(float* out, size_t max) override
    {
        // The cut is noted on the read after the allowance is used up, not on the one that uses
        // it.
        if (left == 0) {
            cut = true;
            return 0;
        }
        // Asking for no more than is left keeps the unsigned count from wrapping below zero.
        const size_t n = inner->read(out, static_cast<size_t>(std::min<uint64_t>(max, left)));
        left -= n;
        return n;
    }
    std::string failure() const override
    {
        if (!cut)
            return inner->failure();
        char text[96];
        // Whole hours read as hours: 7200 gives "2 hours", while 5400 stays "5400 s".
        if (seconds >= 3600 && std::fmod(seconds, 3600) == 0)
            std::snprintf(text, sizeof text, "longer than %.0f hours: the rest is not read", seconds / 3600);
        else
            std::snprintf(text, sizeof text, "longer than %g s: the rest is not read", seconds);
        return text;
    }

private:
    std::unique_ptr<SignalSource> inner;
    uint64_t left;
    double seconds;
    bool cut = false;
};

} // namespace

std::unique_ptr<SignalSource> capped(std::unique_ptr<SignalSource> source, double seconds)
{
    return std::make_unique<Capped>(std::move(source), seconds);
}

} // namespace velmorin::recordings
