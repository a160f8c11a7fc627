#pragma once
// The start-up picture (TGreetPicture): a borderless, always-on-top 482 × 331 window
// centred on the screen, entirely filled by a picture drawn by the program.
//
// Thread-safety: a widget; user-interface thread only.

#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

namespace tiprex::ui {

inline constexpr int kSplashMilliseconds = 3000;

// The program's picture (a bladed disc under a tip-timing sensor with the name), drawn
// at `size`; used by the splash and the about box.
QPixmap ProgramPicture(QSize size);

// The program's name on the picture, the column it is written in and the font that
// fits it there (used by ProgramPicture; the about box shows the picture at 160 × 160).
inline constexpr const char* kProgramName = "Tiprex";
QRectF ProgramNameColumn(QSize size);
QFont ProgramNameFont(QSize size);

class TGreetPicture : public QWidget {
  Q_OBJECT

 public:
  explicit TGreetPicture(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Creates the splash, shows and repaints it, waits `milliseconds` without processing any
// input, and destroys it. The main window's creation calls it last, before showing itself.
void ShowSplash(int milliseconds = kSplashMilliseconds);

}  // namespace tiprex::ui
