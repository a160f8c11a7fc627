#pragma once
// User-interface themes: "windows" is the platform's own look; "Cyan Night" (dark,
// cyan accents) and "Luna" (light blue and beige) are palettes of ours on the Fusion
// style. Applied application-wide at start-up from the setting styles/style.
//
// Thread-safety: user-interface thread only; needs a QApplication.

#include <QColor>
#include <QString>
#include <QStringList>

namespace tiprex::ui {

QStringList ThemeNames();

// Applies the theme and returns its panel colour (the chart's background). An unknown
// name is reported (ShowMessage: "Тема оформления не найдена: <name>") and the look is
// left as it is; the current panel colour is returned.
QColor ApplyTheme(const QString& name);

}  // namespace tiprex::ui
