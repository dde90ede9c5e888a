#pragma once
// While it lives, reads the text of every message box that comes up,
// expecting the kind dlgType, and closes the box with OK; it looks every
// intervalMs milliseconds.

#include "dialogs/BaseMsgMan.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

class MessageBoxReader
{
public:
    MessageBoxReader(int dlgType, int intervalMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, dlgType] {
            auto *box = qobject_cast<TBaseMsg *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            EXPECT_EQ(box->DlgType(), dlgType);
            auto *text = box->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
            m_texts << (text ? text->toPlainText() : QString());
            m_selectable = m_selectable && text && text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
            if (auto *ok = box->findChild<QPushButton *>(QStringLiteral("Btn_OK")))
                ok->click();
        });
        m_timer.start(intervalMs);
    }
    MessageBoxReader(const MessageBoxReader &) = delete;
    MessageBoxReader &operator=(const MessageBoxReader &) = delete;

    const QStringList &Texts() const { return m_texts; }
    // Whether the mouse could select the text of every box read, so that
    // the user can copy what it names.
    bool TextsSelectable() const { return m_selectable; }

private:
    QStringList m_texts;
    bool m_selectable = true;
    QTimer m_timer;
};
