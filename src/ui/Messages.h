#pragma once
// Modal messages of the small windows ("Помощь не найдена!", conversion errors), sent
// through one hook so that window tests can capture them instead of blocking in a
// message box.
//
// Thread-safety: user-interface thread only.

#include <QString>
#include <functional>

class QWidget;

namespace tiprex::ui {

// Shows `text` in a modal information box titled "Tiprex", or hands it to the hook.
void ShowMessage(QWidget* parent, const QString& text);

// Replaces the message box by `hook`; an empty function restores the message box.
void SetMessageHook(std::function<void(const QString&)> hook);

}  // namespace tiprex::ui
