#pragma once
// Option handlers that hold only a weak handle of the settings view: a
// choice that arrives after the window closed saves nothing and says so.

#include <QPointer>

#include <cstdio>
#include <functional>

#include "settings/window.hpp"

namespace tovra::settings {

inline std::function<void()> weak_view_update(QPointer<SettingsWindow> view, std::function<void(SettingsWindow&)> change) {
    return [view, change] {
        if (!view) {
            std::fputs("tovra: 设置窗口已关闭，未保存：entity released\n", stderr);
            return;
        }
        change(*view);
    };
}

}  // namespace tovra::settings
