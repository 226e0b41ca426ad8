#pragma once
// Running a system tool as a child process, and describing a command line:
// the system commands and the toggles both perform their work this way.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/process.hpp"

namespace tovra::shared::commands {

// "exit status: 1", or "signal: 9 (SIGKILL)" for a child ended by a signal.
std::string status_text(const util::ExitStatus& status);

// Runs the program with LANG and LC_ALL set to "en_US.UTF-8", empty
// standard input and captured output; fails with "启动 {} 失败" / "Couldn’t
// start {}" (the system's error as cause) or "{} 失败（{}）：{}" / "{} failed
// ({}): {}" with the status and the trimmed standard error. No time limit.
Status run_child(std::string_view program, const std::vector<std::string>& args);
// The same, giving the child's standard output on success.
Result<std::string> run_child_output(std::string_view program, const std::vector<std::string>& args);

// Words joined by single spaces; a word with a space is written in single quotes.
std::string join_words(std::span<const std::string> words);

}  // namespace tovra::shared::commands

namespace tovra::providers::system {
using shared::commands::join_words;
using shared::commands::run_child;
using shared::commands::run_child_output;
using shared::commands::status_text;
}  // namespace tovra::providers::system
