// The dispatcher over a real Engine with a small provider of its own.

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli.hpp"
#include "engine/engine.hpp"
#include "util/lang.hpp"

using namespace tovra;

namespace {

// All items share one score, so nothing here prefers one over another by score.
ResultItem item(std::string id, std::string title, ItemHandler handler) {
    ResultItem r(std::move(id), std::move(title));
    r.handler = std::move(handler);
    r.score = 800;
    return r;
}

// Answers every query with the same few results.
class FakeProvider final : public Provider {
public:
    std::string_view id() const override { return "fake"; }
    // Items are built anew on each call, which lets the echo item carry the query it was made for.
    // The stop token is not consulted.
    std::vector<ResultItem> query(std::string_view q, std::stop_token = tovra::current_stop_token()) override {
        std::vector<ResultItem> out;
        // Echoes the query and the form values it is run with.
        auto echo = item("fake:echo", "Echo", ItemHandler([q = std::string(q)](const FormValues& v) -> Result<Outcome> {
                             // The handler runs after query() has returned, so it holds its own
                             // copy of the query instead of the view.
                             std::string text = "query=" + q;
                             for (const auto& [k, val] : v) text += " " + k + "=" + val;
                             return Outcome::make_text(text);
                         }));
        echo.section = "Fake";
        echo.subtitle = "sub";
        echo.actions.emplace_back("Shout", std::nullopt, actions::text_outcome("SHOUT"));
        // Running this action is expected to give the primary handler's output; its own text would
        // reveal that the wrong handler ran.
        echo.actions.emplace_back("Same", std::nullopt, ItemHandler([](const FormValues&) -> Result<Outcome> {
                                      return Outcome::make_text("not the primary");
                                  }, false, true));
        out.push_back(std::move(echo));

        ItemDetail page;
        page.heading = "Page";
        page.rows = {{"Size", "3"}};
        page.actions.emplace_back("Copy", std::nullopt, actions::text_outcome("copied"));
        page.actions.emplace_back("Broken", std::nullopt, ItemHandler([](const FormValues&) -> Result<Outcome> {
                                      // The context goes in front of the cause, so this reads
                                      // "Couldn't save: disk full".
                                      return fail(Error("disk full").context("Couldn't save"));
                                  }));
        out.push_back(item("fake:page", "Page", actions::detail_outcome(std::move(page))));

        out.push_back(item("fake:fail", "Fails", ItemHandler([](const FormValues&) -> Result<Outcome> {
                               return fail(Error("no network").context("Couldn't fetch"));
                           })));
        return out;
    }
};

// Keeps the status apart from the printed text, since a run can print something and still fail.
struct Captured {
    cli::Answer answer;
    std::string out;
};

// Each call builds a new engine and provider, so runs share neither. The language is fixed to
// English so that messages can be compared literally.
Captured run_cli(const cli::Args& args) {
    engine::Engine engine(std::vector<ProviderPtr>{std::make_shared<FakeProvider>()});
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    cli::Answer answer = config::with_ui_language(1, [&] { return cli::run(engine, args, out); });
    // The memory stream's buffer and size are only dependable after a flush or close, so this must
    // come before the string is built. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    Captured c{answer, std::string(buf, size)};
    std::free(buf);
    return c;
}

}  // namespace

TEST(Dispatch, RunPassesQueryAndFormValues) {
    auto c = run_cli({"run", "fake:echo", "hello", "--form", "b=2", "world", "--form", "a=x=y", "--form", "b=3"});
    EXPECT_EQ(c.answer.kind, cli::Answer::Kind::Done) << c.answer.error.to_string();
    // Form values print in key order, a before b although b was given first, and b keeps its later
    // value 3. The handler's text has no line break; the command adds it.
    EXPECT_EQ(c.out, "query=hello world a=x=y b=3\n");
}

TEST(Dispatch, ActionByLabelAndActionsStandingForThePrimary) {
    auto shout = run_cli({"run", "fake:echo", "q", "--action", "shout"});
    EXPECT_EQ(shout.answer.kind, cli::Answer::Kind::Done);
    EXPECT_EQ(shout.out, "SHOUT\n");
    auto same = run_cli({"run", "fake:echo", "q", "--action", "Same"});
    // The output is the echo of the query, not the action's own text.
    EXPECT_EQ(same.out, "query=q\n");
    auto none = run_cli({"run", "fake:echo", "q", "--action", "Nope"});
    EXPECT_EQ(none.answer.kind, cli::Answer::Kind::Failed);
    EXPECT_EQ(none.answer.error.to_string(), "No action named \"Nope\" (available: Shout / Same)");
    // An unknown label fails without printing, so the primary handler's output does not appear as
    // a fallback.
    EXPECT_EQ(none.out, "");
}

TEST(Dispatch, ThenRunsAnActionOfThePage) {
    // The page and its action labels are printed first, then the output of the action, whose label
    // matches in any case.
    auto c = run_cli({"run", "fake:page", "x", "--then", "COPY"});
    EXPECT_EQ(c.answer.kind, cli::Answer::Kind::Done);
    EXPECT_EQ(c.out, "Page\nSize: 3\nActions: Copy / Broken\ncopied\n");
    // The page stays printed when the follow-up fails.
    auto broken = run_cli({"run", "fake:page", "x", "--then", "Broken"});
    EXPECT_EQ(broken.answer.kind, cli::Answer::Kind::Failed);
    EXPECT_EQ(broken.answer.error.to_string(), "Couldn't save: disk full");
    EXPECT_EQ(broken.out, "Page\nSize: 3\nActions: Copy / Broken\n");
}

TEST(Dispatch, HandlerErrorsKeepTheirChain) {
    auto c = run_cli({"run", "fake:fail", "x"});
    EXPECT_EQ(c.answer.kind, cli::Answer::Kind::Failed);
    // The chain runs from the outermost context to the root cause, kept as separate entries rather
    // than one joined string.
    EXPECT_EQ(c.answer.error.chain(), (std::vector<std::string>{"Couldn't fetch", "no network"}));
    EXPECT_EQ(c.out, "");
}

TEST(Dispatch, QueryAndProviders) {
    auto q = run_cli({"query", "abc"});
    EXPECT_EQ(q.answer.kind, cli::Answer::Kind::Done);
    // A row is section, title, subtitle and id, separated by tabs. The check searches for it
    // because the provider's other items may be printed too.
    EXPECT_NE(q.out.find("Fake\tEcho\tsub\tfake:echo\n"), std::string::npos) << q.out;
    auto p = run_cli({"providers"});
    EXPECT_EQ(p.out, "fake\n");
    // No arguments, or a command in the wrong case, is reported as not a command, which is
    // distinct from a command that failed.
    EXPECT_EQ(run_cli({}).answer.kind, cli::Answer::Kind::NotACommand);
    EXPECT_EQ(run_cli({"RUN", "x"}).answer.kind, cli::Answer::Kind::NotACommand);
}
