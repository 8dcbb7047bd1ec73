/*
 * Implements the read-only drop-down list and the placement and filling helpers of the line side
 * editors. A read-only TLineComboBox won't open its popup and swallows wheel and key input, except
 * Tab and Backtab, so focus can still move through it. ApplyItems carries a prepared km7::ItemList
 * onto a box in a fixed order: entries, row count, read-only state, then the selection. The
 * selection comes last because it is made against the new entries.
 */
#include "config/ui/LineWidgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>

void TLineComboBox::showPopup()
{
    // While read-only the popup never opens, so the mouse can't pick another entry.
    if (!readOnly_)
        QComboBox::showPopup();
}

void TLineComboBox::keyPressEvent(QKeyEvent* e)
{
    if (readOnly_) {
        // Focus keys still move on; nothing changes the entry.
        if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
            QComboBox::keyPressEvent(e);
        else
            e->ignore();
        return;
    }
    QComboBox::keyPressEvent(e);
}

void TLineComboBox::wheelEvent(QWheelEvent* e)
{
    if (readOnly_) {
        // An ignored wheel event goes on to the parent widget instead of stepping the entry.
        e->ignore();
        return;
    }
    QComboBox::wheelEvent(e);
}

namespace lineui {

void SetItems(QComboBox* box, const std::vector<std::string>& items)
{
    box->clear();
    for (const auto& s : items)
        box->addItem(QString::fromStdString(s));
}

void ApplyItems(TLineComboBox* box, const km7::ItemList& list)
{
    // An unchanged list keeps its entries, row count, read-only state and current selection
    // exactly as they are.
    if (list.unchanged)
        return;
    SetItems(box, list.items);
    // A row count of zero or less keeps the box's current maximum of visible rows.
    if (list.dropDownRows > 0)
        box->setMaxVisibleItems(list.dropDownRows);
    box->setReadOnly(list.readOnly);
    SelectEntry(box, list.selected);
}

void SelectEntry(QComboBox* box, int entry)
{
    // Entries outside the list, negative ones included, select nothing (index -1) and are not
    // clamped. For example, entry 5 on a five-entry list leaves the box blank.
    box->setCurrentIndex(entry >= 0 && entry < box->count() ? entry : -1);
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const char* text, int x, int y, int right)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setGeometry(x, y, right - x, 16);
    return l;
}

TLineComboBox* PlaceCombo(QWidget* parent, const char* name, const char* hint, int x, int y, int width,
                          const std::vector<std::string>& items)
{
    auto* c = new TLineComboBox(parent);
    c->setObjectName(name);
    c->setToolTip(QString::fromUtf8(hint));
    c->setEditable(false);
    c->setGeometry(x, y, width, 21);
    SetItems(c, items);
    // An empty list starts with no selection; any other list shows its first entry.
    c->setCurrentIndex(items.empty() ? -1 : 0);
    return c;
}

QCheckBox* PlaceCheck(QWidget* parent, const char* name, const char* hint, const char* caption, int x, int y,
                      int width)
{
    auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(name);
    c->setToolTip(QString::fromUtf8(hint));
    // 16 high: the check boxes of one column stand 16 pixels apart.
    c->setGeometry(x, y, width > 0 ? width : c->sizeHint().width(), 16);
    return c;
}

} // namespace lineui
