#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> made{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        made.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

namespace velmorin::testsupport {

CountingAllocations::CountingAllocations()
{
    made = 0;
    counting = true;
}

CountingAllocations::~CountingAllocations()
{
    counting = false;
}

long CountingAllocations::allocations() const
{
    return made.load();
}

} // namespace velmorin::testsupport

// Every allocation of the program passes through here; only a counting stretch counts. The
// nothrow forms are left to the standard library, which builds them on these.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
