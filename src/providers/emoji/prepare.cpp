// Writes the C++ source of the compiled-in emoji table's prepared arrays:
// parse_table of TABLE_TEXT, with every key prepared for the matcher, so that
// a start copies arrays instead of parsing the text.
//
//     tovra_emoji_prepare OUTPUT.cpp

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "providers/emoji/table.hpp"

using namespace tovra::providers::emoji;

namespace {

std::pair<size_t, size_t> place(std::string_view piece) {
    return {static_cast<size_t>(piece.data() - TABLE_TEXT.data()), piece.size()};
}

void bytes(std::string& out, std::string_view name, std::span<const unsigned char> data) {
    out += "const unsigned char " + std::string(name) + "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 24 == 0) out += "\n";
        out += std::to_string(data[i]) + ",";
    }
    if (data.empty()) out += "0";
    out += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovra_emoji_prepare OUTPUT.cpp\n");
        return 2;
    }
    const EmojiTable t = parse_table(TABLE_TEXT);
    std::string out =
        "// Made by tovra_emoji_prepare while building: the compiled-in emoji table,\n"
        "// parsed and with its keys prepared. Do not edit.\n"
        "#include \"providers/emoji/table.hpp\"\n\n"
        "namespace tovra::providers::emoji {\n\nnamespace {\n\n";
    out += "const PreparedRow ROWS[] = {\n";
    for (const EmojiEntry& e : t.entries) {
        auto pair = [&](std::string_view s) {
            auto [at, size] = place(s);
            return "{" + std::to_string(at) + "," + std::to_string(size) + "}";
        };
        out += "{" + pair(e.glyph) + "," + pair(e.name_en) + "," + pair(e.name_zh) + "," + pair(e.keywords_en) + "," +
               pair(e.keywords_zh) + "," + std::to_string(e.reach_mask) + "u," + std::to_string(e.first_key) + "," +
               std::to_string(e.key_count) + "," +
               std::to_string((e.is_symbol ? 1 : 0) | (e.takes_skin_tones ? 2 : 0)) + "},\n";
    }
    out += "};\n";
    out += "const uint32_t KEY_IDS[] = {";
    for (size_t i = 0; i < t.key_ids.size(); ++i) out += (i % 16 == 0 ? "\n" : "") + std::to_string(t.key_ids[i]) + ",";
    out += "\n};\n";
    out += "const matcher::FlatKeys::Key KEYS[] = {";
    for (size_t i = 0; i < t.keys.keys().size(); ++i) {
        const auto& k = t.keys.keys()[i];
        out += (i % 8 == 0 ? "\n" : "") + std::string("{") + std::to_string(k.text_end) + "u," +
               std::to_string(k.units) + "u},";
    }
    out += "\n};\n";
    out += "const uint64_t REACHES[] = {";
    for (size_t i = 0; i < t.keys.reaches().size(); ++i)
        out += (i % 8 == 0 ? "\n" : "") + std::to_string(t.keys.reaches()[i]) + "u,";
    out += "\n};\n";
    const std::string_view text = t.keys.text_bytes();
    bytes(out, "KEY_TEXT", {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    bytes(out, "KEY_UNITS", t.keys.unit_bytes());
    out += "\n}  // namespace\n\n";
    out += "const PreparedTable PREPARED{" + std::to_string(TABLE_TEXT.size()) +
           "u, ROWS, KEY_IDS, KEYS, REACHES,\n"
           "    std::string_view(reinterpret_cast<const char*>(KEY_TEXT), " +
           std::to_string(text.size()) + "),\n    std::span<const unsigned char>(KEY_UNITS, " +
           std::to_string(t.keys.unit_bytes().size()) + ")};\n\n}  // namespace tovra::providers::emoji\n";
    std::ofstream f(argv[1], std::ios::binary | std::ios::trunc);
    f << out;
    f.close();
    if (!f) {
        std::fprintf(stderr, "tovra_emoji_prepare: couldn't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
