/*
 * Open and Save share one QFileDialog setup and differ only in accept mode. Run applies the
 * request's filters and remembered filter, then returns the chosen file with the filter the user
 * left selected.
 */
#include "ui/FileDialogs.h"

#include <QFileDialog>

namespace tiprex::ui {

namespace {

FileDialogAnswer Run(QWidget* parent, const FileDialogRequest& request, QFileDialog::AcceptMode mode) {
  QFileDialog dialog(parent, request.Title, request.Directory);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(request.Filters);
  if (!request.ConfirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // An index outside 1..Filters.size() selects nothing, so with two filters an index of 0 or 3
  // leaves the dialog's own default.
  if (request.FilterIndex >= 1 && request.FilterIndex <= request.Filters.size())
    dialog.selectNameFilter(request.Filters[request.FilterIndex - 1]);
  FileDialogAnswer answer;
  answer.FilterIndex = request.FilterIndex;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return answer;
  answer.File = dialog.selectedFiles().first();
  // If the selected filter text is not among the request's filters, the answer keeps the requested
  // index.
  const qsizetype index = request.Filters.indexOf(dialog.selectedNameFilter());
  if (index >= 0) answer.FilterIndex = static_cast<int>(index) + 1;
  return answer;
}

}  // namespace

FileDialogAnswer FileDialogs::Open(QWidget* parent, const FileDialogRequest& request) {
  return Run(parent, request, QFileDialog::AcceptOpen);
}

FileDialogAnswer FileDialogs::Save(QWidget* parent, const FileDialogRequest& request) {
  return Run(parent, request, QFileDialog::AcceptSave);
}

}  // namespace tiprex::ui
