#pragma once
// "Выбор тахоканала": the modal question that names the tacho channel. Two labels and a
// one-column list without buttons; double-clicking the list or the window's close box
// closes it, and the row selected at that moment is the answer. Focusing the list sounds
// the system beep. Created once and reused; the selected row is kept between uses.
//
// Ask() may be called from the after-load worker thread: it then runs the window on the
// user-interface thread and blocks the worker until the answer is there.
//
// Thread-safety: a widget owned by the UI thread; Ask is safe from any one thread.

#include <QDialog>

#include "analysis/Census.h"

class QTableWidget;

namespace tiprex::ui {

class TTachoDlgForm : public QDialog, public analysis::TachoQuestion {
  Q_OBJECT
 public:
  explicit TTachoDlgForm(QWidget* parent = nullptr);

  int Ask(const std::vector<std::string>& rows) override;

  QTableWidget* StringGrid1() const { return fGrid; }  // the candidates; StringGrid1DblClick answers

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int AskHere(const std::vector<std::string>& rows);
  void StringGrid1DblClick();

  QTableWidget* fGrid;
  int fSelectedRow = 0;
};

}  // namespace tiprex::ui
