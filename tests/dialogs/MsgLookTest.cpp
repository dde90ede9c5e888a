// What the user sees: the message text is neither cut nor hidden behind the
// button strip. With NIMBREL_SHOT_DIR set, each box is also saved as a PNG.

#include "dialogs/BaseMsgMan.h"

#include "DialogTestUtil.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Measurements of one shown box, taken while it is up and checked by ExpectReadable after it has
// closed.
struct Look {
    QImage shot;
    int textHeight = 0;   // height the text needs
    int memoRoom = 0;     // height the memo shows
    bool scrolls = false;
    QRect memo, bottom, icon;
    std::vector<QRect> buttons;
    int clientWidth = 0;
};

// Grabs the box, measures its memo, icon, bottom strip and visible buttons, and saves the picture
// under `name` when the shot directory variable is set.
Look Capture(QWidget *w, const char *name)
{
    Look l;
    l.shot = w->grab().toImage();
    auto *memo = w->findChild<QPlainTextEdit *>(QStringLiteral("Txt_Message"));
    // Line count times line spacing is what the text needs inside the memo.
    const int lines = TBasicDialog::MemoLineCount(memo);
    l.textHeight = int(lines * QFontMetricsF(memo->font()).lineSpacing()
                       + 2 * memo->document()->documentMargin());
    // The frame is drawn above and below the text, so it is taken off twice to get the rows the
    // text can use.
    l.memoRoom = memo->height() - 2 * memo->frameWidth();
    l.scrolls = memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    l.memo = memo->geometry();
    l.bottom = w->findChild<QWidget *>(QStringLiteral("Sbx_Bottom"))->geometry();
    auto *icon = w->findChild<QLabel *>(QStringLiteral("Img_Icon"));
    // A hidden icon leaves an invalid rect, which makes ExpectReadable skip the icon check.
    l.icon = icon->isHidden() ? QRect() : icon->geometry();
    // Buttons sit inside the bottom strip, so each is mapped into the box's own coordinates to be
    // compared with its width.
    for (auto *b : w->findChildren<QPushButton *>()) {
        if (!b->isHidden())
            l.buttons.emplace_back(b->mapTo(w, QPoint(0, 0)), b->size());
    }
    l.clientWidth = w->width();
    const QByteArray dir = qgetenv("NIMBREL_SHOT_DIR");
    // With the variable unset or empty nothing is written, so a normal run leaves no files behind.
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        l.shot.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name)
                    + QStringLiteral(".png"));
    }
    return l;
}

// Checks the measurements in Look against each other.
void ExpectReadable(const Look &l)
{
    EXPECT_FALSE(l.shot.isNull());
    // A memo with its scroll bar always on may be shorter than its text, so the fit is checked
    // only when it does not scroll.
    if (!l.scrolls) {
        EXPECT_GE(l.memoRoom, l.textHeight);
    }
    EXPECT_LE(l.memo.bottom(), l.bottom.top());
    EXPECT_LE(l.memo.right(), l.clientWidth);
    if (l.icon.isValid()) {
        EXPECT_LT(l.icon.right(), l.memo.left());
    }
    for (const QRect &b : l.buttons) {
        EXPECT_GE(b.left(), 0);
        EXPECT_LE(b.right(), l.clientWidth);
        EXPECT_GE(b.top(), l.bottom.top());
    }
}

// The handler measures the box and then presses No, which ends the modal call below; the deferred
// deletion is flushed before the checks.
TEST(MsgLook, QuestionBox)
{
    Look l;
    dlgtest::WhenModal([&](QWidget *w) {
        l = Capture(w, "question");
        dlgtest::Button(w, "Btn_No")->click();
    });
    const QStringList p{QStringLiteral("Nimbrel Program")};
    TBaseMsg::DisplayQuestionEx(nullptr, -11, &p, mbYes | mbNo);
    dlgtest::FlushDeferredDeletes();
    ExpectReadable(l);
}

TEST(MsgLook, ErrorBoxWithWrappedText)
{
    Look l;
    dlgtest::WhenModal([&](QWidget *w) {
        l = Capture(w, "error");
        dlgtest::Button(w, "Btn_OK")->click();
    });
    const QStringList p{QStringLiteral("nimbrel")};
    TBaseMsg::DisplayError(nullptr, -12, &p);
    dlgtest::FlushDeferredDeletes();
    ExpectReadable(l);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    // More than two line heights of a 13-pixel Arial, so the wrapped text is not squeezed into one
    // or two lines.
    EXPECT_GT(l.memo.height(), 2 * QFontMetricsF(arial).lineSpacing());
}

TEST(MsgLook, ManyButtonsAndLongText)
{
    Look l;
    dlgtest::WhenModal([&](QWidget *w) {
        l = Capture(w, "many");
        dlgtest::Button(w, "Btn_Cancel")->click();
    });
    QStringList p;
    // Fourteen paragraphs are more than the box grows for, so the memo must scroll (checked
    // below).
    for (int i = 0; i < 14; ++i)
        p << QStringLiteral("Paragraph %1 of a long explanation that wraps.\n").arg(i + 1);
    TBaseMsg::DisplayQuestionEx(nullptr, -100, &p, mbYes | mbNo | mbCancel);
    dlgtest::FlushDeferredDeletes();
    ExpectReadable(l);
    EXPECT_TRUE(l.scrolls);
}

TEST(MsgLook, InputPrompt)
{
    Look l;
    QRect edit;
    dlgtest::WhenModal([&](QWidget *w) {
        l = Capture(w, "prompt");
        edit = w->findChild<QLineEdit *>(QStringLiteral("Txt_Edit"))->geometry();
        dlgtest::Button(w, "Btn_Cancel")->click();
    });
    QString value;
    const QStringList cp{QStringLiteral("Nimbrel")};
    const QStringList p{QStringLiteral("Number of copies:")};
    // The flags, in order: empty not allowed, numeric, integer, no negative numbers, no zero.
    TBaseMsg::DisplayEditString(nullptr, -100, &cp, -100, &p, QStringLiteral("1"), value, false,
                                true, true, false, false);
    dlgtest::FlushDeferredDeletes();
    ExpectReadable(l);
    EXPECT_LE(edit.right(), l.clientWidth);
    EXPECT_LE(edit.bottom(), l.bottom.top());
}

} // namespace
