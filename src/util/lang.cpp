/*
 * Resolves a thread's language from its own override first, then the process-wide flag, whose real
 * changes are counted.
 */
#include "util/lang.hpp"

namespace tovra::config {

std::atomic<uint8_t> UI_IS_ENGLISH{0};
std::atomic<uint64_t> UI_LANGUAGE_GENERATION{0};

namespace {
thread_local uint8_t THREAD_UI_LANGUAGE = 2;
}

uint8_t thread_ui_language() { return THREAD_UI_LANGUAGE; }
void set_thread_ui_language(uint8_t value) { THREAD_UI_LANGUAGE = value; }

bool is_english() {
    const uint8_t o = THREAD_UI_LANGUAGE;
    if (o == 1) return true;
    if (o == 0) return false;
    return UI_IS_ENGLISH.load(std::memory_order_relaxed) == 1;
}

uint8_t resolved_ui_language() { return is_english() ? 1 : 0; }

void store_ui_is_english(bool english) {
    // When threads store the same change at once, exchange shows the old value to just one, so the
    // generation rises once.
    const uint8_t prev = UI_IS_ENGLISH.exchange(english ? 1 : 0);
    if (prev != (english ? 1 : 0)) UI_LANGUAGE_GENERATION.fetch_add(1);
}

}  // namespace tovra::config
