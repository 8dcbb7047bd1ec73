#include "monitor/ui/Colours.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

QColor ToQColor(km7::Colour c)
{
    switch (c) {
    case km7::Colour::Red: return QColor(255, 0, 0);
    case km7::Colour::Green: return QColor(0, 128, 0);
    case km7::Colour::Lime: return QColor(0, 255, 0);
    case km7::Colour::Teal: return QColor(0, 128, 128);
    case km7::Colour::Blue: return QColor(0, 0, 255);
    case km7::Colour::ButtonFace: return QApplication::palette().color(QPalette::Button);
    default: return QApplication::palette().color(QPalette::WindowText);
    }
}

void SetTextColour(QWidget* w, km7::Colour c)
{
    // An unchanged colour costs nothing: no palette change, no repaint.
    const QColor colour = ToQColor(c);
    if (w->palette().color(QPalette::WindowText) == colour)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}
