#include "rescue/rescue.h"
#include "rescue/standard_output.h"

#include <csignal>
#include <iostream>

#include <unistd.h>

int main(int argc, char** argv)
{
    // A reader of the listing that has gone fails its writes with EPIPE instead of ending the
    // process before the files, images and report are written.
    std::signal(SIGPIPE, SIG_IGN);
    velmorin::rescue::StandardOutput buffer(STDOUT_FILENO);
    std::ostream out(&buffer);
    const int status = velmorin::rescue::rescueMain(argc, argv, out, std::cerr);
    return velmorin::rescue::finishStandardOutput(out, buffer, status, std::cerr);
}
