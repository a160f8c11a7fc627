#pragma once
// Helpers for the window tests: recordings written as files, a program folder of their
// own, scripted answers to the file dialogs and to "Выбор тахоканала".

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "recording/Passport.h"
#include "recording/TIndex.h"
#include "ui/FileDialogs.h"
#include "ui/TachoDlg.h"

namespace tiprex::uitest {

struct Mark {
  std::uint8_t ch;
  std::uint32_t ticks;
};

// Marks sorted by time: `tacho` once per revolution of `period` ticks, every other
// channel of `perRevolution` (code -> marks per revolution) evenly between.
inline std::vector<Mark> Revolutions(int revolutions, std::uint8_t tacho, std::uint32_t period,
                                     const std::vector<std::pair<std::uint8_t, int>>& perRevolution,
                                     std::uint32_t start = 1000) {
  std::vector<Mark> marks;
  for (int r = 0; r < revolutions; ++r) {
    const std::uint32_t t0 = start + static_cast<std::uint32_t>(r) * period;
    marks.push_back({tacho, t0});
    if (r + 1 == revolutions) break;
    for (const auto& [code, n] : perRevolution)
      for (int k = 0; k < n; ++k)
        marks.push_back({code, t0 + static_cast<std::uint32_t>((k + 1) * (period / (n + 1))) + code});
  }
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.ticks < b.ticks; });
  return marks;
}

inline QByteArray MarkBytes(const std::vector<Mark>& marks) {
  QByteArray bytes;
  for (const Mark& m : marks) {
    recording::TIndex t{m.ch, 0, m.ticks};
    bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
  }
  return bytes;
}

// A passport of board 1200 (40 MHz) naming user channel 1 as a tacho sensor.
inline QByteArray PassportBytes() {
  recording::PassportInfo info;
  info.board = 1200;
  info.channels.push_back({1, 30, 2, "Tacho", 4});
  info.dateTime = 45000.5;
  info.analogRate = 1000;
  info.comment = "test";
  const auto bytes = recording::BuildPassport(info);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Saves the window's picture as `name` in the folder TIPREX_SCREENSHOT_DIR names, when
// it names one (how the pictures under docs/images are made).
inline void SavePictureIfAsked(QWidget& w, const QString& name) {
  const QString dir = qEnvironmentVariable("TIPREX_SCREENSHOT_DIR");
  if (!dir.isEmpty()) QVERIFY(w.grab().save(dir + QLatin1Char('/') + name));
}

inline void WriteFile(const QString& name, const QByteArray& bytes) {
  QFile f(name);
  QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(name));
  QCOMPARE(f.write(bytes), bytes.size());
}

inline QByteArray ReadFile(const QString& name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// File dialogs answered from a queue; every request is kept for inspection.
class ScriptedDialogs : public ui::FileDialogs {
 public:
  struct Call {
    bool save;
    ui::FileDialogRequest request;
  };
  std::deque<ui::FileDialogAnswer> answers;
  std::vector<Call> calls;

  ui::FileDialogAnswer Open(QWidget*, const ui::FileDialogRequest& r) override { return Next(false, r); }
  ui::FileDialogAnswer Save(QWidget*, const ui::FileDialogRequest& r) override { return Next(true, r); }

 private:
  ui::FileDialogAnswer Next(bool save, const ui::FileDialogRequest& r) {
    calls.push_back({save, r});
    if (answers.empty()) return {QString(), r.FilterIndex};  // cancelled
    ui::FileDialogAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Answers the next showing of "Выбор тахоканала" by double-clicking `row`, and keeps the
// rows it offered.
class TachoAnswer : public QObject {
 public:
  TachoAnswer(ui::TTachoDlgForm& dlg, int row) : fDlg(dlg), fRow(row) {
    connect(&fTimer, &QTimer::timeout, this, [this] { Poll(); });
    fTimer.start(10);
  }
  QStringList rows;
  bool answered = false;

 private:
  void Poll() {
    if (answered || !fDlg.isVisible()) return;
    QTableWidget* grid = fDlg.StringGrid1();
    for (int r = 0; r < grid->rowCount(); ++r) rows << grid->item(r, 0)->text();
    grid->setCurrentCell(fRow, 0);
    // What a double click on the row reports.
    emit grid->cellDoubleClicked(fRow, 0);
    answered = true;
    fTimer.stop();
  }
  ui::TTachoDlgForm& fDlg;
  int fRow;
  QTimer fTimer;
};

}  // namespace tiprex::uitest
