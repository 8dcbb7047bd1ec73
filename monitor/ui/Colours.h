// How tones and severities look on the screen: the RGB values of the texts
// and indicators, and the palette's window-text and button-face colours.
// The only place that turns meaning into colour.
#pragma once

#include "common/Tone.h"

#include <QColor>

class QWidget;

QColor ToQColor(km7::Tone t);
QColor ToQColor(km7::Severity s);

// Sets the font colour of a label or check box.
void SetTextColour(QWidget* w, const QColor& colour);
inline void SetTextColour(QWidget* w, km7::Tone t) { SetTextColour(w, ToQColor(t)); }
inline void SetTextColour(QWidget* w, km7::Severity s) { SetTextColour(w, ToQColor(s)); }
