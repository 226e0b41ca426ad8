/*
 * Hands out small blocks from whole pages and recovers a page once nothing on it is in use. A Run
 * takes a page from the pool and fills it front to back; freeing finds the page's head from the
 * block's address and lowers its count. The last count returns the page to the resident list, from
 * which release moves it to the released list after discarding its memory. The mutex guards the
 * lists and the fresh range, while the counts are atomic, so blocks can be freed on other threads.
 */
#include "util/page_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tovra::util {

namespace {

// What a page begins with: its blocks in use (and one more while a run
// fills it) and its pool.
struct PageHead {
    std::atomic<uint32_t> refs;
    PagePool* pool;
};

constexpr size_t ALIGN = 16;
// Rounded up to a multiple of ALIGN so that the first block is aligned too; a head of 24 bytes
// would take 32.
constexpr size_t HEAD = (sizeof(PageHead) + ALIGN - 1) & ~(ALIGN - 1);
constexpr size_t SLAB_PAGES = 16;  // pages mapped at once

size_t page_bytes() {
    static const size_t bytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}

PageHead* head_of(const void* block) {
    // Works because pages start at multiples of the page size, a power of two, and a block starts
    // inside its own page: with 4096-byte pages, 0x7010 leads to 0x7000.
    return reinterpret_cast<PageHead*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{page_bytes()} - 1));
}

}  // namespace

PagePool::~PagePool() {
    for (char* s : slabs_) munmap(s, SLAB_PAGES * page_bytes());
}

size_t PagePool::largest_block() { return page_bytes() - HEAD; }

char* PagePool::take_page() {
    char* page = nullptr;
    {
        std::lock_guard lock(mu_);
        // A page still resident first: it costs no fault.
        if (!resident_.empty()) {
            page = resident_.back();
            resident_.pop_back();
        } else if (!released_.empty()) {
            page = released_.back();
            released_.pop_back();
        } else {
            // Both pointers start out null, so the first call maps a slab here.
            if (fresh_ == fresh_end_) {
                const size_t bytes = SLAB_PAGES * page_bytes();
                void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (m == MAP_FAILED) return nullptr;
                slabs_.push_back(static_cast<char*>(m));
                fresh_ = static_cast<char*>(m);
                fresh_end_ = fresh_ + bytes;
            }
            page = fresh_;
            fresh_ += page_bytes();
        }
    }
    // Written anew on each take, since the contents of a released page are gone. No lock is
    // needed: the page is on no list now.
    auto* head = new (page) PageHead;
    head->refs.store(1, std::memory_order_relaxed);  // the run's
    head->pool = this;
    in_use_.fetch_add(1, std::memory_order_relaxed);
    return page;
}

void PagePool::emptied(char* page) {
    in_use_.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    resident_.push_back(page);
}

void PagePool::release() {
    std::vector<char*> pages;
    {
        std::lock_guard lock(mu_);
        // Taken off the list before the memory is discarded, so no run can pick up a page that
        // madvise is about to clear.
        pages.swap(resident_);
    }
    if (pages.empty()) return;
    // Neighbours go back in one call.
    std::sort(pages.begin(), pages.end());
    const size_t pb = page_bytes();
    for (size_t i = 0; i < pages.size();) {
        size_t j = i + 1;
        while (j < pages.size() && pages[j] == pages[j - 1] + pb) ++j;
        // Pages at 0x1000, 0x2000 and 0x5000 of 4096 bytes take two calls, for 8192 and 4096
        // bytes.
        madvise(pages[i], (j - i) * pb, MADV_DONTNEED);
        i = j;
    }
    std::lock_guard lock(mu_);
    released_.insert(released_.end(), pages.begin(), pages.end());
}

void PagePool::free(void* block) noexcept {
    PageHead* head = head_of(block);
    // The ordering makes other threads' last writes to their blocks happen before the page is
    // reused.
    if (head->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) head->pool->emptied(reinterpret_cast<char*>(head));
}

PagePool::Run::~Run() {
    if (page_) free(page_ + HEAD);  // the run's own count, as a block's
}

void* PagePool::Run::allocate(size_t bytes) {
    const size_t size = (bytes + ALIGN - 1) & ~(ALIGN - 1);
    if (bytes == 0 || size > largest_block()) return nullptr;
    // With 4096-byte pages and a 16-byte head, two blocks of 2000 bytes bring used_ to 4016, and a
    // third starts a new page.
    if (!page_ || used_ + size > page_bytes()) {
        char* next = pool_.take_page();
        if (!next) return nullptr;
        // Given up only once the next page is in hand, so a failed take leaves the current page
        // usable for smaller blocks.
        if (page_) free(page_ + HEAD);
        page_ = next;
        used_ = HEAD;
    }
    void* p = page_ + used_;
    used_ += size;
    // The run's own count keeps refs above zero while it fills the page, so relaxed order is
    // enough.
    reinterpret_cast<PageHead*>(page_)->refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

}  // namespace tovra::util
