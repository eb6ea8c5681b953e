// The window's layout as text: where each of its widgets is and what it
// says, for comparing the window on one platform with another.
#pragma once

#include <QString>

class QWidget;

namespace orva::app {

// One line per visible widget under root, in a stable order:
//   NAME CLASS X Y WIDTH HEIGHT "TEXT" ADVANCE
// NAME is the widget's object name, or "#N" for the Nth widget under root.
// ADVANCE is the text's width in the widget's font, in pixels: a font other
// than the one designed for shows there first. A status bar gives a line per
// panel ("NAME.panelN"). A combo box's own line edit, which each platform's
// style places, is left out.
QString layoutText(const QWidget& root);

}  // namespace orva::app
