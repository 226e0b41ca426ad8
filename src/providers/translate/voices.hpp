#pragma once
// The espeak-ng voice of each target language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::providers::translate {

// The voice for a target language code; none for "auto" and other codes,
// which speak with espeak-ng's default voice.
std::optional<std::string_view> espeak_voice(std::string_view code);
// The arguments of espeak-ng for one speech, which reads its text from
// standard input.
std::vector<std::string> speech_command_args(std::string_view code);

}  // namespace tovra::providers::translate
