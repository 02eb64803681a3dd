// Lists the catalogue of an Acorn DFS disc image: name, load, exec, length, start sector.
#include "cli_args.h"
#include "dfs/dfs_reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Loads the image named on the command line whole, lets dfs::readDisc decode the catalogue and
// prints a row per file in catalogue order. The exit status is 0 for a listing, 1 when the image
// cannot be opened and 2 for a wrong number of arguments.
const char usageText[] = "usage: dfscat IMAGE.ssd\n"
                         "  lists the catalogue of an Acorn DFS disc image: name, load, exec, length, start sector\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && tapegen::asksForHelp(argv[1]))
        return tapegen::showHelp(usageText);
    if (argc != 2) {
        std::fputs(usageText, stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "dfscat: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const dfs::DfsDisc disc = dfs::readDisc(image);
    std::printf("%s: %u sectors, boot option %d, %zu files\n", argv[1], disc.sectors, disc.bootOption,
                disc.entries.size());
    std::printf("%-10s %-2s %6s %6s %6s %5s\n", "name", "", "load", "exec", "length", "start");
    // Six digits hold an 18-bit field with room to spare: 3FFFF prints as 03FFFF.
    for (const dfs::DfsEntry& e : disc.entries)
        std::printf("%-10s %-2s %06X %06X %06X %5u\n", e.name.c_str(), e.locked ? "L" : "", e.load, e.exec,
                    e.length, e.start);
    return 0;
}
