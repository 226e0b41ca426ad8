/*
 * Turns a typed colour into copyable results, one per notation, and a colour picked on screen into
 * a detail page. A query is first read as a colour, and a match ends there; other text is scored
 * against the picking keywords and may give the entry that runs the sampler. Both paths meet in
 * the same detail builder, which uses a small swatch file for the icon and a wide one for the
 * body. A swatch that can't be written changes how a result looks but doesn't stop it.
 */
#include "providers/color/provider.hpp"

#include <cstdlib>
#include <future>

#include "config/dry_run.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "shared/paste.hpp"
#include "providers/color/swatch.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::color {

namespace {

constexpr std::array<std::string_view, 8> kPickKeywords = {"取色", "取色器", "拾色器", "吸管",
                                                            "颜色", "pick color", "color picker", "eyedropper"};

Icon swatch_icon(const std::optional<std::filesystem::path>& swatch) {
    if (swatch) return Icon::image(swatch->string());
    return Icon::symbol("pipette", Tint::Purple);
}

// Drops the write error on purpose of display: without a file, swatch_icon falls back to the
// pipette and the colour is still shown.
std::optional<std::filesystem::path> small_swatch(const Rgba& c) {
    auto path = write_swatch(c, 48, 48);
    if (!path) return std::nullopt;
    return *path;
}

Outcome picked_detail(const Rgba& c) {
    auto swatch = small_swatch(c);
    std::vector<ItemAction> actions;
    for (const auto& f : formats(c))
        actions.emplace_back(tr("复制 ", "Copy ") + std::string(f.label), std::nullopt,
                             actions::copy_text(f.value));
    return Outcome::make_detail(detail(c, swatch, std::move(actions)));
}

}  // namespace

ItemDetail detail(const Rgba& c, const std::optional<std::filesystem::path>& swatch,
                  std::vector<ItemAction> actions) {
    ItemDetail d;
    d.heading = hex_string(c);
    if (auto wide = write_swatch(c, 448, 64)) d.blocks.push_back(DetailBlock::image(wide->string()));
    for (const auto& f : formats(c)) d.rows.emplace_back(std::string(f.label), f.value);
    d.actions = std::move(actions);
    d.icon = swatch_icon(swatch);
    return d;
}

Result<Outcome> pick_color(platform::ColorSampler& sampler) {
    // The fixture is read before the dry-run guard, so it yields a colour in a dry run too. A
    // value that isn't valid UTF-8 counts as unset; readable text that is no colour fails with a
    // message quoting it.
    if (const char* fixture = std::getenv("TOVRA_COLOR_FIXTURE"); fixture && util::is_valid_utf8(fixture)) {
        auto c = parse(fixture);
        if (!c) return fail(tr("TOVRA_COLOR_FIXTURE 不是颜色：", "TOVRA_COLOR_FIXTURE isn’t a color: ") + fixture);
        return picked_detail(*c);
    }
    if (auto dry = dry_run::guard("pick-color", "")) return Outcome::make_text(std::move(*dry));

    // A one-shot channel: the handler owns the sending side; dropping it
    // unanswered breaks the promise.
    auto promise = std::make_shared<std::promise<std::optional<platform::SampledColor>>>();
    auto future = promise->get_future();
    // Shared by the copies of the handler. The local `promise` stays alive during the wait, so
    // losing the handler would not break the promise by itself; this destructor stores the
    // exception that wakes get().
    struct Sender {
        std::shared_ptr<std::promise<std::optional<platform::SampledColor>>> p;
        bool sent = false;
        ~Sender() {
            if (!sent && p) p->set_exception(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
        }
    };
    auto sender = std::make_shared<Sender>();
    sender->p = promise;
    sampler.show([sender](std::optional<platform::SampledColor> c) {
        // A promise takes one result and a second set_value would throw, so later calls are
        // ignored.
        if (sender->sent) return;
        sender->sent = true;
        sender->p->set_value(c);
    });
    // This function's own reference has to go before the wait. If it were kept, a sampler that
    // dropped the handler unanswered would leave the Sender alive and get() would block for good.
    sender.reset();
    std::optional<platform::SampledColor> got;
    try {
        got = future.get();
    } catch (const std::future_error&) {
        return fail(tr("取色器没有返回结果", "The color sampler didn’t return"));
    }
    if (!got) return Outcome::done();
    return picked_detail(Rgba{got->r, got->g, got->b, got->a});
}

ColorProvider::ColorProvider() : sampler_(platform::default_color_sampler()) {}
ColorProvider::ColorProvider(std::shared_ptr<platform::ColorSampler> sampler) : sampler_(std::move(sampler)) {}

std::vector<ResultItem> ColorProvider::query(std::string_view raw, std::stop_token) {
    std::string_view text = util::trim(raw);
    std::vector<ResultItem> items;
    if (auto c = parse(text)) {
        auto swatch = small_swatch(*c);
        // Built once and cloned for the items, so the wide swatch is looked up once and not once
        // per notation.
        ItemDetail shared = detail(*c, swatch, {});
        auto all = formats(*c);
        for (size_t i = 0; i < all.size(); ++i) {
            ResultItem item;
            item.id = "color:" + std::string(all[i].id);
            item.title = all[i].value;
            item.subtitle = std::string(all[i].label);
            item.section = tr("颜色", "Color");
            item.action_label = tr("复制 ", "Copy ") + std::string(all[i].label);
            item.handler = actions::copy_text(all[i].value);
            item.icon = swatch_icon(swatch);
            item.detail = shared.clone();
            // Scores run from 1050 for HEX down to 1045 for NSColor, which keeps the order of
            // formats() when items are ranked by score.
            item.score = static_cast<uint32_t>(1050 - i);
            items.push_back(std::move(item));
        }
        return items;
    }
    if (util::char_count(text) < 2) return items;
    static const matcher::Keywords prepared_pick_keywords(kPickKeywords);
    auto best = matcher::best_score(text, prepared_pick_keywords);
    if (!best || *best < 700) return items;
    // The handler captures its own shared_ptr, so the sampler stays alive for an item that
    // outlives the provider.
    items.push_back(scope_entry("color:pick", tr("取色", "Pick Color"),
                                tr("从屏幕上取一个颜色，显示 HEX、RGB、HSL、SwiftUI 等写法",
                                   "Pick a color on screen and get HEX, RGB, HSL, SwiftUI and more"),
                                tr("颜色", "Color"), tr("取色", "Pick"), Icon::symbol("pipette", Tint::Purple), *best,
                                ItemHandler([sampler = sampler_](const FormValues&) { return pick_color(*sampler); })));
    return items;
}

}  // namespace tovra::providers::color
