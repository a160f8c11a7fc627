/*
 * Applies one of three named looks to the whole application: the platform style with its standard
 * palette, or the Fusion style with one of two palettes built here. The platform style's name is
 * captured once, before the first theme replaces the style, so choosing "windows" later restores
 * it. ApplyTheme returns the window colour of whatever palette is in force afterwards.
 */
#include "ui/Themes.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "ui/Messages.h"

namespace tiprex::ui {
namespace {

// The platform's style, remembered before any theme of ours replaces it.
const QString& PlatformStyle() {
  // A function-local static is initialised on the first call only. ApplyTheme calls this before
  // SetLook, so the name is read before any style of ours is installed.
  static const QString name = QApplication::style()->name();
  return name;
}

QPalette CyanNight() {
  const QColor window(0x1e, 0x2a, 0x30), base(0x14, 0x1d, 0x22), text(0xd9, 0xf2, 0xf2);
  const QColor cyan(0x2b, 0xc4, 0xd6), button(0x27, 0x38, 0x40), dim(0x6e, 0x86, 0x8c);
  // The one-colour constructor fills every role from this colour, and the calls below then
  // override the main roles. Roles not set keep the derived shades.
  QPalette p(window);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, cyan);
  p.setColor(QPalette::Highlight, cyan);
  p.setColor(QPalette::HighlightedText, base);
  p.setColor(QPalette::ToolTipBase, button);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Link, cyan);
  p.setColor(QPalette::PlaceholderText, dim);
  // Only the disabled text roles are dimmed; every other disabled role keeps what the constructor
  // derived.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, dim);
  return p;
}

QPalette Luna() {
  const QColor window(0xec, 0xe9, 0xd8), base(Qt::white), text(Qt::black);
  const QColor blue(0x31, 0x6a, 0xc5), button(0xf4, 0xf3, 0xee);
  QPalette p(window);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0xf6, 0xf5, 0xef));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, blue);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, blue);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(0xac, 0xa8, 0x99));
  return p;
}

void SetLook(const QString& styleName, const QPalette* palette) {
  // The factory returns null for a style it does not know, and then neither the style nor the
  // palette changes.
  if (QStyle* style = QStyleFactory::create(styleName)) {
    QApplication::setStyle(style);
    QApplication::setPalette(palette != nullptr ? *palette : style->standardPalette());
  }
}

}  // namespace

QStringList ThemeNames() {
  return {QStringLiteral("windows"), QStringLiteral("Cyan Night"), QStringLiteral("Luna")};
}

QColor ApplyTheme(const QString& name) {
  const QString platform = PlatformStyle();
  // Names are compared ignoring case, so "luna" or "CYAN NIGHT" also select their themes.
  if (name.compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0) {
    SetLook(platform, nullptr);
  } else if (name.compare(QStringLiteral("Cyan Night"), Qt::CaseInsensitive) == 0) {
    const QPalette palette = CyanNight();
    SetLook(QStringLiteral("Fusion"), &palette);
  } else if (name.compare(QStringLiteral("Luna"), Qt::CaseInsensitive) == 0) {
    const QPalette palette = Luna();
    SetLook(QStringLiteral("Fusion"), &palette);
  } else {
    ShowMessage(nullptr, QStringLiteral("Тема оформления не найдена: ") + name);
  }
  return QApplication::palette().color(QPalette::Window);
}

}  // namespace tiprex::ui
