/*
 * Builds the rows the calculator shows, each with its texts, score and handlers. Single values and
 * errors arrive already evaluated, while unit_items and conversion_items convert the amount for
 * each target and turn the outcome into rows. Currency rows read their rates from Fx::current();
 * without rates, one row offering an update takes their place. Update handlers share ownership of
 * the Fx, so they stay usable after the call that built them.
 */
#include "providers/calculator/items.hpp"

#include <cmath>

#include <fmt/format.h>

#include "engine/shared_actions.hpp"
#include "providers/calculator/format.hpp"
#include "util/lang.hpp"

namespace tovra::providers::calculator {

namespace {

// A handler that shows a text and keeps the panel open.
ItemHandler show_text(std::string text) {
    return ItemHandler(
        [text = std::move(text)](const FormValues&) -> Result<Outcome> { return Outcome::make_text(text); }, true);
}

// Captures a shared pointer, not the reference, so the Fx stays alive as long as a row still holds
// the handler. The Fx must already be owned by a shared_ptr, otherwise shared_from_this throws.
ItemHandler update_handler(currency::Fx& fx) {
    auto self = fx.shared_from_this();
    return ItemHandler([self](const FormValues&) -> Result<Outcome> { return self->update_rates(); });
}

std::string update_label() { return tr("更新汇率", "Update Exchange Rates"); }

}  // namespace

// Earlier rows score higher: index 0 gives 1100, index 3 gives 1097. The check comes before the
// unsigned subtraction, which would wrap to a huge score for index 1101.
uint32_t position_score(size_t index) { return index > 1100 ? 0 : static_cast<uint32_t>(1100 - index); }

std::string amount_text(double amount, const Unit& source) {
    return format_number(amount, 15) + " " + std::string(source.display);
}

ResultItem result_item(std::string_view expression, double value) {
    ResultItem item;
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is shown, and copied, as
    // 0.3.
    std::string title = format_number(value, 15);
    item.id = "calculator:result";
    item.title = title;
    item.subtitle = fmt::format("{} =", expression);
    item.section = tr("计算器", "Calculator");
    item.action_label = tr("复制结果", "Copy Result");
    item.handler = actions::copy_text(title);
    item.actions.emplace_back(tr("复制算式与结果", "Copy Expression and Result"), std::string("⌘⇧C"),
                              actions::copy_text(fmt::format("{} = {}", expression, title)));
    item.icon = Icon::symbol("calculator", Tint::Orange);
    item.score = 1100;
    return item;
}

// There is no value to copy, so the title repeats the expression and the main action shows the
// same message as the subtitle.
ResultItem error_item(std::string_view expression, const CalcError& error) {
    ResultItem item;
    std::string message = error.message();
    item.id = "calculator:error";
    item.title = std::string(expression);
    item.subtitle = message;
    item.section = tr("计算器", "Calculator");
    item.action_label = tr("无法计算", "Can’t Calculate");
    item.handler = show_text(message);
    item.icon = Icon::symbol("calculator", Tint::Red);
    item.score = 1100;
    return item;
}

// Expects value to be converted already; amount and source only feed the texts. A label marks a
// second reading of the same target: it replaces the plain "=" in the subtitle and changes the id.
ResultItem unit_item(const Unit& source, const Unit& target, std::optional<std::string> label, size_t index,
                     double amount, double value) {
    ResultItem item;
    // The result gets six significant digits while the amount keeps fifteen: 3.106856 becomes
    // 3.10686. The copy actions use this rounded text too.
    std::string number = format_number(value, 6);
    std::string title = number + " " + std::string(target.display);
    std::string amount_str = amount_text(amount, source);
    // The suffix keeps the ids apart when one target yields both a plain and a 1024-based row.
    item.id = label ? fmt::format("calculator:unit:{}-1024", target.id) : fmt::format("calculator:unit:{}", target.id);
    item.title = title;
    item.subtitle = label ? fmt::format("{} · {}", amount_str, *label) : fmt::format("{} =", amount_str);
    item.section = tr("单位换算", "Units");
    item.action_label = tr("复制数值", "Copy Value");
    item.handler = actions::copy_text(number);
    item.actions.emplace_back(tr("复制带单位的结果", "Copy with Unit"), std::string("⌘↵"), actions::copy_text(title));
    item.actions.emplace_back(tr("复制换算式", "Copy Conversion"), std::string("⌘⇧C"),
                              actions::copy_text(fmt::format("{} = {}", amount_str, title)));
    item.icon = Icon::symbol("ruler", Tint::Orange);
    item.score = position_score(index);
    return item;
}

std::vector<ResultItem> unit_items(const Conversion& c, const std::vector<const Unit*>& targets) {
    std::vector<ResultItem> items;
    // Counts rows added, not targets seen, so skipped targets leave no gap in the scores and a
    // 1024-based row ranks directly below its plain one.
    size_t position = 0;
    for (const Unit* target : targets) {
        if (target->dimension != c.source->dimension) continue;
        double value = convert_value(c.amount, *c.source, *target);
        if (!std::isfinite(value)) continue;  // never show "inf"
        items.push_back(unit_item(*c.source, *target, std::nullopt, position++, c.amount, value));
        // The second reading is tried only when the conversion itself carries a target.
        if (c.target) {
            auto binary = convert_value_1024(c.amount, *c.source, *target);
            // An equal value would repeat the row just added, so only a different, finite one gets
            // its own row.
            if (binary && std::isfinite(*binary) && *binary != value)
                items.push_back(unit_item(*c.source, *target, tr("按 1024 进制", "binary, 1024-based"), position++,
                                          c.amount, *binary));
        }
    }
    return items;
}

namespace currency {

// One board row per entry, in this order. The amount is what gets converted, so JPY is priced per
// 100.
const std::vector<BoardEntry> BOARD = {{1, "USD"}, {1, "EUR"}, {100, "JPY"}, {1, "HKD"}, {1, "GBP"}};

// Compares the absolute value, so negative amounts follow the same split: -7.1 gives -7.10, while
// 0.045678 gives 0.04568 where two decimals would leave only 0.05.
std::string money_text(double value) {
    if (std::fabs(value) >= 1) return fmt::format("{:.2f}", value);
    return format_number(value, 4);
}

ResultItem unavailable_item(Fx& fx, std::string title) {
    ResultItem item;
    item.id = "calculator:fx-unavailable";
    item.title = std::move(title);
    if (auto err = fx.last_error())
        item.subtitle = trf("没有汇率数据，联网后自动获取（{}）",
                            "No exchange-rate data yet; it’s fetched once you’re online ({})", *err);
    else
        item.subtitle = tr("没有汇率数据，联网后自动获取", "No exchange-rate data yet; it’s fetched once you’re online");
    item.section = tr("汇率", "Currency");
    item.action_label = update_label();
    item.handler = update_handler(fx);
    item.icon = Icon::symbol("banknote", Tint::Green);
    item.score = 1100;
    return item;
}

std::vector<ResultItem> conversion_items(Fx& fx, const Conversion& c, const std::vector<const Unit*>& targets) {
    std::string amount = amount_text(c.amount, *c.source);
    // Read once, so the subtitle and all rows rest on the same rates.
    auto rates = fx.current();
    if (!rates) {
        std::string names;
        // One row replaces the whole list, so its title names all the targets, as in "100 USD →
        // EUR / JPY".
        for (const Unit* t : targets) names += (names.empty() ? "" : " / ") + std::string(t->display);
        return {unavailable_item(fx, fmt::format("{} → {}", amount, names))};
    }
    std::string subtitle = fx.rates_subtitle(*rates);
    std::vector<ResultItem> items;
    for (size_t index = 0; index < targets.size(); ++index) {
        const Unit& target = *targets[index];
        ResultItem item;
        item.id = fmt::format("calculator:fx:{}", target.id);
        item.section = tr("汇率", "Currency");
        item.icon = Icon::symbol("banknote", Tint::Green);
        // Uses the target's place in the list, so a target left out below leaves a gap in the
        // scores, unlike in unit_items.
        item.score = position_score(index);
        if (auto v = convert(*rates, c.source->id, target.id, c.amount)) {
            std::string money = money_text(*v);
            std::string title = money + " " + std::string(target.display);
            item.title = title;
            item.subtitle = fmt::format("{} · {}", amount, subtitle);
            item.action_label = tr("复制数值", "Copy Value");
            item.handler = actions::copy_text(money);
            item.actions.emplace_back(tr("复制带币种的结果", "Copy with Currency"), std::string("⌘↵"),
                                      actions::copy_text(title));
            item.actions.emplace_back(tr("复制换算式", "Copy Conversion"), std::string("⌘⇧C"),
                                      actions::copy_text(fmt::format("{} = {}", amount, title)));
            item.actions.emplace_back(update_label(), std::nullopt, update_handler(fx));
        } else {
            std::string_view missing;
            // The source is checked first, so when neither rate is known the message names the
            // source.
            if (!rates->rates.contains(std::string(c.source->id))) missing = c.source->id;
            else if (!rates->rates.contains(std::string(target.id))) missing = target.id;
            else continue;  // both rates known but the value overflows: left out
            std::string message = trf("汇率表里没有 {}（{}）", "No rate for {} ({})", missing, rates->source);
            item.title = fmt::format("{} → {}", amount, target.display);
            item.subtitle = message;
            item.action_label = tr("无法换算", "Can’t Convert");
            item.handler = show_text(message);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The pairs share the given score, so it ranks none above another. A currency that cannot be
// converted is skipped, so the result may be shorter than BOARD, or empty.
std::vector<ResultItem> board_items(const Rates& rates, const std::string& subtitle, uint32_t score) {
    std::vector<ResultItem> items;
    for (const BoardEntry& e : BOARD) {
        auto v = convert(rates, e.code, "CNY", e.amount);
        if (!v) continue;
        ResultItem item;
        // The title is a complete equation and is copied whole: at a rate of 0.0457 the yen row
        // reads "100 JPY = 4.57 CNY".
        std::string title = fmt::format("{} {} = {} CNY", format_number(e.amount, 15), e.code, money_text(*v));
        item.id = fmt::format("calculator:fx-pair:{}", e.code);
        item.title = title;
        item.subtitle = subtitle;
        item.section = tr("汇率", "Currency");
        item.action_label = tr("复制", "Copy");
        item.handler = actions::copy_text(title);
        item.icon = Icon::symbol("banknote", Tint::Green);
        item.score = score;
        items.push_back(std::move(item));
    }
    return items;
}

ResultItem update_item(Fx& fx, const std::string& subtitle, uint32_t score) {
    ResultItem item;
    item.id = "calculator:fx-update";
    item.title = update_label();
    item.subtitle = subtitle;
    item.section = tr("汇率", "Currency");
    item.action_label = tr("更新", "Update");
    item.handler = update_handler(fx);
    item.icon = Icon::symbol("banknote", Tint::Green);
    // One below the pairs, so 700 becomes 699. At 0 the unsigned subtraction would wrap to the
    // highest score.
    item.score = score == 0 ? 0 : score - 1;
    return item;
}

std::vector<ResultItem> board(Fx& fx, uint32_t score) {
    auto rates = fx.current();
    if (!rates) {
        ResultItem item = unavailable_item(fx, tr("汇率", "Exchange Rates"));
        // Replaces the fixed 1100 with the keyword's score, so the row ranks by how well the
        // keyword matched.
        item.score = score;
        return {item};
    }
    std::string subtitle = fx.rates_subtitle(*rates);
    auto items = board_items(*rates, subtitle, score);
    items.push_back(update_item(fx, subtitle, score));
    return items;
}

}  // namespace currency
}  // namespace tovra::providers::calculator
