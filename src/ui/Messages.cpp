#include "ui/Messages.h"

#include <QMessageBox>

#include "ui/EditTexts.h"

namespace tiprex::ui {
namespace {
std::function<void(const QString&, const QString&)>& Hook() {
  static std::function<void(const QString&, const QString&)> hook;
  return hook;
}
std::function<bool(const QString&)>& QuestionHook() {
  static std::function<bool(const QString&)> hook;
  return hook;
}
}  // namespace

void ShowMessage(QWidget* parent, const QString& text, const QString& caption) {
  if (Hook()) {
    Hook()(text, caption);
    return;
  }
  QMessageBox::information(parent, caption, text);
}

void SetMessageHook(std::function<void(const QString&)> hook) {
  if (!hook) {
    Hook() = nullptr;
    return;
  }
  Hook() = [hook = std::move(hook)](const QString& text, const QString&) { hook(text); };
}

void SetCaptionedMessageHook(std::function<void(const QString& text, const QString& caption)> hook) {
  Hook() = std::move(hook);
}

bool AskQuestion(QWidget* parent, const QString& text) {
  if (QuestionHook()) return QuestionHook()(text);
  return QMessageBox::question(parent, QString::fromUtf8(kQuestionCaption), text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

void SetQuestionHook(std::function<bool(const QString&)> hook) { QuestionHook() = std::move(hook); }

}  // namespace tiprex::ui
