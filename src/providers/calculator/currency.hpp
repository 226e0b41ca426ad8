#pragma once
// Exchange rates: the daily euro reference rates, their cache fx.json in the
// data folder, the refresh rules and the background thread "tovra-fx".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "shared/result.hpp"
#include "util/error.hpp"
#include "util/executor.hpp"

namespace tovra::providers::calculator {

// Units of each currency per one euro, as of one reference date.
struct Rates {
    std::string date;        // the feed's time attribute, as given
    int64_t fetched_at = 0;  // seconds since the Unix epoch
    std::string source = "ECB";
    std::map<std::string, double> rates;  // upper-case code -> rate; "EUR" is 1.0

    Rates clone() const { return *this; }
    bool operator==(const Rates&) const = default;
};

namespace currency {

// The layout of fx.json: pretty-printed, keys date, fetched_at, source, rates.
std::string to_json(const Rates& rates);
// Reads fx.json strictly (all four keys, no key twice, nothing after the
// object). Rates that are not finite or not positive are left out, so a
// damaged file can never divide by zero or flip a sign.
Result<Rates> from_json(std::string_view text);

// The value of name="..." (any quote character) in a tag text.
std::optional<std::string> attribute(std::string_view tag, std::string_view name);
// The date and the rates of a reference-rate XML document (fetched_at 0).
Result<Rates> parse_feed(std::string_view body);

// The feed address: TOVRA_FX_URL when set and not blank, none in dry run,
// else the central bank's daily document. In dry run an address whose host
// is not a loopback address counts as none as well.
std::optional<std::string> feed_url();

// amount ÷ rate(from) × rate(to); none when a code is missing or the result
// is not finite.
std::optional<double> convert(const Rates& rates, std::string_view from, std::string_view to, double amount);

constexpr int64_t STALE_AFTER_SECS = 86400;
constexpr int64_t RETRY_AFTER_SECS = 3600;

struct FxOptions {
    const util::Clock* clock = nullptr;  // the system clock when null
    std::function<Result<std::filesystem::path>()> data_dir;  // config::data_dir when empty
    std::chrono::milliseconds timeout{8000};
    size_t max_body = 1024 * 1024;
    // How the refresh thread waits between checks; a plain sleep when empty.
    std::function<void(std::chrono::seconds)> sleep;
};

// The exchange-rate state: one per process in the program (Fx::shared), one
// per test otherwise. Every operation may run on several threads at once;
// fetches are serialised, and the state lock is never held during a request.
class Fx : public std::enable_shared_from_this<Fx> {
public:
    explicit Fx(FxOptions options = {});

    // The process-wide state on the system clock and the data folder.
    static std::shared_ptr<Fx> shared();

    // A copy of the cached rates (filled from fx.json on first use).
    std::optional<Rates> current();
    std::optional<std::string> last_error();
    // Stale data (none, or a day old) and no attempt within the hour, and a feed.
    bool should_refresh();
    // Downloads, parses and saves the rates; always records the attempt.
    Result<Rates> fetch();
    // The rates of fx.json, or none (a line on standard error when unreadable).
    std::optional<Rates> load();
    // "Rates as of {} ({})", with " · update failed, using cache" after a failed fetch.
    std::string rates_subtitle(const Rates& rates);
    // The "Update Exchange Rates" handler body: a text outcome either way.
    Outcome update_rates();

    // The provider's start: the refresh thread when there is a feed, whose
    // first check fetches when due; returns at once. Never fails.
    void start();
    // One check of the refresh thread: fetch when due, report a failure.
    void refresh_tick();
    // Checks at once, then every hour.
    [[noreturn]] void refresh_loop();

    int64_t now_secs() const;

private:
    FxOptions options_;
    std::shared_mutex state_mu_;
    bool loaded_ = false;
    std::optional<Rates> rates_;
    std::optional<std::string> last_error_;
    std::optional<int64_t> last_attempt_;
    std::mutex fetch_mu_;  // one fetch at a time: one writer of fx.json.tmp
};

}  // namespace currency
}  // namespace tovra::providers::calculator
