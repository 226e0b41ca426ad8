// Coding agents' files: a Claude registry file, a transcript tail and a Codex
// rollout tail, each read whole and as a cut tail.
#include <cstdint>
#include <string_view>

#include "providers/agents/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace agents = tovra::providers::agents;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)agents::parse_registry(text);
    for (bool truncated : {false, true}) {
        (void)agents::summarize_transcript(text, truncated);
        (void)agents::scan_rollout_tail(text, truncated);
    }
    return 0;
}
