#pragma once
// The unit and currency tables, the reading of conversion queries in English
// and Chinese, the choice of target units and the conversion arithmetic.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::providers::calculator {

enum class Dimension { Length, Mass, Temperature, Volume, Area, Speed, Data, Time, Currency };

struct Unit {
    std::string_view id;       // key in result ids
    std::string_view display;  // shown after numbers
    std::vector<std::string_view> aliases;  // lower case
    double factor;             // base units per unit
    Dimension dimension;
    std::optional<double> factor_1024;  // decimal data units only
};

extern const std::vector<Unit> UNITS;
extern const std::vector<Unit> CURRENCIES;
extern const std::vector<std::string_view> CONNECTORS;

// The unit ids offered when no target is typed.
const std::vector<std::string_view>& default_target_ids(Dimension d);

struct Conversion {
    const Unit* source = nullptr;
    double amount = 0;
    const Unit* target = nullptr;  // none when not typed
    std::string unit_text;         // the source unit as typed
};

// The unit with this alias (trimmed, lower-cased), units before currencies.
const Unit* find_unit(std::string_view text);
// The row with this id, units before currencies.
const Unit* unit_by_id(std::string_view id);

// A conversion query ("5 km", "100 usd to cny", "3斤等于多少克", "$20").
std::optional<Conversion> parse_conversion(std::string_view text);

// Up to four targets: the typed one alone, or the dimension's defaults with
// readable values first.
std::vector<const Unit*> default_targets(const Conversion& c);

// The amount converted between two units of one dimension other than
// Currency.
double convert_value(double amount, const Unit& from, const Unit& to);
// The 1024-based value, when both units have a 1024-based factor.
std::optional<double> convert_value_1024(double amount, const Unit& from, const Unit& to);

}  // namespace tovra::providers::calculator
