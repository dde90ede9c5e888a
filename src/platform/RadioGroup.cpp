#include "platform/RadioGroup.h"

#include <QGroupBox>
#include <QLayout>
#include <QRadioButton>

namespace platform {

QList<QRadioButton *> RadioGroupItems(const QGroupBox *pGroup)
{
    if (!pGroup)
        return {};
    return pGroup->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
}

QStringList RadioGroupItemTexts(const QGroupBox *pGroup)
{
    QStringList out;
    for (const QRadioButton *b : RadioGroupItems(pGroup))
        out << b->text();
    return out;
}

int RadioGroupItemIndex(const QGroupBox *pGroup)
{
    const QList<QRadioButton *> items = RadioGroupItems(pGroup);
    for (int i = 0; i < items.size(); ++i)
        if (items[i]->isChecked())
            return i;
    return -1;
}

void SetRadioGroupItemIndex(QGroupBox *pGroup, int nIndex)
{
    const QList<QRadioButton *> items = RadioGroupItems(pGroup);
    for (int i = 0; i < items.size(); ++i) {
        QRadioButton *b = items[i];
        // Exclusive buttons refuse to be unchecked one by one.
        const bool exclusive = b->autoExclusive();
        b->setAutoExclusive(false);
        b->setChecked(i == nIndex);
        b->setAutoExclusive(exclusive);
    }
}

void SetRadioGroupItems(QGroupBox *pGroup, const QStringList &Items)
{
    if (!pGroup)
        return;
    int top = 20;
    for (QRadioButton *b : RadioGroupItems(pGroup)) {
        if (pGroup->layout())
            pGroup->layout()->removeWidget(b);
        // Detach at once so the button is no longer an item, delete later in
        // case the change was started by one of its own signals.
        b->hide();
        b->setParent(nullptr);
        b->deleteLater();
    }
    for (const QString &text : Items) {
        auto *b = new QRadioButton(text, pGroup);
        if (pGroup->layout()) {
            pGroup->layout()->addWidget(b);
        } else {
            b->move(8, top);
            top += b->sizeHint().height();
        }
        b->show();
    }
}

} // namespace platform
