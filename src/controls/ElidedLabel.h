#pragma once
// A one-line label that never widens its window: a text longer than the room it gets is
// drawn with its middle elided ("/home/…/run 7.bld от  12.05.2024 10:31:07"), so both
// ends, the file's name and its date, stay in sight. text() is always the whole text, and
// so is the tooltip while the text is elided.
//
// Cost: one elision per paint. Thread-safety: a widget; user-interface thread only.

#include <QLabel>

namespace tiprex::controls {

class TElidedLabel : public QLabel {
 public:
  explicit TElidedLabel(QWidget* parent = nullptr);

  // The height of one line; no width of its own (the layout gives it what is free).
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

  // Sets the text (and the tooltip that holds it whole while it is elided).
  void SetText(const QString& text);

  // What the label shows in `width` pixels: the whole text, or it elided in the middle.
  QString ShownText(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateToolTip();
};

}  // namespace tiprex::controls
