#pragma once
// Pages of their own for blocks made together and kept a while, apart from
// malloc's arenas.
//
// A worker that makes blocks to keep between the short-lived blocks of its
// work gets them from malloc in the free blocks the work left in its arena,
// a few to each page, and those blocks then hold all those pages resident as
// long as they live. A Run lays its blocks one after another in pages of the
// pool's own; a page counts the blocks on it (and the run that still fills
// it), and once the last is freed, on whatever thread, it is the pool's
// again: reused first by the next run, and given back to the system by
// release().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace tovra::util {

class PagePool {
public:
    PagePool() = default;
    ~PagePool();  // every block must have been freed
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

    // Makes blocks on one thread, each in the page the one before it is in
    // while it fits there. A block lives on after its run.
    class Run {
    public:
        explicit Run(PagePool& pool) : pool_(pool) {}
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // Aligned to 16; nullptr when `bytes` is more than largest_block().
        void* allocate(size_t bytes);

    private:
        PagePool& pool_;
        char* page_ = nullptr;  // the page being filled
        size_t used_ = 0;       // its bytes handed out, its head included
    };

    // Frees a block a Run made.
    static void free(void* block) noexcept;
    // The largest block a page takes.
    static size_t largest_block();

    // Gives the pages no block is on back to the system (they stay the
    // pool's, to be used again).
    void release();
    // Pages that blocks or an unfinished run are on.
    size_t pages_in_use() const { return in_use_.load(std::memory_order_relaxed); }

private:
    char* take_page();
    void emptied(char* page);

    std::atomic<size_t> in_use_{0};
    std::mutex mu_;
    std::vector<char*> slabs_;      // the pool's mappings, SLAB_PAGES pages each
    char* fresh_ = nullptr;         // the next page never used, in the newest slab
    char* fresh_end_ = nullptr;
    std::vector<char*> resident_;   // emptied since the last release
    std::vector<char*> released_;   // given back to the system
};

// An allocator for one type of block made in a run (a shared_ptr's control
// block): freeing needs no run.
template <class T>
struct RunAllocator {
    using value_type = T;
    explicit RunAllocator(PagePool::Run& r) : run(&r) {}
    template <class U>
    RunAllocator(const RunAllocator<U>& o) : run(o.run) {}

    T* allocate(size_t n) {
        void* p = n <= SIZE_MAX / sizeof(T) ? run->allocate(n * sizeof(T)) : nullptr;
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { PagePool::free(p); }
    // Any of them frees what another made.
    template <class U>
    bool operator==(const RunAllocator<U>&) const {
        return true;
    }

    PagePool::Run* run;
};

}  // namespace tovra::util
