#pragma once
// The system clipboard as the program writes to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tovra::platform {

// How a copy is marked for clipboard-history tools.
enum class CopyMark : uint8_t {
    None,
    Concealed,  // a secret (a generated password, a token): never recorded
    Transient,  // short-lived content: never recorded
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Replaces the clipboard's content with the text (UTF-8).
    virtual Status copy_text(std::string_view text, CopyMark mark = CopyMark::None) = 0;
    // The clipboard's plain text (UTF-8), or nothing when it holds no text or
    // cannot be read. Never fails.
    virtual std::optional<std::string> read_text() { return std::nullopt; }
};

// The process's pasteboard: the sim backend with TOVRA_PLATFORM=sim, else
// the Linux one.
Pasteboard& pasteboard();

}  // namespace tovra::platform
