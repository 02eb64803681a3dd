/*
 * Turns tape images into an opened recording in two ways. A UEF is gathered in memory and parsed
 * at once, so its blocks and timeline are ready on return and no signal is set. A CSW is decoded
 * lazily: its header is checked first, then pulses come out as the signal is read, pulling bytes
 * in order from the shared input. Either way a bad image ends in refuse and an immediate return.
 */
#include "recordings/images.h"

#include "recordings/open.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <vector>

namespace velmorin::recordings {

namespace {

class CswBytes final : public tapeimage::CswReader::Bytes {
public:
    explicit CswBytes(std::shared_ptr<Input> input) : bytes(std::move(input)) {}
    size_t read(uint8_t* into, size_t max) override { return bytes.read(into, max); }
    bool failed() const override { return !bytes.failure().empty(); }

private:
    Sequential bytes;
};

class CswSource : public SignalSource {
public:
    CswSource(std::unique_ptr<tapeimage::CswReader> reader, std::shared_ptr<Input> input)
        : reader(std::move(reader)), input(std::move(input))
    {
    }
    double rate() const override { return reader->rate(); }
    size_t read(float* out, size_t max) override { return reader->read(out, max); }
    std::string failure() const override
    {
        // The input's reason is only added to a problem the reader itself reports; when the reader
        // has none, the result stays empty.
        const std::string problem = reader->failure();
        return problem.empty() || input->failure().empty() ? problem : problem + " (" + input->failure() + ")";
    }

private:
    std::unique_ptr<tapeimage::CswReader> reader;
    std::shared_ptr<Input> input;
};

} // namespace

// Read whole: a UEF is small.
void openUef(Opened& opened, const std::string& path, Input& input)
{
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (;;) {
        // The size so far is the next offset. An image of exactly 65536 bytes fills the first
        // piece, so a second read, giving 0, ends the loop.
        const size_t n = input.read(bytes.size(), piece, sizeof piece);
        bytes.insert(bytes.end(), piece, piece + n);
        if (bytes.size() > tapeimage::maxUefBytes) {
            refuse(opened, path, "larger than " + std::to_string(tapeimage::maxUefBytes >> 20) +
                                     " MiB: not a tape image this program reads");
            return;
        }
        if (n < sizeof piece)
            break;
    }
    // A failed read also comes back short and leaves the loop, so this is asked before a partial
    // image is parsed.
    if (!input.failure().empty()) {
        refuse(opened, path, input.failure());
        return;
    }
    tapeimage::UefImage image = tapeimage::readUef(bytes);
    if (!image.error.empty()) {
        refuse(opened, path, image.error);
        return;
    }
    // The minor number is padded to two digits: 0 and 5 give "0.05", 0 and 10 give "0.10".
    opened.format = "UEF " + std::to_string(image.major) + "." + (image.minor < 10 ? "0" : "") +
                    std::to_string(image.minor) + (image.compressed ? " (gzip)" : "");
    opened.blocks = std::move(image.blocks);
    opened.timeline = std::move(image.timeline);
    opened.places = std::move(image.places);
    opened.failure = std::move(image.failure);
    opened.notes = std::move(image.notes);
}

void openCsw(Opened& opened, const std::string& path, const std::shared_ptr<Input>& input, const OpenOptions& options)
{
    std::string error;
    auto reader = tapeimage::CswReader::open(std::make_unique<CswBytes>(input), error);
    if (!reader) {
        refuse(opened, path, input->failure().empty() ? error : input->failure());
        return;
    }
    if (const std::string problem = rateProblem(reader->rate()); !problem.empty()) {
        refuse(opened, path, problem);
        return;
    }
    // From here the bytes are read once, in order, so a pipe's need no longer go to the spool.
    input->keep(false);
    const tapeimage::CswInfo& info = reader->info();
    opened.format = "CSW " + std::to_string(info.major) + "." + std::to_string(info.minor) + " " +
                    std::to_string(info.rate) + " Hz";
    opened.signal = capped(std::make_unique<CswSource>(std::move(reader), input), options.longest);
}

} // namespace velmorin::recordings
