#pragma once
// Text typed key by key or pasted into an edit, for widget tests. Needs only
// Qt's widgets and QTest.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>
#include <QTest>

namespace uitest {

// Types text into the widget that has the focus key by key, each key
// carrying its character as a keyboard layout delivers it; QTest::keyClicks
// has no key for a character beyond ASCII (a layout's minus sign).
inline void TypeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

// Replaces the edit's text by text pasted from the clipboard with Ctrl+V.
inline void PasteText(QLineEdit *edit, const QString &text)
{
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

} // namespace uitest
