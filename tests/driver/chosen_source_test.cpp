// Only the source the command line chose is made: help and a file run never reach the sound
// system or the terminal. The dynamic loader's binding log shows which library functions the
// program called; a sound-card run is the control that the log tells them.
#include "support/alsa_config.h"
#include "support/golden.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

// The ALSA and terminal functions the program bound while running with the arguments, with
// an ALSA configuration that offers no device, so that a sound-card run ends at once.
std::set<std::string> platformCalls(const std::vector<std::string>& args)
{
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    settings.environment = {"LD_DEBUG=bindings", "LD_DEBUG_OUTPUT=" + (dir / "bindings").string(),
                            writeAlsaWithoutDevice(dir.path())};
    runVelmorin(args, settings);
    const std::regex bound("velmorin \\[0\\] to .*: normal symbol `((snd_|tc[gs]etattr|sigaction)[A-Za-z_]*)'");
    std::set<std::string> calls;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind("bindings", 0) != 0)
            continue;
        const std::string log = readFile(entry.path());
        for (std::sregex_iterator it(log.begin(), log.end(), bound), end; it != end; ++it)
            calls.insert((*it)[1]);
    }
    return calls;
}

TEST(ChosenSource, HelpAndFileRunsLeaveSoundCardAndTerminalAlone)
{
#ifndef VELMORIN_CAPTURE_ALSA
    GTEST_SKIP() << "built without ALSA";
#else
    if (platformCalls({"-i"}).empty())
        GTEST_SKIP() << "the loader does not log its bindings here";
    const std::string tape = (goldenDir() / "mini-22050" / "tape.raw").string();
    const std::vector<std::vector<std::string>> runs = {{"-h"}, {"-r", tape}, {"-r", "missing.raw"}};
    for (const std::vector<std::string>& args : runs) {
        const std::set<std::string> calls = platformCalls(args);
        EXPECT_TRUE(calls.empty()) << args[0] << (args.size() > 1 ? " " + args[1] : "") << " called "
                                   << *calls.begin();
    }
#endif
}

} // namespace
