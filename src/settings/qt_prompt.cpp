// The path prompt of the desktop: a QFileDialog, opened window-modal to the
// active window and answered when it closes.

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include "settings/ports.hpp"

namespace tovra::settings {

namespace {

// Keeps no state of its own: each ask creates a separate dialog, which carries the callback until
// it closes.
class QtPrompt final : public PathPrompt {
public:
    void ask(const PromptOptions& o, std::function<void(PromptAnswer)> done) override {
        auto* dialog = new QFileDialog(QApplication::activeWindow());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // Folder mode needs directories without files; every other combination picks existing
        // files. `multiple` counts only in file mode, so folders are chosen one at a time.
        if (o.directories && !o.files) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog->setFileMode(o.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(o.prompt));
        // The answer starts as Cancelled, so a rejected dialog needs no branch. The selection is
        // read here, while the dialog still exists.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
            PromptAnswer a;
            if (result == QDialog::Accepted) {
                a.kind = PromptAnswer::Kind::Paths;
                for (const QString& f : dialog->selectedFiles()) a.paths.emplace_back(f.toStdString());
            }
            done(std::move(a));
        });
        // open() returns at once, so done runs after ask has returned.
        dialog->open();
    }
};

}  // namespace

std::shared_ptr<PathPrompt> make_qt_path_prompt() { return std::make_shared<QtPrompt>(); }

}  // namespace tovra::settings
