/*
 * Provides the placement, filling and caption helpers of the data and phone port editors, plus a
 * proxy style that redraws only the check box indicator. Labels are 16 high and vertically
 * centred, drop-down lists 21 high and check boxes 17 high. Unlike the line side helpers,
 * PlaceCheck uses the width exactly as given. FramedCheckStyle creates the style on first use and
 * returns the same instance after that, parented to the application.
 */
#include "config/ui/PortFrameParts.h"

#include "monitor/ui/Colours.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>

namespace portui {

namespace {

constexpr int kRowHeight = 16;
constexpr int kComboHeight = 21;
constexpr int kCheckHeight = 17;

// Draws the check box indicator as a flat outlined square with a tick; every other primitive goes
// to the base style unchanged.
class FramedCheck : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override
    {
        if (pe != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(pe, opt, p, w);
            return;
        }
        // The one-pixel trim on the right and bottom keeps the outline that drawRect strokes
        // inside the option rectangle.
        const QRect r = opt->rect.adjusted(0, 0, -1, -1);
        const bool enabled = opt->state & State_Enabled;
        p->save();
        // Without antialiasing the outline and the hover frame fall on whole pixels; antialiasing
        // is switched on only later, for the tick.
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(QColor(28, 81, 128));
        // The fill is the palette's Base colour, taken from the Disabled group when the box is
        // disabled.
        p->setBrush(opt->palette.brush(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Base));
        p->drawRect(r);
        // The green hover frame sits one pixel inside the outline and appears only on an enabled
        // box.
        if (enabled && (opt->state & State_MouseOver)) {
            p->setPen(QColor(33, 161, 33));
            p->setBrush(Qt::NoBrush);
            p->drawRect(r.adjusted(1, 1, -1, -1));
        }
        // A partially checked box (NoChange) gets the same tick as a fully checked one.
        if (opt->state & (State_On | State_NoChange)) {
            QPen pen(opt->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
            pen.setWidthF(2.0);
            p->setRenderHint(QPainter::Antialiasing, true);
            p->setPen(pen);
            // The tick is inset 3 pixels on each side. For a 13-pixel indicator, r is 12 wide, so
            // the inner area is 6 wide. The tick runs from mid-left down to the bottom at 2.4
            // pixels (40%) in, then up to the top-right corner.
            const QRectF in = QRectF(r).adjusted(3, 3, -3, -3);
            const QPointF mark[] = {{in.left(), in.center().y()},
                                    {in.left() + in.width() * 0.4, in.bottom()},
                                    {in.right(), in.top()}};
            p->drawPolyline(mark, 3);
        }
        p->restore();
    }
};

} // namespace

QLabel* PlaceLabel(QWidget* parent, const char* name, const char* text, int x, int y, int right)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setGeometry(x, y, right - x, kRowHeight);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QComboBox* PlaceCombo(QWidget* parent, const char* name, const char* hint, int x, int y, int width,
                      const QStringList& items)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(false);
    c->addItems(items);
    // Index 0 is requested even when the item list is empty.
    c->setCurrentIndex(0);
    c->setGeometry(x, y, width, kComboHeight);
    c->setToolTip(QString::fromUtf8(hint));
    return c;
}

QCheckBox* PlaceCheck(QWidget* parent, const char* name, const char* hint, const char* caption, int x, int y,
                      int width)
{
    auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(name);
    c->setGeometry(x, y, width, kCheckHeight);
    c->setToolTip(QString::fromUtf8(hint));
    return c;
}

void Select(QComboBox* box, int position)
{
    // Same rule as the line side's SelectEntry: any position outside the list selects nothing.
    box->setCurrentIndex(position >= 0 && position < box->count() ? position : -1);
}

void SetItems(QComboBox* box, const QStringList& items)
{
    box->clear();
    box->addItems(items);
}

QStringList ListTexts(const km7::ValueList& list, unsigned first, const char* suffix)
{
    QStringList out;
    // A `first` at or beyond the list's count gives an empty result; the suffix is appended to
    // every entry, including the first.
    for (unsigned i = first; i < list.count; ++i)
        out << QString::fromUtf8(list.items[i]) + QString::fromUtf8(suffix);
    return out;
}

void ShowCaption(QCheckBox* box, const km7::CheckCaption& c)
{
    box->setChecked(c.checked);
    box->setText(QString::fromUtf8(c.text));
    QPalette p = box->palette();
    // The tone goes into a copy of the box's palette under the WindowText role, and that copy is
    // then set back on the box.
    p.setColor(QPalette::WindowText, ToQColor(c.tone));
    box->setPalette(p);
}

QStyle* FramedCheckStyle()
{
    // QPointer turns null if the style is ever destroyed, so a later call then builds a fresh one
    // instead of returning a dangling pointer.
    static QPointer<QStyle> style;
    if (!style) {
        style = new FramedCheck;
        style->setParent(qApp);
    }
    return style;
}

} // namespace portui
