/*
 * Maps the monitor's tones and message severities to Qt colours and paints a widget's text in one.
 * Plain values fall back to the application palette's window text colour, so they follow the
 * theme.
 */
#include "monitor/ui/Colours.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace {

// Fixed RGB values; only Unknown and the plain cases take colours from the palette.
const QColor kRed(255, 0, 0), kGreen(0, 128, 0), kLime(0, 255, 0), kTeal(0, 128, 128), kBlue(0, 0, 255);

QColor WindowText() { return QApplication::palette().color(QPalette::WindowText); }

} // namespace

QColor ToQColor(km7::Tone t)
{
    switch (t) {
    case km7::Tone::Alarm: return kRed;
    case km7::Tone::Good:
    // Good and Dark share the same green; only Lit uses the brighter lime.
    case km7::Tone::Dark: return kGreen;
    case km7::Tone::Lit: return kLime;
    case km7::Tone::Notice: return kTeal;
    // The button colour makes an indicator whose state is unknown look blank against its frame.
    case km7::Tone::Unknown: return QApplication::palette().color(QPalette::Button);
    case km7::Tone::Normal: break;
    }
    // Normal, and any value the switch does not list, draws in the palette's text colour.
    return WindowText();
}

QColor ToQColor(km7::Severity s)
{
    switch (s) {
    case km7::Severity::Error: return kRed;
    case km7::Severity::Success: return kGreen;
    case km7::Severity::Ready: return kTeal;
    case km7::Severity::Progress: return kBlue;
    case km7::Severity::Normal: break;
    }
    return WindowText();
}

void SetTextColour(QWidget* w, const QColor& colour)
{
    // An unchanged colour costs nothing: no palette change, no repaint.
    if (w->palette().color(QPalette::WindowText) == colour)
        return;
    // Changes only WindowText in a copy of the widget's palette, so its other roles stay as they
    // were.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}
