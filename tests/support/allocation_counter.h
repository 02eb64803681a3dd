// Counts the allocations a test program makes while a CountingAllocations lives. Linked only into
// the programs that count: it replaces the global operator new and delete of the whole program.
#pragma once

namespace velmorin::testsupport {

// One counting stretch at a time: starting one sets the count to zero, ending it stops counting.
class CountingAllocations {
public:
    CountingAllocations();
    ~CountingAllocations();
    CountingAllocations(const CountingAllocations&) = delete;
    CountingAllocations& operator=(const CountingAllocations&) = delete;

    // The allocations made since this stretch began.
    long allocations() const;
};

} // namespace velmorin::testsupport
