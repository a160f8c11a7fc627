/*
 * Builds the tacho channel choice dialog and runs it. Ask forwards to AskHere on the dialog's own
 * thread, blocking a calling worker until the answer is back. AskHere fills the one-column grid
 * with the candidates, puts the cursor on the row kept from the last use and runs the modal loop.
 * The row current at the end becomes both the answer and the next starting row.
 */
#include "ui/TachoDlg.h"

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace tiprex::ui {

TTachoDlgForm::TTachoDlgForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TachoDlgForm"));
  setWindowTitle(QStringLiteral("Выбор тахоканала"));

  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->addWidget(new QLabel(QStringLiteral("Программа может работать с единственным"), panel));
  panelLayout->addWidget(new QLabel(QStringLiteral("тахосигналом:  Выбери его!"), panel));

  fGrid = new QTableWidget(2, 1, this);
  fGrid->setObjectName(QStringLiteral("StringGrid1"));
  fGrid->horizontalHeader()->hide();
  fGrid->verticalHeader()->hide();
  fGrid->setColumnWidth(0, 200);
  fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  fGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The fixed width is the 200-pixel column plus the always-shown vertical scroll bar and both
  // frame edges, so the column fits exactly.
  fGrid->setFixedWidth(200 + fGrid->verticalScrollBar()->sizeHint().width() + 2 * fGrid->frameWidth());
  fGrid->installEventFilter(this);
  connect(fGrid, &QTableWidget::cellDoubleClicked, this, [this] { StringGrid1DblClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel);
  layout->addWidget(fGrid, 1, Qt::AlignHCenter);
  resize(sizeHint().width(), 260);
}

void TTachoDlgForm::StringGrid1DblClick() { accept(); }

bool TTachoDlgForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fGrid && event->type() == QEvent::FocusIn) QApplication::beep();
  return QDialog::eventFilter(watched, event);
}

int TTachoDlgForm::Ask(const std::vector<std::string>& rows) {
  if (QThread::currentThread() == thread()) return AskHere(rows);
  int answer = 0;
  // The lambda writes `answer` by reference. The blocking connection returns only after the lambda
  // has run, so the local holds the result when it is read.
  QMetaObject::invokeMethod(this, [&] { answer = AskHere(rows); }, Qt::BlockingQueuedConnection);
  return answer;
}

int TTachoDlgForm::AskHere(const std::vector<std::string>& rows) {
  fGrid->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < fGrid->rowCount(); ++r)
    fGrid->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(rows[static_cast<std::size_t>(r)])));
  // With no candidates the dialog is not shown, 0 is returned and the kept row is left unchanged.
  if (rows.empty()) return 0;
  // The grid keeps its row between uses; a shorter list clamps it to its last row.
  fSelectedRow = std::min(fSelectedRow, fGrid->rowCount() - 1);
  fGrid->setCurrentCell(fSelectedRow, 0);
  fGrid->setFocus();
  exec();
  // currentRow is -1 when no cell is current; the max turns that into row 0.
  fSelectedRow = std::max(fGrid->currentRow(), 0);
  return fSelectedRow;
}

}  // namespace tiprex::ui
