#include <gtest/gtest.h>

#include "fixture.hpp"
#include "history/history.hpp"
#include "launcher/engine_adapter.hpp"

using namespace tovra;
using namespace tovra::launcher;

namespace {
class Words final : public Provider {
public:
    std::string_view id() const override { return "words"; }
    std::vector<ResultItem> query(std::string_view q, std::stop_token = tovra::current_stop_token()) override {
        ResultItem r("words:" + std::string(q), "word " + std::string(q));
        r.score = 100;
        return {r};
    }
    std::optional<Scope> scope() override {
        Scope s;
        s.id = "words";
        s.title = "Words";
        s.keywords = {"w "};
        return s;
    }
};
}  // namespace

TEST(EngineAdapter, LauncherSearchesTheRealEngine) {
    history::Store store([]() -> Result<std::filesystem::path> { return std::filesystem::temp_directory_path(); });
    auto engine = std::make_shared<engine::Engine>(std::vector<ProviderPtr>{std::make_shared<Words>()}, &store);
    engine->mark_started("words");
    launcher::testing::Rig rig;
    LauncherDeps d;
    d.engine = engine_api(engine);
    d.foreground = &rig.fg;
    d.background = &rig.bg;
    d.monotonic = &rig.clock;
    d.reset_after = [] { return 90; };
    auto l = Launcher::create(std::move(d), rig.host, rig.input);
    l->show(true);
    rig.input->type("abc");
    rig.settle();
    ASSERT_FALSE(l->results().empty());
    EXPECT_EQ(l->results()[0].id, "words:abc");
    rig.input->type("w hello");
    ASSERT_TRUE(l->scope());
    EXPECT_EQ(l->scope()->id, "words");
    rig.settle();
    ASSERT_FALSE(l->results().empty());
    EXPECT_EQ(l->results()[0].id, "words:hello");
}
