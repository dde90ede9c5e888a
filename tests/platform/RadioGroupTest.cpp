/*
 * Checks the radio-group helpers, which treat the QRadioButton children of a QGroupBox as its
 * items in creation order. The checked index reads -1 when none is checked or the box is null,
 * setting an index outside the items clears the choice, and replacing the items removes the old
 * buttons, with or without a layout.
 */
#include "platform/RadioGroup.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace platform;

TEST(RadioGroup, ItemsKeepTheirOrderAndOneIsChecked)
{
    QGroupBox box;
    new QRadioButton(QStringLiteral("a"), &box);
    new QRadioButton(QStringLiteral("b"), &box);
    // No button starts checked, so the index reads -1.
    EXPECT_EQ(RadioGroupItemIndex(&box), -1);
    SetRadioGroupItemIndex(&box, 1);
    EXPECT_EQ(RadioGroupItemIndex(&box), 1);
    SetRadioGroupItemIndex(&box, 0);
    EXPECT_EQ(RadioGroupItemIndex(&box), 0);
    EXPECT_FALSE(RadioGroupItems(&box)[1]->isChecked());
    // An index outside the items clears the choice.
    SetRadioGroupItemIndex(&box, 5);
    EXPECT_EQ(RadioGroupItemIndex(&box), -1);
    // Buttons stay mutually exclusive for the user afterwards.
    RadioGroupItems(&box)[0]->setChecked(true);
    RadioGroupItems(&box)[1]->setChecked(true);
    EXPECT_EQ(RadioGroupItemIndex(&box), 1);
    EXPECT_FALSE(RadioGroupItems(&box)[0]->isChecked());
}

TEST(RadioGroup, ReplacingItemsDropsTheOldButtons)
{
    // Runs with a layout, where the new buttons must be its three entries, and without one, where
    // they must be placed one below another.
    for (bool withLayout : {true, false}) {
        SCOPED_TRACE(withLayout);
        QGroupBox box;
        if (withLayout)
            new QVBoxLayout(&box);
        auto *old = new QRadioButton(QStringLiteral("old"), &box);
        old->setChecked(true);
        SetRadioGroupItems(&box, {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
        EXPECT_EQ(RadioGroupItemTexts(&box),
                  (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}));
        EXPECT_EQ(RadioGroupItemIndex(&box), -1);
        if (withLayout)
            EXPECT_EQ(box.layout()->count(), 3);
        else
            EXPECT_LT(RadioGroupItems(&box)[0]->y(), RadioGroupItems(&box)[1]->y());
        // An empty list leaves no items.
        SetRadioGroupItems(&box, {});
        EXPECT_TRUE(RadioGroupItems(&box).isEmpty());
    }
    // A null box reads as no items and index -1.
    EXPECT_TRUE(RadioGroupItems(nullptr).isEmpty());
    EXPECT_EQ(RadioGroupItemIndex(nullptr), -1);
}
