/*
 * Gets euro reference rates from an XML feed or from the fx.json cache, converts amounts with them
 * and renews them when they grow old. Fx::fetch takes the address from feed_url, reads the
 * download with parse_feed, saves it through to_json and then publishes it in memory; load and
 * from_json are the way back from disk. current fills the memory on first use, and refresh_tick,
 * run by the thread that start launches, fetches when should_refresh agrees. The state in memory
 * is guarded by state_mu_, while fetch_mu_ admits one fetch at a time per object and is taken
 * before state_mu_.
 */
#include "providers/calculator/currency.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/data_dir.hpp"
#include "config/dry_run.hpp"
#include "providers/calculator/eval.hpp"
#include "shared/watch_flag.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/http.hpp"
#include "util/json_reader.hpp"
#include "util/lang.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::calculator::currency {

namespace {

constexpr const char* DEFAULT_FEED = "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml";

}  // namespace

std::string to_json(const Rates& r) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order in
    // the file.
    nlohmann::ordered_json j;
    j["date"] = r.date;
    j["fetched_at"] = r.fetched_at;
    j["source"] = r.source;
    nlohmann::ordered_json rates = nlohmann::ordered_json::object();
    for (const auto& [code, rate] : r.rates) rates[code] = rate;  // std::map: ascending codes
    j["rates"] = std::move(rates);
    return j.dump(2);
}

Result<Rates> from_json(std::string_view text) {
    auto v = util::json::parse(text);
    if (!v) return fail(v.error());
    Rates r;
    std::map<std::string, double> rates;
    auto s = util::json::Record(*v, "Rates")
                 .required("date", r.date)
                 .required("fetched_at", r.fetched_at)
                 .required("source", r.source)
                 .required("rates", rates)
                 .finish();
    if (!s) return fail(s.error());
    // A dropped rate makes its currency unknown to convert but leaves the rest of the file usable,
    // whereas parse_feed refuses a whole document for one bad rate.
    for (const auto& [code, rate] : rates)
        if (std::isfinite(rate) && rate > 0) r.rates.emplace(code, rate);
    return r;
}

// Takes the character after name= as the quote and returns the text up to its next occurrence: in
// Cube currency='USD' rate='1.25' the name rate gives 1.25. None when the name, the quote or its
// closing partner is missing.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
    std::string key = std::string(name) + "=";
    size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + key.size();
    if (i >= tag.size()) return std::nullopt;
    size_t q = i;
    // Moves i past one whole character, so the closing quote is searched for as a complete
    // character even when it has several bytes.
    util::next_char(tag, i);  // the quote character, whatever it is
    size_t end = tag.find(tag.substr(q, i - q), i);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(i, end - i));
}

// Cuts the text at each '<' instead of parsing XML, so a piece begins with its tag name, and
// closing tags, which begin with '/', are passed over. A Cube with a time sets the date, the last
// one winning; a Cube with both currency and rate adds an entry.
Result<Rates> parse_feed(std::string_view body) {
    Rates r;
    // The rates are units per euro, so the euro itself is 1.0; with this entry convert needs no
    // special case for it.
    r.rates["EUR"] = 1.0;
    std::optional<std::string> date;
    size_t pos = 0;
    // pos equals body.size() when the text is empty or ends in '<'; substr is still valid there
    // and yields an empty piece.
    while (pos <= body.size()) {
        size_t next = body.find('<', pos);
        std::string_view piece = body.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (piece.starts_with("Cube")) {
            if (auto t = attribute(piece, "time")) date = *t;
            auto code = attribute(piece, "currency");
            auto rate_text = attribute(piece, "rate");
            if (code && rate_text) {
                std::string_view trimmed = util::trim(*rate_text);
                auto value = parse_decimal(trimmed);
                if (!value)
                    return fail(Error("invalid float literal")
                                    .context(trf("汇率 {} 的值读不出：{}", "Bad rate for {}: {}", *code, *rate_text)));
                // parse_decimal gives infinity for an overflowing number and accepts zero and
                // negative ones. convert divides by these values, so they must not get into the
                // map.
                if (!std::isfinite(*value) || *value <= 0) return fail(fmt::format("rate {} = {}", *code, *value));
                r.rates[util::ascii_upper(*code)] = *value;
            }
        }
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    if (!date) return fail(tr("汇率数据格式不对：没有日期", "Unexpected exchange-rate data: no date"));
    // EUR was entered above, so fewer than two entries means that no other currency was read.
    if (r.rates.size() < 2) return fail(tr("汇率数据格式不对：没有任何币种", "Unexpected exchange-rate data: no currencies"));
    r.date = *date;
    return r;
}

std::optional<std::string> feed_url() {
    std::optional<std::string> url;
    // A value that is not valid UTF-8 is passed over like a blank one. An accepted value is used
    // as it stands, without trimming.
    if (const char* v = std::getenv("TOVRA_FX_URL");
        v && util::is_valid_utf8(v) && !util::trim(v).empty())
        url = v;
    if (dry_run::is_active()) {
        // Dry run reaches no outside host: only a loopback feed is fetched.
        if (!url) return std::nullopt;
        auto target = util::http::parse_target(*url);
        if (!target || !util::http::is_loopback_host(target->host)) return std::nullopt;
        return url;
    }
    return url ? url : std::optional<std::string>(DEFAULT_FEED);
}

// Goes through euros: with USD at 1.25 and GBP at 0.80, 100 USD is 100 / 1.25 = 80 euros, and 80 *
// 0.80 = 64 GBP. Codes are looked up as given, so callers pass them in upper case, as parse_feed
// stores them.
std::optional<double> convert(const Rates& rates, std::string_view from, std::string_view to, double amount) {
    auto a = rates.rates.find(std::string(from));
    auto b = rates.rates.find(std::string(to));
    if (a == rates.rates.end() || b == rates.rates.end()) return std::nullopt;
    double v = amount / a->second * b->second;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Fills whatever the options left empty, so the other methods use clock, data_dir and sleep
// without a test. The clock is a bare pointer: one that is passed in must outlive this object and
// its refresh thread.
Fx::Fx(FxOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = &util::SystemClock::instance();
    if (!options_.data_dir) options_.data_dir = [] { return config::data_dir(); };
    if (!options_.sleep) options_.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
}

std::shared_ptr<Fx> Fx::shared() {
    // start calls shared_from_this, which needs an object already owned by a shared_ptr.
    static const std::shared_ptr<Fx> fx = std::make_shared<Fx>();
    return fx;
}

int64_t Fx::now_secs() const {
    int64_t ms = options_.clock->now_ms();
    return ms < 0 ? 0 : ms / 1000;
}

// Touches no member state, which lets current call it under state_mu_ and fetch call it with that
// lock released. A missing folder or unreadable file gives none silently; text that does not parse
// is also reported.
std::optional<Rates> Fx::load() {
    auto dir = options_.data_dir();
    if (!dir) return std::nullopt;
    auto text = util::read_file(*dir / "fx.json");
    if (!text) return std::nullopt;
    auto rates = from_json(*text);
    if (!rates) {
        util::warn("汇率缓存读不出，忽略：" + rates.error().to_string());
        return std::nullopt;
    }
    return std::move(*rates);
}

std::optional<Rates> Fx::current() {
    {
        std::shared_lock lock(state_mu_);
        // loaded_ separates "not looked yet" from "looked and found nothing", so a missing fx.json
        // is not read again on each call.
        if (loaded_) return rates_;
    }
    std::unique_lock lock(state_mu_);
    // Tested again because another thread may have loaded or fetched between the two locks; a
    // second load would overwrite its rates.
    if (!loaded_) {
        rates_ = load();
        loaded_ = true;
    }
    return rates_;
}

std::optional<std::string> Fx::last_error() {
    std::shared_lock lock(state_mu_);
    return last_error_;
}

bool Fx::should_refresh() {
    // Must come before the lock below: current locks state_mu_ itself, and a shared_mutex may not
    // be locked twice by one thread.
    auto r = current();
    int64_t now = now_secs();
    std::optional<int64_t> attempt;
    {
        std::shared_lock lock(state_mu_);
        attempt = last_attempt_;
    }
    // Rates fetched 90000 seconds ago are stale, but with the last attempt 1800 seconds ago the
    // refresh still waits another 1800. Attempts are kept in memory, so a new process may try at
    // once.
    bool stale = !r || now - r->fetched_at >= STALE_AFTER_SECS;
    bool allowed = !attempt || now - *attempt >= RETRY_AFTER_SECS;
    return stale && allowed && feed_url().has_value();
}

Result<Rates> Fx::fetch() {
    // A second caller waits here and then makes a request of its own; it does not reuse the first
    // one's result.
    std::lock_guard serial(fetch_mu_);
    auto attempt = [&]() -> Result<Rates> {
        auto url = feed_url();
        if (!url) return fail(tr("演练模式下不联网（可设置 TOVRA_FX_URL）", "No network in dry-run mode (set TOVRA_FX_URL)"));
        util::http::Request req;
        req.url = *url;
        req.total_timeout = options_.timeout;
        req.connect_timeout = options_.timeout;
        req.max_body = options_.max_body;
        // Applies the loopback rule of feed_url to whatever target the HTTP client hands over.
        req.check_target = [](const util::http::Target& t) -> Status {
            if (dry_run::is_active() && !util::http::is_loopback_host(t.host))
                return fail(trf("演练模式下只访问本机地址，不访问 {}", "Dry run reaches only local addresses, not {}", t.host));
            return {};
        };
        auto resp = util::http::send(req);
        if (!resp) return fail(resp.error().context(trf("获取汇率失败（{}）", "Couldn't fetch exchange rates ({})", *url)));
        auto rates = parse_feed(resp->body);
        if (!rates) return rates;
        // parse_feed leaves this at 0, which would count as stale. Age is measured from the
        // download, not from the feed's own date.
        rates->fetched_at = now_secs();
        rates->source = "ECB";
        auto dir = options_.data_dir();
        if (!dir) return fail(dir.error());
        // The sibling lock serialises writers of other processes; a folder that
        // cannot hold the lock file cannot hold the temporary file either, so
        // both failures read "Couldn't write fx.json.tmp".
        const auto target = *dir / "fx.json";
        // A failed write fails the whole fetch: the downloaded rates are not published, and rates_
        // keeps its earlier value.
        if (auto w = util::write_atomic(target, to_json(*rates), {.mode = 0600}); !w) {
            util::AtomicWriteFailure failure = w.error();
            if (failure.stage == util::AtomicWriteFailure::Lock) {
                failure.stage = util::AtomicWriteFailure::Write;
                failure.temp = util::temp_path_for(target);
            }
            return fail(util::describe_write_failure(target, failure));
        }
        return rates;
    };
    Result<Rates> result = attempt();

    std::unique_lock lock(state_mu_);
    // Set on failure too, after which current no longer reads the disk; that is why the failure
    // branch loads fx.json itself when rates_ is empty.
    loaded_ = true;
    last_attempt_ = now_secs();
    if (result) {
        rates_ = *result;
        last_error_.reset();
    } else {
        if (!rates_) {
            // The file is read with the lock released so that other callers are not held up by the
            // disk; rates_ is tested again once the lock is back.
            lock.unlock();
            auto from_disk = load();
            lock.lock();
            if (!rates_) rates_ = std::move(from_disk);
        }
        last_error_ = result.error().to_string();
    }
    return result;
}

std::string Fx::rates_subtitle(const Rates& rates) {
    std::string line = trf("汇率更新于 {}（{}）", "Rates as of {} ({})", rates.date, rates.source);
    // The error stays until a fetch succeeds, so the note remains through later failed attempts.
    if (last_error()) line = fmt::format("{} · {}", line, tr("更新失败，使用缓存", "update failed, using cache"));
    return line;
}

Outcome Fx::update_rates() {
    auto r = fetch();
    if (r) return Outcome::make_text(trf("汇率已更新：{}（{}）", "Exchange rates updated: {} ({})", r->date, r->source));
    return Outcome::make_text(trf("汇率更新失败：{}", "Couldn’t update exchange rates: {}", r.error().to_string()));
}

void Fx::refresh_tick() {
    if (!should_refresh()) return;
    if (auto r = fetch(); !r) util::warn(r.error().to_string());
}

void Fx::refresh_loop() {
    for (;;) {
        refresh_tick();
        // As long as RETRY_AFTER_SECS and begun after the attempt was recorded, so a failed fetch
        // may be repeated at the next check.
        options_.sleep(std::chrono::seconds(3600));
    }
}

void Fx::start() {
    // Without a feed nothing is ever due. With one, the due fetch is the
    // refresh thread's first check: a request may take its whole time limit,
    // and nothing that waits for the start waits for the network. A
    // command-line run answers from fx.json as it is and refreshes nothing.
    if (!feed_url() || !shared::calculator::RATES_REFRESH_ENABLED.load(std::memory_order_acquire)) return;
    try {
        // The lambda owns a shared_ptr, which keeps the object alive for the detached thread,
        // whose loop does not return.
        std::thread t = util::spawn_named("tovra-fx", [self = shared_from_this()] { self->refresh_loop(); });
        t.detach();
    } catch (const std::system_error& e) {
        util::warn(std::string("汇率后台更新线程启动失败：") + e.what());
        // Without a thread, a single check runs on the caller's thread, so in this case start can
        // last as long as the request.
        refresh_tick();
    }
}

}  // namespace tovra::providers::calculator::currency
