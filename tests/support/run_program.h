// Running the velmorin binary (or any program) from tests, with or without a terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;        // exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
    std::string terminal;   // what the program wrote to its controlling terminal (line feeds as written)
    bool timedOut = false;
    bool terminalRestored = true; // the terminal's mode at exit is the one it started with
    size_t inputsDone = 0;        // how many of RunSettings.inputs were carried out
    // For each input carried out: whether the terminal's mode was the one it started with
    // just before the input.
    std::vector<bool> terminalAsStarted;
    size_t stops = 0; // how often the program was seen stopped after an input that waits for it
};

// Something done to the program while it runs: keys typed into its terminal, or a signal.
struct TimedInput {
    std::string text;          // typed into the terminal
    int signal = 0;            // when not 0: sent to the program instead
    int afterMs = 0;           // no sooner than this after the input before it, or the start
    std::string afterOutput;   // and only once standard output holds this text
    std::string afterTerminal{}; // and only once the terminal has been sent this text
    std::filesystem::path afterFile{}; // and only once this file exists (when not empty)
    bool untilStopped = false; // then waits until the program has stopped (a job; at most 10 s)
    int columns = 0;           // when not 0: the terminal is made this wide instead (a resize)
};

struct RunSettings {
    std::filesystem::path workDir;          // empty: the test's working directory
    bool withTerminal = false;              // run on a fresh pseudo-terminal as controlling terminal
    std::string terminalInput;              // typed into the terminal after inputDelayMs
    int inputDelayMs = 0;
    std::vector<TimedInput> inputs;         // in order, each after the one before it
    bool cookedTerminal = false;            // line editing and echo on, as a shell leaves the terminal
    bool outputToTerminal = false;          // with a terminal: standard output goes to it, not to out
    int terminalColumns = 0;                // with a terminal: its width (0: none set, as openpty leaves it)
    // With a terminal: the program runs as a shell runs a job, in a process group of its own in
    // the terminal's foreground under a parent of the same session, so that Ctrl-Z stops it;
    // signals go to the job.
    bool asJob = false;
    std::string standardInput;              // fed to standard input when there is no terminal
    std::vector<std::string> environment;   // extra NAME=value entries
    // When not 0: no file the program writes may grow beyond this many bytes (RLIMIT_FSIZE),
    // so that a write fails as on a full disc.
    unsigned long fileSizeLimit = 0;
    // Standard output is a pipe that no process reads (as after `| head -1` has ended): every
    // write to it fails with EPIPE, or raises SIGPIPE where the program does not ignore it.
    bool readerGone = false;
    int timeoutMs = 120000;                 // the program is killed after this
};

// The first executable file named program in the folders of PATH; empty when there is none.
std::filesystem::path findOnPath(const std::string& program);

// The built velmorin executable.
std::filesystem::path velmorinBinary();

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const RunSettings& settings = {});

inline ProgramResult runVelmorin(const std::vector<std::string>& args, const RunSettings& settings = {})
{
    return runProgram(velmorinBinary(), args, settings);
}

// A fresh directory below the system's temporary folder, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir; }
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }

private:
    std::filesystem::path dir;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
void writeFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
