// Small widget helpers shared by the line side and Ethernet editors.
#pragma once

#include "config/LineRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <string>
#include <vector>

// A fixed-item drop-down list that can be made read-only: it keeps showing
// its entry but does not open, and keys and the wheel do not change it.
class TLineComboBox : public QComboBox {
public:
    explicit TLineComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    void setReadOnly(bool on) { readOnly_ = on; }
    bool isReadOnly() const { return readOnly_; }
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    bool readOnly_ = false;
};

namespace lineui {

// Replaces the entries (keeping the list as it is for an unchanged list).
void ApplyItems(TLineComboBox* box, const km7::ItemList& list);
void SetItems(QComboBox* box, const std::vector<std::string>& items);
// Selects `entry`; an entry the list does not have selects nothing.
void SelectEntry(QComboBox* box, int entry);

// A caption label at a fixed place, ending before `right`.
QLabel* PlaceLabel(QWidget* parent, const char* name, const char* text, int x, int y, int right);
TLineComboBox* PlaceCombo(QWidget* parent, const char* name, const char* hint, int x, int y, int width,
                          const std::vector<std::string>& items);
// `width` 0: as wide as the box and its caption need.
QCheckBox* PlaceCheck(QWidget* parent, const char* name, const char* hint, const char* caption, int x, int y,
                      int width);

} // namespace lineui
