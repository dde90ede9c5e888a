#pragma once

// A radio group is a QGroupBox whose direct QRadioButton children are its
// items, in creation order (the order of a stored form). The item index is
// the position of the checked button, -1 when none is checked.

#include <QList>
#include <QStringList>

class QGroupBox;
class QRadioButton;

namespace platform {

QList<QRadioButton *> RadioGroupItems(const QGroupBox *pGroup);
QStringList RadioGroupItemTexts(const QGroupBox *pGroup);
int RadioGroupItemIndex(const QGroupBox *pGroup);
// Checks item nIndex; any other index leaves no item checked.
void SetRadioGroupItemIndex(QGroupBox *pGroup, int nIndex);
// Replaces the items by new buttons with these captions (none checked).
void SetRadioGroupItems(QGroupBox *pGroup, const QStringList &Items);

} // namespace platform
