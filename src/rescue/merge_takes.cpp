#include "rescue/merge_takes.h"

#include "takes/takes.h"

namespace velmorin::rescue {

std::vector<tape::Block> mergeTakes(std::vector<std::vector<tape::Block>> takes, std::vector<std::string>* warnings)
{
    const takes::MergedTape merged = takes::mergeTakes(takes);
    if (warnings)
        *warnings = merged.report.warnings;
    return takes::blocksOf(merged);
}

} // namespace velmorin::rescue
