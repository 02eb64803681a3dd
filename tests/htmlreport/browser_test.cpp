// The page as a person sees it: headless Chromium renders it to a picture, which must show
// the page's colours rather than a blank or an error page. Skipped without Chromium.
#include "htmlreport/html_report.h"

#include "htmlreport/report_fixture.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>
#include <zlib.h>

using namespace reportfixture;
namespace fs = std::filesystem;

namespace {

// The order of names outranks the order of folders: the first name is tried in every PATH folder
// before the second name is looked at. An empty path means that nothing executable was found, and
// the tests then skip.
fs::path findProgram(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::vector<fs::path> folders;
    // An empty PATH entry stands for the current directory; it is passed over, so no program is
    // picked up from wherever the test happens to run.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty())
            folders.emplace_back(dir);
    for (const std::string& name : names)
        for (const fs::path& dir : folders)
            if (::access((dir / name).c_str(), X_OK) == 0)
                return dir / name;
    return {};
}

// Filled by decodePng. Once that returns true, rgb holds exactly width * height * 3 bytes; after a
// false return the fields may be half set.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, row after row
};

// PNG numbers are stored high byte first: 00 00 04 B0 gives 1200. Each char goes through uint8_t
// first, because a signed char such as B0 would otherwise spread its sign over the higher bytes.
// The caller makes sure that four bytes are there.
uint32_t big32(const std::string& s, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// The 8-bit RGB and RGBA pictures that Chromium writes, not interlaced; false for anything else.
bool decodePng(const std::string& png, Picture& picture, std::string& why)
{
    if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return why = "not a PNG", false;
    std::string compressed;
    int colourType = -1;
    // A chunk is a 4-byte length, a 4-byte type, the body and a 4-byte checksum, hence 12 bytes
    // besides the body. The checksum is stepped over, not compared.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = big32(png, at);
        const std::string type = png.substr(at + 4, 4);
        if (at + 12 + length > png.size())
            return why = "chunk cut short", false;
        const std::string body = png.substr(at + 8, length);
        if (type == "IHDR") {
            picture.width = big32(body, 0);
            picture.height = big32(body, 4);
            colourType = static_cast<uint8_t>(body[9]);
            // Byte 8 of the header is the bit depth, byte 9 the colour type (2 is RGB, 6 is RGBA)
            // and byte 12 the interlace method.
            if (body[8] != 8 || (colourType != 2 && colourType != 6) || body[12] != 0)
                return why = "not 8-bit RGB(A) without interlace", false;
        } else if (type == "IDAT") {
            // The IDAT bodies together form one zlib stream, cut at arbitrary places, so they are
            // joined before inflating.
            compressed += body;
        }
        at += 12 + length;
    }
    // The colour type is still -1 if no IHDR came. The upper limits keep the buffer below to some
    // 400 MB whatever the header claims.
    if (colourType < 0 || picture.width == 0 || picture.height == 0 || picture.width > 10000 || picture.height > 10000)
        return why = "no usable header", false;
    const size_t channels = colourType == 6 ? 4 : 3;
    const size_t stride = picture.width * channels;
    // Each row is preceded by one byte naming its filter: 1200 by 2000 in RGB takes (3600 + 1) *
    // 2000 = 7,202,000 bytes.
    std::vector<uint8_t> raw((stride + 1) * picture.height);
    uLongf rawSize = raw.size();
    // rawSize goes in as the room available and comes back as the bytes written. A shorter result
    // is refused too, so the loop below reads only inflated data.
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK ||
        rawSize != raw.size())
        return why = "image data does not inflate", false;
    // The row above the first one counts as all zeros.
    std::vector<uint8_t> previous(stride, 0);
    std::vector<uint8_t> row(stride);
    picture.rgb.clear();
    for (size_t y = 0; y < picture.height; ++y) {
        const uint8_t filter = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        for (size_t i = 0; i < stride; ++i) {
            // a is the same channel of the pixel to the left, b the one above, c the one above
            // left. All three are bytes already restored, so the row has to be worked from left to
            // right.
            const int a = i >= channels ? row[i - channels] : 0;
            const int b = previous[i];
            const int c = i >= channels ? previous[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                // The Paeth filter takes the neighbour nearest to a + b - c, ties going to a, then
                // b. With a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b
                // is predicted.
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: return why = "unknown row filter", false;
            }
            // The sum wraps modulo 256, as the filters require: 250 + 10 gives 4.
            row[i] = static_cast<uint8_t>(in[i] + predicted);
        }
        // Three bytes are copied from each pixel, which drops the alpha of an RGBA picture.
        for (size_t x = 0; x < picture.width; ++x)
            picture.rgb.insert(picture.rgb.end(), &row[x * channels], &row[x * channels] + 3);
        previous = row;
    }
    return true;
}

// Counts the pixels whose three channels each lie within 8 of a 0xRRGGBB colour: for 0x3B9B3B, red
// from 51 to 67 and green from 147 to 163.
size_t pixelsNear(const Picture& p, uint32_t colour)
{
    const int r = static_cast<int>(colour >> 16), g = static_cast<int>((colour >> 8) & 255),
              b = static_cast<int>(colour & 255);
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        n += std::abs(p.rgb[i] - r) <= 8 && std::abs(p.rgb[i + 1] - g) <= 8 && std::abs(p.rgb[i + 2] - b) <= 8;
    return n;
}

// The page as Chromium draws it, height pixels of it at 1200 wide; false (with why) when it
// could not be drawn.
bool screenshot(const fs::path& chromium, const velmorin::htmlreport::Report& report, size_t height,
                Picture& picture, std::string& why)
{
    ScratchDir dir;
    const fs::path page = dir / "report.html";
    if (!velmorin::htmlreport::writeReport(page, report, why))
        return false;
    fs::create_directory(dir / "profile");
    const fs::path png = dir / "page.png";
    // A scale factor of 1 makes one page pixel one picture pixel, which the tests rely on when
    // they compare the picture's size with the window's.
    std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--hide-scrollbars", "--force-device-scale-factor=1",
                                     "--user-data-dir=" + (dir / "profile").string(),
                                     "--screenshot=" + png.string(), "--window-size=1200," + std::to_string(height)};
    if (::geteuid() == 0)
        args.push_back("--no-sandbox");  // Chromium refuses its sandbox to root
    args.push_back("file://" + page.string());
    RunSettings settings;
    settings.timeoutMs = 90000;
    settings.environment = {"HOME=" + dir.path().string()};
    const ProgramResult run = runProgram(chromium, args, settings);
    if (run.timedOut || run.status != 0 || !fs::exists(png))
        return why = "chromium: " + run.err, false;
    if (!decodePng(readFile(png), picture, why))
        return false;
    // The copy is made before the caller checks any colour, so a picture that fails those checks
    // can still be looked at.
    if (const char* keep = std::getenv("VELMORIN_KEEP_SCREENSHOT"))
        fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
    return true;
}

} // namespace

TEST(Browser, ChromiumDrawsThePage)
{
    const fs::path chromium = findProgram({"chromium", "chromium-browser"});
    if (chromium.empty())
        GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";

    SampleTape tape = sampleTape();
    // The pictures of the signal come first on a short page, so the screenshot holds one.
    tape.blocks.resize(8);
    // The files are assembled again from the eight blocks left, so that they don't refer to blocks
    // cut off above.
    tape.files = velmorin::tape::assembleFiles(tape.blocks);
    Picture picture;
    std::string why;
    ASSERT_TRUE(screenshot(chromium, tape.report(), 2000, picture, why)) << why;
    EXPECT_EQ(picture.width, 1200u);
    EXPECT_EQ(picture.height, 2000u);
    // Not blank: the strip's colours, the signal's blue and the text are there.
    EXPECT_GT(pixelsNear(picture, 0x3B9B3B), 500u) << "good blocks in the strip";
    EXPECT_GT(pixelsNear(picture, 0x2C7BD0), 50u) << "the repaired block";
    EXPECT_GT(pixelsNear(picture, 0x1A5FB4), 200u) << "a waveform";
    EXPECT_GT(pixelsNear(picture, 0x1D1D1D), 1000u) << "text";
    const size_t white = pixelsNear(picture, 0xFFFFFF);
    // At 1200 by 2000 this asks for more than 48,000 pixels that are not near white.
    EXPECT_LT(white, static_cast<size_t>(picture.width) * picture.height * 98 / 100);
}

TEST(Browser, ThreeTakesEachWithItsOwnStripAndTheMergedTape)
{
    const fs::path chromium = findProgram({"chromium", "chromium-browser"});
    if (chromium.empty())
        GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";

    // GAME of eight blocks: each take loses other blocks, the merged tape has them all, block 3
    // by the vote of the three.
    std::vector<std::vector<Block>> own(3);
    // The block numbers each take loses. Block 3 is lost in all three; 0, 1 and 5 are each lost in
    // one take only.
    const std::vector<std::vector<uint16_t>> bad = {{1, 3}, {3, 5}, {0, 3}};
    for (int take = 0; take < 3; ++take)
        for (uint16_t n = 0; n < 8; ++n) {
            const bool damaged = std::count(bad[take].begin(), bad[take].end(), n) > 0;
            own[take].push_back(block("GAME", n, damaged ? BlockState::dataCrcError : BlockState::ok, take,
                                      3 + 3.0 * n + take * 0.7));
        }
    std::vector<Block> merged;
    for (uint16_t n = 0; n < 8; ++n) {
        // Take 0 supplies the blocks it read well, take 1 supplies block 1. Block 3 is damaged
        // there too and is only a base for the vote set up below.
        const int from = n == 1 || n == 3 ? 1 : 0;
        merged.push_back(own[static_cast<size_t>(from)][n]);
        merged.back().state = BlockState::ok;
        merged.back().bytes.assign(283, 0x5a);  // as wide as each other on the merged strip
    }
    // The reference stays valid because merged does not grow after this.
    Block& vote = merged[3];
    vote.state = BlockState::merged;
    vote.fromTakes = {0, 1, 2};
    // One soft value a bit, lowest bit first, positive for 1: 0x5a starts -0.9, 0.9, -0.9, 0.9.
    for (size_t i = 0; i < vote.bytes.size() * 8; ++i)
        vote.soft.push_back((vote.bytes[i / 8] >> (i % 8)) & 1 ? 0.9f : -0.9f);
    // Bit 2 of byte 40 becomes the weakest of the block, its value nearest to zero.
    vote.soft[40 * 8 + 2] = 0.02f;
    vote.trace = trace(vote.start + 1, 40, 17);
    // Flag 0x80 marks a file's last block. The merged blocks are copies, so the takes need it set
    // separately, and it must be there before the files are assembled.
    merged.back().header.flag = 0x80;
    for (auto& take : own)
        take.back().header.flag = 0x80;
    const auto files = velmorin::tape::assembleFiles(merged);
    velmorin::htmlreport::Report r;
    r.title = "three takes";
    r.takes = {{"one.wav", "WAV", 30}, {"two.wav", "WAV", 30}, {"three.wav", "WAV", 30}};
    for (size_t t = 0; t < 3; ++t)
        r.takes[t].blocks = own[t];
    r.blocks = merged;
    r.files = files;

    Picture picture;
    std::string why;
    ASSERT_TRUE(screenshot(chromium, r, 2400, picture, why)) << why;
    // Each take's strip shows its own damage (orange), the merged tape the vote (purple); the
    // place of the vote has its bytes, the place's cell pink, and its signal.
    EXPECT_GT(pixelsNear(picture, 0xE58A00), 6u * 300) << "six damaged blocks on the takes' strips";
    EXPECT_GT(pixelsNear(picture, 0x8A4FC8), 300u) << "the merged block";
    // The takes have 18 good blocks and the merged tape 7 besides the vote, so this asks for 320
    // pixels a block.
    EXPECT_GT(pixelsNear(picture, 0x3B9B3B), 8u * 1000) << "good blocks on four strips";
    EXPECT_GT(pixelsNear(picture, 0xFDE2E2), 2000u) << "the place's byte and bit";
    EXPECT_GT(pixelsNear(picture, 0x1A5FB4), 200u) << "a waveform";
}
