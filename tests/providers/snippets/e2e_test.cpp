// The real tovra binary with snippets.json in a temporary data folder.

#include <gtest/gtest.h>

#include "../../cli/run_binary.hpp"
#include "util/fs.hpp"

using namespace tovra::test;

namespace {

const std::string BINARY = TOVRA_BINARY;

}  // namespace

TEST(SnippetsBinary, ScopedQueryPasteAndCreate) {
    DataDir dir;
    dir.write("config.json", R"({"general": {"language": "en"}})");
    dir.write("snippets.json",
              R"({"snippets": [{"id": "00000000000000aa", "name": "Signature", "keyword": "sig",)"
              R"( "content": "Best {cursor}regards {argument name=\"who\"}"}]})");
    // The query is upper case while the stored keyword is "sig", so this row also proves that case
    // is ignored. Only the first output line is compared, up to the line feed; its third column
    // shows the raw content with the placeholders still unfilled.
    auto q = run_binary(BINARY, {"query", "sn SIG"}, dir);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out.substr(0, q.out.find('\n')),
              "Snippets\tSignature\tBest {cursor}regards {argument name=\"who\"}\tsnippets:00000000000000aa");

    auto paste = run_binary(BINARY, {"run", "snippets:00000000000000aa", "sig", "--scope", "snippets", "--form", "who=Ann"}, dir);
    EXPECT_EQ(paste.status, 0) << paste.err;
    // The cursor mark leaves no text behind, and the number counts the characters after it:
    // "regards Ann" is 7 + 1 + 3 = 11 steps to the left.
    EXPECT_EQ(paste.out, "[dry-run] paste Best regards Ann [cursor ←11]\n");

    auto create = run_binary(BINARY, {"run", "snippets:new", "--scope", "snippets", "--form", "name=Hello", "--form",
                                      "content=World", "--form", "keyword=SIG"},
                             dir);
    // The refused keyword must show as exit status 1 with the reason on stderr. The same form
    // without a keyword then succeeds.
    EXPECT_EQ(create.status, 1);
    EXPECT_NE(create.err.find("The keyword “SIG” is already used by “Signature”"), std::string::npos) << create.err;
    create = run_binary(BINARY, {"run", "snippets:new", "--scope", "snippets", "--form", "name=Hello", "--form",
                                 "content=World"},
                        dir);
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(create.out, "Saved the snippet “Hello”\n");
    auto text = tovra::util::read_file(dir.path() / "snippets.json").value();
    EXPECT_NE(text.find("\"name\": \"Hello\""), std::string::npos);
}
