#pragma once
// The toggles provider: Keep Awake (with an optional duration), volume,
// mute, hidden files and eject, as global results.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/toggles/ops.hpp"

namespace tovra::providers::toggles {

// "2h", "1小时30分", "1.5h", "45s", or plain minutes ("120"); none when it
// does not read, is zero or does not fit.
std::optional<uint64_t> parse_duration(std::string_view tail);
// "30", "+30", "030", "30%" give 30; more than 100 or anything else gives none.
std::optional<uint8_t> parse_level(std::string_view tail);

class TogglesProvider final : public Provider {
public:
    struct Readers {
        std::function<bool()> confirm_setting;
        std::function<KeepAwakeState()> keep_awake;
        std::function<bool()> hidden_files;
    };
    TogglesProvider();
    TogglesProvider(std::shared_ptr<ToggleRunner> runner, Readers readers);

    std::string_view id() const override { return "toggles"; }
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    ResultItem toggle_item(std::string_view suffix, std::string title, std::string subtitle, Icon icon,
                           uint32_t score, ToggleOp op) const;
    ResultItem confirmed_toggle_item(std::string_view suffix, std::string title, std::string subtitle, Icon icon,
                                     uint32_t score, ToggleOp op, std::string confirm_title,
                                     std::string confirm_message, bool bang) const;
    ResultItem keep_awake_item(uint32_t score, std::optional<uint64_t> duration) const;
    ResultItem volume_item(uint32_t score, std::optional<uint8_t> level) const;

    std::shared_ptr<ToggleRunner> runner_;
    Readers readers_;
    bool prime_ = false;  // the system's readers: read them at start
};

}  // namespace tovra::providers::toggles
