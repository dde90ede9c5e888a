/*
 * Exercises the static helpers of TBasicDialog against plain Qt widgets under GoogleTest. Each
 * test builds its own widgets, calls one helper and checks geometry, text or flags against values
 * it works out from the same font metrics and DPI the helpers see. The helpers cover list and tree
 * item moves, column and scroll extents, memo sizing, enabling, hints, focus, wheel scrolling,
 * rounding, gradients, mirroring, font adjustments and form set-up. Tests that need real focus use
 * the ShownForm fixture, which shows and activates the window first. The UIAdjust fixture puts the
 * shared adjustment flags back to 0 after each test so later tests start from the default.
 */
#include "dialogs/BasicDlg.h"

#include "DialogTestUtil.h"

#include <QDialog>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Collects the item texts of a list box in row order, so a whole list can be compared in one
// expectation.
QStringList Texts(const QListWidget &l)
{
    QStringList out;
    for (int i = 0; i < l.count(); ++i)
        out << l.item(i)->text();
    return out;
}

// Collects the column-0 captions of top-level items only; child items are not visited.
QStringList Captions(const QTreeWidget &t)
{
    QStringList out;
    for (int i = 0; i < t.topLevelItemCount(); ++i)
        out << t.topLevelItem(i)->text(0);
    return out;
}

// ---------------------------------------------------------------------------
// list boxes

TEST(ListBoxMoves, MoveSelectedWalksFromTheEnd)
{
    QListWidget from, to;
    from.setSelectionMode(QAbstractItemView::MultiSelection);
    from.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    for (int i = 0; i < 3; ++i)
        from.item(i)->setSelected(true);
    // All three rows are selected. The reversed order in the target shows the helper takes
    // selected rows starting from the last one and appends each, and the empty source shows each
    // moved row is removed.
    TBasicDialog::MoveSelLbxItems(&from, &to);
    EXPECT_EQ(Texts(to), (QStringList{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_EQ(from.count(), 0);
}

TEST(ListBoxMoves, MoveSelectedLeavesTheRestAndCarriesData)
{
    QListWidget from, to;
    from.setSelectionMode(QAbstractItemView::MultiSelection);
    from.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    from.item(1)->setData(Qt::UserRole, 42);
    from.item(1)->setSelected(true);
    from.item(3)->setSelected(true);
    to.addItem(QStringLiteral("x"));
    TBasicDialog::MoveSelLbxItems(&from, &to);
    EXPECT_EQ(Texts(from), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // Rows 1 and 3 move. Walking from the end appends d before b, after the x already there, and
    // the Qt::UserRole value 42 of b travels with it to row 2.
    EXPECT_EQ(Texts(to), (QStringList{QStringLiteral("x"), QStringLiteral("d"), QStringLiteral("b")}));
    EXPECT_EQ(to.item(2)->data(Qt::UserRole).toInt(), 42);
}

TEST(ListBoxMoves, MoveAllKeepsOrderAndSetsExtents)
{
    QListWidget from, to;
    from.addItems({QStringLiteral("first"), QStringLiteral("a much longer second entry")});
    from.item(0)->setData(Qt::UserRole, QStringLiteral("obj"));
    TBasicDialog::MoveAllLbxItems(&from, &to);
    EXPECT_EQ(Texts(to), (QStringList{QStringLiteral("first"), QStringLiteral("a much longer second entry")}));
    EXPECT_EQ(to.item(0)->data(Qt::UserRole).toString(), QStringLiteral("obj"));
    EXPECT_EQ(from.count(), 0);
    const QFontMetrics fm(to.font());
    const int textW = fm.horizontalAdvance(QStringLiteral("a much longer second entry"));
    // The target's horizontalExtent property must cover the widest text plus one W width of
    // padding; the emptied source drops back to the padding alone.
    EXPECT_GE(to.property("horizontalExtent").toInt(), textW + fm.horizontalAdvance(QStringLiteral("W")));
    EXPECT_EQ(from.property("horizontalExtent").toInt(), fm.horizontalAdvance(QStringLiteral("W")));
}

TEST(ListBoxMoves, ExtentFromALaterIndexNeverShrinks)
{
    QListWidget lbx;
    lbx.resize(200, 400);
    lbx.addItems({QStringLiteral("a very very long line of text"), QStringLiteral("s")});
    // full is the extent measured over the whole list, starting at index 0.
    const int full = TBasicDialog::CalcLbxHorzScrollbar(&lbx, 0);
    // Counting from index 1 sees only the short s, yet the horizontalExtent stored by the first
    // call keeps the result from shrinking.
    EXPECT_EQ(TBasicDialog::CalcLbxHorzScrollbar(&lbx, 1), full);
    lbx.setProperty("horizontalExtent", 0);
    // Once the stored property is cleared, the same call measures only s and returns less.
    EXPECT_LT(TBasicDialog::CalcLbxHorzScrollbar(&lbx, 1), full);
}

TEST(ListBoxMoves, ScrollBarWidthCountsWhenItemsOverflow)
{
    QListWidget lbx;
    lbx.addItem(QStringLiteral("x"));
    lbx.resize(200, 400);
    const int roomy = TBasicDialog::CalcLbxHorzScrollbar(&lbx, 0);
    lbx.resize(200, 2);
    const int cramped = TBasicDialog::CalcLbxHorzScrollbar(&lbx, 0);
    // At a height of 2 pixels the row no longer fits, so the result grows by exactly the style's
    // scroll bar extent, room for the vertical bar that then appears.
    EXPECT_EQ(cramped - roomy, lbx.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &lbx));
}

// ---------------------------------------------------------------------------
// list views

std::unique_ptr<QTreeWidget> MakeView(int rows)
{
    // Builds a two-column tree, owned by the returned pointer, with rows captioned itemN and
    // valued vN, each carrying N as column-0 user data, so moved rows can be traced by both text
    // and data.
    auto v = std::make_unique<QTreeWidget>();
    v->setColumnCount(2);
    v->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    for (int i = 0; i < rows; ++i) {
        // Giving the tree as parent appends the item as a top-level row that the tree owns.
        auto *it = new QTreeWidgetItem(v.get());
        it->setText(0, QStringLiteral("item%1").arg(i));
        it->setText(1, QStringLiteral("v%1").arg(i));
        it->setData(0, Qt::UserRole, i);
    }
    return v;
}

TEST(ListViewMoves, CopyListItemReplacesSubItems)
{
    QTreeWidgetItem from, to;
    from.setText(0, QStringLiteral("cap"));
    from.setText(1, QStringLiteral("s1"));
    from.setData(0, Qt::UserRole, 7);
    from.setCheckState(0, Qt::Checked);
    to.setText(0, QStringLiteral("old"));
    to.setText(1, QStringLiteral("old1"));
    to.setText(2, QStringLiteral("old2"));
    // The target starts with three columns and its third is empty afterwards, so the copy replaces
    // all sub-items instead of overwriting only those the source has; user data and check state
    // come along too.
    TBasicDialog::CopyListItem(&from, &to);
    EXPECT_EQ(to.text(0), QStringLiteral("cap"));
    EXPECT_EQ(to.text(1), QStringLiteral("s1"));
    EXPECT_EQ(to.text(2), QString());
    EXPECT_EQ(to.data(0, Qt::UserRole).toInt(), 7);
    EXPECT_EQ(to.checkState(0), Qt::Checked);
}

TEST(ListViewMoves, MoveSelectedInAscendingOrder)
{
    auto from = MakeView(4);
    auto to = MakeView(0);
    from->setSelectionMode(QAbstractItemView::MultiSelection);
    from->topLevelItem(3)->setSelected(true);
    from->topLevelItem(1)->setSelected(true);
    // Rows are selected 3 first, then 1, yet they arrive in ascending row order, unlike the
    // list-box move that walks from the end.
    TBasicDialog::MoveSelLvwItems(from.get(), to.get());
    EXPECT_EQ(Captions(*to), (QStringList{QStringLiteral("item1"), QStringLiteral("item3")}));
    EXPECT_EQ(Captions(*from), (QStringList{QStringLiteral("item0"), QStringLiteral("item2")}));
    // Row 1 of the target is item3, and its second column and user data moved with it.
    EXPECT_EQ(to->topLevelItem(1)->text(1), QStringLiteral("v3"));
    EXPECT_EQ(to->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 3);
}

TEST(ListViewMoves, MoveAllEmptiesTheSource)
{
    auto from = MakeView(3);
    auto to = MakeView(1);
    TBasicDialog::MoveAllLvwItems(from.get(), to.get());
    EXPECT_EQ(from->topLevelItemCount(), 0);
    // Moved rows follow the one row the target already had, in their original order, which is why
    // item0 appears twice.
    EXPECT_EQ(Captions(*to), (QStringList{QStringLiteral("item0"), QStringLiteral("item0"),
                                          QStringLiteral("item1"), QStringLiteral("item2")}));
}

TEST(ListViewColumns, WidthIsWidestTextPlusMargin)
{
    auto v = MakeView(0);
    auto *it = new QTreeWidgetItem(v.get());
    it->setText(0, QStringLiteral("a rather long caption"));
    it->setText(1, QStringLiteral("x"));
    const QFontMetrics fm(v->font());
    // margin is the padding the test expects: one W width plus 2 pixels, plus 4 more below 120
    // logical DPI; a W of 11 pixels at 96 DPI gives 17.
    int margin = fm.horizontalAdvance(QStringLiteral("W")) + 2;
    if (v->logicalDpiY() < 120)
        margin += 4;
    // A limit of 0 means no cap: each column takes its widest text with the header label counted,
    // so column 1 is sized by Value, not by x.
    TBasicDialog::CalculateListColumnWidths(v.get(), 0);
    EXPECT_EQ(v->columnWidth(0), fm.horizontalAdvance(QStringLiteral("a rather long caption")) + margin);
    EXPECT_EQ(v->columnWidth(1), fm.horizontalAdvance(QStringLiteral("Value")) + margin);

    // With a limit of 40 the wide column 0 is cut to 40, while a column that is already narrower
    // keeps its natural width.
    TBasicDialog::CalculateListColumnWidths(v.get(), 40);
    EXPECT_EQ(v->columnWidth(0), 40);
    EXPECT_EQ(v->columnWidth(1), std::min(40, fm.horizontalAdvance(QStringLiteral("Value")) + margin));
}

TEST(ListViewColumns, CheckBoxesWidenTheFirstColumn)
{
    auto v = MakeView(1);
    TBasicDialog::CalculateListColumnWidths(v.get(), 0);
    const int plain = v->columnWidth(0);
    v->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    TBasicDialog::CalculateListColumnWidths(v.get(), 0);
    const QFontMetrics fm(v->font());
    int margin = fm.horizontalAdvance(QStringLiteral("W")) + 2;
    if (v->logicalDpiY() < 120)
        margin += 4;
    // A check state widens only column 0, by the font's pixel size plus half the margin.
    EXPECT_EQ(v->columnWidth(0) - plain, QFontInfo(v->font()).pixelSize() + margin / 2);
}

// ---------------------------------------------------------------------------
// memo

TEST(ShowInMemo, SizesToTheLinesUpToTheLimit)
{
    QWidget form;
    auto *memo = new QPlainTextEdit(&form);
    memo->setGeometry(10, 10, 200, 40);
    // lineH is the fractional line spacing, so the height checks allow one pixel of rounding.
    const qreal lineH = QFontMetricsF(memo->font()).lineSpacing();

    // An empty text still counts as one line; that height is the base the later growth is measured
    // from.
    TBasicDialog::ShowInMemo(QString(), memo, 5);
    const int one = memo->height();
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    TBasicDialog::ShowInMemo(QStringLiteral("1\n2\n3"), memo, 5);
    // Three lines add two line heights and still need no scroll bar.
    EXPECT_NEAR(memo->height() - one, 2 * lineH, 1.0);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    TBasicDialog::ShowInMemo(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"), memo, 5);
    // Eight lines are capped at the limit of five, so the growth stops at four line heights and
    // the vertical bar is switched on, while the full text is still kept.
    EXPECT_NEAR(memo->height() - one, 4 * lineH, 1.0);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
}

TEST(ShowInMemo, CountsWrappedLines)
{
    QWidget form;
    auto *memo = new QPlainTextEdit(&form);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setGeometry(0, 0, 120, 40);
    // With no frame and a width of 120, the one long paragraph wraps, so the count is of displayed
    // lines rather than line breaks.
    TBasicDialog::ShowInMemo(QStringLiteral("word word word word word word word word word word"), memo, 10);
    EXPECT_GT(TBasicDialog::MemoLineCount(memo), 1);
}

TEST(ShowInMemo, AMemoFillingItsParentResizesTheParent)
{
    QWidget form;
    auto *panel = new QWidget(&form);
    panel->setGeometry(0, 0, 200, 50);
    auto *memo = new QPlainTextEdit(panel);
    // The memo covers the panel's whole contents rect, the case in which its parent is resized
    // along with it.
    memo->setGeometry(panel->contentsRect());
    TBasicDialog::ShowInMemo(QStringLiteral("a\nb\nc\nd"), memo, 10);
    // Four lines push the memo past the panel's 50 pixels, and the panel follows to the same
    // height.
    EXPECT_EQ(panel->height(), memo->height());
    EXPECT_GT(panel->height(), 50);
}

// ---------------------------------------------------------------------------
// enabling, hints, number fields

TEST(EnableWinControl, LabelsSwitchOnlyAmongDirectChildren)
{
    QWidget root;
    auto *lbl = new QLabel(QStringLiteral("direct"), &root);
    auto *edit = new QLineEdit(&root);
    auto *panel = new QWidget(&root);
    auto *inner = new QLabel(QStringLiteral("inner"), panel);
    auto *innerEdit = new QLineEdit(panel);

    // WA_ForceDisabled marks a widget switched off itself, not through its parent.
    TBasicDialog::EnableWinControl(&root, false, true);
    EXPECT_TRUE(root.testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(lbl->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(edit->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(innerEdit->testAttribute(Qt::WA_ForceDisabled));
    // The label inside panel is a grandchild of root and stays enabled, while the nested edit is
    // switched off; so with the third argument true only labels among root's direct children are
    // included.
    EXPECT_FALSE(inner->testAttribute(Qt::WA_ForceDisabled));

    // With the third argument false every non-label control is switched on, nested ones too, and
    // the label keeps its forced-off state.
    TBasicDialog::EnableWinControl(&root, true, false);
    EXPECT_TRUE(lbl->testAttribute(Qt::WA_ForceDisabled)); // left alone this time
    EXPECT_FALSE(edit->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_FALSE(innerEdit->testAttribute(Qt::WA_ForceDisabled));
    EXPECT_TRUE(innerEdit->isEnabled());
}

TEST(Hints, ShortAndLongParts)
{
    QLineEdit e;
    // Text before the bar is the short hint, used as tool tip; text after it is the long hint,
    // used as status tip.
    TBasicDialog::SetHint(&e, QStringLiteral("Short|The long text"));
    EXPECT_EQ(TBasicDialog::ShortHint(&e), QStringLiteral("Short"));
    EXPECT_EQ(TBasicDialog::LongHint(&e), QStringLiteral("The long text"));
    EXPECT_EQ(e.toolTip(), QStringLiteral("Short"));
    EXPECT_EQ(e.statusTip(), QStringLiteral("The long text"));
    // Without a bar both parts are the whole text.
    TBasicDialog::SetHint(&e, QStringLiteral("Only one"));
    EXPECT_EQ(TBasicDialog::ShortHint(&e), QStringLiteral("Only one"));
    EXPECT_EQ(TBasicDialog::LongHint(&e), QStringLiteral("Only one"));
    // A null control gives an empty long hint.
    EXPECT_EQ(TBasicDialog::LongHint(nullptr), QString());
}

TEST(Hints, MouseEnterRunsTheEnterHandlerOnlyAfterInit)
{
    QWidget form;
    auto *edit = new QLineEdit(&form);
    auto *plain = new QLineEdit(&form);
    std::vector<QObject *> seen;
    // The handler is registered on edit only; plain gets none.
    TBasicDialog::SetOnEnter(edit, [&seen](QObject *s) { seen.push_back(s); });

    auto enter = [](QWidget *w) {
        QEnterEvent ev(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(w, &ev);
    };
    // Before InitMouseHints a mouse enter does not call the handler, but a focus-in does, once.
    enter(edit);
    EXPECT_TRUE(seen.empty());
    QFocusEvent focus(QEvent::FocusIn);
    QCoreApplication::sendEvent(edit, &focus);
    EXPECT_EQ(seen.size(), 1u);

    // After InitMouseHints covers the form, a mouse enter on edit calls the handler too, while
    // plain adds nothing, leaving two calls with edit as the second sender.
    TBasicDialog::InitMouseHints(&form);
    enter(edit);
    enter(plain);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], edit);
}

class ShownForm : public ::testing::Test
{
protected:
    // Each test gets a fresh 300 by 200 top-level form, destroyed with the fixture.
    void SetUp() override
    {
        form = std::make_unique<QWidget>();
        form->resize(300, 200);
    }
    void Show()
    {
        form->show();
        // Focus only moves for real in an active window, so Show waits for activation and fails
        // the test if it does not come.
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    std::unique_ptr<QWidget> form;
};

TEST_F(ShownForm, NumberFieldFilterActsOnTheFocusedEditOnly)
{
    auto *edit = new QLineEdit(form.get());
    auto *other = new QLineEdit(form.get());
    Show();
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);
    edit->setText(QStringLiteral("12a4"));
    edit->setCursorPosition(2);
    // The focused edit has its letter a replaced by 0, and the cursor stays at 2.
    TBasicDialog::DoNrFieldChange(edit);
    EXPECT_EQ(edit->text(), QStringLiteral("1204"));
    EXPECT_EQ(edit->cursorPosition(), 2);

    other->setText(QStringLiteral("x1"));
    // other is not focused, so its text is left as it is even though it holds a letter.
    TBasicDialog::DoNrFieldChange(other);
    EXPECT_EQ(other->text(), QStringLiteral("x1"));
}

// Same class name as the value-entry frame: focus goes to its edit.
class CTDimValue : public QWidget
{
    Q_OBJECT
public:
    // Q_OBJECT gives the class its own meta-object class name CTDimValue, the name the focus
    // helper is expected to recognize.
    explicit CTDimValue(QWidget *p) : QWidget(p)
    {
        new QLabel(QStringLiteral("unit"), this);
        edit = new QLineEdit(this);
    }
    // The edit that SafeFocusControl should give the focus to; one test deletes it to check the
    // fallback.
    QLineEdit *edit;
};

TEST_F(ShownForm, SafeFocusActivatesThePageOfTheControl)
{
    auto *tabs = new QTabWidget(form.get());
    auto *p1 = new QWidget;
    auto *p2 = new QWidget;
    auto *p3 = new QWidget;
    tabs->addTab(p1, QStringLiteral("one"));
    tabs->addTab(p2, QStringLiteral("two"));
    tabs->addTab(p3, QStringLiteral("three"));
    auto *e2 = new QLineEdit(p2);
    auto *e3 = new QLineEdit(p3);
    // Tab three is hidden, so a control on it cannot be reached.
    tabs->setTabVisible(2, false);
    Show();

    // Focusing a control on a page that is not current switches the tab widget to that page first.
    TBasicDialog::SafeFocusControl(e2);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), e2);

    TBasicDialog::SafeFocusControl(e3); // its tab is hidden: nothing happens
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(QApplication::focusWidget(), e2);

    // A null control is ignored and the focus stays where it was.
    TBasicDialog::SafeFocusControl(nullptr);
    EXPECT_EQ(QApplication::focusWidget(), e2);

    auto *bare = new CTDimValue(p1); // without an edit it takes the focus itself
    // Without its edit the frame has only a label, so it must take the focus itself, and it needs
    // a focus policy for that.
    delete bare->edit;
    bare->setFocusPolicy(Qt::StrongFocus);
    bare->show();
    TBasicDialog::SafeFocusControl(bare);
    EXPECT_EQ(QApplication::focusWidget(), bare);

    auto *dim = new CTDimValue(p1);
    dim->show();
    // dim sits on page one, so the tab widget goes back to index 0 and the focus lands on its
    // inner edit.
    TBasicDialog::SafeFocusControl(dim);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(QApplication::focusWidget(), dim->edit);
}

TEST(SafeFocus, HiddenFormGetsNoFocus)
{
    QWidget form;
    auto *e = new QLineEdit(&form);
    // form was never shown, so the call must leave the focus unset.
    TBasicDialog::SafeFocusControl(e);
    EXPECT_FALSE(e->hasFocus());
    EXPECT_EQ(form.focusWidget(), nullptr);
}

// ---------------------------------------------------------------------------
// wheel, painting, arithmetic, mirroring

TEST(MouseWheel, StepsByLineOrPageOnTheRightAxis)
{
    QPlainTextEdit memo;
    memo.resize(100, 60);
    // No wrapping and 100 long lines give the memo room to scroll both vertically and
    // horizontally.
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    QString text;
    for (int i = 0; i < 100; ++i)
        text += QStringLiteral("a long line of text that is wider than the memo %1\n").arg(i);
    memo.setPlainText(text);
    memo.show();
    // Processing events lets the shown memo lay out, so the scroll bar ranges are set before they
    // are checked.
    QCoreApplication::processEvents();
    QScrollBar *v = memo.verticalScrollBar();
    QScrollBar *h = memo.horizontalScrollBar();
    ASSERT_GT(v->maximum(), 10);
    ASSERT_GT(h->maximum(), 10);

    struct Step {
        bool down;
        Qt::KeyboardModifiers mods;
        QScrollBar *bar;
        bool page;
    };
    // Each row gives direction, modifiers, the bar that should move and whether a page step is
    // expected: Ctrl picks a page step, Shift the horizontal bar.
    const Step steps[] = {{true, Qt::NoModifier, v, false},
                          {true, Qt::ControlModifier, v, true},
                          {false, Qt::NoModifier, v, false},
                          {true, Qt::ShiftModifier, h, false},
                          {true, Qt::ShiftModifier | Qt::ControlModifier, h, true},
                          {false, Qt::ShiftModifier | Qt::ControlModifier, h, true}};
    for (const Step &s : steps) {
        QScrollBar *other = s.bar == v ? h : v;
        const int before = s.bar->value(), otherBefore = other->value();
        // step is read before the call because the page step may change while the memo scrolls.
        const int step = s.page ? s.bar->pageStep() : s.bar->singleStep();
        bool handled = false;
        if (s.down)
            TBasicDialog::MouseWheelDown(&memo, s.mods, handled);
        else
            TBasicDialog::MouseWheelUp(&memo, s.mods, handled);
        EXPECT_TRUE(handled);
        // moved is signed; a positive value means down or right, which must match s.down.
        const int moved = s.bar->value() - before;
        EXPECT_EQ(moved > 0, s.down);
        // The memo may re-count its visible lines (its page) while it scrolls.
        if (s.page)
            EXPECT_GE(std::abs(moved), std::max(step, s.bar->singleStep() + 1));
        else
            EXPECT_EQ(std::abs(moved), step);
        // A step must never move the bar of the other axis.
        EXPECT_EQ(other->value(), otherBefore);
    }
}

TEST(MouseWheel, SliderItselfAndOtherControls)
{
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setSingleStep(1);
    bar.setPageStep(10);
    bool handled = false;
    // On a scroll bar itself, Ctrl moves by its page step, from 0 to 10.
    TBasicDialog::MouseWheelDown(&bar, Qt::ControlModifier, handled);
    EXPECT_EQ(bar.value(), 10);
    QLabel label;
    handled = false;
    // A label has nothing to scroll, yet the wheel is still reported as handled.
    TBasicDialog::MouseWheelUp(&label, Qt::NoModifier, handled);
    EXPECT_TRUE(handled);
}

TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    // Each row is a, b, c and the expected a*b/c rounded to nearest with halves away from zero:
    // 5*3/2 is 7.5 giving 8, 10*10/3 is 33.3 giving 33, 3*100/-7 is -42.9 giving -43, and a
    // divisor of 0 gives -1.
    const struct {
        int a, b, c, r;
    } cases[] = {{1, 1, 2, 1},   {-1, 1, 2, -1}, {5, 3, 2, 8},      {10, 10, 3, 33},
                 {2, 10, 3, 7},  {255, 0, 255, 0}, {128, 255, 255, 128}, {3, 100, -7, -43},
                 {1, 1, 0, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(TBasicDialog::MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GradientRect, BandsRunFromOneColourToTheOther)
{
    for (bool horizontal : {false, true}) {
        // 512 pixels along the gradient and 10 across, prefilled with magenta so any pixel left
        // unpainted shows.
        QImage img(horizontal ? 10 : 512, horizontal ? 512 : 10, QImage::Format_RGB32);
        img.fill(Qt::magenta);
        {
            // The painter lives in its own scope so painting ends before the pixels are read.
            QPainter p(&img);
            TBasicDialog::GradientRect(&p, img.width(), img.height(), QColor(0, 0, 255),
                                       QColor(255, 0, 0), horizontal);
        }
        // The first and last bands must be exactly the two end colours.
        const QColor first = horizontal ? img.pixelColor(5, 0) : img.pixelColor(0, 5);
        const QColor last = horizontal ? img.pixelColor(5, 511) : img.pixelColor(511, 5);
        const QColor mid = horizontal ? img.pixelColor(5, 256) : img.pixelColor(256, 5);
        EXPECT_EQ(first, QColor(0, 0, 255));
        EXPECT_EQ(last, QColor(255, 0, 0));
        // At the middle pixel red has risen by MulDiv(128, 255, 255), which is 128, and blue has
        // fallen by the same, to 127.
        EXPECT_EQ(mid.red(), TBasicDialog::MulDiv(128, 255, 255));
        EXPECT_EQ(mid.blue(), 255 + TBasicDialog::MulDiv(128, -255, 255));
        for (int i = 0; i < 512; ++i) // nothing left unpainted
            EXPECT_NE(horizontal ? img.pixelColor(0, i) : img.pixelColor(i, 0), QColor(Qt::magenta));
    }
}

TEST(FlipHorizontally, FormWithoutRightToLeftLocaleStaysAsItIs)
{
    // A left-to-right default locale means nothing is mirrored; the locale goes back to the system
    // one at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QWidget form;
    form.resize(300, 100);
    auto *lbl = new QLabel(QStringLiteral("x"), &form);
    lbl->setGeometry(10, 10, 50, 20);
    lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    TBasicDialog::FlipHorizontally(&form);
    EXPECT_EQ(lbl->geometry(), QRect(10, 10, 50, 20));
    EXPECT_EQ(lbl->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(form.layoutDirection(), Qt::LeftToRight);
    QLocale::setDefault(QLocale::system());
}

TEST(FlipHorizontally, MirrorsPlacedChildrenAndLabelAlignment)
{
    // A right-to-left default locale makes the form mirror; the locale is reset straight after the
    // call so a failing check cannot leave it set.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    QWidget form;
    form.resize(300, 100);
    auto *lbl = new QLabel(QStringLiteral("x"), &form);
    lbl->setGeometry(10, 10, 50, 20);
    lbl->setAlignment(Qt::AlignLeft);
    auto *panel = new QWidget(&form);
    panel->setGeometry(100, 40, 120, 50);
    auto *inner = new QLineEdit(panel);
    inner->setGeometry(0, 0, 20, 20);
    TBasicDialog::FlipHorizontally(&form);
    QLocale::setDefault(QLocale::system());

    EXPECT_EQ(form.layoutDirection(), Qt::RightToLeft);
    // Each child's x becomes the parent width minus its right edge: 300 - 10 - 50 = 240 for the
    // label and 300 - 100 - 120 = 80 for the panel.
    EXPECT_EQ(lbl->geometry(), QRect(240, 10, 50, 20));
    EXPECT_EQ(lbl->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(panel->x(), 80);
    // The nested edit is mirrored inside the panel's 120 pixels: 120 - 0 - 20 = 100.
    EXPECT_EQ(inner->x(), 100);
}

TEST(FlipHorizontally, PanelIsMirroredWithoutTheLocaleTest)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QWidget form;
    form.resize(400, 100);
    QWidget &panel = *new QWidget(&form);
    panel.resize(200, 50);
    auto *e = new QLineEdit(&panel);
    e->setGeometry(0, 0, 50, 20);
    // Called on a panel rather than a form, mirroring happens even under a left-to-right locale:
    // 200 - 0 - 50 = 150.
    TBasicDialog::FlipHorizontally(&panel);
    QLocale::setDefault(QLocale::system());
    EXPECT_EQ(e->x(), 150);
    // A null widget is accepted and does nothing.
    TBasicDialog::FlipHorizontally(nullptr);
}

// ---------------------------------------------------------------------------
// UI adjustments

class UIAdjust : public ::testing::Test
{
protected:
    // The adjustment flags are shared by all tests, so each test sets them back to 0 afterwards.
    void TearDown() override { TBasicDialog::SetUIAdjustments(0); }
};

TEST_F(UIAdjust, NothingHappensByDefault)
{
    // With the flags at 0 the Arial form keeps both its font and its size.
    EXPECT_EQ(TBasicDialog::UIAdjustments(), 0u);
    QWidget form;
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    form.setFont(arial);
    form.resize(200, 100);
    TBasicDialog::DoUIAdjustments(&form);
    EXPECT_EQ(form.font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(form.size(), QSize(200, 100));
}

TEST_F(UIAdjust, SystemFontReplacesArial)
{
    const QFont sys = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Skipped when the system font is Arial itself, since the replacement could not be told apart.
    if (sys.family().compare(QStringLiteral("Arial"), Qt::CaseInsensitive) == 0)
        GTEST_SKIP() << "the system font is Arial itself";
    TBasicDialog::SetUIAdjustments(TBasicDialog::uiaSystemFont);
    QWidget form;
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    form.setFont(arial);
    auto *child = new QLabel(QStringLiteral("x"), &form);
    child->setFont(arial);
    auto *other = new QLabel(QStringLiteral("y"), &form);
    QFont serif(QStringLiteral("DejaVu Serif"));
    other->setFont(serif);
    // Only Arial fonts are swapped: the form and the Arial child take the system font's family and
    // pixel size, and the serif label keeps its own.
    TBasicDialog::DoUIAdjustments(&form);
    EXPECT_EQ(child->font().family(), sys.family());
    EXPECT_EQ(other->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(form.font().family(), sys.family());
    EXPECT_EQ(QFontInfo(form.font()).pixelSize(), QFontInfo(sys).pixelSize());
}

TEST_F(UIAdjust, ScaleFlagScalesTheForm)
{
    TBasicDialog::SetUIAdjustments(TBasicDialog::uiaSystemFont | TBasicDialog::uiaScaleForm);
    QWidget form;
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(13);
    form.setFont(arial);
    form.resize(260, 130);
    auto *child = new QLabel(QStringLiteral("x"), &form);
    child->setGeometry(26, 13, 52, 26);
    // k is the system font's pixel size over Arial's; a 16-pixel system font gives 16 / 13,
    // turning a width of 260 into 320.
    const double k = double(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).pixelSize())
                     / QFontInfo(arial).pixelSize();
    TBasicDialog::DoUIAdjustments(&form);
    EXPECT_EQ(form.width(), int(std::lround(260 * k)));
    EXPECT_EQ(child->x(), int(std::lround(26 * k)));
    EXPECT_EQ(child->width(), int(std::lround(52 * k)));
}

// ---------------------------------------------------------------------------
// form set-up

TEST(FormSetup, FormFontIsArialAtThirteenPixels)
{
    // The form font is fixed: Arial at 13 pixels, neither bold nor italic.
    const QFont f = TBasicDialog::FormFont();
    EXPECT_EQ(f.family(), QStringLiteral("Arial"));
    EXPECT_EQ(f.pixelSize(), 13);
    EXPECT_FALSE(f.bold());
    EXPECT_FALSE(f.italic());
}

TEST(FormSetup, DialogFormBorders)
{
    struct Case
    {
        const char *name;
        TBasicDialog::TFormBorder border;
        QSize given;
        QSize expected;
        bool fixed;
    };
    // An empty given size keeps the 310 by 170 the form already has; fbFixed pins minimum and
    // maximum to the final size, while fbSizeable leaves them free.
    const Case cases[] = {
        {"fixed at its present size", TBasicDialog::fbFixed, QSize(), QSize(310, 170), true},
        {"fixed at a given size", TBasicDialog::fbFixed, QSize(494, 393), QSize(494, 393), true},
        {"sizeable from a given size", TBasicDialog::fbSizeable, QSize(592, 560), QSize(592, 560), false},
        {"sizeable at its present size", TBasicDialog::fbSizeable, QSize(), QSize(310, 170), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDialog form;
        form.setFont(QFont(QStringLiteral("DejaVu Serif")));
        form.resize(310, 170);
        // The call also replaces the form's serif font with the Arial form font.
        TBasicDialog::SetupDialogForm(&form, c.border, c.given);
        EXPECT_EQ(form.font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(form.font().pixelSize(), 13);
        EXPECT_EQ(form.size(), c.expected);
        EXPECT_EQ(form.minimumSize() == c.expected && form.maximumSize() == c.expected, c.fixed);
        const Qt::WindowFlags flags = form.windowFlags();
        // Every border gives a dialog window with a custom title bar, system menu and close button
        // but no minimize button; only a sizeable one also gets a maximize button.
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        for (Qt::WindowType on :
             {Qt::CustomizeWindowHint, Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint})
            EXPECT_TRUE(flags.testFlag(on)) << on;
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_EQ(flags.testFlag(Qt::WindowMaximizeButtonHint), !c.fixed);
    }
    TBasicDialog::SetupDialogForm(nullptr, TBasicDialog::fbFixed); // nothing to set up
}

} // namespace

#include "BasicDlgUtilTest.moc"
