#pragma once
// The calculator's result items: expression values and errors, unit and
// currency conversions, the missing-rates item and the rates board.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/result.hpp"
#include "providers/calculator/currency.hpp"
#include "providers/calculator/eval.hpp"
#include "providers/calculator/units.hpp"

namespace tovra::providers::calculator {

// 1100 − index, and 0 beyond 1100.
uint32_t position_score(size_t index);

// "5 km", "100 USD": the amount with 15 significant digits and the source unit.
std::string amount_text(double amount, const Unit& source);

ResultItem result_item(std::string_view expression, double value);
ResultItem error_item(std::string_view expression, const CalcError& error);
ResultItem unit_item(const Unit& source, const Unit& target, std::optional<std::string> label, size_t index,
                     double amount, double value);
// The unit items for a non-currency conversion and its targets (with the
// 1024-based reading where it applies). Targets whose value is not finite
// are left out.
std::vector<ResultItem> unit_items(const Conversion& c, const std::vector<const Unit*>& targets);

namespace currency {

// Two decimals from 1 up; four significant digits below.
std::string money_text(double value);

ResultItem unavailable_item(Fx& fx, std::string title);
std::vector<ResultItem> conversion_items(Fx& fx, const Conversion& c, const std::vector<const Unit*>& targets);

struct BoardEntry {
    double amount;
    std::string_view code;
};
extern const std::vector<BoardEntry> BOARD;

std::vector<ResultItem> board_items(const Rates& rates, const std::string& subtitle, uint32_t score);
ResultItem update_item(Fx& fx, const std::string& subtitle, uint32_t score);
// The whole board for a keyword score: pairs and the update item, or the
// unavailable item without rates.
std::vector<ResultItem> board(Fx& fx, uint32_t score);

}  // namespace currency
}  // namespace tovra::providers::calculator
