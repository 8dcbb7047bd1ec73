#include "monitor/ui/ProgramIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// Drawn here rather than left to Qt's SVG icon plugin: the SVG module that
// the program links is a dependency the package computes; a plugin loaded at
// run time would not be.
QIcon ProgramIcon()
{
    QSvgRenderer svg(QStringLiteral(":/km7tl/km7tl.svg"));
    QIcon icon;
    if (!svg.isValid())
        return icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
