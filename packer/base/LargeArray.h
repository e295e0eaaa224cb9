#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <sys/mman.h>

namespace piar {

// An uninitialised array of many megabytes, in 2 MiB pages where the system allows, so that
// first touching it costs a page fault per 2 MiB rather than per 4 KiB. Only written parts are
// ever read, and untouched pages cost no memory.
template <typename T>
class LargeArray {
public:
    explicit LargeArray(std::size_t count)
    {
        constexpr std::size_t page = std::size_t(2) << 20;
        const std::size_t bytes = (count * sizeof(T) + page - 1) / page * page;
        void* p = std::aligned_alloc(page, bytes);
        if (!p)
            throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE);
        data_.reset(static_cast<T*>(p));
    }

    T* get() const { return data_.get(); }
    T& operator[](std::size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
};

}  // namespace piar
