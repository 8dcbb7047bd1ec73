// Widget helpers shared by the data port and phone port editors.
#pragma once

#include "config/PortRules.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QStringList>

class QStyle;

namespace portui {

// A caption label at a fixed place; its text ends before `right`.
QLabel* PlaceLabel(QWidget* parent, const char* name, const char* text, int x, int y, int right);
// A fixed-item drop-down list with its first entry selected.
QComboBox* PlaceCombo(QWidget* parent, const char* name, const char* hint, int x, int y, int width,
                      const QStringList& items);
QCheckBox* PlaceCheck(QWidget* parent, const char* name, const char* hint, const char* caption, int x, int y,
                      int width);

// Selects `position`; -1 (a value beyond the list) selects nothing.
void Select(QComboBox* box, int position);
// Replaces the entries of a list.
void SetItems(QComboBox* box, const QStringList& items);
// The entries of a value list from `first` on, each followed by `suffix`.
QStringList ListTexts(const km7::ValueList& list, unsigned first = 0, const char* suffix = "");

// Check mark, caption and caption colour (the WindowText role).
void ShowCaption(QCheckBox* box, const km7::CheckCaption& c);

// The phone editor's check box look: an indicator framed in RGB(28,81,128)
// that lights up in RGB(33,161,33) under the mouse. One instance for the
// program, owned by the application.
QStyle* FramedCheckStyle();

} // namespace portui
