/*
 * Runs model calls against small HTTP servers inside the test process and compares the returned
 * text or error with what was expected, and often the recorded request as well. The client tests
 * share ClientTest, which fixes the UI language because messages are compared word for word, and
 * use failure_of() to turn a failed result into a kind and a text. An answer has to be set with
 * server.answer() before client::complete() is called. Connection trouble is made for real, with a
 * closed port, a redirect, a self-signed certificate and a silent server. The last two tests need
 * no server.
 */
#include "models/client/client.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "model_server.hpp"
#include "models/selection/selection.hpp"
#include "platform/sim/sim.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace client = tovra::models::client;
using client::ModelErrorKind;
using tovra::config::ModelConfig;
using tovra::config::ModelKind;
using tovra::test::ModelServer;

namespace {

class ClientTest : public ::testing::Test {
protected:
    // 1 gives the English texts and 0 the Chinese ones, as SetupFailuresComeBeforeAnyRequest
    // shows. The setting belongs to the thread and outlasts a test, so TearDown changes it again.
    void SetUp() override { tovra::config::set_thread_ui_language(1); }
    void TearDown() override { tovra::config::set_thread_ui_language(2); }

    ModelConfig model(ModelKind kind, std::string base_url, std::string name = "Mine") {
        ModelConfig m;
        m.id = "m1";
        m.name = std::move(name);
        m.kind = kind;
        m.base_url = std::move(base_url);
        // The spaces are deliberate: request bodies are expected to hold "gpt-x", so each body
        // comparison also proves the trimming.
        m.model = " gpt-x ";
        return m;
    }
    // 4096 must turn up as max_tokens for Anthropic and as num_predict for Ollama; the
    // OpenAI-compatible body carries no limit.
    client::ChatRequest req{"sys", "hello", 4096};
};

struct Failure {
    ModelErrorKind kind;
    std::string text;
};

// Unpacks a result that has to be a failure. An unexpected success is recorded and returned as a
// text that matches no expectation, so the test can go on without touching an error that is not
// there.
Failure failure_of(const tovra::Result<std::string>& r) {
    EXPECT_FALSE(r.has_value());
    if (r) return {ModelErrorKind::Other, "<success: " + *r + ">"};
    auto k = client::error_kind(r.error());
    EXPECT_TRUE(k.has_value());
    return {k.value_or(ModelErrorKind::Other), r.error().to_string()};
}

}  // namespace

TEST_F(ClientTest, EachKindSendsItsRequestOnTheWire) {
    ModelServer server;
    // An empty body means that the request body is not compared for this case; those rows are
    // about the path or the reply.
    struct Case {
        ModelKind kind;
        std::string base_suffix;
        std::string path;
        std::string answer;
        std::string body;
    };
    // The base address may end in slashes or already contain the version part: "/v1/" and "/" both
    // lead to /v1/messages. For Ollama one trailing /api is folded into the appended path, so
    // "/x/api/api" becomes /x/api/api/chat and keeps the other. The first reply has two text
    // blocks around a tool_use block; only the texts are joined, "A" + "B" = "AB".
    const std::vector<Case> cases = {
        {ModelKind::Anthropic, "/", "/v1/messages",
         R"({"content":[{"type":"text","text":"A"},{"type":"tool_use","id":"x"},{"type":"text","text":"B"}]})",
         R"({"model":"gpt-x","max_tokens":4096,"system":"sys","messages":[{"role":"user","content":"hello"}]})"},
        {ModelKind::Anthropic, "/v1/", "/v1/messages", R"({"content":[{"type":"text","text":"AB"}]})", ""},
        {ModelKind::OpenAiCompatible, "/v1//", "/v1/chat/completions",
         R"({"choices":[{"message":{"role":"assistant","content":"AB"}}]})",
         R"({"model":"gpt-x","messages":[{"role":"system","content":"sys"},{"role":"user","content":"hello"}]})"},
        {ModelKind::Ollama, "/api/", "/api/chat", R"({"message":{"role":"assistant","content":"AB"}})",
         R"({"model":"gpt-x","stream":false,"messages":[{"role":"system","content":"sys"},{"role":"user","content":"hello"}],"options":{"num_predict":4096}})"},
        {ModelKind::Ollama, "/x/api/api", "/x/api/api/chat", R"({"message":{"content":"AB"}})", ""},
    };
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " from " + c.base_suffix);
        server.answer(200, c.answer);
        // Address and key are given with spaces around them; the checks below only hold if both
        // are trimmed.
        auto r = client::complete(model(c.kind, "  " + server.base() + c.base_suffix + " "), std::string(" sk-1 "), req);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(*r, "AB");
        auto seen = server.seen();
        // The server keeps requests across the cases, so the count must grow by exactly one for
        // each call: no retry and no extra probe.
        ASSERT_EQ(seen.size(), ++n);
        const auto& s = seen.back();
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.path, c.path);
        if (!c.body.empty()) {
            // Compared as text, so the order of the fields is part of the expectation.
            EXPECT_EQ(s.body, c.body);
        }
        EXPECT_EQ(s.header("Content-Type"), "application/json");
        EXPECT_FALSE(s.has("User-Agent"));
        // An Expect: 100-continue header would have the client wait for an interim answer before
        // it sends the body.
        EXPECT_FALSE(s.has("Expect"));
        // Each kind uses its own header for the key. Ollama is given a key here as well, and it
        // must show up in neither header.
        EXPECT_EQ(s.header("x-api-key"), c.kind == ModelKind::Anthropic ? "sk-1" : "");
        EXPECT_EQ(s.header("anthropic-version"), c.kind == ModelKind::Anthropic ? "2023-06-01" : "");
        EXPECT_EQ(s.header("Authorization"), c.kind == ModelKind::OpenAiCompatible ? "Bearer sk-1" : "");
    }
}

TEST_F(ClientTest, ReplyIsReturnedUntrimmedAndEmptyAnthropicContentIsAnEmptyReply) {
    ModelServer server;
    server.answer(200, R"({"content":[]})");
    // An empty content array is a valid reply with no text, unlike a content field of the wrong
    // type, which is a bad response in MalformedSuccessBodiesAreBadResponses.
    auto empty = client::complete(model(ModelKind::Anthropic, server.base()), std::string("k"), req);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    server.answer(200, R"({"message":{"content":"  spaced \n"}})");
    // Ollama works without a key; the OpenAI-compatible kind is refused in the next test when it
    // has none.
    auto ollama = client::complete(model(ModelKind::Ollama, server.base()), std::nullopt, req);
    ASSERT_TRUE(ollama) << ollama.error().to_string();
    EXPECT_EQ(*ollama, "  spaced \n");
}

TEST_F(ClientTest, SetupFailuresComeBeforeAnyRequest) {
    ModelServer server;
    auto m = model(ModelKind::OpenAiCompatible, server.base());
    m.model = "  ";
    // Both the model name and the key are missing here. The message is about the name, so that is
    // checked first.
    auto f = failure_of(client::complete(m, std::nullopt, req));
    EXPECT_EQ(f.kind, ModelErrorKind::Setup);
    EXPECT_EQ(f.text, "Enter a model name for “Mine”");

    m.model = "x";
    // A key of blanks only counts as missing, since it is trimmed before the check.
    f = failure_of(client::complete(m, std::string(" \t "), req));
    EXPECT_EQ(f.kind, ModelErrorKind::Setup);
    EXPECT_EQ(f.text, "Enter an API key for “Mine”");

    // The same failure in Chinese, to show that the text follows the thread's language. It is set
    // back to English for the checks below.
    tovra::config::set_thread_ui_language(0);
    f = failure_of(client::complete(m, std::nullopt, req));
    EXPECT_EQ(f.text, "「Mine」还没有填写 API Key");
    tovra::config::set_thread_ui_language(1);

    // A key holding a line break would become a second header line.
    f = failure_of(client::complete(m, std::string("sk-secret\r\nX-Evil: 1"), req));
    EXPECT_EQ(f.kind, ModelErrorKind::Setup);
    EXPECT_THAT(f.text, ::testing::StartsWith("Invalid base URL: " + server.base() + "/chat/completions ("));
    // The message names the address that could not be used, but must not carry the key along.
    EXPECT_THAT(f.text, ::testing::Not(::testing::HasSubstr("sk-secret")));

    m.base_url = "not a url";
    f = failure_of(client::complete(m, std::string("k"), req));
    EXPECT_EQ(f.kind, ModelErrorKind::Setup);
    // Checked once at the end and holds for every call above: the server is listening, yet no
    // request arrived.
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(ClientTest, StatusesAreClassifiedWithTheirDetail) {
    ModelServer server;
    // Longer than the cut for error bodies. After trimming, the 200 characters kept are "<html>"
    // and 194 times x, followed by an ellipsis.
    const std::string html = "  <html>" + std::string(300, 'x') + "</html>\n";
    struct Case {
        ModelKind kind;
        int status;
        std::string body;
        ModelErrorKind want;
        std::string text;
    };
    // The detail after the status comes from error.message, from message, or from error itself
    // when that is a string. If none of these is a string, as with the number 7 or "{}", the whole
    // body is shown; an empty body leaves out the colon too. 529 has a text of its own but shares
    // the Server kind with 503.
    const std::vector<Case> cases = {
        {ModelKind::Anthropic, 401, R"({"error":{"type":"auth","message":"bad key"}})", ModelErrorKind::Auth,
         "Invalid API key (HTTP 401): bad key"},
        {ModelKind::Anthropic, 403, R"({"message":"no access"})", ModelErrorKind::Auth,
         "This API key doesn't have access to this model (HTTP 403): no access"},
        {ModelKind::Ollama, 404, R"({"error":"model 'x' not found"})", ModelErrorKind::NotFound,
         "This model isn't installed in Ollama (run ollama pull first) (HTTP 404): model 'x' not found"},
        {ModelKind::OpenAiCompatible, 404, "", ModelErrorKind::NotFound, "Wrong address or model name (HTTP 404)"},
        {ModelKind::OpenAiCompatible, 408, "slow", ModelErrorKind::Timeout, "The server timed out (HTTP 408): slow"},
        {ModelKind::OpenAiCompatible, 413, "{}", ModelErrorKind::Other, "The text is too long (HTTP 413): {}"},
        {ModelKind::OpenAiCompatible, 429, R"({"error":{"message":7}})", ModelErrorKind::RateLimited,
         R"(Too many requests, or your account is out of credit (HTTP 429): {"error":{"message":7}})"},
        {ModelKind::OpenAiCompatible, 418, "teapot", ModelErrorKind::Other, "Request rejected (HTTP 418): teapot"},
        {ModelKind::Anthropic, 529, R"({"error":{"message":"Overloaded"}})", ModelErrorKind::Server,
         "The server is busy; try again later (HTTP 529): Overloaded"},
        {ModelKind::OpenAiCompatible, 503, html, ModelErrorKind::Server,
         "Server error; try again later (HTTP 503): " + tovra::util::trim_copy(html).substr(0, 200) + "…"},
        {ModelKind::OpenAiCompatible, 302, "", ModelErrorKind::Other, "Unexpected response (HTTP 302)"},
        {ModelKind::OpenAiCompatible, 600, "odd", ModelErrorKind::Other, "Unexpected response (HTTP 600): odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Sent as text/html even where the body is JSON, so finding the detail cannot depend on
        // the Content-Type.
        server.answer(c.status, c.body, "text/html");
        auto f = failure_of(client::complete(model(c.kind, server.base()), std::string("sk-hidden"), req));
        EXPECT_EQ(f.kind, c.want);
        EXPECT_EQ(f.text, c.text);
    }
}

TEST_F(ClientTest, AKeyTheServerQuotesBackIsNotShown) {
    ModelServer server;
    struct Case {
        int status;
        std::string body, text;
    } cases[] = {
        {401, R"({"error":{"message":"Incorrect API key provided: sk-echoed-123."}})",
         "Invalid API key (HTTP 401): Incorrect API key provided: ****."},
        {400, "bad header: Bearer sk-echoed-123 / sk-echoed-123", "Request rejected (HTTP 400): bad header: Bearer **** / ****"},
        {200, R"({"echo":"sk-echoed-123"})", R"(No reply text found in the response: {"echo":"****"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.answer(c.status, c.body);
        // The key is passed with spaces while the server quotes it without them, so the masking
        // has to look for the trimmed form. The second body contains it twice, and the third is a
        // success status without a reply text: all of these must be masked.
        auto f = failure_of(client::complete(model(ModelKind::OpenAiCompatible, server.base()), std::string(" sk-echoed-123 "), req));
        EXPECT_EQ(f.text, c.text);
    }
}

// Bodies a parser or a cut would show part of: a success body that is not
// JSON (the parser's message quotes what it read), and an error body whose
// key sits across the 200-character cut.
TEST_F(ClientTest, NoPartOfTheKeyShowsInBodiesThatAreNotJson) {
    ModelServer server;
    const std::string key = "sk-echoed-0123456789abcdef";
    // In the fourth case 190 dots and " key " fill 195 characters, so a cut at 200 would leave
    // "sk-ec"; in the fifth, 196 dots leave "sk-e". Neither piece matches the full key any more,
    // so the key has to be masked before the text is cut.
    const std::vector<std::pair<int, std::string>> cases = {
        {200, key + " is not a valid key"},
        {200, "{\"reply\": \"" + key + "\n"},
        {200, "Bearer " + key},
        {500, std::string(190, '.') + " key " + key + " refused"},
        {401, std::string(196, '.') + key},
        {401, R"({"error":{"message":"bad key sk-echoed-0123456789abcdef"}})"},
    };
    for (const auto& [status, body] : cases) {
        SCOPED_TRACE(body);
        server.answer(status, body);
        auto f = failure_of(client::complete(model(ModelKind::OpenAiCompatible, server.base()), key, req));
        // "sk-e" is the shortest piece a cut could leave in these cases, and "0123" catches a
        // piece from the middle of the key.
        EXPECT_EQ(f.text.find("sk-e"), std::string::npos) << f.text;
        EXPECT_EQ(f.text.find("0123"), std::string::npos) << f.text;
    }
}

TEST_F(ClientTest, MalformedSuccessBodiesAreBadResponses) {
    ModelServer server;
    struct Case {
        ModelKind kind;
        std::string body;
        std::string prefix;
    };
    // Success bodies without a reply are cut at 300 characters, more than the 200 used for error
    // statuses; this one is over 400 long.
    const std::string long_body = R"({"choices":[],"pad":")" + std::string(400, 'y') + "\"}";
    const std::vector<Case> cases = {
        {ModelKind::OpenAiCompatible, "<html>", "The response isn't JSON; the base URL may be wrong: "},
        {ModelKind::OpenAiCompatible, long_body,
         "No reply text found in the response: " + tovra::models::client::truncate_chars(long_body, 300)},
        {ModelKind::OpenAiCompatible, R"({"choices":[{"message":{"content":null}}]})",
         R"(No reply text found in the response: {"choices":[{"message":{"content":null}}]})"},
        {ModelKind::Anthropic, R"({"content":"text"})", R"(No reply text found in the response: {"content":"text"})"},
        {ModelKind::Ollama, R"({"response":"x"})", R"(No reply text found in the response: {"response":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.answer(200, c.body);
        auto f = failure_of(client::complete(model(c.kind, server.base()), std::string("k"), req));
        // The status was 200 each time, so the kind comes from the body alone.
        EXPECT_EQ(f.kind, ModelErrorKind::BadResponse);
        // Only the start is compared, because the text after "may be wrong: " in the first case is
        // the parser's own message.
        EXPECT_THAT(f.text, ::testing::StartsWith(c.prefix));
    }
    // Makes sure the long body really was cut, otherwise the prefix check above would prove
    // nothing about the limit.
    EXPECT_THAT(tovra::models::client::truncate_chars(long_body, 300), ::testing::EndsWith("…"));
}

TEST_F(ClientTest, RefusedConnectionNamesTheUrlAndOllamaHint) {
    int port;
    {
        ModelServer gone;
        // The server picks a port and is destroyed at the end of this block, so the address is
        // valid but nobody listens there and the connection is refused.
        port = gone.port();
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto f = failure_of(client::complete(model(ModelKind::Ollama, base), std::nullopt, req));
    EXPECT_EQ(f.kind, ModelErrorKind::Unreachable);
    // MatchesRegex has to match the whole text, so the brackets are escaped and .+ stands for the
    // reason given by the system, which can differ.
    EXPECT_THAT(f.text, ::testing::MatchesRegex("Address unreachable: couldn't connect to " + base +
                                                "/api/chat; make sure Ollama is running \\(.+\\)"));
    // For the other kinds the bracket follows the address directly: the hint about running Ollama
    // is left out.
    f = failure_of(client::complete(model(ModelKind::Anthropic, base), std::string("k"), req));
    EXPECT_THAT(f.text, ::testing::StartsWith("Address unreachable: couldn't connect to " + base + "/v1/messages ("));

    // The .invalid domain is reserved and never resolves, so this fails at the name lookup and
    // gets a different text with the same kind.
    f = failure_of(client::complete(model(ModelKind::Anthropic, "http://no-such-host.invalid"), std::string("k"), req));
    EXPECT_EQ(f.kind, ModelErrorKind::Unreachable);
    EXPECT_THAT(f.text, ::testing::StartsWith(
                            "Address unreachable: couldn't find the host for http://no-such-host.invalid/v1/messages ("));
}

TEST_F(ClientTest, RedirectIsNotFollowedSoTheKeyStaysHere) {
    ModelServer target;
    httplib::Server redirector;
    // 307 keeps the method and the body, so a client that followed it would post the request to
    // the second server, which is a different address from the one the key was entered for.
    redirector.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(target.base() + "/v1/messages", 307);
    });
    // Bound on this thread so the port is known before the listening thread starts; the loop below
    // waits until it accepts requests.
    int port = redirector.bind_to_any_port("127.0.0.1");
    std::thread t([&] { redirector.listen_after_bind(); });
    while (!redirector.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto f = failure_of(client::complete(model(ModelKind::Anthropic, "http://127.0.0.1:" + std::to_string(port)),
                                         std::string("sk-secret"), req));
    // Stopped and joined before the checks. Destroying a std::thread that is still joinable would
    // end the whole test program.
    redirector.stop();
    t.join();
    EXPECT_EQ(f.kind, ModelErrorKind::Other);
    EXPECT_EQ(f.text, "Unexpected response (HTTP 307)");
    EXPECT_TRUE(target.seen().empty());
}

namespace {

// A self-signed certificate for 127.0.0.1, written to PEM files.
struct SelfSigned {
    std::filesystem::path dir, cert, key;
    SelfSigned() {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("tovra-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        X509* x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        // Valid for 3600 seconds from now, so the expiry date is not the reason for the refusal.
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, pkey);
        // This points into the certificate and is not freed separately.
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // The issuer is the subject itself and the signature below uses the certificate's own key;
        // that makes it self-signed.
        X509_set_issuer_name(x, name);
        X509_sign(x, pkey, EVP_sha256());
        FILE* f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        f = std::fopen(key.c_str(), "w");
        // No cipher and no passphrase: the key is stored unencrypted so the server can load it
        // without asking.
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        // The certificate holds its own reference to the key, so both are released here.
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
    ~SelfSigned() { std::filesystem::remove_all(dir); }
};

}  // namespace

TEST_F(ClientTest, SelfSignedCertificateIsRefused) {
    // Declared before the server, so the files exist when it loads them and are removed only after
    // it is gone.
    SelfSigned tls;
    ModelServer server(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str()));
    // This answer could only be seen if the client accepted the certificate.
    server.answer(200, R"({"content":[{"type":"text","text":"never"}]})");
    auto f = failure_of(client::complete(model(ModelKind::Anthropic, server.base("https")), std::string("k"), req));
    // A refused certificate shares the kind of an unreachable address; the text tells the two
    // apart.
    EXPECT_EQ(f.kind, ModelErrorKind::Unreachable);
    EXPECT_THAT(f.text, ::testing::StartsWith("HTTPS certificate verification failed: " + server.base("https") +
                                              "/v1/messages ("));
    // No request was recorded, so the connection ended before the key or the text was sent.
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(ClientTest, SilentServerTimesOutAtTheTimeLimit) {
    // The limit is 30 seconds; the test shortens it and keeps the rest real.
    EXPECT_EQ(client::time_limit(), std::chrono::seconds(30));
    // set_time_limit() returns the earlier value, which is put back right after the call and
    // before any check.
    const auto saved = client::set_time_limit(std::chrono::seconds(2));
    ModelServer server;
    server.delay(std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::now();
    auto f = failure_of(client::complete(model(ModelKind::OpenAiCompatible, server.base()), std::string("k"), req));
    const auto waited = std::chrono::steady_clock::now() - start;
    client::set_time_limit(saved);
    EXPECT_EQ(f.kind, ModelErrorKind::Timeout);
    // The text names the limit in force, so it says 2 seconds here and not 30.
    EXPECT_THAT(f.text, ::testing::StartsWith("No response after 2 seconds: " + server.base() + "/chat/completions ("));
    // The lower bound leaves 100 ms for timer rounding. The upper one is far below the server's 60
    // s delay, so the client must have given up by itself.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST(ClientHelpers, ErrorKindSurvivesContextAndTruncateCountsCharacters) {
    auto e = client::ModelError{ModelErrorKind::Server, "boom"}.to_error();
    // Adding context changes the text to "outer: boom", but the kind has to stay readable for
    // callers further up.
    e.context("outer");
    EXPECT_EQ(client::error_kind(e), ModelErrorKind::Server);
    EXPECT_EQ(e.to_string(), "outer: boom");
    // An error that did not start as a ModelError has no kind, which is different from having the
    // kind Other.
    EXPECT_EQ(client::error_kind(tovra::Error("plain")), std::nullopt);

    // Counted in characters and not in bytes: each of these takes three bytes in UTF-8, so a limit
    // of 2 keeps six bytes. The ellipsis is added only when something was dropped, which is why
    // "ab" with limit 0 gives "…" and the empty string stays empty.
    EXPECT_EQ(client::truncate_chars("你好世界", 2), "你好…");
    EXPECT_EQ(client::truncate_chars("你好", 2), "你好");
    EXPECT_EQ(client::truncate_chars("", 0), "");
    EXPECT_EQ(client::truncate_chars("ab", 0), "…");
}

TEST(Selection, PrimarySelectionIsTrimmedAndBlankIsNone) {
    tovra::platform::sim::SimPasteboard pb;
    std::mutex mu;
    // Starts with a value, so the first check shows that a new selection replaces the old one.
    std::optional<std::string> slot = "old";
    pb.set_selection("  selected words \n");
    tovra::models::selection::grab_selection(mu, slot, false, pb);
    EXPECT_EQ(slot, "selected words");
    // A selection of blanks only is treated as none, and it clears the slot instead of leaving the
    // earlier words in it.
    pb.set_selection(" \t ");
    tovra::models::selection::grab_selection(mu, slot, true, pb);
    EXPECT_EQ(slot, std::nullopt);
    // Fills the slot again, so the empty result below comes from the missing selection and is not
    // left over from the blank one.
    pb.set_selection("again");
    tovra::models::selection::grab_selection(mu, slot, true, pb);
    pb.set_selection(std::nullopt);
    tovra::models::selection::grab_selection(mu, slot, true, pb);
    EXPECT_EQ(slot, std::nullopt);
    EXPECT_EQ(pb.content().change_count, 0u);  // the clipboard is never touched
}
