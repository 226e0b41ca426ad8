#pragma once
// The UI language flag and the bilingual text helpers.
//
// Every user-facing text is a (Chinese, English) pair chosen when the text is
// built. The choice follows a per-thread override, else the process-wide flag
// that config::apply_ui_language sets. The flag lives here, at the bottom of
// the module stack, so that every layer can build bilingual texts.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tovra::config {

// 1 = English, 0 = Chinese.
extern std::atomic<uint8_t> UI_IS_ENGLISH;
// Increased by one every time UI_IS_ENGLISH changes its value.
extern std::atomic<uint64_t> UI_LANGUAGE_GENERATION;

// 0 = Chinese, 1 = English, 2 = follow UI_IS_ENGLISH.
uint8_t thread_ui_language();
void set_thread_ui_language(uint8_t value);

bool is_english();

// Stores the resolved language in the flag; bumps the generation on a change.
void store_ui_is_english(bool english);

// The calling thread's language as 0 or 1, the override resolved through the flag.
uint8_t resolved_ui_language();

// Runs fn with the calling thread's language fixed to `language` (0 or 1);
// the previous override is restored afterwards, also when fn throws.
template <class F>
decltype(auto) with_ui_language(uint8_t language, F&& fn) {
    struct Restore {
        uint8_t saved;
        ~Restore() { set_thread_ui_language(saved); }
    } restore{thread_ui_language()};
    set_thread_ui_language(language);
    return std::forward<F>(fn)();
}

}  // namespace tovra::config

namespace tovra {

// Picks the Chinese or the English text.
inline std::string tr(std::string_view zh, std::string_view en) {
    return std::string(config::is_english() ? en : zh);
}

// Picks a format pair and formats it with the arguments.
template <class... Args>
std::string trf(std::string_view zh, std::string_view en, Args&&... args) {
    return fmt::format(fmt::runtime(config::is_english() ? en : zh), std::forward<Args>(args)...);
}

}  // namespace tovra
