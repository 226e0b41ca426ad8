#include "updates/feed.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/store.hpp"
#include "util/lang.hpp"

namespace feed = tovra::updates::feed;
using tovra::updates::AssetKind;

namespace {

const std::string DIGEST(64, 'a');

std::string manifest(std::string_view version, std::string_view extra_asset_fields = "") {
    return fmt::format(R"({{"version":"{}","published_at":" 2026-12-01 ","notes":{{"en":"Fixes","zh-Hans":"修复"}},
        "assets":[{{"name":" Tovra.zip ","kind":"zip","size":1234,"sha256":"{}","urls":["https://example.org/a.zip"]{}}}]}})",
                       version, DIGEST, extra_asset_fields);
}

class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override { tovra::config::set_thread_ui_language(1); }
    void TearDown() override { tovra::config::set_thread_ui_language(2); }
};

// A real feed server on 127.0.0.1.
class FeedServerTest : public FeedTest {
protected:
    void SetUp() override {
        FeedTest::SetUp();
        server_.Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            user_agent_ = req.get_header_value("User-Agent");
            accept_ = req.get_header_value("Accept");
            res.set_content(manifest("0.5.0"), "application/json");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        server_.Get("/bad-manifest", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest("1.2"), "application/json");
        });
        server_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"version\":\"\xe9\"}", "application/json");
        });
        server_.Get("/release", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(fmt::format(R"({{"tag_name":"v0.5.0","assets":[
                {{"name":"Tovra.zip","browser_download_url":"{0}/nothing"}},
                {{"name":"latest.json","browser_download_url":"{0}/latest.json"}}]}})",
                                        base()),
                            "application/json");
        });
        server_.Get("/release-capital", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(fmt::format(R"({{"tag_name":"v0.5.0","assets":[
                {{"name":"Latest.json","browser_download_url":"{0}/latest.json"}}]}})",
                                        base()),
                            "application/json");
        });
        server_.Get("/release-broken-asset", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(fmt::format(R"({{"tag_name":"v0.5.0","assets":[
                {{"name":"latest.json","browser_download_url":"{0}/missing"}}]}})",
                                        base()),
                            "application/json");
        });
        server_.Get("/declared-big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2000000, 'x'), "application/octet-stream");
        });
        server_.Get("/chunked-big", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 3 * 1048576) {
                    sink.done();
                    return true;
                }
                std::string chunk(65536, 'y');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        server_.Get("/archive", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(300000, 'z'), "application/octet-stream");
        });
        server_.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/latest.json"); });
        server_.Get("/away-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://192.0.2.1/latest.json");
        });
        server_.Get("/away-https", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://192.0.2.1/latest.json");
        });
        server_.Get("/away-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("ftp://127.0.0.1/latest.json");
        });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
        FeedTest::TearDown();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return base() + std::string(path); }
    tovra::Result<std::string> get(std::string_view path) { return feed::fetch(url(path), feed::FEED_LIMIT, std::chrono::seconds(15)); }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string user_agent_, accept_;
};

template <class T>
std::string error_of(const T& r) {
    return r ? std::string("(no error)") : r.error().to_string();
}

}  // namespace

TEST_F(FeedTest, ManifestAcceptedAndTrimmed) {
    auto r = feed::parse_manifest(manifest("v1.4.0+build.7", R"(,"channel":"beta")"));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->version.text, "1.4.0");
    EXPECT_EQ(r->version, *tovra::updates::version::parse("1.4.0"));
    EXPECT_EQ(r->published_at, "2026-12-01");
    ASSERT_TRUE(r->notes);
    EXPECT_EQ(r->notes->en, "Fixes");
    EXPECT_EQ(r->notes->zh_hans, "修复");
    ASSERT_EQ(r->assets.size(), 1u);
    EXPECT_EQ(r->assets[0].name, "Tovra.zip");
    EXPECT_EQ(r->assets[0].kind, AssetKind::Zip);
    EXPECT_EQ(r->assets[0].size, 1234u);
}

TEST_F(FeedTest, ManifestRules) {
    auto asset = [](std::string_view name, std::string_view kind, std::string_view size, std::string_view sha,
                    std::string_view urls) {
        return fmt::format(R"({{"name":"{}","kind":"{}","size":{},"sha256":"{}","urls":{}}})", name, kind, size, sha,
                           urls);
    };
    auto doc = [](std::string_view assets, std::string_view head = R"("version":"1.0.0","published_at":"x")") {
        return fmt::format(R"({{{},"assets":[{}]}})", head, assets);
    };
    const std::string zip = asset("Tovra.zip", "zip", "1", DIGEST, R"(["https://a/b"])");
    const std::string upper(64, 'A');
    struct Case {
        std::string text;
        std::string want;  // the whole error text
    } cases[] = {
        {doc(asset("Tovra.dmg", "dmg", "1", DIGEST, R"(["https://a/b"])")),
         "The update manifest is invalid: There is no zip asset"},
        {doc(asset("../Tovra.zip", "zip", "0", upper, R"(["https://a/b"])")),
         "The update manifest is invalid: Unsafe asset name: \"../Tovra.zip\"; ../Tovra.zip has no valid sha256 (64 "
         "lowercase hex digits); ../Tovra.zip has an implausible size: 0 bytes"},
        {doc(asset("a\\u0000b.zip", "zip", "1", DIGEST, R"(["https://a/b"])")),
         "The update manifest is invalid: Unsafe asset name: \"a\\u{0}b.zip\""},
        {doc(asset("Tovra.zip", "zip", "536870913", DIGEST, R"([])")),
         "The update manifest is invalid: Tovra.zip has an implausible size: 536870913 bytes; Tovra.zip has no "
         "download URLs"},
        {doc(asset("Tovra.zip", "zip", "1", DIGEST, R"(["ftp://a/b","HTTPS://a"])")),
         "The update manifest is invalid: Tovra.zip: download URLs must be http(s): ftp://a/b; Tovra.zip: download "
         "URLs must be http(s): HTTPS://a"},
        {doc(zip, R"("version":"1.2","published_at":"  ","minimum_macos":"14.x")"),
         "The update manifest is invalid: Not a valid version: \"1.2\"; published_at is missing; minimum_macos isn't "
         "a valid version: 14.x"},
    };
    for (const auto& c : cases) {
        auto r = feed::parse_manifest(c.text);
        EXPECT_EQ(error_of(r), c.want) << c.text;
    }
    EXPECT_TRUE(feed::parse_manifest(doc(zip + "," + asset("x", "tar", "1", DIGEST, R"(["http://a"])"))));
    EXPECT_TRUE(feed::parse_manifest(doc(zip, R"("version":"1.0.0","published_at":"x","minimum_macos":"13.5")")));

    // Malformed files: the reader's own message after the fixed prefix.
    for (const std::string& bad : std::vector<std::string>{doc(zip) + " x", R"({"version":"1.0.0","version":"1.0.1","published_at":"x","assets":[]})",
                            doc(asset("a", "zip", "-1", DIGEST, "[]")), doc(asset("a", "zip", "1.0", DIGEST, "[]")),
                            doc(asset("a", "zip", "1e3", DIGEST, "[]")), std::string(R"({"version":"1.0.0"})"),
                            std::string(R"({"version":1,"published_at":"x","assets":[]})"), std::string("[]")}) {
        auto r = feed::parse_manifest(bad);
        EXPECT_TRUE(error_of(r).starts_with("The update manifest is malformed: ")) << bad << " → " << error_of(r);
    }
    tovra::config::set_thread_ui_language(2);
    EXPECT_EQ(error_of(feed::parse_manifest(doc(asset("Tovra.dmg", "dmg", "1", DIGEST, R"(["https://a/b"])")))),
              "更新清单无效：没有 zip 安装包");
}

TEST_F(FeedTest, HostsAndContentLength) {
    EXPECT_EQ(feed::address_host("http://127.0.0.1:8080/latest.json"), "127.0.0.1");
    EXPECT_EQ(feed::address_host("http://[::1]:9/x"), "[::1]");
    EXPECT_EQ(feed::address_host("https://user@localhost@evil.example/x"), "evil.example");
    EXPECT_EQ(feed::address_host("https://evil.example?x=localhost"), "evil.example");
    EXPECT_EQ(feed::parse_content_length("+123"), 123u);
    EXPECT_EQ(feed::parse_content_length("18446744073709551615"), UINT64_MAX);
    for (std::string_view bad : {"", "+", "1 2", "12a", "-1", "18446744073709551616", "99999999999999999999999"})
        EXPECT_EQ(feed::parse_content_length(bad), std::nullopt) << bad;
}

TEST_F(FeedTest, FeedAddressesFallBack) {
    {
        Env env("TOVRA_UPDATE_FEED", " \t ");
        auto list = feed::feed_addresses();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0], feed::BUILTIN_SITE_FEED);
        EXPECT_EQ(list[1], feed::BUILTIN_GITHUB_FEED);
        ASSERT_TRUE(tovra::config::update([](tovra::config::Config& c) { c.updates.feed_url = "  "; }));
        EXPECT_EQ(feed::feed_addresses().size(), 2u);
        ASSERT_TRUE(tovra::config::update(
            [](tovra::config::Config& c) { c.updates.feed_url = " http://127.0.0.1:1/a ,\n http://127.0.0.1:1/b\t"; }));
        EXPECT_EQ(feed::feed_addresses(), (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}));
        ASSERT_TRUE(tovra::config::update([](tovra::config::Config& c) { c.updates.feed_url.reset(); }));
    }
    Env env("TOVRA_UPDATE_FEED", ",");
    EXPECT_TRUE(feed::feed_addresses().empty());
    EXPECT_EQ(error_of(tovra::updates::check()), "No update feed is configured");
}

TEST_F(FeedServerTest, CheckReadsTheManifestWithTheUpdaterHeaders) {
    Env env("TOVRA_UPDATE_FEED", url("/latest.json").c_str());
    auto r = tovra::updates::check();
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->feed, url("/latest.json"));
    EXPECT_EQ(r->info->version.text, "0.5.0");
    std::lock_guard lock(mutex_);
    EXPECT_EQ(user_agent_, "Tovra/0.4.1 (macOS updater)");
    EXPECT_EQ(accept_, "application/json, application/octet-stream, */*");
}

TEST_F(FeedServerTest, CheckFallsBackOverTheList) {
    std::string list = url("/missing") + " " + url("/broken") + "," + url("/latest.json");
    Env env("TOVRA_UPDATE_FEED", list.c_str());
    testing::internal::CaptureStderr();
    auto r = tovra::updates::check();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->feed, url("/latest.json"));
    EXPECT_EQ(err, "tovra: update feed " + url("/missing") + " is unavailable (HTTP 404); used " +
                       url("/latest.json") + " instead\ntovra: update feed " + url("/broken") +
                       " is unavailable (HTTP 500); used " + url("/latest.json") + " instead\n");

    std::string bad = url("/bad-manifest") + "," + url("/latin1") + "," + url("/missing");
    Env env2("TOVRA_UPDATE_FEED", bad.c_str());
    EXPECT_EQ(error_of(tovra::updates::check()),
              url("/bad-manifest") + ": The update manifest is invalid: Not a valid version: \"1.2\"\n" +
                  url("/latin1") + ": The reply isn't UTF-8 text\n" + url("/missing") + ": HTTP 404");
}

TEST_F(FeedServerTest, GithubReleaseObject) {
    {
        Env env("TOVRA_UPDATE_FEED", url("/release").c_str());
        auto r = tovra::updates::check();
        ASSERT_TRUE(r) << error_of(r);
        EXPECT_EQ(r->feed, url("/release"));
        EXPECT_EQ(r->info->version.text, "0.5.0");
    }
    {
        Env env("TOVRA_UPDATE_FEED", url("/release-capital").c_str());
        EXPECT_EQ(error_of(tovra::updates::check()),
                  url("/release-capital") + ": GitHub release v0.5.0 has no latest.json attached");
    }
    Env env("TOVRA_UPDATE_FEED", url("/release-broken-asset").c_str());
    EXPECT_EQ(error_of(tovra::updates::check()), url("/release-broken-asset") + ": " + url("/missing") + ": HTTP 404");
}

TEST_F(FeedServerTest, FetchLimitsAndProgress) {
    EXPECT_EQ(error_of(feed::fetch("ftp://127.0.0.1/latest.json", 10, std::nullopt)),
              "Must be an http(s) URL: ftp://127.0.0.1/latest.json");
    EXPECT_EQ(error_of(get("/declared-big")), "The file is larger than expected (2000000 bytes, limit 1048576)");
    EXPECT_EQ(error_of(get("/chunked-big")), "The file is larger than expected (over 1048576 bytes)");
    EXPECT_EQ(error_of(get("/loop")), "HTTP 302");

    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> reports;
    auto body = feed::fetch(url("/archive"), 300000, std::nullopt,
                            [&](uint64_t done, std::optional<uint64_t> total) { reports.emplace_back(done, total); });
    ASSERT_TRUE(body) << error_of(body);
    EXPECT_EQ(body->size(), 300000u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<uint64_t, std::optional<uint64_t>>{300000, 300000}));
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i].first, reports[i - 1].first);
        EXPECT_LE(reports[i].first - reports[i - 1].first, 65536u);
    }
    EXPECT_EQ(error_of(feed::fetch(url("/archive"), 299999, std::nullopt)),
              "The file is larger than expected (300000 bytes, limit 299999)");
}

TEST_F(FeedServerTest, EveryHopIsChecked) {
    ASSERT_TRUE(get("/hop"));
    // Plain http only to this machine, also after a redirect; other schemes never.
    EXPECT_EQ(error_of(get("/away-http")),
              "Plain http is allowed only for local addresses; use https: http://192.0.2.1/latest.json");
    EXPECT_TRUE(error_of(get("/away-ftp")).find("ftp") != std::string::npos) << error_of(get("/away-ftp"));

    Env dry("TOVRA_DRY_RUN", "1");
    ASSERT_TRUE(get("/hop"));
    for (const char* path : {"/away-https", "/away-http"}) {
        std::string target = std::string(path) == "/away-https" ? "https://192.0.2.1/latest.json"
                                                                 : "http://192.0.2.1/latest.json";
        EXPECT_EQ(error_of(get(path)),
                  "No network in dry-run mode: " + target + " (point TOVRA_UPDATE_FEED at a local address)");
    }
    EXPECT_EQ(error_of(feed::fetch("https://updates.example/latest.json", 10, std::nullopt)),
              "No network in dry-run mode: https://updates.example/latest.json (point TOVRA_UPDATE_FEED at a local "
              "address)");
    EXPECT_EQ(error_of(feed::fetch("http://localhost@evil.example/x", 10, std::nullopt)),
              "No network in dry-run mode: http://localhost@evil.example/x (point TOVRA_UPDATE_FEED at a local "
              "address)");
}
