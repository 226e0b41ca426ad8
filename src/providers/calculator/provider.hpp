#pragma once
// The calculator provider: arithmetic, unit and currency conversions and the
// rates board, answered in the global list.
//
//     auto calc = std::make_shared<providers::calculator::CalculatorProvider>();
//
// uses the process-wide exchange-rate state (system clock, data folder,
// TOVRA_FX_URL); tests pass their own currency::Fx built with FxOptions
// (clock, data folder, time-out, body cap, refresh sleep).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/provider.hpp"
#include "providers/calculator/currency.hpp"

namespace tovra::providers::calculator {

// Trims, maps full-width forms and the dash, multiplication and division
// signs to ASCII, and drops one leading and one trailing "=".
std::string normalize(std::string_view text);

// 2024-01-15, 10-02-3 and 2024/1/15 are dates, not subtractions or divisions.
bool looks_like_date(std::string_view e);

namespace currency {
extern const std::vector<std::string_view> FX_KEYWORDS;
}

class CalculatorProvider final : public Provider {
public:
    explicit CalculatorProvider(std::shared_ptr<currency::Fx> fx = currency::Fx::shared());

    std::string_view id() const override { return "calculator"; }
    // One fetch when the rates are due, then the refresh thread; never fails.
    Status start() override;
    std::vector<ResultItem> query(std::string_view query, std::stop_token stop = current_stop_token()) override;

private:
    std::shared_ptr<currency::Fx> fx_;
};

}  // namespace tovra::providers::calculator
