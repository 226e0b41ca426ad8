// Agents' requests one after another in the launcher: the real approval items
// of the agent socket's flow (mcp::ipc::show_approval, with their decision
// channels) put up by the launcher as the app's UI task does, and answered with
// keys on a virtual clock: Allow, Deny, Escape, the time-out, a Return inside
// the arming interval, and a newer request replacing the page shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "fixture.hpp"
#include "mcp/ipc.hpp"
#include "util/lang.hpp"

using namespace tovra;
using namespace tovra::launcher;
using namespace tovra::launcher::testing;
namespace ipc = tovra::mcp::ipc;

namespace {

enum class Answer { Allow, Deny, Escape, Timeout, EarlyReturn };

const char* name(Answer a) {
    switch (a) {
        case Answer::Allow: return "allow";
        case Answer::Deny: return "deny";
        case Answer::Escape: return "escape";
        case Answer::Timeout: return "timeout";
        case Answer::EarlyReturn: return "early-return";
    }
    return "?";
}

// The reply the agent gets for each answer.
std::string reply_for(Answer a) {
    switch (a) {
        case Answer::Allow:
        case Answer::EarlyReturn: return "allowed";
        case Answer::Deny:
        case Answer::Escape: return "denied";
        case Answer::Timeout: return "timeout";
    }
    return "?";
}

// One agent request as the connection thread holds it.
struct Request {
    std::shared_ptr<ipc::Decision> decision = std::make_shared<ipc::Decision>();
    std::shared_ptr<ipc::PendingApproval> pending = std::make_shared<ipc::PendingApproval>();
    ResultItem item;
    std::string title;

    Request(int n, std::shared_ptr<int> runs) {
        pending->sender = std::make_unique<ipc::Decision::Sender>();
        pending->sender->d = decision;
        pending->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        title = "Target " + std::to_string(n);
        ResultItem target("calculator:" + std::to_string(n), title);
        target.handler = ItemHandler([runs, n](const FormValues&) -> Result<Outcome> {
            *runs += 1;
            return Outcome::make_text("[dry-run] copy " + std::to_string(n));
        });
        item = ipc::show_approval("claude-code", "q" + std::to_string(n), target, "Copy", target.handler, {},
                                  pending);
    }
    // What the connection would reply now: the decision, or none yet.
    std::optional<std::string> answered() {
        mcp::Json v;
        if (decision->wait_until(std::chrono::steady_clock::now(), v) != ipc::Decision::Wait::Value)
            return std::nullopt;
        return v["decision"].get<std::string>();
    }
    // The connection's wait ends with nobody having answered.
    std::optional<std::string> time_out() {
        if (pending->take()) return "timeout";
        return answered();
    }
};

struct Panel : Rig {
    std::shared_ptr<int> ordinary_runs = std::make_shared<int>(0);
    std::shared_ptr<int> target_runs = std::make_shared<int>(0);
    struct English {
        English() { config::set_thread_ui_language(1); }
        ~English() { config::set_thread_ui_language(2); }
    } english;

    Panel() {
        // The default list: an ordinary result on top that must never run.
        engine->global = [runs = ordinary_runs](std::string_view) {
            ResultItem r("screenshot:ocr-screen", "Recognize Text");
            r.handler = ItemHandler([runs](const FormValues&) -> Result<Outcome> {
                ++*runs;
                return Outcome::capture(CaptureMode::Ocr);
            });
            return std::vector<ResultItem>{r, item("apps:files", "Files")};
        };
        show();
    }
    // The app's UI task: the item runs through the launcher with its own handler.
    void arrive(Request& r) {
        l->execute(r.item.clone(), r.item.handler, false);
        settle();
        // The panel's once-a-second search while it shows.
        l->refresh();
        settle();
    }
    // The panel shows this request's page, with its row alone in the list.
    ::testing::AssertionResult shows(const Request& r) {
        if (!l->visible()) return ::testing::AssertionFailure() << "panel hidden";
        if (!l->detail() || l->detail()->item_id != "mcp:confirm")
            return ::testing::AssertionFailure() << "no approval page: " << l->state_snapshot();
        if (l->detail()->detail.heading.find(r.title) == std::string::npos)
            return ::testing::AssertionFailure() << "page of another request: " << l->detail()->detail.heading;
        if (l->results().size() != 1 || l->results()[0].id != "mcp:confirm" || l->selected() != 0)
            return ::testing::AssertionFailure() << l->results().size() << " rows";
        return ::testing::AssertionSuccess();
    }
    void answer(Request& r, Answer a) {
        switch (a) {
            case Answer::EarlyReturn: {
                // Inside the arming interval: nothing at all happens.
                const int hides = host.hides;
                const size_t searches = engine->searches.size();
                fg.advance(300);
                key("enter");
                settle();
                EXPECT_EQ(host.hides, hides);
                EXPECT_EQ(engine->searches.size(), searches);
                EXPECT_TRUE(shows(r));
                EXPECT_FALSE(r.answered());
                fg.advance(400);
                key("enter");
                break;
            }
            case Answer::Allow:
                fg.advance(700);
                key("enter");
                break;
            case Answer::Deny:
                // The page's second action, from the actions menu.
                fg.advance(700);
                key("k", true);
                key("down");
                key("enter");
                break;
            case Answer::Escape: key("escape"); break;
            case Answer::Timeout: break;
        }
        settle();
    }
};

// Requests one after another, each answered before the next comes.
void run_in_a_row(const std::vector<Answer>& answers) {
    std::string label;
    for (auto a : answers) label += std::string(name(a)) + " ";
    SCOPED_TRACE(label);
    Panel p;
    std::vector<std::unique_ptr<Request>> reqs;
    int allowed = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        reqs.push_back(std::make_unique<Request>(static_cast<int>(i), p.target_runs));
        Request& r = *reqs.back();
        p.arrive(r);
        ASSERT_TRUE(p.shows(r)) << "request " << i;
        p.answer(r, answers[i]);
        std::optional<std::string> got = answers[i] == Answer::Timeout ? r.time_out() : r.answered();
        EXPECT_EQ(got, std::optional<std::string>(reply_for(answers[i]))) << "request " << i;
        if (reply_for(answers[i]) == "allowed") ++allowed;
        EXPECT_EQ(*p.target_runs, allowed);
    }
    // Return never ran the ordinary result.
    EXPECT_EQ(*p.ordinary_runs, 0);
}

std::vector<std::vector<Answer>> every_mix(size_t n) {
    const Answer all[] = {Answer::Allow, Answer::Deny, Answer::Escape, Answer::Timeout, Answer::EarlyReturn};
    std::vector<std::vector<Answer>> out{{}};
    for (size_t i = 0; i < n; ++i) {
        std::vector<std::vector<Answer>> next;
        for (const auto& seq : out)
            for (auto a : all) {
                next.push_back(seq);
                next.back().push_back(a);
            }
        out = std::move(next);
    }
    return out;
}

}  // namespace

TEST(AgentRequestsInARow, TwoAndThreeWithEveryMixOfAnswers) {
    for (size_t n : {2u, 3u})
        for (const auto& seq : every_mix(n)) run_in_a_row(seq);
}

TEST(AgentRequestsInARow, FiveWithTheAnswersInEveryOrder) {
    std::vector<Answer> seq = {Answer::Allow, Answer::Deny, Answer::Escape, Answer::Timeout, Answer::EarlyReturn};
    std::sort(seq.begin(), seq.end());
    do run_in_a_row(seq);
    while (std::next_permutation(seq.begin(), seq.end()));
}

// A second request while a page shows: its page replaces the first, whose
// agent is told "denied" at once; Return answers the page shown and nothing
// else. Also when the first was allowed just before and its action's outcome
// comes back after the second page came up.
TEST(AgentRequestsInARow, ANewerRequestReplacesThePageShown) {
    struct Case {
        const char* name;
        bool first_allowed_while_second_arrives;
        Answer second;
    } cases[] = {
        {"page shown, second allowed", false, Answer::Allow},
        {"page shown, second escaped", false, Answer::Escape},
        {"page shown, second early return", false, Answer::EarlyReturn},
        {"first allowed, its outcome after the second page", true, Answer::Allow},
        {"first allowed, its outcome after the second page, second denied", true, Answer::Deny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        Request first(1, p.target_runs), second(2, p.target_runs);
        p.arrive(first);
        ASSERT_TRUE(p.shows(first));
        if (c.first_allowed_while_second_arrives) {
            p.fg.advance(700);
            p.key("enter");  // hides the panel; Allow's run waits on the background executor
            EXPECT_FALSE(p.l->visible());
            // The second request's page comes up before the first action's outcome.
            p.l->execute(second.item.clone(), second.item.handler, false);
            ASSERT_EQ(p.bg.tasks.size(), 2u);
            p.bg.run(1);  // the second request's Review
            p.fg.run_until_idle();
            ASSERT_TRUE(p.shows(second));
            p.settle();  // the first action runs and its outcome comes back
            EXPECT_EQ(first.answered(), std::optional<std::string>("allowed"));
        } else {
            p.fg.advance(200);
            p.arrive(second);
            EXPECT_EQ(first.answered(), std::optional<std::string>("denied"));
        }
        ASSERT_TRUE(p.shows(second));
        EXPECT_FALSE(second.answered());
        // Searches while the page shows do not take its row away.
        p.l->refresh();
        p.settle();
        ASSERT_TRUE(p.shows(second));
        p.answer(second, c.second);
        EXPECT_EQ(second.answered(), std::optional<std::string>(reply_for(c.second)));
        EXPECT_EQ(*p.ordinary_runs, 0);
    }
}

// After a timed-out request the page stays: Allow then runs nothing, and
// the next request still gets a page of its own.
TEST(AgentRequestsInARow, AllowAfterTheTimeOutRunsNothing) {
    Panel p;
    Request first(1, p.target_runs), second(2, p.target_runs);
    p.arrive(first);
    EXPECT_EQ(first.time_out(), std::optional<std::string>("timeout"));
    ASSERT_TRUE(p.shows(first));
    p.answer(first, Answer::Allow);
    EXPECT_EQ(*p.target_runs, 0);
    ASSERT_TRUE(p.l->detail());
    EXPECT_EQ(p.l->detail()->detail.blocks[0].text, "This request has expired; nothing was run.");
    p.arrive(second);
    ASSERT_TRUE(p.shows(second));
    p.answer(second, Answer::Allow);
    EXPECT_EQ(second.answered(), std::optional<std::string>("allowed"));
    EXPECT_EQ(*p.ordinary_runs, 0);
}
