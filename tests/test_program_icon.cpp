// The program's icon: the windows show it (the main window has it, the
// setup and update windows take it from there), and it is the drawing of
// dist/km7tl.svg, the file installed into the icon theme.
#include "monitor/ui/ProgramIcon.h"

#include "GuiProgram.h"

#include <gtest/gtest.h>

#include <QImage>

TEST(ProgramIcon, TheWindowsShowTheProgramIcon)
{
    Program p({});
    const QIcon icon = p->windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
    EXPECT_FALSE(p.setup()->windowIcon().isNull());
    EXPECT_EQ(p.setup()->windowIcon().cacheKey(), icon.cacheKey());
}

TEST(ProgramIcon, IsTheDrawingOfTheInstalledSvg)
{
    const QImage image = ProgramIcon().pixmap(QSize(128, 128)).toImage();
    ASSERT_EQ(image.size(), QSize(128, 128));
    // Outside the box: transparent.
    EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
    // The box body: opaque blue.
    const QRgb body = image.pixel(64, 46);
    EXPECT_EQ(qAlpha(body), 255);
    EXPECT_GT(qBlue(body), qRed(body) + 40);
    // The aggregate line below the box: orange.
    const QRgb line = image.pixel(104, 110);
    EXPECT_EQ(qAlpha(line), 255);
    EXPECT_GT(qRed(line), qBlue(line) + 100);
}
