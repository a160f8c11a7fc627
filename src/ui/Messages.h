#pragma once
// Modal messages of the small windows ("Помощь не найдена!", conversion errors) and the
// questions before destructive commands, each sent through a hook so that window tests
// can capture and answer them instead of blocking in a message box.
//
// Thread-safety: user-interface thread only.

#include <QString>
#include <functional>

class QWidget;

namespace tiprex::ui {

// Shows `text` in a modal information box titled `caption`, or hands it to the hook.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption = QStringLiteral("Tiprex"));

// Replaces the message box by `hook`; an empty function restores the message box.
void SetMessageHook(std::function<void(const QString&)> hook);
// The same for tests that also check the box's caption.
void SetCaptionedMessageHook(std::function<void(const QString& text, const QString& caption)> hook);

// Asks `text` in a modal box captioned "***" with the buttons OK and Cancel, or hands it
// to the question hook. Returns true for OK; closing the box counts as Cancel.
bool AskQuestion(QWidget* parent, const QString& text);

// Replaces the question box by `hook` (its result is the answer: true for OK); an empty
// function restores the box.
void SetQuestionHook(std::function<bool(const QString&)> hook);

}  // namespace tiprex::ui
