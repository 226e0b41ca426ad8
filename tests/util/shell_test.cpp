/*
 * Runs shell_quote over a table of words that pass bare and words that need single quotes; an
 * inner quote closes the string, adds an escaped quote and reopens it.
 */
#include <gtest/gtest.h>

#include "util/shell.hpp"

using tovra::util::shell_quote;

TEST(ShellQuote, PlainWordsStayAndEverythingElseIsQuoted) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/local/bin/node-22.1", "/usr/local/bin/node-22.1"},
        {"~user%20x", "~user%20x"},
        {"a=b,c+d:e@f_g", "a=b,c+d:e@f_g"},
        {"", "''"},
        {"hello world", "'hello world'"},
        {"it's", "'it'\\''s'"},
        {"café", "'café'"},
        {"$HOME", "'$HOME'"},
        {"a\nb", "'a\nb'"},
        {"'", "''\\'''"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}
