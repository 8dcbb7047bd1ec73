/*
 * Restores and saves a window's position, size and maximized state in the settings file, one
 * section per window. A left/top/right/bottom rectangle and a maximized flag stand between Qt's
 * geometry and the settings readers and writers.
 */
#include "monitor/ui/FormPlacement.h"

#include "monitor/Settings.h"

#include <QGuiApplication>
#include <QScreen>

namespace km7 {

void RestorePlacement(QWidget* w, const std::string& settingsPath, const std::string& section, bool resizable)
{
    const QRect g = w->geometry();
    // Right and bottom are left plus width and top plus height, so a 492-pixel-wide window at x
    // 100 has right 592.
    WindowPlacement current{g.left(), g.top(), g.left() + g.width(), g.top() + g.height(), w->isMaximized()};
    WindowPlacement p = ReadPlacement(settingsPath, section, resizable, current);
    // Width and height are kept at one pixel or more, so a stored rectangle with right 80 and left
    // 100 still gives a width of 1.
    int width = std::max(1, p.right - p.left);
    int height = std::max(1, p.bottom - p.top);
    // Only the top-left corner is tested. A window whose corner lies on a screen is left where it
    // is, even if it runs off that screen.
    if (!QGuiApplication::screenAt(QPoint(p.left, p.top))) {
        p.left = 0;
        p.top = 0;
    }
    // A fixed-size window keeps its own size, and only its position is restored.
    if (resizable)
        w->resize(width, height);
    w->move(p.left, p.top);
    if (p.maximized)
        w->showMaximized();
}

void SavePlacement(const QWidget* w, const std::string& settingsPath, const std::string& section, bool resizable)
{
    // While maximized, the normal geometry is stored, so a restore brings back the size from
    // before the window was maximized.
    const QRect g = w->isMaximized() ? w->normalGeometry() : w->geometry();
    // pos() includes the window frame, as move() in RestorePlacement does, so a saved and restored
    // window does not drift by the frame's height.
    const QPoint topLeft = w->isMaximized() ? g.topLeft() : w->pos();
    WindowPlacement p{topLeft.x(), topLeft.y(), topLeft.x() + g.width(), topLeft.y() + g.height(), w->isMaximized()};
    WritePlacement(settingsPath, section, resizable, p);
}

} // namespace km7
