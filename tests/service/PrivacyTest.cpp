/*
 * Tests the notice dialog TFrm_Privacy: its fixed texts and its bottom-panel layout, the Continue
 * button that stays disabled until a radio button is checked, and the result code it ends with. It
 * also checks the notice text the dialog builds from its labels, with "$1" replaced by the program
 * name, and the rich text that OutputContent writes. The fixture owns the dialog in m_dlg: Make
 * creates it and Child finds widgets by name. Run hands the dialog to a modal Execute, with the
 * test's actions queued to run inside that loop.
 */
#include "platform/RichText.h"
#include "report/RTFOutput.h"
#include "service/FrmPrivacy.h"

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

class PrivacyTest : public ::testing::Test
{
protected:
    // Destroys a dialog that Make left behind; after Run, m_dlg is already empty.
    void TearDown() override { m_dlg.reset(); }

    // Replaces any earlier dialog, so each pass of a loop in a test starts from a fresh one.
    TFrm_Privacy *Make(const QString &szName = QStringLiteral("Nimbrel Program"))
    {
        m_dlg = TBasicDialog::Create<TFrm_Privacy>(nullptr, szName);
        return m_dlg.get();
    }

    template <class T>
    T *Child(const char *name)
    {
        // EXPECT rather than ASSERT, so that a missing widget is reported by name and the helper
        // can still return null.
        T *w = m_dlg->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Runs the dialog modally; act() runs once it is up. The dialog is
    // released by Execute.
    int Run(const std::function<void()> &act)
    {
        // The zero timer fires only once the event loop of Execute runs, so act sees the dialog
        // up; with the dialog as context, the call is dropped if the dialog is gone first. After
        // the move m_dlg is empty, so callers must take the raw pointers they need before calling
        // Run.
        QTimer::singleShot(0, m_dlg.get(), act);
        const TOwnedDialog<TFrm_Privacy> dlg = std::move(m_dlg);
        return dlg->Execute();
    }

    TOwnedDialog<TFrm_Privacy> m_dlg;
};

} // namespace

TEST_F(PrivacyTest, FormTextsAndSetUp)
{
    Make();
    EXPECT_EQ(m_dlg->windowTitle(), "Notice");
    EXPECT_EQ(m_dlg->size(), QSize(592, 560));
    EXPECT_EQ(m_dlg->minimumSize(), QSize(300, 200));
    EXPECT_EQ(m_dlg->ProgName(), "Nimbrel Program");

    auto *pages = Child<QTabWidget>("Ctl_Pages");
    EXPECT_EQ(pages->tabText(0), "NOTICE ON DATA PROCESSING");
    // Only the first page shows as a tab; the other two exist but are hidden.
    EXPECT_TRUE(pages->isTabVisible(pages->indexOf(Child<QWidget>("Tab_0"))));
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(Child<QWidget>("Tab_1"))));
    EXPECT_FALSE(pages->isTabVisible(pages->indexOf(Child<QWidget>("Tab_2"))));

    auto *ok = Child<QPushButton>("Btn_OK");
    EXPECT_EQ(ok->text(), "Continue");
    EXPECT_TRUE(Child<QPushButton>("Btn_Cancel")->isHidden());

    auto *accept = Child<QRadioButton>("Rbn_Accept");
    auto *notAccept = Child<QRadioButton>("Rbn_NotAccept");
    EXPECT_EQ(accept->text(), "I accept these conditions");
    EXPECT_EQ(notAccept->text(), "I do not accept these conditions");
    EXPECT_EQ(TBasicDialog::LongHint(accept), "Accept these conditions");
    EXPECT_EQ(TBasicDialog::LongHint(notAccept), "Do not accept these conditions");
    EXPECT_EQ(TBasicDialog::LongHint(Child<QTextEdit>("Txt_DisplayText")), "Notice");
    EXPECT_TRUE(Child<QTextEdit>("Txt_DisplayText")->isReadOnly());

    // Both radio buttons sit in the bottom panel with one left edge, the
    // wider one ending 16 pixels left of the button, one under the other,
    // each as high as its text.
    m_dlg->show();
    // Geometry is final only once the window is exposed, so the layout checks wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    EXPECT_EQ(ok->text(), "Continue"); // also once shown
    QWidget *panel = accept->parentWidget();
    EXPECT_EQ(notAccept->parentWidget(), panel);
    EXPECT_TRUE(accept->isVisible());
    EXPECT_TRUE(notAccept->isVisible());
    EXPECT_EQ(accept->height(), accept->fontMetrics().height());
    EXPECT_GE(notAccept->width(), notAccept->fontMetrics().horizontalAdvance(notAccept->text()));
    auto rightEdge = [&] { return std::max(accept->x() + accept->width(), notAccept->x() + notAccept->width()); };
    // mapTo converts the origin of OK into panel coordinates, because OK need not be a direct
    // child of the panel.
    EXPECT_EQ(rightEdge(), ok->mapTo(panel, QPoint(0, 0)).x() - 16);
    EXPECT_EQ(notAccept->x(), accept->x());
    EXPECT_EQ(notAccept->y(), accept->y() + accept->height() + 2);
    EXPECT_GE(accept->y(), 0);
    EXPECT_LE(notAccept->y() + notAccept->height(), Child<QStatusBar>("Ctl_StatusBar")->mapTo(panel, QPoint(0, 0)).y());
    // Still so after the window is resized.
    m_dlg->resize(800, 600);
    // The short wait lets the relayout after the resize run before the edge is measured again.
    QTest::qWait(20);
    EXPECT_EQ(rightEdge(), ok->mapTo(panel, QPoint(0, 0)).x() - 16);
    m_dlg->hide();
}

TEST_F(PrivacyTest, ContinueIsEnabledOnlyOnceAChoiceIsMade)
{
    Make();
    auto *ok = Child<QPushButton>("Btn_OK");
    EXPECT_FALSE(Child<QRadioButton>("Rbn_Accept")->isChecked());
    EXPECT_FALSE(Child<QRadioButton>("Rbn_NotAccept")->isChecked());
    EXPECT_FALSE(ok->isEnabled());
    m_dlg->show();
    // A real mouse click rather than setChecked, so the enabling must follow a toggle made by the
    // user.
    QTest::mouseClick(Child<QRadioButton>("Rbn_NotAccept"), Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_TRUE(Child<QRadioButton>("Rbn_NotAccept")->isChecked());
    EXPECT_TRUE(ok->isEnabled());
    m_dlg->hide();
}

TEST_F(PrivacyTest, ResultFollowsTheChoiceHoweverTheDialogCloses)
{
    // result is what Execute returns: 1 after accepting, and 2 after not accepting or making no
    // choice, whether the dialog closes through Continue or the close box.
    const struct {
        const char *radio; // nullptr: no choice
        bool viaButton;    // else the close box
        int result;
    } cases[] = {
        {"Rbn_NotAccept", true, 2},
        {"Rbn_Accept", true, 1},
        {"Rbn_Accept", false, 1},
        {"Rbn_NotAccept", false, 2},
        {nullptr, false, 2},
    };
    for (const auto &c : cases) {
        Make();
        QRadioButton *radio = c.radio ? Child<QRadioButton>(c.radio) : nullptr;
        QPushButton *ok = Child<QPushButton>("Btn_OK");
        TFrm_Privacy *dlg = m_dlg.get();
        // The pointers are captured by value because Run moves the dialog out of m_dlg before act
        // runs.
        const int rc = Run([radio, ok, dlg, &c] {
            if (radio)
                QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, 6));
            if (c.viaButton)
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                dlg->close();
        });
        EXPECT_EQ(rc, c.result) << (c.radio ? c.radio : "none") << " " << c.viaButton;
    }
}

TEST_F(PrivacyTest, EscapeWhileAcceptedStillAccepts)
{
    Make();
    QRadioButton *accept = Child<QRadioButton>("Rbn_Accept");
    TFrm_Privacy *dlg = m_dlg.get();
    // Setting the check directly and then pressing Escape must still give the accepting result 1.
    const int rc = Run([accept, dlg] {
        accept->setChecked(true);
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_EQ(rc, 1);
}

TEST_F(PrivacyTest, NoticeIsShownWithTheProgramNameAndItsHeading)
{
    Make(QStringLiteral("Test App"));
    // A second "$1" on the same line is replaced as well.
    Child<QLabel>("Lbl_2_16")->setText("$1 and $1 again");
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    auto *box = Child<QTextEdit>("Txt_DisplayText");
    const QString text = box->toPlainText();
    EXPECT_FALSE(text.contains("$1"));
    EXPECT_TRUE(text.contains("Test App and Test App again"));
    // The text must begin with the first label, whose own "$1" has gone through the same
    // replacement.
    QString opening = Child<QLabel>("Lbl_1_1")->text();
    ASSERT_TRUE(opening.contains("$1"));
    opening.replace("$1", "Test App");
    EXPECT_TRUE(text.startsWith(opening));

    // The heading is the only bold paragraph.
    const QString heading = Child<QLabel>("Lbl_1_2")->text();
    EXPECT_EQ(heading, "Information we collect");
    // Only the weight of the first fragment of each block is read, and empty separator blocks are
    // skipped, so a block counts as bold when it begins bold.
    for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty())
            continue;
        const bool bold = b.begin().fragment().charFormat().fontWeight() == QFont::Bold;
        EXPECT_EQ(bold, b.text() == heading) << b.text().toStdString();
    }
    m_dlg->hide();
}

TEST_F(PrivacyTest, OutputContentWritesEveryLabelWithItsLineEnds)
{
    Make();
    // Distinct markers make the paragraph structure visible.
    const char *names[] = {"Lbl_1_1",  "Lbl_1_2",  "Lbl_1_3",  "Lbl_1_4",  "Lbl_2_1",  "Lbl_2_2",  "Lbl_2_3",
                           "Lbl_2_4",  "Lbl_2_5",  "Lbl_2_6",  "Lbl_2_7",  "Lbl_2_8",  "Lbl_2_9",  "Lbl_2_10",
                           "Lbl_2_11", "Lbl_2_12", "Lbl_2_13", "Lbl_2_14", "Lbl_2_15", "Lbl_2_16"};
    for (const char *n : names)
        Child<QLabel>(n)->setText(QString::fromLatin1(n));

    QByteArray bytes;
    {
        QBuffer stream(&bytes);
        stream.open(QIODevice::WriteOnly);
        CTRTFOutput out(&stream, "Notice", nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        m_dlg->OutputContent(&out, true);
    }
    QTextEdit box;
    // The RTF is loaded back into a text edit and split into blocks, so the check is on paragraphs
    // rather than on RTF markup.
    ASSERT_TRUE(platform::LoadRichText(&box, bytes));
    QStringList paras;
    for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
        paras << b.text();
    // Empty strings are blank paragraphs: each group of labels ends with one, and the output ends
    // with two.
    const QStringList expected = {
        "Lbl_1_1", "", "Lbl_1_2", "", "Lbl_1_3", "Lbl_1_4", "", "Lbl_2_1", "", "Lbl_2_2", "",
        "Lbl_2_3", "Lbl_2_4", "Lbl_2_5", "", "Lbl_2_6", "Lbl_2_7", "Lbl_2_8", "Lbl_2_9", "Lbl_2_10",
        "Lbl_2_11", "", "Lbl_2_12", "", "Lbl_2_13", "Lbl_2_14", "", "Lbl_2_15", "", "Lbl_2_16", "", ""};
    EXPECT_EQ(paras, expected);
}
