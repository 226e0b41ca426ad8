#pragma once
// The Snippets page: the list of snippets.json, a form for one snippet with
// a live preview, save, delete with confirmation and import. SnippetsModel
// holds the state and the file work; SnippetsPane draws it.

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/theme.hpp"
#include "providers/snippets/store.hpp"

class QLineEdit;
class QPlainTextEdit;

namespace tovra::settings {

struct SnippetForm {
    std::string name, keyword, tags, body;
    bool operator==(const SnippetForm&) const = default;
};

class SnippetsModel {
public:
    std::vector<providers::snippets::Snippet> snippets;  // sorted by name (bytes)
    std::optional<std::string> editing_id;
    std::optional<std::string> pending_delete;
    std::optional<std::string> error;
    std::optional<std::string> message;
    std::optional<providers::snippets::store::FileTime> file_mtime;

    // Re-reads the file; a failure keeps the list and sets `error`.
    void reload();
    // Reloads when the file's modification time changed since the last reload.
    bool reload_if_changed();
    // The form for a snippet id (a listed one), or an empty form.
    SnippetForm edit(const std::optional<std::string>& id);
    // Validates and writes the form; on success the form of the saved snippet.
    std::optional<SnippetForm> save(const SnippetForm& form);
    // Deletes the pending snippet; on success the empty form.
    std::optional<SnippetForm> confirm_delete();
    void import(const std::filesystem::path& path);
    const providers::snippets::Snippet* find(const std::optional<std::string>& id) const;
};

class SnippetsPane final : public QWidget {
public:
    explicit SnippetsPane(QWidget* parent);
    SnippetsModel model;
    QLineEdit* name_input;
    QLineEdit* keyword_input;
    QLineEdit* tags_input;
    QPlainTextEdit* body_input;

    // The page element of this draw (the inputs are placed into it).
    QWidget* render_page(const theme::Palette& pal);
    void edit_snippet(const std::optional<std::string>& id);
    void set_form(const SnippetForm& f);
    SnippetForm form() const;
    // The settings view redraws after a change.
    std::function<void()> redraw = [] {};

private:
    bool placeholders_applied_ = false;
    uint64_t placeholder_generation_ = 0;
};

}  // namespace tovra::settings
