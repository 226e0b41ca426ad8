#!/usr/bin/env python3
"""Generates src/providers/emoji/emoji_table.cpp, the compiled-in emoji table.

Inputs (npm packages, installed into a scratch folder, never needed by the build):
    npm install --prefix /tmp/emojigen emojibase-data cldr-annotations-full \
        cldr-annotations-derived-full
    python3 scripts/gen-emoji-table.py /tmp/emojigen/node_modules

Row format, one line per entry, six TAB-separated fields:
    glyph, kind (e / et / s), English name, English keywords (| separated),
    Chinese name, Chinese keywords (| separated)
Emoji come first in Unicode emoji order; the symbols follow.
"""

import json
import os
import sys

TONES = ["\U0001F3FB", "\U0001F3FC", "\U0001F3FD", "\U0001F3FE", "\U0001F3FF"]
FE0F = "\ufe0f"

# Keyboard key symbols that the CLDR annotations do not cover.
KEY_SYMBOLS = [
    ("⌘", "command key", ["command", "cmd", "key", "mac"], "Command 键", ["command", "命令键", "苹果键", "按键"]),
    ("⌥", "option key", ["option", "alt", "key", "mac"], "Option 键", ["option", "选项键", "alt", "按键"]),
    ("⌃", "control key", ["control", "ctrl", "key", "mac"], "Control 键", ["control", "控制键", "ctrl", "按键"]),
    ("⇧", "shift key", ["shift", "key", "upwards white arrow"], "Shift 键", ["shift", "上档键", "按键"]),
    ("↩", "return key", ["return", "enter", "key"], "回车键", ["return", "回车", "按键"]),
    ("⌫", "delete key", ["delete", "backspace", "erase", "key"], "删除键", ["delete", "退格", "删除", "按键"]),
    ("⌦", "forward delete key", ["forward delete", "delete", "erase", "key"], "向前删除键", ["向前删除", "删除", "按键"]),
    ("⎋", "escape key", ["escape", "esc", "key"], "Esc 键", ["escape", "esc", "退出键", "按键"]),
    ("␣", "space key", ["space", "blank", "key"], "空格键", ["space", "空格", "按键"]),
]


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def clean(text):
    return " ".join(text.replace("\t", " ").replace("|", "/").split())


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/tmp/emojigen/node_modules"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "providers", "emoji", "emoji_table.cpp")

    base = {lang: load(f"{root}/emojibase-data/{lang}/data.json") for lang in ("en", "zh")}
    cldr = {}
    for lang in ("en", "zh"):
        full = load(f"{root}/cldr-annotations-full/annotations/{lang}/annotations.json")["annotations"]["annotations"]
        derived = load(f"{root}/cldr-annotations-derived-full/annotationsDerived/{lang}/annotations.json")[
            "annotationsDerived"]["annotations"]
        cldr[lang] = (full, derived)
    versions = {
        "cldr": load(f"{root}/cldr-annotations-full/package.json")["version"],
        "emojibase": load(f"{root}/emojibase-data/package.json")["version"],
    }

    def annotation(lang, glyph):
        full, derived = cldr[lang]
        for table in (full, derived):
            for key in (glyph, glyph.replace(FE0F, "")):
                if key in table:
                    return table[key]
        return None

    zh_by_hex = {e["hexcode"]: e for e in base["zh"]}

    def names(lang, glyph, fallback):
        ann = annotation(lang, glyph)
        if ann and ann.get("tts"):
            name = ann["tts"][0]
            keywords = ann.get("default") or [name]
        else:
            name = fallback.get("label", "")
            keywords = fallback.get("tags") or [name]
        return clean(name), [clean(k) for k in keywords]

    rows = []
    emoji = sorted((e for e in base["en"] if "order" in e and e.get("group") != 2), key=lambda e: e["order"])
    seen = set()
    for e in emoji:
        glyph = e["emoji"]
        seen.add(glyph)
        seen.add(glyph.replace(FE0F, ""))
        for s in e.get("skins", []):
            seen.add(s["emoji"])
        zh = zh_by_hex.get(e["hexcode"], {})
        en_name, en_kw = names("en", glyph, e)
        zh_name, zh_kw = names("zh", glyph, zh)
        if not en_name or not zh_name:
            continue
        # Takes skin tones when each tone is the base with the modifier after its first code point.
        kind = "e"
        bare = glyph.replace(FE0F, "")
        toned = {s["emoji"].replace(FE0F, "") for s in e.get("skins", [])}
        if toned and all(bare[0] + t + bare[1:] in toned for t in TONES):
            kind = "et"
        rows.append((glyph, kind, en_name, en_kw, zh_name, zh_kw))

    # Symbols: the CLDR annotations of characters that are not emoji, in CLDR order, with the
    # five skin-tone modifiers before the arrows and the keyboard keys last.
    en_full = cldr["en"][0]
    tone_rows = []
    for t in TONES:
        en_name, en_kw = names("en", t, {})
        zh_name, zh_kw = names("zh", t, {})
        tone_rows.append((t, "s", en_name, en_kw, zh_name, zh_kw))
    symbols = []
    for glyph in en_full:
        if glyph in seen or glyph in TONES or any(ord(c) >= 0x1F000 for c in glyph):
            continue  # emoji, or emoji of a newer emoji release than the list
        en_name, en_kw = names("en", glyph, {})
        zh_name, zh_kw = names("zh", glyph, {})
        if not en_name or not zh_name:
            continue
        if glyph == "←" and tone_rows:
            symbols.extend(tone_rows)
            tone_rows = []
        symbols.append((glyph, "s", en_name, en_kw, zh_name, zh_kw))
        seen.add(glyph)
    symbols.extend(tone_rows)
    for glyph, en_name, en_kw, zh_name, zh_kw in KEY_SYMBOLS:
        if glyph not in seen:
            symbols.append((glyph, "s", en_name, en_kw, zh_name, zh_kw))
    rows.extend(symbols)

    lines = [f"# Names and keywords: CLDR {versions['cldr']} annotations (en, zh); emoji set and order: "
             f"emojibase-data {versions['emojibase']}; symbols: CLDR annotations and keyboard keys"]
    for glyph, kind, en_name, en_kw, zh_name, zh_kw in rows:
        lines.append("\t".join([glyph, kind, en_name, "|".join(en_kw), zh_name, "|".join(zh_kw)]))
    text = "\n".join(lines) + "\n"

    delim = "TOVRAEMOJI"
    assert f"){delim}\"" not in text
    chunks = []
    buf = []
    for line in text.splitlines(keepends=True):
        buf.append(line)
        if len(buf) == 100:
            chunks.append("".join(buf))
            buf = []
    if buf:
        chunks.append("".join(buf))
    with open(out, "w", encoding="utf-8") as f:
        f.write("// Generated by scripts/gen-emoji-table.py; do not edit by hand.\n")
        f.write('#include "providers/emoji/table.hpp"\n\n')
        f.write("namespace tovra::providers::emoji {\n\n")
        f.write("const std::string_view TABLE_TEXT =\n")
        for c in chunks:
            f.write(f'R"{delim}({c}){delim}"\n')
        f.write(";\n\n}  // namespace tovra::providers::emoji\n")
    kinds = {}
    for r in rows:
        kinds[r[1]] = kinds.get(r[1], 0) + 1
    print(f"{len(rows)} rows {kinds}, {len(text.encode())} bytes -> {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
