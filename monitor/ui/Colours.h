// The system's colours on the screen: the RGB values of the texts and
// indicators, and the palette's window-text and button-face colours.
#pragma once

#include "monitor/Decoders.h"

#include <QColor>

class QWidget;

QColor ToQColor(km7::Colour c);

// Sets the font colour of a label or check box.
void SetTextColour(QWidget* w, km7::Colour c);
