/*
 * Tests the unit text-scroll frame, a value edit, a horizontal scroll bar and a unit label for one
 * value that the frame keeps in SI and shows in the unit currently chosen for its kind of unit.
 * THost places the frame between two line edits so that the focus can leave it forwards and
 * backwards, and it counts every callback the frame makes to its owner. The fixture fills the unit
 * tables once per suite. Each test starts from unit index 0 for temperature and airflow and '.' as
 * the decimal separator, and these are restored afterwards. The tests drive the frame with real
 * keys, clicks and focus events, then check the text, the scroll position, the focus and the
 * number of reports.
 */
#include "app/Frame_UnitTextScroll.h"

#include "dialogs/BaseMsgMan.h"

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

// A window holding the frame between two other edits, so that the focus can
// leave the frame forwards and backwards.
struct THost
{
    QWidget window;
    QLineEdit *Txt_Before;
    TFrm_UnitTextScroll *Frm;
    QLineEdit *Txt_After;
    // Number of owner callbacks made through Counter; the tests compare it to count how many
    // commits were reported.
    int changes = 0;

    // Qt's default tab order follows creation order, so the frame's controls sit between
    // Txt_Before and Txt_After; Shift+Tab from the frame's edit reaches Txt_Before.
    THost()
    {
        window.resize(300, 100);
        Txt_Before = new QLineEdit(&window);
        Txt_Before->setGeometry(5, 5, 80, 22);
        Frm = new TFrm_UnitTextScroll(&window);
        Frm->move(5, 35);
        Txt_After = new QLineEdit(&window);
        Txt_After->setGeometry(5, 65, 80, 22);
    }

    // Tests that check focus or send keys need an active window, so this waits until the window
    // manager or platform has activated it.
    void Show()
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The lambda captures this, so the frame must not call it after the host is gone; each host
    // lives for one test or one loop pass.
    CB_UTSChangeProc Counter()
    {
        return [this] { ++changes; };
    }

    QLineEdit *Edit() const { return Frm->Txt_Value(); }
    QScrollBar *Bar() const { return Frm->Scrl_Value(); }

    // Focuses the edit with all its text selected, then types.
    void Type(const QString &text)
    {
        // The selection makes the typed keys replace the current text; for an empty text,
        // Backspace deletes that selection, because keyClicks with an empty string would send
        // nothing.
        Edit()->setFocus(Qt::TabFocusReason);
        Edit()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(Edit(), Qt::Key_Backspace);
        else
            QTest::keyClicks(Edit(), text);
    }
};

class UnitTextScrollTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Only fills the tables when temperature has no units yet, so suites run in one process
        // share one set of tables.
        if (TU_Form::DimensionCount(U_Temperature) == 0)
            TU_Form::InitializeUnits();
    }

    void SetUp() override
    {
        // At least two units are needed because tests switch temperature to index 1 and back.
        ASSERT_GE(TU_Form::DimensionCount(U_Temperature), 2);
        v_savedTemp = TU_Form::GetNewIndex(U_Temperature);
        v_savedFlow = TU_Form::GetNewIndex(U_Airflow);
        TU_Form::SetNewIndex(U_Temperature, 0, false);
        TU_Form::SetNewIndex(U_Airflow, 0, false);
        // Fixes the separator so that expected texts such as "25.0" do not depend on the machine's
        // locale.
        TBaseMsg::SetDecimalSeparatorOverride(QLatin1Char('.'));
    }

    void TearDown() override
    {
        TU_Form::SetNewIndex(U_Temperature, v_savedTemp, false);
        TU_Form::SetNewIndex(U_Airflow, v_savedFlow, false);
        TBaseMsg::SetDecimalSeparatorOverride(std::nullopt);
    }

    // The dry-bulb frame of the main window.
    static void SetupDryBulb(THost &h)
    {
        // Range -40..60 with resolution 10 gives tenths: the scroll bar runs from -400 to 600,
        // starts at 250, and the edit shows "25.0".
        h.Frm->SetupWindow(h.Counter(), U_Temperature, -40, 60, 25, 10);
    }

    int v_savedTemp = 0;
    int v_savedFlow = 0;
};

int LabelRight(const TFrm_UnitTextScroll *f)
{
    // geometry().right() is x + width - 1, so the +1 gives the first column after the label; the
    // tests expect 54, four pixels left of the edit at x 58.
    return f->Lbl_Dimension()->geometry().right() + 1;
}

} // namespace

// Unscaled layout: the edit spans 58..100, the bar starts 4 pixels later at 104, and 104 + 85
// gives the frame's width of 189.
TEST_F(UnitTextScrollTest, StoredLayout)
{
    TFrm_UnitTextScroll f;
    EXPECT_EQ(f.size(), QSize(189, 24));
    EXPECT_EQ(f.Txt_Value()->x(), 58);
    EXPECT_EQ(f.Txt_Value()->width(), 42);
    EXPECT_EQ(f.Txt_Value()->maxLength(), 5);
    EXPECT_EQ(f.Scrl_Value()->x(), 104);
    EXPECT_EQ(f.Scrl_Value()->width(), 85);
    EXPECT_EQ(f.Scrl_Value()->orientation(), Qt::Horizontal);
    EXPECT_EQ(f.Scrl_Value()->pageStep(), 10);
    EXPECT_EQ(f.Scrl_Value()->singleStep(), 1);
    EXPECT_EQ(f.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(f.font().pixelSize(), 13);
}

TEST_F(UnitTextScrollTest, DryBulbFollowsTheTemperatureUnit)
{
    // The same checks run once per separator, which must appear in the shown text between the
    // whole part and the tenth.
    for (QChar sep : {QLatin1Char('.'), QLatin1Char(',')}) {
        TBaseMsg::SetDecimalSeparatorOverride(sep);
        TU_Form::SetNewIndex(U_Temperature, 0, false);
        THost h;
        SetupDryBulb(h);
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("25") + sep + QLatin1Char('0'));
        EXPECT_EQ(h.Bar()->minimum(), -400);
        EXPECT_EQ(h.Bar()->maximum(), 600);
        EXPECT_EQ(h.Bar()->value(), 250);
        EXPECT_EQ(h.Frm->Lbl_Dimension()->text(), TU_Form::GetSpecificString(U_Temperature, 0));
        EXPECT_EQ(LabelRight(h.Frm), 58 - 4);

        // 25 C is 77 F and 60 C is 140 F, so the maximum becomes 1400 tenths; -40 is the same in
        // both units, so the minimum stays -400. GetVal still answers in SI.
        TU_Form::SetNewIndex(U_Temperature, 1, false);
        h.Frm->ConvertUnit();
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("77") + sep + QLatin1Char('0'));
        EXPECT_EQ(h.Bar()->minimum(), -400);
        EXPECT_EQ(h.Bar()->maximum(), 1400);
        EXPECT_EQ(h.Frm->CurrIndex(), 1);
        EXPECT_NEAR(h.Frm->GetVal(), 25.0, 1e-9);
        EXPECT_EQ(h.Frm->Lbl_Dimension()->text(), TU_Form::GetSpecificString(U_Temperature, 1));
        // The label keeps its right edge at 54 whatever the unit text.
        EXPECT_EQ(LabelRight(h.Frm), 58 - 4);

        // Back to the SI unit without drift; none of this is a user change.
        TU_Form::SetNewIndex(U_Temperature, 0, false);
        h.Frm->ConvertUnit();
        EXPECT_EQ(h.Bar()->value(), 250);
        EXPECT_EQ(h.changes, 0);
    }
}

TEST_F(UnitTextScrollTest, SetupInAnImperialUnitStartsFromSI)
{
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    THost h;
    SetupDryBulb(h);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("77.0"));
    EXPECT_EQ(h.Bar()->minimum(), -400);
    EXPECT_EQ(h.Bar()->maximum(), 1400);
    EXPECT_NEAR(h.Frm->GetVal(), 25.0, 1e-9);
}

// A value set in one unit lies between the steps of another: leaving its
// text as shown, or switching units back and forth, keeps it; only a new
// text or a scroll takes a step of the unit shown.
TEST_F(UnitTextScrollTest, TextLeftAsShownKeepsTheValue)
{
    // 25.1 C is 77.18 F and is shown as "77.2". The loop presses Enter on unchanged text and
    // switches through indexes 0, 1 and 0. The stored 25.1 must come through exactly, so an
    // unchanged text is never parsed back into (77.2 - 32) * 5 / 9.
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Frm->SetVal(25.1);
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    h.Frm->ConvertUnit();
    ASSERT_EQ(h.Edit()->text(), QStringLiteral("77.2")); // 77.18 F
    for (int i = 0; i < 3; ++i) {
        h.Edit()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(h.Edit(), Qt::Key_Return);
        TU_Form::SetNewIndex(U_Temperature, i % 2, false);
        h.Frm->ConvertUnit();
    }
    EXPECT_EQ(h.Frm->GetVal(), 25.1);
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    h.Frm->ConvertUnit();
    EXPECT_EQ(h.Frm->GetVal(), 25.1);
    EXPECT_EQ(h.changes, 0);

    // A new text is converted from the unit shown: (77.3 - 32) * 5 / 9 is about 25.167, and it is
    // reported once.
    h.Type(QStringLiteral("77.3"));
    QTest::keyClick(h.Edit(), Qt::Key_Return);
    EXPECT_NEAR(h.Frm->GetVal(), (77.3 - 32.0) * 5.0 / 9.0, 1e-9);
    EXPECT_EQ(h.changes, 1);
}

// A range whose texts need more than five characters in the unit shown
// (20 m3/s: "20.000") is shown and typed whole.
TEST_F(UnitTextScrollTest, LongerTextsOfTheRangeFitTheEdit)
{
    // Index 2 shows 15000 as "15.000", six characters, which is one more than the maxLength of 5
    // found in StoredLayout; the frame must make room for the range's longest text.
    TU_Form::SetNewIndex(U_Airflow, 2, false);
    THost h;
    h.Frm->SetupWindow(h.Counter(), U_Airflow, 1, 20000, 15000, 1);
    h.Show();
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("15.000"));
    h.Type(QStringLiteral("12.345"));
    QTest::keyClick(h.Edit(), Qt::Key_Return);
    EXPECT_NEAR(h.Frm->GetVal(), 12345.0, 1e-9);
    // SliderToMaximum lands on the range end, 20000 exactly, and not on a value rebuilt from the
    // text.
    h.Bar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("20.000"));
    EXPECT_EQ(h.Frm->GetVal(), 20000.0);
}

TEST_F(UnitTextScrollTest, EnterCommitsClampsAndReportsOnce)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    // 200 lies above the 60 maximum; Enter clamps it to position 600, moves the focus to the bar
    // and reports once.
    h.Type(QStringLiteral("200"));
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("200"));
    EXPECT_EQ(h.changes, 0); // typing alone reports nothing

    QTest::keyClick(h.Edit(), Qt::Key_Return);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("60.0"));
    EXPECT_EQ(h.Bar()->value(), 600);
    EXPECT_EQ(QApplication::focusWidget(), h.Bar());
    EXPECT_EQ(h.changes, 1);

    // Enter on the scroll bar goes back to the edit, Enter there commits the
    // unchanged value: nothing to report.
    QTest::keyClick(h.Bar(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), h.Edit());
    QTest::keyClick(h.Edit(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), h.Bar());
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("60.0"));
    EXPECT_EQ(h.changes, 1);
}

TEST_F(UnitTextScrollTest, EnterDoesNotReachTheWindow)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    int seenByWindow = 0;
    // A filter on the window sees only key presses that a child left unaccepted and that propagate
    // up; it returns false so nothing is swallowed. A count of 0 shows the frame accepted both
    // Return and keypad Enter.
    struct Spy : QObject
    {
        int *count;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::KeyPress)
                ++*count;
            return false;
        }
    } spy;
    spy.count = &seenByWindow;
    h.window.installEventFilter(&spy);
    h.Type(QStringLiteral("30"));
    QTest::keyClick(h.Edit(), Qt::Key_Return);
    QTest::keyClick(h.Bar(), Qt::Key_Enter);
    EXPECT_EQ(seenByWindow, 0);
    EXPECT_EQ(QApplication::focusWidget(), h.Edit());
}

TEST_F(UnitTextScrollTest, EmptyAirflowGivesTheMinimum)
{
    THost h;
    h.Frm->SetupWindow(h.Counter(), U_Airflow, 1, 8888, 110, 1);
    h.Show();
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("110"));
    // Type with an empty string leaves the edit empty; Tab then commits it as the range minimum of
    // 1, and that is a change from 110.
    h.Type(QString());
    EXPECT_EQ(h.Edit()->text(), QString());
    QTest::keyClick(h.Edit(), Qt::Key_Tab);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(h.Frm->GetVal(), 1.0);
    EXPECT_EQ(h.changes, 1);
}

TEST_F(UnitTextScrollTest, TypedValuesRoundHalfToEvenAndClamp)
{
    struct Case
    {
        const char *typed;
        int resolution;
        const char *shown;
    };
    // Each case starts a fresh host at 50, so every shown result differs from 50 and gives one
    // report. Halves round to even: 12.5 to 12, 13.5 to 14, -2.5 to -2. Out-of-range input clamps
    // to 100 or -10. "12,4" gives 12, not the clamped 100 that 124 would give. Resolution 10 shows
    // one decimal and 1000 shows three.
    const Case cases[] = {
        {"12.6", 1, "13"},   {"12.5", 1, "12"},     {"13.5", 1, "14"},     {"0.5", 1, "0"},
        {"-2.5", 1, "-2"},   {"12,4", 1, "12"},     {"99999", 1, "100"},   {"9e99", 1, "100"},
        {"-9e99", 1, "-10"}, {"abc", 1, "0"},       {"25.04", 10, "25.0"}, {"25.05", 10, "25.0"},
        {"25.15", 10, "25.2"}, {"-3.33", 10, "-3.3"}, {"7.1234", 1000, "7.123"},
    };
    for (const Case &c : cases) {
        THost h;
        h.Frm->SetupWindow(h.Counter(), U_None, -10, 100, 50, c.resolution);
        // U_None has no unit table entry, so the label text is set by hand.
        h.Frm->SetDim(QStringLiteral("%"));
        h.Show();
        h.Type(QString::fromLatin1(c.typed));
        QTest::keyClick(h.Edit(), Qt::Key_Return);
        EXPECT_EQ(h.Edit()->text(), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(h.changes, 1) << c.typed;
    }
}

TEST_F(UnitTextScrollTest, TypingFilterAndLength)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    // Keys that the filter rejects, such as the space in "1 5", are dropped; "1234567" stops at
    // the five-character limit.
    h.Type(QStringLiteral("2x"));
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("20"));
    h.Type(QStringLiteral("1 5"));
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("15"));
    h.Type(QStringLiteral("1234567"));
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("12345"));
    // Text set by the program is not filtered.
    h.Frm->SetVal(-12.5);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("-12.5"));
}

TEST_F(UnitTextScrollTest, CommitByClickingElsewhereReachesTheOwnerOnce)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    double seen = 0;
    // Setting up again replaces the callback with one that reads GetVal, showing that the value is
    // already committed when the owner is told.
    h.Frm->SetupWindow([&] { ++h.changes; seen = h.Frm->GetVal(); }, U_Temperature, -40, 60, 25, 10);

    h.Type(QStringLiteral("30"));
    QTest::mouseClick(h.Txt_After, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), h.Txt_After);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("30.0"));
    EXPECT_EQ(h.changes, 1);
    EXPECT_NEAR(seen, 30.0, 1e-9);

    // In and out again without a change: nothing.
    QTest::mouseClick(h.Edit(), Qt::LeftButton);
    QTest::mouseClick(h.Txt_After, Qt::LeftButton);
    EXPECT_EQ(h.changes, 1);

    // A change that rounds to the same position is no change either.
    h.Type(QStringLiteral("30.04"));
    QTest::mouseClick(h.Txt_Before, Qt::LeftButton);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("30.0"));
    EXPECT_EQ(h.changes, 1);

    // Leaving backwards with Shift+Tab.
    h.Type(QStringLiteral("-5"));
    QTest::keyClick(h.Edit(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), h.Txt_Before);
    EXPECT_EQ(h.changes, 2);
    EXPECT_NEAR(seen, -5.0, 1e-9);

    // Leaving onto the frame's own scroll bar by a click reports once too.
    h.Type(QStringLiteral("10"));
    // Focus moved to the frame's own scroll bar still counts as leaving the edit and commits "10".
    h.Bar()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(h.changes, 3);
    EXPECT_NEAR(seen, 10.0, 1e-9);
}

// An owner that refuses the committed value puts the focus back into the edit
// with its text selected, so the next keys replace it. Whichever way the
// focus left, the edit keeps that selection and the focus, and shows the
// committed value in the frame's format.
TEST_F(UnitTextScrollTest, OwnerGivingTheFocusBackKeepsTheEditSelected)
{
    const struct
    {
        const char *how;
        std::function<void(THost &)> leave;
    } cases[] = {
        {"Enter", [](THost &h) { QTest::keyClick(h.Edit(), Qt::Key_Return); }},
        {"Tab", [](THost &h) { QTest::keyClick(h.Edit(), Qt::Key_Tab); }},
        {"Shift+Tab", [](THost &h) { QTest::keyClick(h.Edit(), Qt::Key_Backtab, Qt::ShiftModifier); }},
        {"click elsewhere", [](THost &h) { QTest::mouseClick(h.Txt_After, Qt::LeftButton); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        THost h;
        h.Show();
        // The owner takes the focus back inside its callback; the frame must not move the focus
        // afterwards or drop the selection, whichever way the focus left.
        h.Frm->SetupWindow(
            [&h] {
                ++h.changes;
                h.Edit()->setFocus(Qt::OtherFocusReason);
                h.Edit()->selectAll();
            },
            U_Temperature, -40, 60, 25, 10);
        h.Type(QStringLiteral("5"));
        c.leave(h);
        // Lets queued focus changes run, so a late focus move by the frame would show up here.
        QApplication::processEvents();
        EXPECT_EQ(h.changes, 1);
        EXPECT_EQ(QApplication::focusWidget(), h.Edit());
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("5.0"));
        EXPECT_EQ(h.Edit()->selectedText(), QStringLiteral("5.0"));

        // What is typed next replaces the text.
        QTest::keyClicks(h.Edit(), QStringLiteral("12"));
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("12"));
    }
}

// Enter moves the focus onto the scroll bar, which then shows it: a frame in
// the highlight colour along its border, gone again once the focus leaves.
TEST_F(UnitTextScrollTest, FocusedScrollBarIsMarked)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Edit()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Grabbed with the focus in the edit, as the reference for the bar's look without the mark.
    const QImage unfocused = h.Bar()->grab().toImage();

    QTest::keyClick(h.Edit(), Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), h.Bar());
    const QImage focused = h.Bar()->grab().toImage();
    ASSERT_EQ(focused.size(), unfocused.size());
    EXPECT_NE(focused, unfocused);
    // On every side of the border, and nowhere inside it.
    const int w = focused.width(), hgt = focused.height();
    const QColor highlight = h.Bar()->palette().color(QPalette::Highlight);
    // The midpoint of each border side must change and take the highlight hue; the trace packs x
    // and y into one number as x * 1000 + y.
    for (const QPoint p : {QPoint(w / 2, 0), QPoint(w / 2, hgt - 1), QPoint(0, hgt / 2), QPoint(w - 1, hgt / 2)}) {
        SCOPED_TRACE(p.x() * 1000 + p.y());
        const QColor c = focused.pixelColor(p);
        EXPECT_NE(c, unfocused.pixelColor(p));
        EXPECT_EQ(c.hue(), highlight.hue());
    }
    // Inset by 2 pixels the images are equal, so the mark is no more than two pixels wide.
    EXPECT_EQ(focused.copy(2, 2, w - 4, hgt - 4), unfocused.copy(2, 2, w - 4, hgt - 4));

    // Scrolling keeps the mark.
    QTest::keyClick(h.Bar(), Qt::Key_Right);
    const QImage scrolled = h.Bar()->grab().toImage();
    EXPECT_EQ(scrolled.pixelColor(w / 2, 0), focused.pixelColor(w / 2, 0));

    // Enter goes back to the edit: the mark goes.
    QTest::keyClick(h.Bar(), Qt::Key_Left);
    QTest::keyClick(h.Bar(), Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), h.Edit());
    EXPECT_EQ(h.Bar()->grab().toImage(), unfocused);
}

TEST_F(UnitTextScrollTest, AnotherWindowOrAPopupIsNotLeavingTheEdit)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Type(QStringLiteral("33"));
    // Focus lost to another window or to a popup is not leaving the edit: the typed "33" stays
    // uncommitted, and only the later Tab commits it.
    for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(h.Edit(), &out);
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("33")) << int(reason);
        EXPECT_EQ(h.Bar()->value(), 250) << int(reason);
    }
    EXPECT_EQ(h.changes, 0);
    QTest::keyClick(h.Edit(), Qt::Key_Tab);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("33.0"));
    EXPECT_EQ(h.changes, 1);
}

// Without a window manager nothing re-activates a window after a modal box
// closes, yet the keys still go to its focused control: typing is filtered and
// leaving the edit by key commits as in an active window.
TEST_F(UnitTextScrollTest, KeysOfAWindowLeftInactiveAreFilteredAndCommitted)
{
    const struct {
        Qt::Key key;
        int focusAfter; // 0 the edit before the frame, 1 the frame's scroll bar
    } cases[] = {{Qt::Key_Return, 1}, {Qt::Key_Enter, 1}, {Qt::Key_Tab, 1}, {Qt::Key_Backtab, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.key));
        THost h;
        SetupDryBulb(h);
        h.Show();
        QWidget *focusAfter[] = {h.Txt_Before, h.Bar()};
        h.Edit()->setFocus(Qt::TabFocusReason);
        h.Edit()->selectAll();
        // With no active window, keys sent to the QWindow still reach the focus widget; 'x' is
        // filtered out, leaving "301", and the leaving key clamps it to 60.0.
        QApplication::setActiveWindow(nullptr);
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
        ASSERT_EQ(h.window.focusWidget(), h.Edit());

        // Through the window, as the platform delivers keys.
        QWindow *win = h.window.windowHandle();
        for (char ch : {'3', 'x', '1'})
            QTest::keyClick(win, ch);
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("301"));
        EXPECT_EQ(h.changes, 0);

        QTest::keyClick(win, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(h.window.focusWidget(), focusAfter[c.focusAfter]);
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("60.0")); // clamped and shown
        EXPECT_EQ(h.Bar()->value(), 600);
        EXPECT_EQ(h.changes, 1);
    }
}

TEST_F(UnitTextScrollTest, ScrollingReportsEveryPosition)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Bar()->setFocus(Qt::TabFocusReason);
    // Each step reports: Right 250 to 251, PageDown by pageStep 10 to 261, Left and PageUp back to
    // 250, giving four reports.
    QTest::keyClick(h.Bar(), Qt::Key_Right);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("25.1"));
    QTest::keyClick(h.Bar(), Qt::Key_PageDown);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("26.1"));
    EXPECT_EQ(h.changes, 2);
    QTest::keyClick(h.Bar(), Qt::Key_Left);
    QTest::keyClick(h.Bar(), Qt::Key_PageUp);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("25.0"));
    EXPECT_EQ(h.changes, 4);
    QTest::keyClick(h.Bar(), Qt::Key_End);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("60.0"));
    // End when already at 600 does not move the bar, so no report.
    QTest::keyClick(h.Bar(), Qt::Key_End); // already there
    EXPECT_EQ(h.changes, 5);
    QTest::keyClick(h.Bar(), Qt::Key_Home);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("-40.0"));
    EXPECT_EQ(h.changes, 6);

    // A click on the arrow at the right end steps up by one.
    h.Edit()->setFocus(Qt::TabFocusReason);
    // Four pixels from the right end lies on the up arrow: one step from -400 to -399, shown as
    // "-39.9", and the click moves the focus to the bar.
    QTest::mouseClick(h.Bar(), Qt::LeftButton, {}, QPoint(h.Bar()->width() - 4, h.Bar()->height() / 2));
    EXPECT_EQ(QApplication::focusWidget(), h.Bar());
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("-39.9"));
    EXPECT_EQ(h.changes, 7);
}

TEST_F(UnitTextScrollTest, ProgramChangesAreNotReported)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Bar()->setFocus(Qt::TabFocusReason); // even with the scroll bar active
    h.Frm->SetVal(30.0);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("30.0"));
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    h.Frm->ConvertUnit();
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("86.0"));
    // Set up again while in Fahrenheit: the start value 10 C is shown as 50.0, and it is not
    // reported.
    h.Frm->SetupWindow(h.Counter(), U_Temperature, -40, 35, 10, 10);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("50.0"));
    h.Frm->EnableIt(false);
    h.Frm->EnableIt(true);
    h.Frm->ClearVal();
    EXPECT_EQ(h.changes, 0);
}

TEST_F(UnitTextScrollTest, SetValIgnoresNoValueAndBrokenNumbers)
{
    THost h;
    SetupDryBulb(h);
    // The no-value marker, -3e9 below it, NaN and both infinities all leave the position and text
    // unchanged.
    for (double v : {kUTSNoValue, -3e9, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        h.Frm->SetVal(v);
        EXPECT_EQ(h.Bar()->value(), 250) << v;
        EXPECT_EQ(h.Edit()->text(), QStringLiteral("25.0")) << v;
    }
    h.Frm->SetVal(-2147483646.0); // just above "no value": taken, clamped to the range
    EXPECT_EQ(h.Bar()->value(), -400);
    // Shown to the box's tenth, kept as given.
    h.Frm->SetVal(12.34);
    EXPECT_EQ(h.Bar()->value(), 123);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("12.3"));
    EXPECT_EQ(h.Frm->GetVal(), 12.34);
}

TEST_F(UnitTextScrollTest, GetStringAndEmptyEdit)
{
    THost h;
    SetupDryBulb(h);
    const QString unit = TU_Form::GetSpecificString(U_Temperature, 0);
    EXPECT_EQ(h.Frm->GetString(), QStringLiteral("25.0") + unit);
    // Disabling greys all three controls and empties the edit; GetString then reads the empty text
    // as "0" followed by the unit.
    h.Frm->EnableIt(false);
    EXPECT_FALSE(h.Edit()->isEnabled());
    EXPECT_FALSE(h.Bar()->isEnabled());
    EXPECT_FALSE(h.Frm->Lbl_Dimension()->isEnabled());
    EXPECT_EQ(h.Edit()->text(), QString());
    EXPECT_EQ(h.Frm->GetString(), QStringLiteral("0") + unit);

    h.Frm->SetVal(40.0);
    // The 40 set while disabled is not shown: enabling goes back to the start value of 25.
    h.Frm->EnableIt(true); // back to the initial value
    EXPECT_TRUE(h.Edit()->isEnabled());
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("25.0"));
}

TEST_F(UnitTextScrollTest, ClearValKeepsThePositionInRange)
{
    THost h;
    h.Frm->SetupWindow(h.Counter(), U_Airflow, 1, 8888, 110, 1);
    h.Frm->ClearVal();
    EXPECT_EQ(h.Edit()->text(), QString());
    // ClearVal empties the text but moves the bar to the range minimum rather than to 0, which
    // lies outside 1..8888.
    EXPECT_EQ(h.Bar()->value(), 1);
    EXPECT_EQ(h.Frm->GetString(), QStringLiteral("0") + TU_Form::GetSpecificString(U_Airflow, 0));
}

TEST_F(UnitTextScrollTest, SetDimPlacesTheLabelLeftOfTheEdit)
{
    THost h;
    h.Frm->SetupWindow(h.Counter(), U_None, 15, 100, 50, 1);
    // Whatever its length, the label keeps its right edge at 54 and is at least as wide as its
    // text needs.
    for (const QString &dim : {QStringLiteral("%"), QStringLiteral("a much longer unit")}) {
        h.Frm->SetDim(dim);
        EXPECT_EQ(h.Frm->Lbl_Dimension()->text(), dim);
        EXPECT_EQ(LabelRight(h.Frm), 58 - 4);
        EXPECT_GE(h.Frm->Lbl_Dimension()->width(), h.Frm->Lbl_Dimension()->sizeHint().width());
    }
    // A unit change leaves a frame without unit table entry alone.
    TU_Form::SetNewIndex(U_Temperature, 1, false);
    h.Frm->ConvertUnit();
    EXPECT_EQ(h.Frm->Lbl_Dimension()->text(), QStringLiteral("a much longer unit"));
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("50"));
}

TEST_F(UnitTextScrollTest, ScalesOnlyOnAScalingForm)
{
    for (bool scaled : {false, true}) {
        QWidget form;
        form.setProperty("scaled", scaled);
        auto *f = new TFrm_UnitTextScroll(&form);
        const int dpi = f->logicalDpiY();
        // Scaling happens only when the parent form's "scaled" property is true and the DPI is not
        // 120; at 96 DPI, for example, 58 * 96 / 120 = 46.4, giving 46, and 189 becomes 151.
        const bool expectScaled = scaled && dpi != 120;
        EXPECT_EQ(f->Txt_Value()->x(), expectScaled ? TBasicDialog::MulDiv(58, dpi, 120) : 58);
        EXPECT_EQ(f->width(), expectScaled ? TBasicDialog::MulDiv(189, dpi, 120) : 189);
    }
}

TEST_F(UnitTextScrollTest, ValuesAndUnitsFitTheirControls)
{
    QWidget window;
    window.resize(200, 110);
    struct Row
    {
        U_RepUnit unit;
        int min, max, init, res;
        const char *dim; // for U_None
    };
    // Each row starts at the value with the widest text: "-40.0", "100" and 8888 in m3/h.
    const Row rows[] = {{U_Temperature, -40, 60, -40, 10, nullptr},
                        {U_None, 15, 100, 100, 1, "%"},
                        {U_Airflow, 1, 8888, 8888, 1, nullptr}};
    TU_Form::SetNewIndex(U_Airflow, 1, false); // m3/h: five digits
    QList<TFrm_UnitTextScroll *> frames;
    int top = 4;
    for (const Row &r : rows) {
        auto *f = new TFrm_UnitTextScroll(&window);
        f->move(4, top);
        top += 30;
        // No callback is set; nothing here makes a user change.
        f->SetupWindow(nullptr, r.unit, r.min, r.max, r.init, r.res);
        if (r.dim)
            f->SetDim(QString::fromUtf8(r.dim));
        frames << f;
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (TFrm_UnitTextScroll *f : frames) {
        QLineEdit *e = f->Txt_Value();
        const QString text = e->text();
        EXPECT_LE(text.size(), 5) << text.toStdString();
        // The edit's text area is what is left inside its frame and margins.
        EXPECT_LE(e->fontMetrics().horizontalAdvance(text), e->width() - 6) << text.toStdString();
        QLabel *l = f->Lbl_Dimension();
        EXPECT_GE(l->x(), 0) << l->text().toStdString();
        EXPECT_GE(l->width(), l->sizeHint().width());
        EXPECT_LE(l->geometry().bottom(), f->height());
    }
    // Setting NIMBREL_LOOK_DIR also saves a picture of the three frames for checking by eye.
    const QString dir = qEnvironmentVariable("NIMBREL_LOOK_DIR");
    if (!dir.isEmpty())
        window.grab().save(dir + QStringLiteral("/value-frames.png"));
}

TEST_F(UnitTextScrollTest, DestroyingTheFrameWhileEditingCommitsNothing)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Type(QStringLiteral("44"));
    // The edit loses focus while the frame is being destroyed; that focus loss must not commit
    // "44" or call the owner.
    delete h.Frm;
    EXPECT_EQ(h.changes, 0);
}

TEST_F(UnitTextScrollTest, DisablingWhileTypingReportsNothing)
{
    THost h;
    SetupDryBulb(h);
    h.Show();
    h.Type(QStringLiteral("33"));
    // Disabling while text is typed drops that text without a report and moves the focus out of
    // both of the frame's controls.
    h.Frm->EnableIt(false);
    EXPECT_EQ(h.changes, 0);
    EXPECT_EQ(h.Edit()->text(), QString());
    EXPECT_NE(QApplication::focusWidget(), h.Edit());
    EXPECT_NE(QApplication::focusWidget(), h.Bar());

    h.Frm->EnableIt(true);
    EXPECT_EQ(h.Edit()->text(), QStringLiteral("25.0"));
    EXPECT_EQ(h.changes, 0);
    // Still reports what the user does afterwards.
    h.Type(QStringLiteral("31"));
    QTest::keyClick(h.Edit(), Qt::Key_Return);
    EXPECT_EQ(h.changes, 1);
}
