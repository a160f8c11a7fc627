/*
 * Sends information messages and questions to the hooks in one file-local MessageHooks value, or
 * to a modal QMessageBox where the needed member is empty. The setters replace one member each;
 * InstallMessageHooks replaces the whole value.
 */
#include "ui/Messages.h"

#include <QMessageBox>
#include <utility>

#include "ui/EditTexts.h"

namespace tiprex::ui {
namespace {
// The module's hooks (see InstallMessageHooks).
MessageHooks gHooks;
}  // namespace

MessageHooks InstallMessageHooks(MessageHooks hooks) {
  // The swap leaves the previous hooks in the by-value parameter, which is returned so that
  // ScopedMessageHooks can put them back.
  std::swap(gHooks, hooks);
  return hooks;
}

void ShowMessage(QWidget* parent, const QString& text, const QString& caption) {
  if (gHooks.message) {
    gHooks.message(text, caption);
    return;
  }
  QMessageBox::information(parent, caption, text);
}

void SetMessageHook(std::function<void(const QString&)> hook) {
  if (!hook) {
    gHooks.message = nullptr;
    return;
  }
  // The lambda drops the caption and owns the moved hook.
  gHooks.message = [hook = std::move(hook)](const QString& text, const QString&) { hook(text); };
}

void SetCaptionedMessageHook(std::function<void(const QString& text, const QString& caption)> hook) {
  gHooks.message = std::move(hook);
}

bool AskQuestion(QWidget* parent, const QString& text) {
  if (gHooks.question) return gHooks.question(text);
  return QMessageBox::question(parent, QString::fromUtf8(kQuestionCaption), text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

bool AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
  // Both kinds of box share one question hook, so here its true means Yes.
  if (gHooks.question) return gHooks.question(text);
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

void SetQuestionHook(std::function<bool(const QString&)> hook) { gHooks.question = std::move(hook); }

}  // namespace tiprex::ui
