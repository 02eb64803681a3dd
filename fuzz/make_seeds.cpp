// Writes the starting corpora of the fuzz targets: short tapes from the generator, with and
// without damage, WAV files of every layout and a few broken ones, and disc images from
// empty to full. Run at build time into the build folder; nothing of it is kept in the tree.
#include "disc_image_fuzz.h"
#include "tapegen/protected.h"
#include "tapegen/tapegen.h"
#include "tapeimage/uef.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

void save(const fs::path& path, const Bytes& bytes)
{
    // An existing file is overwritten, so a repeated run renews its own seeds. A stream cannot
    // create folders: main must have made the parent folder first.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Short lead tones keep the seeds small: calibration needs about 1000 flanks, a quarter of
// a second of tone at any rate.
tapegen::TapeLayout shortLayout()
{
    tapegen::TapeLayout layout;
    layout.firstLeadSeconds = 0.3;
    layout.leadSeconds = 0.3;
    layout.trailerSeconds = 0.02;
    layout.gapSeconds = 0.05;
    return layout;
}

// Builds a tape file with fixed addresses and a computed content, so each run yields the same
// seed. The bytes go 3, 10, 17 and so on, modulo 256; as 7 is odd, the pattern repeats only after
// 256 bytes.
tapegen::TapeFile file(const std::string& name, size_t length, bool locked = false)
{
    tapegen::TapeFile f;
    f.name = name;
    f.load = 0xFFFF0E00;
    f.exec = 0xFFFF8023;
    f.locked = locked;
    for (size_t i = 0; i < length; ++i)
        f.data.push_back(static_cast<uint8_t>(i * 7 + 3));
    return f;
}

// One row of the table in decodeSeeds: what to put on the tape, how it should sound and what to
// spoil. The name becomes the file name, with ".raw" added.
struct TapeSeed {
    const char* name;
    tapegen::SignalSettings signal;
    std::vector<tapegen::TapeFile> files;
    tapegen::BlockDamage damage; // applied to the first block of the first file
};

// Turns a seed into samples by splitting each file into blocks and writing them in order to one
// tape.
Bytes render(const TapeSeed& seed)
{
    tapegen::TapeWriter tape(seed.signal, shortLayout());
    // Declared outside both loops, so the damage falls on one block of the whole tape: later
    // blocks and later files stay intact.
    bool firstBlock = true;
    for (const tapegen::TapeFile& f : seed.files) {
        for (const tapegen::BlockImage& block : tapegen::splitIntoBlocks(f)) {
            tape.addBlock(block, firstBlock ? seed.damage : tapegen::BlockDamage{});
            firstBlock = false;
        }
        // The gap comes after a whole file, not between the blocks of one.
        tape.gap(0.05);
    }
    return tape.samples();
}

void decodeSeeds(const fs::path& dir)
{
    // Most signals below are copies of this one with a single property changed, so a seed
    // exercises one condition at a time. The lower sample rate also keeps the files small.
    tapegen::SignalSettings slow;
    slow.sampleRate = 22050;
    tapegen::SignalSettings square = slow;
    square.shape = tapegen::Shape::square;
    tapegen::SignalSettings inverted = slow;
    inverted.inverted = true;
    tapegen::SignalSettings noisy = slow;
    noisy.noise = 6;
    tapegen::SignalSettings quiet = slow;
    quiet.amplitude = 6;
    // Starts from the default settings instead of the slow ones, and combines a higher rate with a
    // changed speed.
    tapegen::SignalSettings fast;
    fast.sampleRate = 44100;
    fast.speed = 1.04;

    tapegen::BlockDamage crcFlip;
    // The position depends on the name's length. Counted from the sync byte, a block with a
    // three-letter name has a 24-byte header including its CRC, so index 25 is the second data
    // byte; with a longer name the flip would land in the header.
    crcFlip.flips.push_back({25, 0x10});
    tapegen::BlockDamage badStop;
    badStop.badStopBitAt = 3;
    tapegen::BlockDamage fixByte;
    fixByte.syncBugFixByte = true;
    tapegen::BlockDamage dropout;
    dropout.dropoutAt = 6;
    dropout.dropoutSeconds = 0.05;
    tapegen::BlockDamage badSync;
    // Index 0 is the sync byte itself. The seed using this has a second file, so that an undamaged
    // block follows the one whose start is spoilt.
    badSync.flips.push_back({0, 0x7F});

    // Each row gives name, signal, files and damage; an empty last brace means no damage. The
    // 300-byte file is there to need two blocks, 256 bytes and 44.
    const std::vector<TapeSeed> seeds = {
        {"one-file", slow, {file("HELLO", 12)}, {}},
        {"locked-and-empty-name", slow, {file("MY-PROG", 5, true), file("", 3)}, {}},
        {"zero-length", slow, {file("EMPTY", 0)}, {}},
        {"two-blocks", slow, {file("TWO", 300)}, {}},
        {"ten-character-name", square, {file("ABCDEFGHIJ", 4)}, {}},
        {"high-bytes-name", slow, {file("\xff\xfe.X*?/-", 2)}, {}},
        {"inverted", inverted, {file("UPSIDE", 6)}, {}},
        {"noisy", noisy, {file("NOISE", 6)}, {}},
        {"quiet", quiet, {file("QUIET", 6)}, {}},
        {"fast-44100", fast, {file("FAST", 2)}, {}},
        {"data-crc-error", slow, {file("CRC", 8)}, crcFlip},
        {"bad-stop-bit", slow, {file("STOP", 8)}, badStop},
        {"sync-fix-byte", slow, {file("FIX", 8)}, fixByte},
        {"dropout", slow, {file("DROP", 8)}, dropout},
        {"bad-sync", slow, {file("SYNC", 8), file("NEXT", 1)}, badSync},
    };
    for (const TapeSeed& seed : seeds)
        save(dir / (std::string(seed.name) + ".raw"), render(seed));

    // Made by hand: nothing, one sample, flat lines, one click, noise, tone alone.
    save(dir / "empty.raw", {});
    save(dir / "one-sample.raw", {0x80});
    save(dir / "constant.raw", Bytes(4096, 0x80));
    save(dir / "all-zero.raw", Bytes(4096, 0x00));
    // A flat line with a single extreme sample in it: one disturbance, with level signal on both
    // sides.
    Bytes click(8192, 127);
    click[4000] = 255;
    save(dir / "click.raw", click);
    Bytes noise(16384);
    // A fixed start value makes the noise the same in each build. The 32-bit arithmetic wraps on
    // purpose, and the top byte is taken because the low bits of such a generator repeat after
    // short periods. The first state is 3554416254, which gives the byte 211.
    uint32_t state = 12345;
    for (uint8_t& b : noise) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 24);
    }
    save(dir / "noise.raw", noise);
    tapegen::SignalWriter tone(slow);
    tone.leadTone(0.5);
    save(dir / "lead-tone-only.raw", tone.samples());
}

void wavSeeds(const fs::path& dir)
{
    tapegen::SignalSettings slow;
    slow.sampleRate = 22050;
    tapegen::TapeWriter tape(slow, shortLayout());
    tape.addFile(file("W", 2));
    // 2048 samples are about 0.09 seconds at this rate, well inside the 0.3-second lead tone.
    // These seeds are about the container's layout, so no complete block is needed.
    const Bytes samples(tape.samples().begin(), tape.samples().begin() + 2048);
    for (int bits : {8, 16})
        for (int channels : {1, 2}) {
            // The same samples are written in four layouts, 8 or 16 bits by one or two channels,
            // and the file name carries both numbers.
            tapegen::WavLayout layout;
            layout.bitsPerSample = bits;
            layout.channels = channels;
            layout.sampleRate = 22050;
            tapegen::writeWav(dir / ("pcm-" + std::to_string(bits) + "-" + std::to_string(channels) + ".wav"), samples,
                              layout);
        }

    // Hand-made headers, each followed by a little audio.
    auto little = [](Bytes& out, uint32_t value, int count) {
        // Low byte first, as RIFF stores its numbers; bits above the requested count of bytes are
        // dropped.
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    // Copies exactly four characters without looking for a terminator, so shorter identifiers need
    // padding, as in "fmt " with its space.
    auto text = [](Bytes& out, const char* four) { out.insert(out.end(), four, four + 4); };
    // Writes a complete format chunk. The rate fields follow from the arguments: two channels of
    // 16 bits give 88200 bytes a second and 4 bytes a frame. Only the sizes 16 and above are
    // consistent, since the 16 standard bytes are written regardless.
    auto fmt = [&](Bytes& out, uint32_t size, uint16_t tag, uint16_t channels, uint16_t bits) {
        text(out, "fmt ");
        little(out, size, 4);
        little(out, tag, 2);
        little(out, channels, 2);
        little(out, 22050, 4);
        little(out, 22050u * channels * bits / 8, 4);
        little(out, static_cast<uint32_t>(channels * bits / 8), 2);
        little(out, bits, 2);
        // Zeros fill the part beyond the standard fields: 2 bytes for size 18, 24 for size 40. An
        // odd size gets one more byte, because RIFF chunks start at even offsets.
        for (uint32_t i = 16; i < size; ++i)
            out.push_back(0);
        if (size % 2)
            out.push_back(0);
    };
    // Begins a file; the chunks are appended afterwards. The size is whatever the caller passes
    // and is not corrected later, so most shapes carry a nominal 100.
    auto riff = [&](uint32_t size) {
        Bytes out;
        text(out, "RIFF");
        little(out, size, 4);
        text(out, "WAVE");
        return out;
    };
    // The size declared and the bytes really written are separate arguments, which lets a shape
    // promise more audio than it holds. The sine stays between 28 and 228, so the cast to a byte
    // cannot overflow.
    auto data = [&](Bytes& out, uint32_t size, size_t actual) {
        text(out, "data");
        little(out, size, 4);
        for (size_t i = 0; i < actual; ++i)
            out.push_back(static_cast<uint8_t>(128 + 100 * std::sin(static_cast<double>(i))));
    };
    struct Shape {
        const char* name;
        Bytes bytes;
    };
    std::vector<Shape> shapes;
    {
        // Both sizes reach far beyond the file: only 300 bytes of audio follow a claim of
        // 0x7FFFFFFF.
        Bytes b = riff(0xFFFFFFFF);
        fmt(b, 16, 1, 1, 8);
        data(b, 0x7FFFFFFF, 300);
        shapes.push_back({"sizes-lie", b});
    }
    {
        // The samples come before the chunk that describes them. The 40 bytes make ten whole
        // frames of 4 bytes once the format is known.
        Bytes b = riff(100);
        data(b, 40, 40);
        fmt(b, 18, 1, 2, 16);
        shapes.push_back({"data-before-fmt", b});
    }
    {
        Bytes b = riff(100);
        text(b, "LIST");
        // The declared 25 is odd, so 26 bytes follow, the last being padding; a reader that does
        // not skip it looks for the next chunk one byte early. The 33 bytes of audio are 16
        // two-byte frames and one byte over.
        little(b, 25, 4);
        b.insert(b.end(), 26, 'x');
        fmt(b, 16, 1, 1, 16);
        data(b, 33, 33);
        shapes.push_back({"odd-chunk-and-partial-frame", b});
    }
    {
        Bytes b = riff(100);
        // Tag 0xFFFE marks the extensible format, whose real sample type sits in the extension;
        // here that extension is all zeros.
        fmt(b, 40, 0xFFFE, 2, 16);
        data(b, 8, 8);
        shapes.push_back({"extensible", b});
    }
    {
        Bytes b = riff(100);
        // A frame takes 9 bytes here, so the 8 bytes of data do not fill even one.
        fmt(b, 16, 1, 3, 24);
        data(b, 8, 8);
        shapes.push_back({"three-channels-24-bits", b});
    }
    {
        Bytes b = riff(100);
        fmt(b, 16, 1, 1, 8);
        shapes.push_back({"no-data-chunk", b});
    }
    {
        Bytes b = riff(100);
        data(b, 8, 8);
        shapes.push_back({"no-fmt-chunk", b});
    }
    {
        Bytes b = riff(100);
        // Written piece by piece because the fmt helper would supply the whole body. Only two
        // bytes follow the huge size, which also wraps 32-bit sums: the body starts at 20, and 20
        // + 0xFFFFFFF0 becomes 4.
        text(b, "fmt ");
        little(b, 0xFFFFFFF0, 4);
        little(b, 1, 2);
        shapes.push_back({"fmt-cut-short", b});
    }
    shapes.push_back({"header-only", riff(4)});
    // Ends in the middle of the RIFF size field.
    shapes.push_back({"too-short", Bytes{'R', 'I', 'F', 'F', 0, 0}});
    for (const Shape& shape : shapes)
        save(dir / (std::string(shape.name) + ".wav"), shape.bytes);
}

// UEF images as the writer makes them and by hand with every chunk, and CSW files of both
// versions and compressions.
void tapeImageSeeds(const fs::path& dir)
{
    auto little = [](Bytes& out, uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    // Splitting gives the blocks in file order: 0 and 1 belong to "ONE", 2 to "TWO" and 3 to the
    // nameless empty file. The changes below rely on these indices.
    std::vector<velmorin::tape::Block> blocks;
    for (const tapegen::TapeFile& f : {file("ONE", 300), file("TWO", 3, true), file("", 0)})
        for (const tapegen::BlockImage& image : tapegen::splitIntoBlocks(f))
            blocks.push_back(velmorin::tape::parseBlock(image.bytes()));
    blocks[1].bytes[30] ^= 0x40;
    // Parsing again makes the parsed fields match the altered bytes. It replaces the whole block,
    // so settings made by hand on this block would have to come afterwards.
    blocks[1] = velmorin::tape::parseBlock(blocks[1].bytes);
    blocks[2].baud = 300;
    blocks[3].gapBefore = 0.5;
    std::string error;
    save(dir / "written.uef", velmorin::tapeimage::uefBytes(blocks, {"seed", false}, error));
    save(dir / "written-gzip.uef", velmorin::tapeimage::uefBytes(blocks, {"seed", true}, error));
    save(dir / "protected.uef", tapegen::protectedTapeUef());

    // The UEF signature with its closing zero, then the version, minor byte first: 0.10.
    Bytes hand = {'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0};
    // Appends to hand with a length taken from the body, so these chunks are well formed; the
    // broken variants are made from copies once the last chunk is in.
    auto chunk = [&](uint16_t id, const Bytes& body) {
        little(hand, id, 2);
        little(hand, static_cast<uint32_t>(body.size()), 4);
        hand.insert(hand.end(), body.begin(), body.end());
    };
    const Bytes block = blocks[2].bytes;
    // The three bytes ahead of the data describe its framing: 8 data bits, no parity, one stop
    // bit.
    Bytes defined = {8, 'N', 1};
    defined.insert(defined.end(), block.begin(), block.end());
    Bytes bits = {0};
    for (uint8_t byte : Bytes{0xFF, 0x2A})
        bits.push_back(byte);
    chunk(0x0000, {'s', 'e', 'e', 'd', 0});
    chunk(0x0110, {0xDC, 0x05});
    chunk(0x0100, block);
    chunk(0x0111, {100, 0, 100, 0});
    chunk(0x0112, {0x20, 0x03});
    // A little-endian 32-bit float, 0x44960000, which is 1200. Chunk 0x0116 below holds 0.5 in the
    // same form.
    chunk(0x0113, {0x00, 0x00, 0x96, 0x44});
    // The first three bytes are a count of 16, matching the 16 bits in the last two bytes.
    chunk(0x0114, {16, 0, 0, 'P', 'W', 0xF0, 0x0F});
    chunk(0x0115, {90, 0});
    chunk(0x0116, {0x00, 0x00, 0x00, 0x3F});
    chunk(0x0117, {0x2C, 0x01});
    chunk(0x0104, defined);
    chunk(0x0102, bits);
    chunk(0x0130, {1, 2});
    chunk(0x0120, {1});
    save(dir / "every-chunk.uef", hand);
    Bytes lying = hand;
    // The file header takes 12 bytes and the first chunk's id two more, so offsets 14 to 17 are
    // that chunk's length, now 0xFFFFFFFF.
    lying[14] = lying[15] = lying[16] = lying[17] = 0xFF;
    save(dir / "lying-length.uef", lying);
    // The first two chunks end at offset 31 and the third has a 6-byte header, so the cut leaves
    // just three bytes of the block's body.
    save(dir / "cut.uef", Bytes(hand.begin(), hand.begin() + 40));

    // Builds a header of the given version and appends the pulses, packed if compression is 2. The
    // version 1 header states compression 1 whatever is passed, so callers must pass 1 with it.
    // The extension length is stored in one byte and must stay below 256.
    auto csw = [&](int major, int compression, const Bytes& pulses, size_t extension) {
        const std::string text = "Compressed Square Wave\x1A";
        Bytes out(text.begin(), text.end());
        out.push_back(static_cast<uint8_t>(major));
        out.push_back(1);
        if (major == 1) {
            little(out, 22050, 2);
            out.push_back(1);
            out.push_back(1);
            out.resize(0x20, 0);
        } else {
            little(out, 22050, 4);
            little(out, 0, 4);
            out.push_back(static_cast<uint8_t>(compression));
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(extension));
            // Zeros fill the rest of the fixed header and the extension, so the pulses start at
            // 0x34 plus the extension: 0x3C for one of 8 bytes.
            out.resize(0x34 + extension, 0);
        }
        if (compression == 2) {
            // zlib needs room for the worst case beforehand. The call replaces packedSize with the
            // real length, and the buffer is cut to that so no unused bytes reach the file.
            uLongf packedSize = compressBound(static_cast<uLong>(pulses.size()));
            Bytes packed(packedSize);
            compress2(packed.data(), &packedSize, pulses.data(), static_cast<uLong>(pulses.size()), 9);
            packed.resize(packedSize);
            out.insert(out.end(), packed.begin(), packed.end());
        } else {
            out.insert(out.end(), pulses.begin(), pulses.end());
        }
        return out;
    };
    Bytes pulses;
    for (int i = 0; i < 400; ++i)
        pulses.push_back(i % 3 == 0 ? 18 : 9);
    // A zero byte announces a long pulse whose length follows in four little-endian bytes, here
    // 0x2710 or 10000 samples. The final 5 is an ordinary pulse, showing whether reading resumes
    // at the right place.
    pulses.insert(pulses.end(), {0, 0x10, 0x27, 0, 0, 5});
    save(dir / "v1.csw", csw(1, 1, pulses, 0));
    save(dir / "v2-rle.csw", csw(2, 1, pulses, 0));
    save(dir / "v2-zrle-extension.csw", csw(2, 2, pulses, 8));
}

// A catalogue of count files of the given sectors each, laid out as the writer lays them.
Bytes image(int count, int sectorsEach, int discSectors = 800)
{
    Bytes out(512, 0);
    // The sector count is split into two high bits and a low byte: 800 is 0x320 and gives 0x33 and
    // 0x20.
    out[0x106] = static_cast<uint8_t>(0x30 | (discSectors >> 8));
    out[0x107] = static_cast<uint8_t>(discSectors & 0xFF);
    // The count is kept in units of 8 bytes, one entry's size in each catalogue sector. At most 31
    // files fit, giving 248.
    out[0x105] = static_cast<uint8_t>(count * 8);
    for (int i = 0; i < count; ++i) {
        const int slot = count - 1 - i; // the newest file is entry 0
        // The catalogue occupies sectors 0 and 1. With three files of two sectors, the starts are
        // 2, 4 and 6 in slots 2, 1 and 0, so start sectors fall as the entry number rises.
        const int start = 2 + i * sectorsEach;
        const int length = sectorsEach * 256;
        char name[8];
        // "F" and a number padded to six places make seven characters, which with the terminator
        // fill the buffer exactly. The terminator is not copied; the directory letter takes its
        // place.
        std::snprintf(name, sizeof name, "F%-6d", i);
        for (int j = 0; j < 7; ++j)
            out[0x008 + 8 * slot + j] = static_cast<uint8_t>(name[j]);
        out[0x008 + 8 * slot + 7] = '$';
        uint8_t* entry = &out[0x108 + 8 * slot];
        entry[4] = static_cast<uint8_t>(length);
        entry[5] = static_cast<uint8_t>(length >> 8);
        // This byte shares the high bits of two numbers: start bits 8-9 go to bits 0-1, length
        // bits 16-17 to bits 4-5. The second of two 398-sector files starts at 400 (0x190) and is
        // 0x18E00 long, giving 0x11.
        entry[6] = static_cast<uint8_t>(((start >> 8) & 0x03) | ((length >> 12) & 0x30));
        entry[7] = static_cast<uint8_t>(start);
    }
    // The image ends after the last file instead of being padded to the full disc.
    out.resize(512 + static_cast<size_t>(count * sectorsEach) * 256, 0xE5);
    return out;
}

void discSeeds(const fs::path& dir)
{
    using Input = fuzzing::DiscImageInput;
    // Packs one case with the target's own serialise, so seed and parser agree on the layout.
    // Names must stay within ten bytes, because the parser takes the length modulo 11, and host
    // files within 65535. The length argument has an effect only with the lengthAsGiven flag.
    auto input = [](uint8_t flags, const std::string& name, size_t hostLength, Bytes img = {}, uint32_t length = 0) {
        Input in;
        in.flags = flags;
        in.load = 0xFFFF0E00;
        in.exec = 0xFFFF8023;
        in.length = length;
        in.tapeName.assign(name.begin(), name.end());
        for (size_t i = 0; i < hostLength; ++i)
            in.hostFile.push_back(static_cast<uint8_t>(i));
        in.image = std::move(img);
        return in.serialise();
    };
    const uint8_t exists = Input::imageExists;
    save(dir / "new-image.bin", input(0, "HELLO", 300));
    // Bits 4-5 hold the additions less one, so 0x20 adds the file three times and 0x10 twice.
    save(dir / "three-times.bin", input(0x20, "HELLO", 10));
    save(dir / "empty-name.bin", input(0, "", 1));
    save(dir / "directory-name.bin", input(0x10, "X.GAME", 5));
    save(dir / "ten-characters.bin", input(0, "ABCDEFGHIJ", 0));
    save(dir / "high-bytes.bin", input(0x10, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 7));
    save(dir / "length-beyond-host.bin", input(Input::lengthAsGiven, "SHORT", 10, {}, 5000));
    // One sector more than the 798 that remain beside the catalogue. The host file is empty, as
    // only the stated length matters here.
    save(dir / "too-big-for-a-disc.bin", input(Input::lengthAsGiven, "HUGE", 0, {}, 799 * 256));
    save(dir / "folder-in-the-way.bin", input(Input::imageIsDirectory, "HELLO", 3));
    save(dir / "existing-empty.bin", input(exists, "HELLO", 30, image(0, 0)));
    // "F0" is already the name of a file in this image, so the addition meets a name that is
    // taken.
    save(dir / "existing-some.bin", input(exists | 0x10, "F0", 30, image(3, 2)));
    save(dir / "existing-thirty.bin", input(exists, "LAST", 30, image(30, 1)));
    save(dir / "existing-full-catalogue.bin", input(exists, "MORE", 30, image(31, 1)));
    // Two files of 398 sectors and the catalogue use 798 of 800 sectors; 600 bytes need three.
    save(dir / "existing-no-room.bin", input(exists, "ROOM", 600, image(2, 398)));
    save(dir / "existing-exact-fit.bin", input(exists, "FIT", 512, image(2, 397)));
    save(dir / "existing-truncated.bin", input(exists, "CUT", 30, Bytes{0, 1, 2}));
    // The catalogue leaves one sector of this three-sector disc, again too little for 600 bytes.
    save(dir / "existing-small-disc.bin", input(exists, "TINY", 600, image(0, 0, 3)));
}

} // namespace

// The robust decoder's seeds: the decoding seeds (22,050 samples a second, unsigned 8-bit)
// behind the three bytes that choose its rate, options and piece size.
void robustSeeds(const fs::path& from, const fs::path& dir)
{
    // Reads what decodeSeeds has already written, so it must run after it. Each seed keeps its
    // file name in the other folder.
    for (const auto& entry : fs::directory_iterator(from)) {
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes = {0x05, 0x00, 0x0A};
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        save(dir / entry.path().filename(), bytes);
    }
}

// Steps for the timeline target: a lead tone, a block's bytes, a gap, bits, cycles, framings.
void timelineSeeds(const fs::path& dir)
{
    Bytes steps = {0x00, 0x60, 0x09, 0x02, 30};
    // Adds as many bytes as the 30 just before them says, beginning with the sync byte 0x2A; the
    // 40 that ends the next insertion matches its loop likewise. Products above 255 wrap in the
    // cast.
    for (int i = 0; i < 30; ++i)
        steps.push_back(static_cast<uint8_t>(i == 0 ? 0x2A : i * 11));
    steps.insert(steps.end(), {0x03, 0x01, 20, 0x83, 40});
    for (int i = 0; i < 40; ++i)
        steps.push_back(static_cast<uint8_t>(i * 37));
    steps.insert(steps.end(), {0x16, 0x07, 10, 0x45, 0xC4, 0x05, 4, 0xF0, 0x0F, 0xAA, 0x55, 31, 0x09, 5, 3});
    for (int i = 0; i < 40; ++i)
        steps.push_back(static_cast<uint8_t>(i & 1));
    steps.insert(steps.end(), {0x80, 0x10, 0x00, 0x05, 0x00, 0x08, 90});
    save(dir / "steps", steps);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // Creates the folders before anything is saved; ones that already exist are accepted, so the
    // program can run again over an old corpus.
    for (const char* target : {"decode", "wav", "disc", "tapeimage", "timeline", "robust", "recordings"})
        fs::create_directories(root / target);
    decodeSeeds(root / "decode");
    robustSeeds(root / "decode", root / "robust");
    wavSeeds(root / "wav");
    discSeeds(root / "disc");
    tapeImageSeeds(root / "tapeimage");
    timelineSeeds(root / "timeline");
    // Recordings of every kind the opening tells apart: WAVs, tape images, and raw samples.
    wavSeeds(root / "recordings");
    // Shares a folder with the WAV seeds without overwriting them, since the extensions differ.
    tapeImageSeeds(root / "recordings");
    return 0;
}
