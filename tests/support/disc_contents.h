// Whether a disc image holds every file of some tapes whole, under the names they were saved as.
#pragma once

#include "dfs/dfs_reader.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmorin::testsupport {

// The entry count covers the whole disc, so a file that no tape holds shows up as a wrong total.
inline void expectEveryFileOnDisc(const std::filesystem::path& image, std::span<const std::vector<tapegen::TapeFile>> tapes,
                                  size_t entries)
{
    const dfs::DfsDisc disc = dfs::readDisc(readFile(image));
    ASSERT_EQ(disc.entries.size(), entries);
    for (const auto& tape : tapes)
        for (const tapegen::TapeFile& f : tape) {
            // Disc names carry their directory, so a tape file saved as PROG is looked up as
            // $.PROG, with case counting.
            const auto entry = std::find_if(disc.entries.begin(), disc.entries.end(),
                                            [&](const dfs::DfsEntry& e) { return e.name == "$." + f.name; });
            // Returns when the file is missing, which keeps the dereference below valid; differing
            // contents are recorded and the loop goes on.
            ASSERT_NE(entry, disc.entries.end()) << f.name;
            EXPECT_EQ(dfs::fileOnDisc(disc, *entry), std::string(f.data.begin(), f.data.end())) << f.name;
        }
}

} // namespace velmorin::testsupport
