#pragma once

// Counts heap allocations made on the calling thread while a guard is alive. Linking
// corvane_allocation_guard replaces the global operator new and operator new[] (every
// overload) and, in builds without a sanitizer, malloc, calloc and realloc, so
// allocations through the C library are caught too.
namespace testalloc
{
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    // Allocations made on this thread since the guard was created.
    long allocations() const noexcept;

private:
    bool wasArmed;
    long countAtStart;
};

// Allocations made on this thread while work() runs.
template <typename Work>
long allocationsDuring (Work&& work)
{
    const AllocationGuard guard;
    work();
    return guard.allocations();
}
} // namespace testalloc
