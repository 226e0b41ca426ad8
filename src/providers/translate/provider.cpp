/*
 * Translates typed or selected text with a model the user has configured. query and idle_items
 * offer a row that enters the translate scope; there query_scope builds a single row with a form,
 * and its handler merges the form with the captured defaults and calls translate_text. That
 * function answers from the record list when it can and otherwise asks the model, then records the
 * reply. The records sit in state_ under its own mutex, while the grabbed selection has a separate
 * one. Failures of the model or the keyring come back as a detail panel, not as an error result.
 */
#include "providers/translate/provider.hpp"

#include <fmt/format.h>

#include "config/keychain.hpp"
#include "config/models.hpp"
#include "config/store.hpp"
#include "engine/shared_actions.hpp"
#include "matcher/matcher.hpp"
#include "models/client/client.hpp"
#include "models/selection/selection.hpp"
#include "util/lang.hpp"
#include "util/unicode.hpp"

namespace tovra::providers::translate {

namespace {

using config::ModelConfig;
using config::ModelKind;
namespace client = models::client;

constexpr std::string_view ENTRY_KEYWORDS[] = {"翻译", "fy", "translate"};

Icon provider_icon() { return Icon::symbol("languages", Tint::Teal); }


// The detected code, or "auto".
[[maybe_unused]] std::string detected_or_auto(std::string_view text) { return detect_language(text).value_or("auto"); }

// "auto" is not in the language list, so it is handled first. A code the list does not know is
// shown as it stands.
std::string label_or_code(std::string_view code) {
    if (code == "auto") return tr("自动检测", "Auto-detected");
    return language_label(code).value_or(std::string(code));
}

// Text for the Usage row only; the request does not depend on it. An Ollama model counts as local
// when its base URL is blank or contains a loopback name, whatever the scheme, port or path around
// it.
std::string usage_text(const ModelConfig& m) {
    if (m.kind == ModelKind::Ollama) {
        std::string base = util::trim_copy(m.base_url);
        if (base.empty() || base.find("localhost") != std::string::npos || base.find("127.0.0.1") != std::string::npos ||
            base.find("[::1]") != std::string::npos)
            return tr("本机 Ollama", "Local Ollama");
        return tr("你自己的 Ollama 服务", "Your own Ollama server");
    }
    return tr("使用你自己的 API Key", "Your own API key");
}

ItemHandler open_models_settings() {
    return ItemHandler([](const FormValues&) -> Result<Outcome> {
        return Outcome::open_settings_at(shared::settings::Page::Models);
    });
}

// The pointer refers into `models`, so it is valid only while the configuration that owns the
// vector is held. Null when no id matches.
const ModelConfig* find_model(const std::vector<ModelConfig>& models, std::string_view id) {
    for (const auto& m : models)
        if (m.id == id) return &m;
    return nullptr;
}

// b must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

// The order here is the order of both language pickers in query_scope. "auto" is left out on
// purpose of the lookups below, and the pickers add it themselves.
const std::vector<Language>& target_languages() {
    static const std::vector<Language> list = {
        {"en", "英文", "English"},        {"zh-Hans", "简体中文", "Simplified Chinese"},
        {"zh-Hant", "繁体中文", "Traditional Chinese"}, {"ja", "日文", "Japanese"},
        {"ko", "韩文", "Korean"},          {"fr", "法文", "French"},
        {"de", "德文", "German"},          {"es", "西班牙文", "Spanish"},
        {"ru", "俄文", "Russian"},
    };
    return list;
}

// The label follows the interface language; language_name below is for the prompt, which is
// written in English, and so returns the English name whatever the interface language.
std::optional<std::string> language_label(std::string_view code) {
    for (const auto& l : target_languages())
        if (l.code == code) return tr(l.zh, l.en);
    return std::nullopt;
}

std::optional<std::string> language_name(std::string_view code) {
    for (const auto& l : target_languages())
        if (l.code == code) return std::string(l.en);
    return std::nullopt;
}

// Pieces are joined by single spaces, with none at the ends: " a \n b " becomes "a b". The limit
// applies to the joined text, so runs of white space do not use it up.
std::string collapse_whitespace(std::string_view text, std::optional<size_t> limit) {
    std::string joined;
    for (const auto& piece : util::split_white_space(text)) {
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    if (limit) return client::truncate_chars(joined, *limit);
    return joined;
}

// Counts letters by script, then applies tests whose order matters. Digits, punctuation and other
// scripts are not counted, so a text of only those gives none.
std::optional<std::string> detect_language(std::string_view text) {
    size_t han = 0, kana = 0, hangul = 0, cyrillic = 0, ascii = 0, latin = 0;
    for (char32_t c : util::decode_utf8(text)) {
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)) ++han;
        else if (c >= 0x3040 && c <= 0x30FF) ++kana;
        else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) ++hangul;
        else if (c >= 0x0400 && c <= 0x04FF) ++cyrillic;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++ascii;
        else if (c >= 0x00AA && c <= 0x024F && util::is_alphabetic(c)) ++latin;
    }
    // Japanese mixes kana with Han characters, so a single kana settles it, before the Han test
    // could claim the text.
    if (kana > 0) return "ja";
    if (hangul > 0 && hangul >= han) return "ko";
    // One Han character weighs as much as two ASCII letters, so Chinese with a few English words
    // stays Chinese. "打开 Mail" has 2 and 4, and 4 >= 4 gives zh-Hans; "打开 Safari" has 2 and 6, and
    // 4 < 6 falls through to "en". Traditional text is reported as zh-Hans too.
    if (han > 0 && 2 * han >= ascii) return "zh-Hans";
    if (ascii < cyrillic) return "ru";
    // An accented letter means some Latin-script language that the counts cannot tell apart, so
    // "café" gives none where "cafe" gives "en".
    if (ascii > 0 && latin == 0) return "en";
    return std::nullopt;
}

// SipHash with one round per 8-byte block and three at the end. query_scope builds row ids from
// it, so any change to the steps changes those ids.
uint64_t siphash13(std::string_view bytes) {
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
             v3 = 0x7465646279746573ULL;  // both keys zero
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    const size_t n = bytes.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t m = 0;
        // Bytes are put together lowest first, so the result does not depend on the machine's byte
        // order. The cast to unsigned char keeps a byte above 0x7f from being sign-extended over
        // the rest of the word.
        for (int k = 0; k < 8; ++k) m |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    // The final block holds the 0 to 7 leftover bytes, with the length modulo 256 in the top byte.
    // It is mixed in even when nothing is left over. For "ab" it is 0x0200000000006261.
    uint64_t last = uint64_t(n & 0xff) << 56;
    for (size_t k = 0; i + k < n; ++k) last |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Takes state.mutex itself, so call it without holding that lock. The list is kept newest first
// with one record per key: an older record with the same key is removed before the new one goes to
// the front, and the oldest fall off the back beyond LIMIT.
void record_history(SharedState& state, TranslationRecord record) {
    std::lock_guard lock(state.mutex);
    // Must come before the push, which moves `record` away and would also leave the new entry to
    // be erased by its own key.
    std::erase_if(state.records, [&](const TranslationRecord& r) { return r.key == record.key; });
    state.records.push_front(std::move(record));
    while (state.records.size() > SharedState::LIMIT) state.records.pop_back();
}

ItemAction send_to_translate_action(std::string text) {
    return ItemAction(tr("送去翻译", "Translate"), std::string("⌘T"), actions::enter_translate(std::move(text)));
}

// Shown when there is nothing to translate: by query_scope for an empty row and by translate_text
// for an emptied form field.
ItemDetail help_detail() {
    ItemDetail d;
    d.heading = tr("输入即译", "Translate as You Type");
    d.blocks.push_back(DetailBlock::body(
        tr("在搜索框里输入或粘贴文字，停顿一下就会自动翻译：中文译成英文，其他语言译成中文。\n在其他 App 里选中文字后按 Alt+Shift+T，会直接翻译选中的内容。\n按 ↑ 调出最近的翻译。",
           "Type or paste text in the search field and it’s translated when you pause: Chinese into English, "
           "everything else into Chinese.\nSelect text in another app and press Alt+Shift+T to translate it right "
           "away.\nPress ↑ for recent translations.")));
    d.icon = provider_icon();
    return d;
}

// No elapsed time means the record came from history, and the note then says so where the seconds
// would stand.
ItemDetail result_detail(const TranslationRecord& record, std::optional<std::chrono::duration<double>> elapsed) {
    ItemDetail d;
    const std::string target_label = label_or_code(record.target);
    d.heading = trf("译文 · {}", "Translation · {}", target_label);
    d.blocks.push_back(DetailBlock::body(record.translation));
    std::string time = elapsed ? trf("{:.1f} 秒", "{:.1f}s", elapsed->count()) : tr("来自历史记录", "From history");
    d.blocks.push_back(DetailBlock::note(
        fmt::format("{} · {} → {} · {}", record.model_name, label_or_code(record.source), target_label, time)));
    d.rows.emplace_back(tr("调用", "Usage"), record.usage);
    d.icon = provider_icon();
    d.actions.emplace_back(tr("复制译文", "Copy Translation"), std::nullopt, actions::copy_text(record.translation));
    // The handlers keep their own copies of the text, because the record passed in is a local of
    // translate_text and is gone by the time an action runs.
    d.actions.emplace_back(tr("替换选中文字", "Replace Selection"), std::string("⌘↵"),
                           ItemHandler([t = record.translation](const FormValues&) { return replace_selection(t); }));
    d.actions.emplace_back(tr("复制原文", "Copy Source Text"), std::string("⌘⇧C"),
                           actions::copy_text(record.source_text));
    d.actions.emplace_back(tr("朗读译文", "Read Translation Aloud"), std::string("⌘R"),
                           ItemHandler([code = record.target, t = record.translation](
                                           const FormValues&) { return speak(code, t); },
                                       /*keep_open=*/true));
    return d;
}

ItemDetail error_text(const Error& error, const ModelConfig& model) {
    using K = client::ModelErrorKind;
    // An error that carries no model error kind is treated as Other, so a title and a text are
    // still set.
    const auto kind = client::error_kind(error).value_or(K::Other);
    const std::string& n = model.name;
    std::string title, text;
    switch (kind) {
        case K::Setup:
            title = tr("模型还没配置好", "The model isn’t set up yet");
            text = trf("到设置 › 模型里给「{}」补上 API Key 或模型名。",
                       "Open Settings › Models and fill in the API key or model name for “{}”.", n);
            break;
        case K::Auth:
            title = tr("API Key 无效", "Invalid API key");
            text = trf("「{}」的 API Key 不对，或者没有这个模型的权限。到设置 › 模型里检查一下。",
                       "The API key for “{}” is wrong or can’t use this model. Check it in Settings › Models.", n);
            break;
        case K::NotFound:
            title = tr("找不到这个模型", "Model not found");
            text = trf("检查「{}」的模型名和 Base URL；用 Ollama 的话先 ollama pull 这个模型。",
                       "Check the model name and base URL for “{}”. With Ollama, run ollama pull first.", n);
            break;
        case K::RateLimited:
            title = tr("请求太频繁", "Too many requests");
            text = tr("稍等片刻再试。如果一直这样，可能是账户额度用完了。",
                      "Wait a moment and try again. If it keeps happening, your account may be out of credit.");
            break;
        case K::Timeout:
            title = tr("网络超时", "The request timed out");
            text = tr("模型很久没有回应。检查网络后重试，或者在设置里换一个更快的模型。",
                      "The model didn’t answer in time. Check your network and try again, or pick a faster model in "
                      "Settings.");
            break;
        case K::Unreachable:
            title = tr("连不上模型服务", "Can’t reach the model");
            text = tr("检查网络和 Base URL；用本机 Ollama 的话确认它已经启动。",
                      "Check your network and the base URL. With a local Ollama, make sure it’s running.");
            break;
        case K::Server:
            title = tr("模型服务出错", "The model service had an error");
            text = tr("服务端暂时出了问题，稍后重试。", "The service is having trouble. Try again in a moment.");
            break;
        case K::BadResponse:
            title = tr("返回内容看不懂", "Unexpected response");
            text = trf("多半是「{}」的 Base URL 填错了，到设置 › 模型里检查。",
                       "The base URL for “{}” is probably wrong. Check it in Settings › Models.", n);
            break;
        case K::Other:
            title = tr("翻译失败", "Translation failed");
            text = tr("可以重试，或者到设置 › 模型里检查配置。", "Try again, or check the model in Settings › Models.");
            break;
    }
    ItemDetail d;
    d.heading = std::move(title);
    d.blocks.push_back(DetailBlock::body(std::move(text)));
    // The underlying error text is shown below the friendly one, so that details such as a
    // server's message are not lost.
    d.blocks.push_back(DetailBlock::code(error.to_string()));
    d.icon = Icon::symbol("triangle-alert", Tint::Red);
    ItemAction settings(tr("打开设置", "Open Settings"), std::string("⌘,"), open_models_settings());
    ItemAction retry(tr("重试", "Try Again"), std::string("⌘R"),
                     ItemHandler([](const FormValues&) -> Result<Outcome> { return Outcome::done(); }));
    // These kinds are cured by changing the model's settings, so Open Settings comes first. For
    // the rest, such as a timeout or a rate limit, trying again comes first. Both actions are
    // present either way.
    const bool settings_first = kind == K::Setup || kind == K::Auth || kind == K::NotFound || kind == K::BadResponse;
    if (settings_first) {
        d.actions.push_back(std::move(settings));
        d.actions.push_back(std::move(retry));
    } else {
        d.actions.push_back(std::move(retry));
        d.actions.push_back(std::move(settings));
    }
    return d;
}

// Runs when the row is run: settles text, model and languages, looks for an earlier record, and
// only then reads a key and calls the model.
Result<Outcome> translate_text(const Captured& captured, const FormValues& form, SharedState& state) {
    // `models` and the `model` pointer below refer into this configuration, so cfg has to stay in
    // scope until the end, through the network call.
    auto cfg = config::current();
    const auto& models = cfg->models;
    if (models.empty()) return Outcome::open_settings_at(shared::settings::Page::Models);
    // A field that is present wins even when it is empty; the captured value is used only when the
    // field is missing. An emptied text field therefore leads to the help panel.
    auto value = [&](const char* field, const std::string& fallback) {
        auto it = form.find(field);
        return it == form.end() ? fallback : it->second;
    };
    const std::string text = util::trim_copy(value("text", captured.text));
    const std::string model_id = value("model", captured.model_id);
    const std::string source = value("source", captured.source);
    const std::string target_choice = value("target", captured.target);
    if (text.empty()) return Outcome::make_detail(help_detail());

    const ModelConfig* model = find_model(models, model_id);
    // The chosen model may have been removed since the row was built, so the configured default is
    // tried next and then the first model. front() is valid because an empty list returned above.
    if (!model && cfg->translate.model_id) model = find_model(models, *cfg->translate.model_id);
    if (!model) model = &models.front();

    const auto detected = detect_language(text);
    std::string target = target_choice;
    // Chinese goes into English and everything else, undetected text included, into Chinese: "你好"
    // gives "en" and "hello" gives "zh-Hans". A target picked by hand is kept as it is.
    if (target == "auto") target = detected == std::optional<std::string>("zh-Hans") ? "en" : "zh-Hans";
    // The detected language is for display only. The key below uses the choice itself, so "auto"
    // and an explicit "en" have separate records, as their prompts differ too.
    const std::string record_source = source == "auto" ? detected.value_or("auto") : source;
    // White space is collapsed, so texts that differ only in spacing or line breaks share a
    // record. The target is the resolved one, and the \x01 bytes keep the parts apart.
    const std::string key = collapse_whitespace(text) + '\x01' + source + '\x01' + target + '\x01' + model->id;

    std::optional<TranslationRecord> hit;
    {
        // The record is copied out and the lock dropped at the end of this block, since
        // record_history takes the same mutex again.
        std::lock_guard lock(state.mutex);
        for (const auto& r : state.records)
            if (r.key == key) {
                hit = r;
                break;
            }
    }
    if (hit) {
        // Recording the hit again moves it to the front, so history follows the last use.
        record_history(state, *hit);
        return Outcome::make_detail(result_detail(*hit, std::nullopt));
    }

    // Measured from here, so the time shown includes reading the key as well as the model's reply.
    const auto started = std::chrono::steady_clock::now();
    const std::string target_name = language_name(target).value_or(target);
    // Starts with a space and is empty for "auto", so the prompt reads properly in both cases. A
    // code without a known name goes into the prompt as it stands.
    const std::string source_sentence =
        source == "auto" ? std::string() : fmt::format(" The source language is {}.", language_name(source).value_or(source));
    const std::string system = fmt::format(
        "You are a translation engine. Translate the user's text into {}.{} Output only the translation: no "
        "explanations, notes, quotes or the original text. Keep line breaks, Markdown, code, URLs and proper nouns as "
        "they are.",
        target_name, source_sentence);

    // An Ollama server takes no key, so none is read: a desktop without a
    // keyring service translates with it all the same.
    std::optional<std::string> api_key;
    if (model->kind != config::ModelKind::Ollama) {
        auto key_read = keychain::get(std::string(keychain::SERVICE_MODELS), config::model_key_account(model->id));
        if (!key_read) {
            // A keyring failure is reported as a Setup error, which makes Open Settings the first
            // action.
            auto e = client::ModelError{client::ModelErrorKind::Setup, key_read.error().to_string()}.to_error();
            return Outcome::make_detail(error_text(e, *model));
        }
        api_key = std::move(*key_read);
    }
    auto reply = client::complete(*model, api_key, client::ChatRequest{system, text, 4096});
    // A failed call leaves no record, so running the same text again asks the model again.
    if (!reply) return Outcome::make_detail(error_text(reply.error(), *model));

    // The model name and usage are stored as text, so an old record still shows what was used even
    // after the model is renamed or removed.
    TranslationRecord record{key,    text,   util::trim_copy(*reply), model->name, record_source,
                             target, usage_text(*model)};
    record_history(state, record);
    return Outcome::make_detail(
        result_detail(record, std::chrono::duration<double>(std::chrono::steady_clock::now() - started)));
}

TranslateProvider::TranslateProvider(ShortcutHintFn shortcut_hint, GrabFn grab)
    : shortcut_hint_(std::move(shortcut_hint)), grab_(std::move(grab)) {
    // Fills in the real grabber when none is given, so on_enter can call grab_ without a check.
    if (!grab_)
        grab_ = [](std::mutex& m, std::optional<std::string>& slot, bool hidden) {
            models::selection::grab_selection(m, slot, hidden);
        };
}

ResultItem entry_item(std::string section, uint32_t score) {
    ResultItem item;
    item.id = "translate:open";
    item.title = tr("翻译", "Translate");
    item.subtitle = tr("用你自己的模型翻译输入或选中的文字", "Translate typed or selected text with your own model");
    item.section = std::move(section);
    item.action_label = tr("进入", "Open");
    item.handler = actions::enter_scope("translate");
    item.icon = provider_icon();
    item.score = score;
    return item;
}

// Adds the shortcut hint to the plain entry row, if a hint function was given.
ResultItem TranslateProvider::entry(std::string section, uint32_t score) const {
    ResultItem item = entry_item(std::move(section), score);
    if (shortcut_hint_) item.accessories = shortcut_hint_("translate");
    return item;
}

std::vector<ResultItem> TranslateProvider::query(std::string_view query, std::stop_token) {
    std::string_view q = util::trim(query);
    if (q.empty()) return {};
    // An optional, not a zero start value, so that a match with score 0 still counts as a match.
    std::optional<uint32_t> best;
    for (auto kw : ENTRY_KEYWORDS) {
        auto [ok, s] = matcher::score(q, kw);
        if (ok && (!best || s > *best)) best = s;
    }
    if (!best) return {};
    return {entry(tr("快捷命令", "Commands"), *best)};
}

std::vector<std::string> TranslateProvider::scope_keywords() { return {"fy ", "tr ", "翻译 "}; }

std::optional<Scope> TranslateProvider::scope() {
    Scope s;
    s.id = "translate";
    s.title = tr("翻译", "Translate");
    s.keywords = scope_keywords();
    s.placeholder = tr("输入要翻译的文字 · ↑ 最近的翻译", "Type text to translate · ↑ for recent translations");
    s.tint = Tint::Teal;
    return s;
}

std::vector<ResultItem> TranslateProvider::query_scope(std::string_view query, std::string_view) {
    auto cfg = config::current();
    const auto& models = cfg->models;
    // Without a model there is nothing to run, so the only row explains the setup and opens the
    // settings. It has no form and does not set auto_run.
    if (models.empty()) {
        ResultItem item;
        item.id = "translate:setup";
        item.title = tr("翻译", "Translate");
        item.subtitle = tr("先在设置 › 模型里接入一个模型", "Add a model in Settings › Models first");
        item.section = tr("翻译", "Translate");
        item.action_label = tr("打开设置", "Open Settings");
        item.score = 1000;
        item.icon = provider_icon();
        ItemDetail d;
        d.heading = tr("还没有可用的翻译模型", "No translation model yet");
        d.blocks.push_back(DetailBlock::body(
            tr("Tovra 用你自己接入的模型翻译：Anthropic、OpenAI 兼容接口（DeepSeek 等），或者本机的 Ollama。按回车打开设置 › 模型，接入一个就能用。",
               "Tovra translates with a model you connect yourself: Anthropic, any OpenAI-compatible API (DeepSeek "
               "and others), or a local Ollama. Press Return to open Settings › Models and add one.")));
        d.icon = provider_icon();
        item.detail = std::move(d);
        item.handler = open_models_settings();
        return {item};
    }
    const std::string trimmed = util::trim_copy(query);
    std::string text = trimmed;
    bool from_selection = false;
    // Typed text wins; the selection is used only while the search field is empty. It is copied
    // under the lock because the grabber was handed the same mutex and slot.
    if (text.empty()) {
        std::lock_guard lock(selection_mutex_);
        if (selection_) {
            text = *selection_;
            from_selection = true;
        }
    }
    // The configured default may name a model that no longer exists; the first one then stands in,
    // as in translate_text.
    const ModelConfig* shown = cfg->translate.model_id ? find_model(models, *cfg->translate.model_id) : nullptr;
    if (!shown) shown = &models.front();

    std::vector<ItemFormField> form;
    ItemFormField f_text;
    f_text.id = "text";
    f_text.label = from_selection ? tr("原文 · 来自选中文字", "Source Text · From Selection") : tr("原文", "Source Text");
    f_text.default_value = text;
    f_text.kind = ItemFieldKind::text(tr("输入或粘贴要翻译的文字", "Type or paste text to translate"), true);
    form.push_back(std::move(f_text));

    std::vector<std::pair<std::string, std::string>> langs;
    for (const auto& l : target_languages()) langs.emplace_back(tr(l.zh, l.en), std::string(l.code));
    auto source_options = langs;
    source_options.insert(source_options.begin(), {tr("自动检测", "Detect Language"), "auto"});
    // The source starts at "auto" on every row, while the target below starts at the configured
    // one. A choice made in the form reaches translate_text as a form value and is not written to
    // the configuration here.
    form.push_back({"source", tr("源语言", "Source Language"), "auto", ItemFieldKind::select(source_options), false});
    auto target_options = langs;
    target_options.insert(target_options.begin(), {tr("中英互译（自动）", "Chinese ⇄ English (Auto)"), "auto"});
    form.push_back({"target", tr("目标语言 · 仅本次", "Target Language · This Time"), cfg->translate.target,
                    ItemFieldKind::select(target_options), false});
    std::vector<std::pair<std::string, std::string>> model_options;
    for (const auto& m : models) model_options.emplace_back(m.name, m.id);
    form.push_back({"model", tr("模型", "Model"), shown->id, ItemFieldKind::select(model_options), false});

    std::string bytes = trimmed;
    // Part of the hashed input, so leaving it out would change the ids. The hash covers the typed
    // query and not `text`, so a selection that arrives later does not change the row's id.
    bytes.push_back('\xff');
    ResultItem item;
    item.id = fmt::format("translate:{:x}", siphash13(bytes));
    item.title = tr("翻译", "Translate");
    item.subtitle = text.empty() ? trf("输入文字自动翻译 · {}", "Type to translate · {}", shown->name)
                                 : fmt::format("{} · {}", collapse_whitespace(text, 60), shown->name);
    item.section = tr("翻译", "Translate");
    item.action_label = tr("翻译", "Translate");
    item.actions.emplace_back(tr("打开模型设置", "Open Model Settings"), std::nullopt, open_models_settings());
    if (text.empty()) item.detail = help_detail();
    item.icon = provider_icon();
    item.score = 1000;
    // Set for empty text too; translate_text then returns the help panel without calling a model.
    item.auto_run = true;
    item.form = std::move(form);
    // These are the fallbacks for fields missing from the form. The handler holds them by value
    // together with its own copy of state_, and does not capture `this`.
    Captured captured{text, "auto", cfg->translate.target, shown->id};
    item.handler = ItemHandler([captured, state = state_](const FormValues& values) {
        return translate_text(captured, values, *state);
    });
    return {item};
}

std::vector<ResultItem> TranslateProvider::idle_items() { return {entry(tr("快捷命令", "Commands"), 710)}; }

// Hands over the mutex and the slot, so the grabber can store the selection for query_scope to
// pick up.
void TranslateProvider::on_enter(bool panel_was_hidden) { grab_(selection_mutex_, selection_, panel_was_hidden); }

// Newest first, following the record order. One text can have several records, for other targets
// or models, so repeats are dropped after collapsing white space and the latest position is kept.
std::vector<std::string> TranslateProvider::input_history() {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& r : state_->records) {
        std::string t = collapse_whitespace(r.source_text);
        if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace tovra::providers::translate
