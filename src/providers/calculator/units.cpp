/*
 * Turns a typed query such as "5 km to mi" into an amount, a source unit and perhaps a target,
 * then picks targets and does the arithmetic. Two constant tables hold the units and currencies,
 * and an index from alias to row is built from them on first use. parse_conversion strips question
 * words, reads the amount and looks up what is left in that index. Its Conversion then goes to
 * default_targets, which names the units to show, and convert_value computes a number for each.
 * Units are passed around as pointers into the tables, so the rows must stay where they are for
 * the whole run.
 */
#include "providers/calculator/units.hpp"

#include <cmath>
#include <unordered_map>

#include "providers/calculator/eval.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::calculator {

using D = Dimension;

// A factor is the size of one unit in its dimension's base: metre, kilogram, litre, square metre,
// metre per second, byte or second. Temperatures carry 1 because convert_value never uses their
// factor. Row order matters, since an alias that appears twice belongs to the earlier row. Aliases
// must be lower case, as they are compared with lower-cased text. The last field is filled for KB
// to PB and for B, so that they can also be counted in steps of 1024; KiB to TiB are already
// binary in their main factor.
const std::vector<Unit> UNITS = {
    {"km", "km", {"km", "kms", "kilometer", "kilometers", "kilometre", "kilometres", "公里", "千米"}, 1000, D::Length, {}},
    {"m", "m", {"m", "meter", "meters", "metre", "metres", "米", "公尺"}, 1, D::Length, {}},
    {"dm", "dm", {"dm", "decimeter", "decimeters", "分米"}, 0.1, D::Length, {}},
    {"cm", "cm", {"cm", "centimeter", "centimeters", "centimetre", "厘米", "公分"}, 0.01, D::Length, {}},
    {"mm", "mm", {"mm", "millimeter", "millimeters", "millimetre", "毫米"}, 0.001, D::Length, {}},
    {"um", "µm", {"µm", "μm", "um", "micron", "microns", "micrometer", "微米"}, 0.000001, D::Length, {}},
    {"nm", "nm", {"nanometer", "nanometers", "纳米"}, 0.000000001, D::Length, {}},
    {"mi", "mi", {"mi", "mile", "miles", "英里"}, 1609.344, D::Length, {}},
    {"yd", "yd", {"yd", "yds", "yard", "yards", "码"}, 0.9144, D::Length, {}},
    {"ft", "ft", {"ft", "feet", "foot", "'", "英尺", "呎"}, 0.3048, D::Length, {}},
    {"in", "in", {"in", "inch", "inches", "\"", "英寸", "吋"}, 0.0254, D::Length, {}},
    {"nmi", "nmi", {"nmi", "nautical mile", "nautical miles", "海里"}, 1852, D::Length, {}},
    {"li", "里", {"里", "市里"}, 500, D::Length, {}},
    {"zhang", "丈", {"丈"}, 10.0 / 3.0, D::Length, {}},
    {"chi", "尺", {"尺", "市尺"}, 1.0 / 3.0, D::Length, {}},
    {"cun", "寸", {"寸", "市寸"}, 1.0 / 30.0, D::Length, {}},
    {"t", "t", {"t", "ton", "tons", "tonne", "tonnes", "吨", "公吨"}, 1000, D::Mass, {}},
    {"kg", "kg", {"kg", "kgs", "kilogram", "kilograms", "kilo", "kilos", "公斤", "千克"}, 1, D::Mass, {}},
    {"g", "g", {"g", "gram", "grams", "gramme", "克"}, 0.001, D::Mass, {}},
    {"mg", "mg", {"mg", "milligram", "milligrams", "毫克"}, 0.000001, D::Mass, {}},
    {"lb", "lb", {"lb", "lbs", "pound", "pounds", "磅"}, 0.45359237, D::Mass, {}},
    {"oz", "oz", {"oz", "ounce", "ounces", "盎司", "安士"}, 0.028349523125, D::Mass, {}},
    {"st", "st", {"stone", "stones", "英石"}, 6.35029318, D::Mass, {}},
    {"ct", "ct", {"ct", "carat", "carats", "克拉"}, 0.0002, D::Mass, {}},
    {"jin", "斤", {"斤", "市斤"}, 0.5, D::Mass, {}},
    {"liang", "两", {"两", "市两"}, 0.05, D::Mass, {}},
    {"qian", "钱", {"钱"}, 0.005, D::Mass, {}},
    {"c", "°C", {"c", "°c", "℃", "celsius", "centigrade", "摄氏度", "摄氏", "度"}, 1, D::Temperature, {}},
    {"f", "°F", {"f", "°f", "℉", "fahrenheit", "华氏度", "华氏"}, 1, D::Temperature, {}},
    {"k", "K", {"k", "kelvin", "kelvins", "开尔文", "开氏度"}, 1, D::Temperature, {}},
    {"l", "L", {"l", "liter", "liters", "litre", "litres", "升", "公升"}, 1, D::Volume, {}},
    {"ml", "mL", {"ml", "milliliter", "milliliters", "millilitre", "毫升"}, 0.001, D::Volume, {}},
    {"m3", "m³", {"m3", "m³", "cubic meter", "cubic meters", "立方米", "方"}, 1000, D::Volume, {}},
    {"cm3", "cm³", {"cm3", "cm³", "cc", "立方厘米"}, 0.001, D::Volume, {}},
    {"gal", "gal", {"gal", "gallon", "gallons", "加仑", "美制加仑"}, 3.785411784, D::Volume, {}},
    {"qt", "qt", {"qt", "quart", "quarts", "夸脱"}, 0.946352946, D::Volume, {}},
    {"pt", "pt", {"pt", "pint", "pints", "品脱"}, 0.473176473, D::Volume, {}},
    {"cup", "cup", {"cup", "cups", "杯"}, 0.2365882365, D::Volume, {}},
    {"floz", "fl oz", {"fl oz", "floz", "fluid ounce", "fluid ounces", "液量盎司"}, 0.0295735295625, D::Volume, {}},
    {"tbsp", "tbsp", {"tbsp", "tablespoon", "tablespoons", "汤匙"}, 0.01478676478125, D::Volume, {}},
    {"tsp", "tsp", {"tsp", "teaspoon", "teaspoons", "茶匙"}, 0.00492892159375, D::Volume, {}},
    {"km2", "km²", {"km2", "km²", "sq km", "square kilometer", "square kilometers", "平方公里", "平方千米"}, 1000000, D::Area, {}},
    {"m2", "m²", {"m2", "m²", "sqm", "sq m", "square meter", "square meters", "平方米", "平米", "平"}, 1, D::Area, {}},
    {"cm2", "cm²", {"cm2", "cm²", "square centimeter", "square centimeters", "平方厘米"}, 0.0001, D::Area, {}},
    {"ha", "ha", {"ha", "hectare", "hectares", "公顷"}, 10000, D::Area, {}},
    {"acre", "acre", {"acre", "acres", "英亩"}, 4046.8564224, D::Area, {}},
    {"ft2", "ft²", {"ft2", "ft²", "sq ft", "sqft", "square foot", "square feet", "平方英尺"}, 0.09290304, D::Area, {}},
    {"mi2", "mi²", {"mi2", "mi²", "sq mi", "square mile", "square miles", "平方英里"}, 2589988.110336, D::Area, {}},
    {"mu", "亩", {"亩", "市亩"}, 2000.0 / 3.0, D::Area, {}},
    {"kmh", "km/h", {"km/h", "kmh", "kph", "kmph", "公里每小时", "千米每小时", "公里/小时", "时速"}, 1 / 3.6, D::Speed, {}},
    {"ms", "m/s", {"m/s", "mps", "米每秒", "米/秒"}, 1, D::Speed, {}},
    {"mph", "mph", {"mph", "mi/h", "英里每小时"}, 0.44704, D::Speed, {}},
    {"knot", "kn", {"kn", "knot", "knots", "节"}, 1852.0 / 3600.0, D::Speed, {}},
    {"b", "B", {"b", "byte", "bytes", "字节"}, 1, D::Data, 1.0},
    {"kb", "KB", {"kb", "kilobyte", "kilobytes", "千字节"}, 1e3, D::Data, 1024.0},
    {"mb", "MB", {"mb", "megabyte", "megabytes", "兆", "兆字节"}, 1e6, D::Data, 1048576.0},
    {"gb", "GB", {"gb", "gigabyte", "gigabytes", "吉字节"}, 1e9, D::Data, 1073741824.0},
    {"tb", "TB", {"tb", "terabyte", "terabytes", "太字节"}, 1e12, D::Data, 1099511627776.0},
    {"pb", "PB", {"pb", "petabyte", "petabytes"}, 1e15, D::Data, 1125899906842624.0},
    {"kib", "KiB", {"kib", "kibibyte", "kibibytes"}, 1024, D::Data, {}},
    {"mib", "MiB", {"mib", "mebibyte", "mebibytes"}, 1048576.0, D::Data, {}},
    {"gib", "GiB", {"gib", "gibibyte", "gibibytes"}, 1073741824.0, D::Data, {}},
    {"tib", "TiB", {"tib", "tebibyte", "tebibytes"}, 1099511627776.0, D::Data, {}},
    {"ms-time", "ms", {"ms", "millisecond", "milliseconds", "毫秒"}, 0.001, D::Time, {}},
    {"s", "s", {"s", "sec", "secs", "second", "seconds", "秒", "秒钟"}, 1, D::Time, {}},
    {"min", "min", {"min", "mins", "minute", "minutes", "分钟", "分"}, 60, D::Time, {}},
    {"h", "h", {"h", "hr", "hrs", "hour", "hours", "小时", "钟头"}, 3600, D::Time, {}},
    {"day", "day", {"d", "day", "days", "天", "日"}, 86400, D::Time, {}},
    {"week", "week", {"wk", "week", "weeks", "周", "星期", "礼拜"}, 604800, D::Time, {}},
    {"month", "month", {"month", "months", "月", "个月"}, 2592000, D::Time, {}},
    {"year", "year", {"yr", "yrs", "year", "years", "年"}, 31536000, D::Time, {}},
};

// Exchange rates are not kept here: each factor is 1, so convert_value would hand back a currency
// amount unchanged. The rows serve to recognise a currency and give its id. They are indexed after
// UNITS, so a unit wins any alias the two tables share.
const std::vector<Unit> CURRENCIES = {
    {"CNY", "CNY", {"cny", "rmb", "¥", "￥", "人民币", "元", "块", "块钱", "yuan", "软妹币"}, 1, D::Currency, {}},
    {"USD", "USD", {"usd", "$", "us$", "美元", "美金", "刀", "美刀", "dollar", "dollars", "bucks"}, 1, D::Currency, {}},
    {"EUR", "EUR", {"eur", "€", "欧元", "欧", "euro", "euros"}, 1, D::Currency, {}},
    {"JPY", "JPY", {"jpy", "円", "日元", "日币", "日圆", "yen"}, 1, D::Currency, {}},
    {"HKD", "HKD", {"hkd", "hk$", "港币", "港元", "港纸"}, 1, D::Currency, {}},
    {"GBP", "GBP", {"gbp", "£", "英镑", "pound sterling", "quid"}, 1, D::Currency, {}},
    {"KRW", "KRW", {"krw", "₩", "韩元", "韩币", "won"}, 1, D::Currency, {}},
    {"AUD", "AUD", {"aud", "a$", "澳元", "澳币"}, 1, D::Currency, {}},
    {"CAD", "CAD", {"cad", "c$", "加元", "加币"}, 1, D::Currency, {}},
    {"CHF", "CHF", {"chf", "瑞士法郎", "瑞郎"}, 1, D::Currency, {}},
    {"SGD", "SGD", {"sgd", "s$", "新加坡元", "新币"}, 1, D::Currency, {}},
    {"NZD", "NZD", {"nzd", "新西兰元", "纽币"}, 1, D::Currency, {}},
    {"THB", "THB", {"thb", "฿", "泰铢"}, 1, D::Currency, {}},
    {"INR", "INR", {"inr", "₹", "印度卢比", "卢比"}, 1, D::Currency, {}},
    {"IDR", "IDR", {"idr", "印尼盾"}, 1, D::Currency, {}},
    {"MYR", "MYR", {"myr", "马来西亚林吉特", "林吉特", "马币", "令吉"}, 1, D::Currency, {}},
    {"PHP", "PHP", {"php", "菲律宾比索"}, 1, D::Currency, {}},
    {"MXN", "MXN", {"mxn", "墨西哥比索"}, 1, D::Currency, {}},
    {"BRL", "BRL", {"brl", "巴西雷亚尔", "雷亚尔"}, 1, D::Currency, {}},
    {"ZAR", "ZAR", {"zar", "南非兰特", "兰特"}, 1, D::Currency, {}},
    {"TRY", "TRY", {"try", "土耳其里拉", "里拉"}, 1, D::Currency, {}},
    {"SEK", "SEK", {"sek", "瑞典克朗"}, 1, D::Currency, {}},
    {"NOK", "NOK", {"nok", "挪威克朗"}, 1, D::Currency, {}},
    {"DKK", "DKK", {"dkk", "丹麦克朗"}, 1, D::Currency, {}},
    {"PLN", "PLN", {"pln", "波兰兹罗提", "兹罗提"}, 1, D::Currency, {}},
    {"CZK", "CZK", {"czk", "捷克克朗"}, 1, D::Currency, {}},
    {"HUF", "HUF", {"huf", "匈牙利福林", "福林"}, 1, D::Currency, {}},
    {"ILS", "ILS", {"ils", "₪", "以色列新谢克尔", "谢克尔"}, 1, D::Currency, {}},
    {"ISK", "ISK", {"isk", "冰岛克朗"}, 1, D::Currency, {}},
    {"RON", "RON", {"ron", "罗马尼亚列伊", "列伊"}, 1, D::Currency, {}},
};

// parse_conversion tries these in order, each at its places in the text, and takes the first that
// has a known unit on both sides. The English words carry spaces so that letters inside a unit
// name, such as the "in" of "min", are not taken for a connector.
const std::vector<std::string_view> CONNECTORS = {
    " into ", " to ", " in ", " as ", "=>", "->", "→", "=", "换算成", "转换成", "换算为",
    "转换为", "换成", "转成", "兑换成", "兑换", "折合", "等于", "是", "合", "兑",
};

// The enumerator's number is the index into the array, so the lists must stay in the order of
// Dimension and a new dimension needs its own list at the same place. Time has an empty list,
// which keeps the later ones aligned. Ids are listed in order of preference, because
// default_targets keeps that order and cuts the end off.
const std::vector<std::string_view>& default_target_ids(Dimension d) {
    static const std::vector<std::string_view> lists[] = {
        {"m", "km", "cm", "mi", "ft", "in"},
        {"kg", "g", "jin", "lb", "oz"},
        {"c", "f", "k"},
        {"l", "ml", "gal", "floz", "cup"},
        {"m2", "km2", "mu", "ha", "acre", "ft2"},
        {"kmh", "ms", "mph", "knot"},
        {"mb", "gb", "kb", "tb", "b"},
        {},
        {"CNY", "USD", "EUR", "JPY", "HKD"},
    };
    return lists[static_cast<int>(d)];
}

namespace {

// The keys are views of the string literals in the tables and the values point at table rows, so
// nothing is copied. The length of the longest alias is in bytes, not characters.
struct AliasIndex {
    std::unordered_map<std::string_view, const Unit*> by_alias;
    size_t longest = 0;
};

// The index is built on the first call, and C++ runs that initialisation once even when several
// threads arrive together. That call must come after UNITS and CURRENCIES are initialised, or the
// index would stay empty for good.
const AliasIndex& alias_index() {
    static const AliasIndex index = [] {
        AliasIndex ix;
        for (const auto* table : {&UNITS, &CURRENCIES})
            for (const Unit& u : *table)
                for (std::string_view a : u.aliases) {
                    // emplace leaves an existing key alone, which is what gives units priority
                    // over currencies and earlier rows priority over later ones.
                    ix.by_alias.emplace(a, &u);  // the first row keeps an alias
                    ix.longest = std::max(ix.longest, a.size());
                }
        return ix;
    }();
    return index;
}

// Lookup of a text that is already lower case: only trimming is left.
const Unit* find_lowered(std::string_view text) {
    // Text longer than the longest alias can't match, so it is turned away before it is hashed.
    // Blank text gives null, which lets callers pass the empty side of a connector without a test
    // of their own.
    const AliasIndex& ix = alias_index();
    std::string_view t = util::trim(text);
    if (t.empty() || t.size() > ix.longest) return nullptr;
    auto it = ix.by_alias.find(t);
    return it == ix.by_alias.end() ? nullptr : it->second;
}

// The search goes on after the inserted text, so a replacement that contains the searched text
// isn't replaced again. The searched text must not be empty: it would be found at every position
// and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool has_non_ascii(std::string_view s) {
    // The bytes are read as unsigned because a plain char may be signed, and then no byte would
    // ever compare as 0x80 or more.
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

}  // namespace

const Unit* find_unit(std::string_view text) {
    std::string_view t = util::trim(text);
    if (t.empty()) return nullptr;
    // The lower-cased string is a temporary that lives until the call returns. The result points
    // into the tables and not into that string, so it stays valid.
    return find_lowered(util::to_lower(t));
}

// Ids are compared exactly, with their case: "km" and "CNY" are found, "cny" is not. An id can
// differ from the alias and the shown name: "ms" is metres per second, while milliseconds have the
// id "ms-time".
const Unit* unit_by_id(std::string_view id) {
    for (const auto* table : {&UNITS, &CURRENCIES})
        for (const Unit& u : *table)
            if (u.id == id) return &u;
    return nullptr;
}

// Gives nothing as soon as the text can't be a conversion. For "3斤等于多少克" the question words become
// a space, the amount is 3 and "斤 克" is left. It holds no connector, so it is cut after "斤", which
// gives 斤 as the source and 克 as the target; convert_value then yields 3 * 0.5 / 0.001 = 1500.
std::optional<Conversion> parse_conversion(std::string_view input) {
    // 1. Lower case, question words and marks out, trailing "=" off.
    std::string s = util::to_lower(util::trim(input));
    // The longer phrases go before the bare "多少". Otherwise "5km是多少" would leave "km是" behind,
    // which is no unit and has nothing after its connector.
    replace_all(s, "是多少", " ");
    replace_all(s, "等于多少", " ");
    replace_all(s, "多少", " ");
    replace_all(s, "几", " ");
    replace_all(s, "?", " ");
    // This is a view of s, and so are the pieces cut from it below, so s must not be changed from
    // here on.
    std::string_view text = util::trim(s);
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    text = util::trim(text);

    // 2. A leading currency symbol.
    const Unit* symbol = nullptr;
    // Every entry must also be an alias in CURRENCIES. If one weren't, the lookup would give null
    // and the amount would be read as though no symbol had been typed.
    static const std::string_view SYMBOLS[] = {"us$", "hk$", "$", "¥", "￥", "€", "£", "₩", "₹", "฿", "₪"};
    for (std::string_view sym : SYMBOLS) {
        if (text.starts_with(sym)) {
            symbol = find_lowered(sym);
            text.remove_prefix(sym.size());
            break;
        }
    }

    // 3. The amount.
    size_t i = 0;
    // Commas are dropped wherever they stand among the digits, so "1,234.5" is read as 1234.5. A
    // sign counts only directly before the number: "$-5" works, while in "-$5" the symbol is not
    // at the start and no digit follows the sign.
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    bool digit = false;
    while (i < text.size() && (is_ascii_digit(text[i]) || text[i] == ',' || text[i] == '.')) {
        if (text[i] != ',') number += text[i];
        digit = digit || is_ascii_digit(text[i]);
        ++i;
    }
    // A sign, comma or point without any digit is not an amount.
    if (!digit) return std::nullopt;
    auto amount = parse_decimal(number);
    if (!amount || !std::isfinite(*amount)) return std::nullopt;
    std::string_view rest = util::trim(text.substr(i));

    Conversion c;
    c.amount = *amount;

    if (symbol) {
        // 4. After a symbol only the spaced English connectors work.
        std::string padded = " " + std::string(rest);
        std::string_view target_text = padded;
        for (std::string_view conn : {" into ", " to ", " in ", " as "}) {
            if (target_text.starts_with(conn)) {
                target_text.remove_prefix(conn.size());
                break;
            }
        }
        target_text = util::trim(target_text);
        c.source = symbol;
        // The text is "$" whichever symbol was typed; the source unit tells the currencies apart.
        c.unit_text = "$";
        if (!target_text.empty()) {
            const Unit* target = find_lowered(target_text);
            // An unknown target, or one that is not a currency as in "$20 to km", rejects the
            // whole query instead of falling back to the default targets.
            if (!target || target->dimension != Dimension::Currency) return std::nullopt;
            c.target = target;
        }
        return c;
    }

    // 5. Without a symbol: a unit alone, a connector, or a cut between two units.
    if (const Unit* u = find_lowered(rest)) {
        // The whole rest is tried first, so a name of several words such as "nautical mile" stays
        // in one piece and is never cut.
        c.source = u;
        c.unit_text = std::string(rest);
    } else {
        std::string padded = " " + std::string(rest) + " ";
        std::string_view p = padded;
        bool found = false;
        // A connector that doesn't split the text into two units is passed over and the next one
        // tried. In "100美元兑换成人民币", "换成" is found first but leaves "美元兑" on the left, which is no
        // unit; later "兑换成" splits it into 美元 and 人民币.
        for (std::string_view conn : CONNECTORS) {
            size_t from = 0;
            size_t pos;
            while (!found && (pos = p.find(conn, from)) != std::string_view::npos) {
                const Unit* a = find_lowered(p.substr(0, pos));
                const Unit* b = a ? find_lowered(p.substr(pos + conn.size())) : nullptr;
                if (a && b) {
                    // Two known units around a connector settle what was meant, so "5 km to kg" is
                    // refused here and no other split is tried.
                    if (a->dimension != b->dimension) return std::nullopt;
                    c.source = a;
                    c.target = b;
                    found = true;
                }
                from = pos + conn.size();
            }
            if (found) break;
        }
        // Without a connector the two units may stand side by side, as in "100美元人民币". The shortest
        // left part that works wins.
        if (!found) {
            size_t longest = alias_index().longest;
            for (size_t cut = 1; cut < rest.size() && !found; ++cut) {
                // Cuts fall only between characters, as half of a UTF-8 sequence could match no
                // alias.
                if (!util::is_char_boundary(rest, cut)) continue;
                std::string_view left = rest.substr(0, cut), right = rest.substr(cut);
                // Once the left part is longer than every alias, so are all later ones.
                if (util::trim(left).size() > longest) break;
                const Unit* a = find_lowered(left);
                const Unit* b = a ? find_lowered(right) : nullptr;
                // Unlike at a connector, units of different dimensions don't end the search here,
                // since a later cut may still fit.
                if (a && b && a->dimension == b->dimension) {
                    c.source = a;
                    c.target = b;
                    found = true;
                }
            }
        }
        if (!found) return std::nullopt;
        c.unit_text = std::string(rest);
    }

    // 6. A unit alone must not be a single ASCII letter, and Time needs a target.
    if (!c.target) {
        // The default list for Time is empty, so "90 min" alone would have nothing to show; "90
        // min to h" passes and gives 1.5.
        if (c.source->dimension == Dimension::Time) return std::nullopt;
        // "5 m" is turned down while "5 km" and "5 斤" pass. The test for "$" lets "20$" through,
        // where the sign stands after the amount and is one ASCII byte long.
        if (c.unit_text != "$" && !has_non_ascii(c.unit_text) && c.unit_text.size() < 2) return std::nullopt;
    }
    return c;
}

// Temperatures have different zero points, so they go through Celsius: 212 °F becomes (212 - 32) *
// 5 / 9 = 100, and then 373.15 K. All others are scaled to the base unit and back by their
// factors. The dimensions are not compared here; the caller must pass two units of the same one.
double convert_value(double amount, const Unit& from, const Unit& to) {
    if (from.dimension == Dimension::Temperature) {
        double c = amount;
        if (from.id == "f") c = (amount - 32) * 5 / 9;
        else if (from.id == "k") c = amount - 273.15;
        if (to.id == "f") return 32 + 9 * c / 5;
        if (to.id == "k") return c + 273.15;
        return c;
    }
    return amount * from.factor / to.factor;
}

// For 1 GB in MB this gives 1073741824 / 1048576 = 1024, where convert_value gives 1000. KiB and
// its like have no such factor and yield nothing.
std::optional<double> convert_value_1024(double amount, const Unit& from, const Unit& to) {
    if (!from.factor_1024 || !to.factor_1024) return std::nullopt;
    return amount * *from.factor_1024 / *to.factor_1024;
}

// The source must be set when there is no target. For 5 km the candidates are m, cm, mi, ft and
// in; all five values lie in the readable range, so the first four are kept.
std::vector<const Unit*> default_targets(const Conversion& c) {
    if (c.target) return {c.target};
    const Unit& src = *c.source;
    std::vector<const Unit*> candidates;
    for (std::string_view id : default_target_ids(src.dimension)) {
        const Unit* u = unit_by_id(id);
        if (!u || u == &src) continue;
        // A unit of the same size would only repeat the typed number: from cm³, mL is left out.
        // Temperatures and currencies are exempt because their factors are all 1 and every
        // candidate would be dropped.
        if (src.dimension != Dimension::Temperature && src.dimension != Dimension::Currency &&
            u->factor == src.factor)
            continue;
        candidates.push_back(u);
    }
    // These keep the order of the list. Currency values can't be judged here without a rate, and
    // temperatures are not sorted by size.
    if (src.dimension == Dimension::Temperature || src.dimension == Dimension::Currency) {
        if (candidates.size() > 4) candidates.resize(4);
        return candidates;
    }
    std::vector<const Unit*> readable, others;
    for (const Unit* u : candidates) {
        double v = convert_value(c.amount, src, *u);
        // Zero counts as readable. Otherwise the size must be at least 0.01 and below 1000000,
        // whatever the sign.
        bool ok = v == 0 || (std::fabs(v) >= 0.01 && std::fabs(v) < 1000000);
        (ok ? readable : others).push_back(u);
    }
    // The less readable units only fill the places left over, and both groups keep the order of
    // the list.
    readable.insert(readable.end(), others.begin(), others.end());
    if (readable.size() > 4) readable.resize(4);
    return readable;
}

}  // namespace tovra::providers::calculator
