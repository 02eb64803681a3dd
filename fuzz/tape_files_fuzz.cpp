// Blocks of any content, split into two takes, merged and made into files: no crash, no file
// of more blocks than a number can say, contents exactly as long as the file, no damaged file
// taken for complete, and a report of it all drawn.
#include "htmlreport/html_report.h"
#include "rescue/merge_takes.h"
#include "rescue/outputs.h"
#include "tape/files.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace velmorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every sync byte begins a block; the blocks fall into the two takes by turns.
    std::vector<std::vector<tape::Block>> takes(2);
    size_t begin = 0;
    int count = 0;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0x2A) {
            tape::Block b = tape::parseBlock(std::span<const uint8_t>(data + begin, i - begin));
            b.take = count % 2;
            b.start = static_cast<double>(begin);
            b.end = static_cast<double>(i);
            takes[static_cast<size_t>(count % 2)].push_back(std::move(b));
            ++count;
            begin = i;
        }
    }
    const rescue::MergedTakes mergedTakes = rescue::mergeTakes(takes);
    const std::vector<tape::Block>& merged = mergedTakes.blocks;
    if (mergedTakes.origins.size() != merged.size())
        std::abort();
    const std::vector<tape::TapeFile> files = tape::assembleFiles(merged);
    tape::strayBlocks(merged, files);
    rescue::nameFiles(files, merged);
    for (const tape::TapeFile& f : files) {
        if (f.blocks.size() > 65536 || f.offsets.size() != f.blocks.size())
            std::abort();
        if (tape::fileContents(f, merged).size() != f.length)
            std::abort();
        if (f.complete) {
            for (int index : f.blocks)
                if (index < 0 || !tape::isGood(merged[static_cast<size_t>(index)].state))
                    std::abort();
        }
    }
    htmlreport::Report report;
    report.blocks = merged;
    report.files = files;
    report.origins = mergedTakes.origins;
    if (htmlreport::renderReport(report).empty())
        std::abort();
    return 0;
}
