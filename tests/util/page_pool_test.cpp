#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "util/page_pool.hpp"

using namespace tovra::util;

namespace {

uintptr_t page_of(const void* p) {
    return reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(sysconf(_SC_PAGESIZE) - 1);
}

bool resident(uintptr_t page) {
    unsigned char in = 0;
    return mincore(reinterpret_cast<void*>(page), static_cast<size_t>(sysconf(_SC_PAGESIZE)), &in) == 0 && (in & 1);
}

}  // namespace

// A run's blocks lie one after another, as many to a page as fit, aligned
// and apart; a block that would not fit in a page is refused.
TEST(PagePool, LaysARunsBlocksDenselyInWholePages) {
    PagePool pool;
    std::vector<char*> blocks;
    {
        PagePool::Run run(pool);
        for (int i = 0; i < 300; ++i) {
            auto* b = static_cast<char*>(run.allocate(100));
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
            std::memset(b, i, 100);
            blocks.push_back(b);
        }
        EXPECT_EQ(run.allocate(PagePool::largest_block() + 1), nullptr);
        EXPECT_EQ(run.allocate(0), nullptr);
        void* whole = run.allocate(PagePool::largest_block());
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(page_of(whole), page_of(static_cast<char*>(whole) + PagePool::largest_block() - 1));
        PagePool::free(whole);
    }
    std::set<uintptr_t> pages;
    for (size_t i = 0; i < blocks.size(); ++i) {
        pages.insert(page_of(blocks[i]));
        EXPECT_EQ(page_of(blocks[i]), page_of(blocks[i] + 99)) << "a block across two pages";
        if (i > 0 && page_of(blocks[i]) == page_of(blocks[i - 1])) {
            EXPECT_EQ(blocks[i] - blocks[i - 1], 112);
        }
        EXPECT_EQ(blocks[i][0], static_cast<char>(i)) << "overwritten by a later block";
    }
    const size_t per_page = PagePool::largest_block() / 112;
    EXPECT_EQ(pages.size(), (blocks.size() + per_page - 1) / per_page);
    EXPECT_EQ(pool.pages_in_use(), pages.size());
    for (char* b : blocks) PagePool::free(b);
    EXPECT_EQ(pool.pages_in_use(), 0u);
}

// A page stays while a block on it or the run filling it lives, whichever
// goes last and on whatever thread; released, it leaves memory, and the
// next run uses it again before any new page.
TEST(PagePool, APageGoesWithItsLastBlockAndIsUsedAgain) {
    PagePool pool;
    std::vector<void*> first_page, second_page;
    auto run = std::make_unique<PagePool::Run>(pool);
    const size_t per_page = PagePool::largest_block() / 64;
    for (size_t i = 0; i < per_page; ++i) first_page.push_back(run->allocate(64));
    second_page.push_back(run->allocate(64));
    const uintptr_t p1 = page_of(first_page[0]), p2 = page_of(second_page[0]);
    ASSERT_NE(p1, p2);
    ASSERT_EQ(page_of(first_page.back()), p1);
    EXPECT_EQ(pool.pages_in_use(), 2u);

    // All but one of the first page's blocks, freed on another thread.
    std::thread([&] {
        for (size_t i = 1; i < first_page.size(); ++i) PagePool::free(first_page[i]);
    }).join();
    pool.release();
    EXPECT_EQ(pool.pages_in_use(), 2u);
    EXPECT_TRUE(resident(p1)) << "a block still on it";
    std::thread([&] { PagePool::free(first_page[0]); }).join();
    EXPECT_EQ(pool.pages_in_use(), 1u);
    EXPECT_TRUE(resident(p1)) << "given back only by a release";
    pool.release();
    EXPECT_FALSE(resident(p1));

    // The run still fills the second page: freeing its one block keeps it.
    PagePool::free(second_page[0]);
    EXPECT_EQ(pool.pages_in_use(), 1u);
    void* more = run->allocate(64);
    EXPECT_EQ(page_of(more), p2);
    run.reset();
    EXPECT_EQ(pool.pages_in_use(), 1u) << "its block outlives the run";
    PagePool::free(more);
    EXPECT_EQ(pool.pages_in_use(), 0u);

    // The page emptied last and not yet released comes first, then the released one.
    PagePool::Run again(pool);
    void* a = again.allocate(PagePool::largest_block());
    void* b = again.allocate(PagePool::largest_block());
    EXPECT_EQ(page_of(a), p2);
    EXPECT_EQ(page_of(b), p1);
    PagePool::free(a);
    PagePool::free(b);
}

// A shared_ptr made with a run's allocator keeps its control block in the
// pool too, and the last copy, wherever it goes, frees both.
TEST(PagePool, SharedBlocksWithTheirControlBlocks) {
    PagePool pool;
    std::vector<std::shared_ptr<const int>> kept;
    {
        PagePool::Run run(pool);
        for (int i = 0; i < 50; ++i) {
            void* at = run.allocate(sizeof(int));
            ASSERT_NE(at, nullptr);
            kept.emplace_back(new (at) int(i), [](const int* p) { PagePool::free(const_cast<int*>(p)); },
                              RunAllocator<int>(run));
        }
    }
    EXPECT_EQ(pool.pages_in_use(), 1u) << "fifty small blocks and their control blocks fill less than a page";
    std::vector<std::shared_ptr<const int>> copies(kept.begin(), kept.end());
    kept.clear();
    EXPECT_EQ(pool.pages_in_use(), 1u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(*copies[static_cast<size_t>(i)], i);
    std::thread([&] { copies.clear(); }).join();
    EXPECT_EQ(pool.pages_in_use(), 0u);
}
