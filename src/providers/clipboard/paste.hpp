#pragma once
// Synthesized key presses into the application in front: one key press, and
// one key press once this process is no longer frontmost.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/input.hpp"
#include "util/error.hpp"

namespace tovra::providers::clipboard {

inline constexpr uint16_t KEY_V = 9;
inline constexpr uint16_t KEY_C = 8;
inline constexpr uint16_t KEY_LEFT = 123;
inline constexpr uint64_t FLAG_COMMAND = 0x100000;

// Sleeps for the whole duration (a sleep cut short is resumed).
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_fully(std::chrono::milliseconds d);

// Posts one key press (down, then up) with exactly these flags.
// Errors "CGEventSourceCreate 失败" / "CGEventSourceCreate failed" and
// "CGEventCreateKeyboardEvent 失败" / "CGEventCreateKeyboardEvent failed".
Status post_key(platform::KeyEvents& keys, uint16_t key_code, uint64_t flags);
Status post_key(uint16_t key_code, uint64_t flags);

// Waits until this process is not the frontmost application (at most 30
// checks 20 ms apart), then posts the key press.
Status post_key_to_other_app(platform::KeyEvents& keys, platform::FrontmostApp& workspace, uint16_t key_code,
                             uint64_t flags, const Sleeper& sleep = sleep_fully);
Status post_key_to_other_app(uint16_t key_code, uint64_t flags);

}  // namespace tovra::providers::clipboard
