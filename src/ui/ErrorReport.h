#pragma once
// The message box of an error that ended a command inside a window: the exception's own
// text (the core's messages are UTF-8), shown through ShowMessage so that window tests
// can capture it.
//
// Thread-safety: UI thread only.

#include <exception>

class QWidget;

namespace tiprex::ui {

void ReportException(QWidget* parent, const std::exception_ptr& error);

}  // namespace tiprex::ui
