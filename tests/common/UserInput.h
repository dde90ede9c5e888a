#pragma once
// What a user does with the main window's controls, for widget tests: typing
// a value into a value-entry frame, clicking a button. Each waits until the
// events it sent are handled. Needs the app library.

#include "app/Frame_UnitTextScroll.h"
#include "common/KeyboardText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace uitest {

// Types text into the frame's edit in place of its value and presses Enter.
inline void EnterValue(TFrm_UnitTextScroll *frame, const QString &text)
{
    QLineEdit *edit = frame->Txt_Value();
    edit->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    TypeText(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    QApplication::processEvents();
}

// Clicks the button with the mouse; a disabled one fails the test instead.
inline void ClickEnabledButton(QAbstractButton *button)
{
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
}

} // namespace uitest
