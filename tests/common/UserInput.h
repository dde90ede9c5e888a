#pragma once
// What a user does with the main window's controls, for widget tests: typing
// a value into a value-entry frame, clicking a button. Each waits until the
// events it sent are handled. Needs the app library.

#include "app/Frame_UnitTextScroll.h"
#include "common/KeyboardText.h"

#include "ui_Diagram.h"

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

// A point's entry as typed: dry bulb, relative humidity, airflow.
struct TTypedPoint
{
    QString Dbt, RH, Airflow;
};

// Types both points' entries into the main window, sets both points and
// mixes them.
inline void SetAndMixPoints(Ui::TDlgDiagram &F, const TTypedPoint &P1, const TTypedPoint &P2)
{
    EnterValue(F.Frm_Point1DBT, P1.Dbt);
    EnterValue(F.Frm_Point1Select2, P1.RH);
    EnterValue(F.Frm_Point1Airflow, P1.Airflow);
    EnterValue(F.Frm_Point2DBT, P2.Dbt);
    EnterValue(F.Frm_Point2Select2, P2.RH);
    EnterValue(F.Frm_Point2Airflow, P2.Airflow);
    ClickEnabledButton(F.Btn_Point1Set);
    ClickEnabledButton(F.Btn_Point2Set);
    ClickEnabledButton(F.Btn_MixAir);
}

} // namespace uitest
