/*
 * Rethrows the stored exception to show its UTF-8 text, or a fixed text for non-standard
 * exceptions; an empty pointer shows nothing.
 */
#include "ui/ErrorReport.h"

#include <QString>
#include <stdexcept>

#include "ui/Messages.h"

namespace tiprex::ui {

void ReportException(QWidget* parent, const std::exception_ptr& error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    ShowMessage(parent, QString::fromUtf8(e.what()));
  } catch (...) {
    ShowMessage(parent, QStringLiteral("Неизвестная ошибка"));
  }
}

}  // namespace tiprex::ui
