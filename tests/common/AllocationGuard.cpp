#include "AllocationGuard.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// Sanitizers intercept the C allocator themselves; there only operator new is replaced,
// and it allocates through the sanitizer's malloc so that frees still match.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_REPLACE_MALLOC 0
#else
#define CORVANE_REPLACE_MALLOC 1
extern "C" void* __libc_malloc (std::size_t size);
extern "C" void* __libc_calloc (std::size_t count, std::size_t size);
extern "C" void* __libc_realloc (void* p, std::size_t size);
#endif

namespace
{
// Initial-exec TLS: reading these inside malloc must never itself allocate.
[[gnu::tls_model ("initial-exec")]] constinit thread_local bool armed = false;
[[gnu::tls_model ("initial-exec")]] constinit thread_local long counted = 0;

void noteAllocation() noexcept
{
    if (armed)
        ++counted;
}

void* rawAllocate (std::size_t size) noexcept
{
#if CORVANE_REPLACE_MALLOC
    return __libc_malloc (size);
#else
    return std::malloc (size);
#endif
}

void* allocate (std::size_t size) noexcept
{
    noteAllocation();
    return rawAllocate (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    const std::size_t rounded = (size == 0 ? align : (size + align - 1) / align * align);
    return std::aligned_alloc (align, rounded);
}

void* orThrow (void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

namespace testalloc
{
AllocationGuard::AllocationGuard() noexcept : wasArmed (armed), countAtStart (counted)
{
    armed = true;
}

AllocationGuard::~AllocationGuard()
{
    armed = wasArmed;
}

long AllocationGuard::allocations() const noexcept
{
    return counted - countAtStart;
}
} // namespace testalloc

void* operator new (std::size_t size) { return orThrow (allocate (size)); }
void* operator new[] (std::size_t size) { return orThrow (allocate (size)); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return orThrow (allocateAligned (size, a)); }
void* operator new[] (std::size_t size, std::align_val_t a) { return orThrow (allocateAligned (size, a)); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, a);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if CORVANE_REPLACE_MALLOC
extern "C" void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}
#endif
