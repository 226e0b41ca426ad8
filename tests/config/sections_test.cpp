/*
 * Checks the small config sections: how they parse, which malformed forms are refused, and that
 * one switch saved through the view changes just its own field.
 */
#include <gtest/gtest.h>

#include "config/sections.hpp"
#include "test_support.hpp"

using namespace tovra;
using namespace tovra::test;
using config::Config;

TEST(SmallSections, DefaultsAndWrittenForms) {
    auto c = Config::deserialize(R"({"system_commands": {}, "updates": {"feed_url": "https://a, https://b"},
        "devtools": {"public_ip_url": " x "}})");
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->system_commands.confirm_dangerous);  // an empty section is not "off"
    EXPECT_EQ(c->updates.feed_url, "https://a, https://b");
    EXPECT_EQ(c->devtools.public_ip_url, " x ");  // stored exactly as read
    EXPECT_NE(c->to_pretty_json()->find("\"feed_url\": \"https://a, https://b\""), std::string::npos);
    auto empty = Config::deserialize(R"({"updates": {"feed_url": ""}})");
    EXPECT_EQ(empty->updates.feed_url, "");  // set and empty
    // The text "true" isn't converted to a boolean; it fails the whole parse.
    EXPECT_FALSE(Config::deserialize(R"({"mcp_server": {"expose_private": "true"}})"));
    // A missing section takes its defaults, but an explicit null is an error.
    EXPECT_FALSE(Config::deserialize(R"({"updates": null})"));
}

using SmallSectionChanges = StoreTest;

TEST_F(SmallSectionChanges, ConfirmDangerousSwitch) {
    FakeSettingsView view;
    config::update_confirm_dangerous(view, false);
    Config expected;
    expected.system_commands.confirm_dangerous = false;
    // Comparing the whole record with the defaults plus one edit catches a stray change in another
    // section too.
    EXPECT_EQ(file_config(), expected);  // nothing else changed
    EXPECT_EQ(view.redraws, 1);
    EXPECT_FALSE(view.s.status_line);
}
