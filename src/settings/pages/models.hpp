#pragma once
// The Models page: the list of language models, the form of the selected
// one with its connection test, and the translation settings. The state and
// its listeners are models::pane::PaneModel; this widget owns it with the
// four inputs and draws the page from it on every redraw.

#include <QWidget>

#include <functional>
#include <memory>

#include "launcher/theme.hpp"
#include "models/pane/pane.hpp"

class QLineEdit;

namespace tovra::settings {

class ModelsPaneWidget final : public QWidget {
public:
    // Background work on `background`; results come back through `main`, the
    // main thread's executor. Both outlive the widget: a task that ends after
    // it is gone finds the pane's weak handle expired and drops its result.
    // Construction fills the form and starts the first probe.
    ModelsPaneWidget(QWidget* parent, util::Executor& background, util::Executor& main);
    ~ModelsPaneWidget() override;

    QLineEdit* name_input;
    QLineEdit* base_url_input;
    QLineEdit* api_key_input;
    QLineEdit* model_input;
    std::unique_ptr<models::pane::PaneModel> pane;

    QWidget* render_page(const theme::Palette& pal);
    // The settings view redraws after a change.
    std::function<void()> redraw = [] {};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync_inputs();
};

}  // namespace tovra::settings
