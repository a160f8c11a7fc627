#pragma once
// Modal messages of the small windows ("Помощь не найдена!", conversion errors) and the
// questions before destructive commands, each sent through a hook so that window tests
// (and the screenshot mode) can capture and answer them instead of blocking in a box.
//
// The hooks are one value of this module (MessageHooks), put in as a whole by
// InstallMessageHooks or for a scope by ScopedMessageHooks, which puts the previous ones
// back, so that no test leaves its hooks to the next.
//
// Thread-safety: user-interface thread only.

#include <QString>
#include <functional>

class QWidget;

namespace tiprex::ui {

// Where messages and questions go; an empty member: the message box.
struct MessageHooks {
  std::function<void(const QString& text, const QString& caption)> message;
  std::function<bool(const QString& text)> question;  // true for OK
};

// Replaces the module's hooks; returns the ones replaced.
MessageHooks InstallMessageHooks(MessageHooks hooks);

// `hooks` for the lifetime of the object; the previous ones afterwards.
class ScopedMessageHooks {
 public:
  explicit ScopedMessageHooks(MessageHooks hooks) : fPrevious(InstallMessageHooks(std::move(hooks))) {}
  ~ScopedMessageHooks() { InstallMessageHooks(std::move(fPrevious)); }
  ScopedMessageHooks(const ScopedMessageHooks&) = delete;
  ScopedMessageHooks& operator=(const ScopedMessageHooks&) = delete;

 private:
  MessageHooks fPrevious;
};

// Shows `text` in a modal information box titled `caption`, or hands it to the hook.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption = QStringLiteral("Tiprex"));

// Replaces the message box by `hook`; an empty function restores the message box.
void SetMessageHook(std::function<void(const QString&)> hook);
// The same for tests that also check the box's caption.
void SetCaptionedMessageHook(std::function<void(const QString& text, const QString& caption)> hook);

// Asks `text` in a modal box captioned "***" with the buttons OK and Cancel, or hands it
// to the question hook. Returns true for OK; closing the box counts as Cancel.
bool AskQuestion(QWidget* parent, const QString& text);

// Asks `text` in a modal box captioned `caption` with the buttons Yes and No, or hands it
// to the question hook (true for Yes). Closing the box counts as No.
bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);

// Replaces the question box by `hook` (its result is the answer: true for OK); an empty
// function restores the box.
void SetQuestionHook(std::function<bool(const QString&)> hook);

}  // namespace tiprex::ui
