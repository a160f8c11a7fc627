#pragma once
// Chart tick labels written by a picture mask ("#,##0") in the user's regional format,
// for the charts of the analysis windows.
//
// Thread-safety: UI thread only, as the chart that owns it.

#include <qcustomplot.h>

#include <QLocale>

#include "ui/NumberFormat.h"

namespace tiprex::ui {

class TMaskTicker : public QCPAxisTicker {
 public:
  explicit TMaskTicker(QString mask) : fMask(std::move(mask)) {}

 protected:
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    return FormatByMask(tick, fMask, QLocale());
  }

 private:
  QString fMask;
};

}  // namespace tiprex::ui
