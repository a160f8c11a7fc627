/*
 * Paints the program picture into a pixmap of any requested size and shows it as a start-up
 * window. ProgramPicture fills a vertical gradient, draws a bladed disc with a sensor on the left,
 * and writes the name and a subtitle in the column given by ProgramNameColumn, using the font
 * chosen by ProgramNameFont. TGreetPicture redraws that pixmap at its own size on every paint
 * event. ShowSplash keeps it on screen for a fixed time in a blocking loop.
 */
#include "ui/Splash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <numbers>

namespace tiprex::ui {

QRectF ProgramNameColumn(QSize size) {
  // The column starts at 60% of the width and is 38% wide, full height; at 482 × 331 it runs from
  // x 289.2 over 183.16 pixels.
  return QRectF(size.width() * 0.6, 0, size.width() * 0.38, size.height());
}

QFont ProgramNameFont(QSize size) {
  QFont title(QStringLiteral("Sans Serif"));
  title.setBold(true);
  // The name is never cut: in a small picture (the about box) the type shrinks to the
  // column rather than running off the edge.
  const double room = ProgramNameColumn(size).width();
  // Starts at a seventh of the height, at least 10 px (331 gives 47 px, 160 gives 22 px), then
  // shrinks one pixel at a time until the name fits or 6 px is reached.
  int pixels = std::max(10, size.height() / 7);
  title.setPixelSize(pixels);
  while (pixels > 6 && QFontMetricsF(title).horizontalAdvance(QString::fromLatin1(kProgramName)) > room)
    title.setPixelSize(--pixels);
  return title;
}

QPixmap ProgramPicture(QSize size) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(0x0b, 0x2a, 0x3f));
  sky.setColorAt(1, QColor(0x1c, 0x5d, 0x7a));
  p.fillRect(pixmap.rect(), sky);

  // A bladed disc at the left, one tip-timing sensor above it.
  const double r = std::min(size.width() * 0.3, size.height() * 0.38);
  const QPointF centre(size.width() * 0.32, size.height() * 0.52);
  p.setPen(QPen(QColor(0xd8, 0xe8, 0xee), std::max(1.0, r / 40)));
  p.setBrush(QColor(0x4d, 0x86, 0x9c));
  // Each of the 24 sectors is 15°; a blade fills 45% of it (6.75°) from 0.45 r out to r, leaving
  // gaps between blades.
  constexpr int kBlades = 24;
  for (int i = 0; i < kBlades; ++i) {
    const double a = 2 * std::numbers::pi * i / kBlades;
    const double b = a + 2 * std::numbers::pi / kBlades * 0.45;
    QPainterPath blade;
    blade.moveTo(centre + QPointF(std::cos(a), std::sin(a)) * r * 0.45);
    blade.lineTo(centre + QPointF(std::cos(a), std::sin(a)) * r);
    blade.lineTo(centre + QPointF(std::cos(b), std::sin(b)) * r);
    blade.lineTo(centre + QPointF(std::cos(b), std::sin(b)) * r * 0.45);
    blade.closeSubpath();
    p.drawPath(blade);
  }
  p.setBrush(QColor(0x2b, 0x4f, 0x60));
  // The hub's radius of 0.47 r covers the blades' inner ends at 0.45 r.
  p.drawEllipse(centre, r * 0.47, r * 0.47);
  p.setBrush(QColor(0xff, 0xb3, 0x47));
  // The sensor is 0.1 r wide and spans 1.25 r to 1.05 r above the centre, clear of the blade tips
  // at r.
  p.drawRect(QRectF(centre.x() - r * 0.05, centre.y() - r * 1.25, r * 0.1, r * 0.2));

  const QString name = QString::fromLatin1(kProgramName);
  const QRectF text = ProgramNameColumn(size);
  const QFont title = ProgramNameFont(size);
  p.setFont(title);
  p.setPen(Qt::white);
  // The name sits in the column minus its bottom fifth; the subtitle below uses the column minus
  // its top 15% and wraps.
  p.drawText(text.adjusted(0, 0, 0, -size.height() * 0.2), Qt::AlignLeft | Qt::AlignVCenter, name);
  QFont line = title;
  line.setBold(false);
  line.setPixelSize(std::max(8, size.height() / 20));
  p.setFont(line);
  p.drawText(text.adjusted(0, size.height() * 0.15, 0, 0),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             QStringLiteral("Записи колебаний лопаточного аппарата"));
  return pixmap;
}

TGreetPicture::TGreetPicture(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(482, 331);
  // Without a primary screen the window stays where Qt puts it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TGreetPicture::paintEvent(QPaintEvent*) {
  QPainter(this).drawPixmap(0, 0, ProgramPicture(size()));
}

void ShowSplash(int milliseconds) {
  TGreetPicture splash;
  splash.show();
  // repaint paints at once instead of waiting for the event loop.
  splash.repaint();
  // Input waits in the queue; only painting and window-system events go through, so the
  // picture stays drawn while the program is blocked here.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    // Each round handles events for at most 20 ms and then sleeps 10 ms, so the wait can exceed
    // `milliseconds` by one round; zero or less skips the loop, and the splash is destroyed on
    // return.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    QThread::msleep(10);
  }
}

}  // namespace tiprex::ui
