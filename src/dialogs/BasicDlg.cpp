/*
 * Implements TBasicDialog, the base of the modal dialogs, together with static helpers for hints,
 * number fields, list boxes, list views, memos, wheel scrolling, gradients, mirroring and font
 * adjustments. Execute drives the life cycle: Load runs once (LoadForm, then Loaded, which calls
 * the shared loaded hook and SetupWindow), DoUIAdjustments runs, and then exec. Every close goes
 * through DoCloseWindow, which vetoes OK when ValidateWindow fails and stores the code in
 * v_retCode. Execute reads that code and then Release schedules deletion, so a dialog runs once.
 * CTModalFocusKeeper brackets exec and gives focus back to the owner window afterwards.
 */
#include "dialogs/BasicDlg.h"

#include "dialogs/BaseMsgMan.h"
#include "platform/Round.h"
#include "platform/WindowPlacement.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>

namespace {

CTBasicDialogLoadedHook &LoadedHook()
{
    // Constructed on first use and shared by every dialog; SetLoadedHook replaces it and
    // CallLoadedHook calls it only when it holds a function.
    static CTBasicDialogLoadedHook hook;
    return hook;
}

// Children placed by hand (not by a layout) are the ones we move ourselves.
bool PlacedByLayout(const QWidget *w)
{
    const QWidget *p = w->parentWidget();
    // Only a direct parent's layout counts. Children it does not list are placed by hand, and only
    // those are mirrored by FlipHorizontally and scaled by DoUIAdjustments.
    return p && p->layout() && p->layout()->indexOf(const_cast<QWidget *>(w)) >= 0;
}

QList<QWidget *> DirectChildWidgets(QWidget *w)
{
    return w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
}

// w and its controls, recursively; other windows parented to w (dialogs it
// owns) are not part of its control tree.
void ForEachWidget(QWidget *w, const std::function<void(QWidget *)> &fn)
{
    // Pre-order: fn sees w before any of its children.
    fn(w);
    for (QWidget *c : DirectChildWidgets(w)) {
        if (!c->isWindow())
            ForEachWidget(c, fn);
    }
}

// The widget that owns w the way a stored form owns its components: the
// nearest ancestor that is not one of Qt's own container classes (our frames
// and dialogs own what lies inside them).
const QWidget *OwnerDialogWidget(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        // A top-level window always ends the search; otherwise the first ancestor whose class name
        // does not start with 'Q' wins, so Qt containers such as a tab widget's stack are passed
        // over. Null when nothing qualifies.
        if (p->isWindow() || !QByteArray(p->metaObject()->className()).startsWith('Q'))
            return p;
    }
    return nullptr;
}

int AbsFontPixelHeight(const QFont &f)
{
    // The pixel size of the font as actually matched, so point-sized fonts can be compared in
    // pixels too.
    return std::abs(QFontInfo(f).pixelSize());
}

// Runs a move between two lists with their painting suspended; both lists
// paint again afterwards. The moves are item operations, which do not throw.
void WithUpdatesSuspended(QWidget *pFrom, QWidget *pTo, const std::function<void()> &move)
{
    // Each list's own flag is saved, so a list whose updates the caller had already turned off
    // stays off afterwards.
    const bool fromUpd = pFrom->updatesEnabled(), toUpd = pTo->updatesEnabled();
    pFrom->setUpdatesEnabled(false);
    pTo->setUpdatesEnabled(false);
    move();
    pFrom->setUpdatesEnabled(fromUpd);
    pTo->setUpdatesEnabled(toUpd);
}

} // namespace

// ---------------------------------------------------------------------------
// CTEnterHandler

CTEnterHandler::CTEnterHandler(QWidget *pCtl, Handler fn)
    : QObject(pCtl), v_fn(std::move(fn))
{
    setObjectName(QStringLiteral("OnEnter"));
    // The handler is a child of the control, so it is destroyed with it, and it sees the control's
    // events before the control does.
    pCtl->installEventFilter(this);
}

bool CTEnterHandler::eventFilter(QObject *watched, QEvent *event)
{
    // Only events of the control it is attached to count. Focus-in always triggers; mouse enter
    // triggers only after InitMouseHints switched it on. The base result is returned, so the event
    // still reaches the control.
    if (v_fn && watched == parent()) {
        if (event->type() == QEvent::FocusIn
            || (v_onMouseEnter && event->type() == QEvent::Enter))
            v_fn(watched);
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// life cycle

TBasicDialog::TBasicDialog(QWidget *AOwner, bool ReadOnly, TBasicDialog *Root)
    : QDialog(AOwner), v_retCode(mrCancel), v_readOnly(ReadOnly), v_typedSelf(Root)
{
}

TBasicDialog::~TBasicDialog() = default;

void TBasicDialog::Load()
{
    // v_loaded is set before LoadForm, so a Load called again, even from inside LoadForm, returns
    // at once.
    if (v_loaded)
        return;
    v_loaded = true;
    LoadForm();
    Loaded();
}

void TBasicDialog::LoadForm()
{
}

void TBasicDialog::Loaded()
{
    // The platform size keeping runs first and last; the loaded hook and then SetupWindow run
    // between the two.
    platform::KeepDesignFontSizes(this);
    // Qt never lets a widget be smaller than its minimum; keep the
    // constraint no larger than the stored size all the same.
    if (minimumWidth() > width())
        setMinimumWidth(width());
    if (minimumHeight() > height())
        setMinimumHeight(height());
    // The hook sees the form with its size constraints already settled and before SetupWindow.
    CallLoadedHook(this);
    SetupWindow();
    platform::KeepDesignMarkSizes(this);
}

void TBasicDialog::SetupWindow()
{
    // Without a typed root, only RefreshWindow runs. Btn_Cancel is matched case-insensitively, and
    // the last match owned directly by the root is used.
    if (v_typedSelf) {
        QPushButton *cancel = nullptr;
        for (QPushButton *b : v_typedSelf->findChildren<QPushButton *>()) {
            if (b->objectName().compare(QLatin1String("Btn_Cancel"), Qt::CaseInsensitive) != 0)
                continue;
            // A Btn_Cancel inside an embedded frame belongs to that frame.
            if (OwnerDialogWidget(b) == v_typedSelf)
                cancel = b;
        }
        if (v_readOnly) {
            // A read-only dialog gets message -4 appended to its caption: "Settings" becomes
            // "Settings (" + text of -4 + ")", and its Cancel is hidden.
            v_typedSelf->setWindowTitle(v_typedSelf->windowTitle() + QStringLiteral(" (")
                                        + TBaseMsg::GetUnicodeString(-4, nullptr)
                                        + QStringLiteral(")"));
            if (cancel)
                cancel->hide();
        }
        // Turns mouse-enter triggering on for every control that already has an enter handler.
        InitMouseHints(v_typedSelf);
    }
    RefreshWindow();
}

bool TBasicDialog::ValidateWindow()
{
    return true;
}

void TBasicDialog::RefreshWindow()
{
}

int TBasicDialog::Execute()
{
    // A no-op if the dialog was loaded earlier; DoUIAdjustments, by contrast, runs at every
    // Execute.
    Load();
    DoUIAdjustments(this);
    // A close during an earlier run must not leave the re-entry guard set.
    v_closing = false;
    // The owner may be destroyed while the dialog runs, taking the dialog
    // with it: then there is no code to read and the run counts as Cancel.
    QPointer<TBasicDialog> self(this);
    // Constructed before exec and destroyed on return, including the early Cancel return, so the
    // owner window always gets its focus back.
    const CTModalFocusKeeper focusKeeper(parentWidget());
    exec();
    if (!self)
        return mrCancel;
    // Read before Release: once control returns to the event loop the dialog is deleted, so it
    // cannot be run again.
    const int result = v_retCode;
    Release();
    return result;
}

void TBasicDialog::Release()
{
    v_released = true;
    deleteLater();
}

CTModalFocusKeeper::CTModalFocusKeeper(QWidget *pOwner)
    : v_window(pOwner ? pOwner->window() : QApplication::activeWindow())
{
    if (!v_window)
        return;
    QWidget *focus = QApplication::focusWidget();
    // Prefers the current focus widget when it lies in that window, else the control that window
    // last had focused.
    v_focus = focus && focus->window() == v_window ? focus : v_window->focusWidget();
}

CTModalFocusKeeper::~CTModalFocusKeeper()
{
    // Nothing is restored into a window that is hidden or minimized.
    if (!v_window || !v_window->isVisible() || v_window->isMinimized())
        return;
    // The saved control gets focus back only if it is still in the same window and can take focus.
    if (v_focus && v_focus->window() == v_window && v_focus->isVisible() && v_focus->isEnabled())
        v_focus->setFocus(Qt::ActiveWindowFocusReason);
    // Not only when Qt thinks another window is active: the X focus change
    // that takes it away may not have reached Qt yet.
    v_window->activateWindow();
}

void TBasicDialog::DoCloseWindow(int nRetCode)
{
    // A failing validation keeps the dialog open with its previous code. Codes other than OK
    // always close.
    if (nRetCode == mrOK && !ValidateWindow())
        return;
    // The code is stored even during a close in progress, so a nested call made from inside done
    // changes the result without calling done a second time.
    v_retCode = nRetCode;
    if (v_closing)
        return;
    v_closing = true;
    QDialog::done(nRetCode);
    v_closing = false;
}

void TBasicDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Sized and placed before the window manager's frame was known.
    platform::KeepOnScreen(this);
}

void TBasicDialog::reject()
{
    // Escape and the close button reach reject, so they always yield mrCancel.
    DoCloseWindow(mrCancel);
}

void TBasicDialog::accept()
{
    // accept goes through validation like Btn_OK.
    DoCloseWindow(mrOK);
}

void TBasicDialog::done(int r)
{
    // A direct done bypasses validation and the re-entry guard but still records the code for
    // Execute.
    v_retCode = r;
    QDialog::done(r);
}

void TBasicDialog::keyPressEvent(QKeyEvent *e)
{
    // Keypad Enter counts too, since the keypad modifier is masked out before the check.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
        // Plain Enter clicks the focused push button of this dialog instead of QDialog's default
        // button. With focus on Cancel, Enter runs Cancel, not OK. With Shift or Ctrl, or focus
        // elsewhere, QDialog handles the key.
        auto *b = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if (b && b->window() == this && b->isVisible() && b->isEnabled()) {
            b->click();
            return;
        }
    }
    QDialog::keyPressEvent(e);
}

void TBasicDialog::Btn_OKClick()
{
    DoCloseWindow(mrOK);
}

void TBasicDialog::Btn_CancelClick()
{
    DoCloseWindow(mrCancel);
}

void TBasicDialog::NrFieldChange(QObject *Sender)
{
    DoNrFieldChange(Sender);
}

// ---------------------------------------------------------------------------
// loaded hook, hints

void TBasicDialog::SetLoadedHook(CTBasicDialogLoadedHook pMtd)
{
    // Affects dialogs loaded from now on; an empty function turns the hook off.
    LoadedHook() = std::move(pMtd);
}

void TBasicDialog::CallLoadedHook(QWidget *pTopControl)
{
    if (LoadedHook())
        LoadedHook()(pTopControl);
}

void TBasicDialog::SetHint(QObject *pCtl, const QString &szHint)
{
    if (!pCtl)
        return;
    // Split at the first '|': "Open|Opens a file" gives tooltip "Open" and status tip "Opens a
    // file". Without '|', both get the whole text.
    const qsizetype bar = szHint.indexOf(QLatin1Char('|'));
    const QString shortHint = bar < 0 ? szHint : szHint.left(bar);
    const QString longHint = bar < 0 ? szHint : szHint.mid(bar + 1);
    // Set as properties so any QObject can carry a hint; objects without these properties get
    // dynamic ones.
    pCtl->setProperty("toolTip", shortHint);
    pCtl->setProperty("statusTip", longHint);
}

QString TBasicDialog::LongHint(const QObject *pCtl)
{
    return pCtl ? pCtl->property("statusTip").toString() : QString();
}

QString TBasicDialog::ShortHint(const QObject *pCtl)
{
    return pCtl ? pCtl->property("toolTip").toString() : QString();
}

void TBasicDialog::SetOnEnter(QWidget *pCtl, CTEnterHandler::Handler fn)
{
    if (!pCtl)
        return;
    // Reuses the control's existing handler so a control never gets a second filter; calling again
    // only replaces the function.
    if (auto *h = pCtl->findChild<CTEnterHandler *>(QString(), Qt::FindDirectChildrenOnly))
        h->SetHandler(std::move(fn));
    else
        new CTEnterHandler(pCtl, std::move(fn));
}

void TBasicDialog::InitMouseHints(QWidget *pForm)
{
    if (!pForm)
        return;
    // Handlers added after this call react to focus only.
    ForEachWidget(pForm, [](QWidget *w) {
        auto *h = w->findChild<CTEnterHandler *>(QString(), Qt::FindDirectChildrenOnly);
        if (h && h->HasHandler())
            h->SetOnMouseEnter(true);
    });
}

// ---------------------------------------------------------------------------
// number fields, enabling

void TBasicDialog::DoNrFieldChange(QObject *Sender)
{
    auto *edit = qobject_cast<QLineEdit *>(Sender);
    // Only the focused edit is filtered, so text set from code while the edit is unfocused stays
    // as it is.
    if (!edit || !IsActiveControl(edit))
        return;
    const QString filtered = TBaseMsg::CheckNumber(edit->text());
    // setText below raises a change again; that second call finds the text already filtered and
    // stops here.
    if (filtered == edit->text())
        return;
    // The caret goes back to the selection start or cursor position, clamped to the new length in
    // case filtering shortened the text.
    const int caret = edit->selectionStart() >= 0 ? edit->selectionStart() : edit->cursorPosition();
    edit->setText(filtered);
    edit->setCursorPosition(std::min<int>(caret, int(filtered.size())));
}

bool TBasicDialog::IsActiveControl(const QWidget *pCtl)
{
    if (!pCtl)
        return false;
    // With an active window, the global focus widget decides; when the application is inactive,
    // the control must be the remembered focus widget of its visible window.
    if (QApplication::activeWindow())
        return QApplication::focusWidget() == pCtl;
    const QWidget *window = pCtl->window();
    return window && window->isVisible() && window->focusWidget() == pCtl;
}

bool TBasicDialog::IsWinControl(const QWidget *pCtl)
{
    if (!pCtl)
        return false;
    // Labels and horizontal or vertical line frames are the only controls that do not count; other
    // frames do.
    if (qobject_cast<const QLabel *>(pCtl))
        return false;
    if (auto *f = qobject_cast<const QFrame *>(pCtl)) {
        const int shape = f->frameShape();
        if (shape == QFrame::HLine || shape == QFrame::VLine)
            return false;
    }
    return true;
}

void TBasicDialog::EnableWinControl(QWidget *pCtl, bool bEnab, bool bAlsoNonWinControls)
{
    if (!pCtl)
        return;
    pCtl->setEnabled(bEnab);
    // Recursion passes false, so labels and lines below the first level keep their own state.
    // Separate windows are skipped.
    for (QWidget *c : DirectChildWidgets(pCtl)) {
        if (c->isWindow())
            continue;
        if (IsWinControl(c))
            EnableWinControl(c, bEnab, false);
        else if (bAlsoNonWinControls)
            c->setEnabled(bEnab);
    }
}

// ---------------------------------------------------------------------------
// list boxes

void TBasicDialog::MoveAllLbxItems(QListWidget *pFromLbx, QListWidget *pToLbx)
{
    // A null list, or the same list on both sides, changes nothing.
    if (!pFromLbx || !pToLbx || pFromLbx == pToLbx)
        return;
    WithUpdatesSuspended(pFromLbx, pToLbx, [&] {
        // Items are taken, not copied, and appended after the target's items in their original
        // order.
        while (pFromLbx->count() > 0)
            pToLbx->addItem(pFromLbx->takeItem(0));
        pFromLbx->clear();
        CalcLbxHorzScrollbar(pFromLbx, 0);
        CalcLbxHorzScrollbar(pToLbx, 0);
    });
}

void TBasicDialog::MoveSelLbxItems(QListWidget *pFromLbx, QListWidget *pToLbx)
{
    if (!pFromLbx || !pToLbx || pFromLbx == pToLbx)
        return;
    WithUpdatesSuspended(pFromLbx, pToLbx, [&] {
        // Backwards so taking an item does not shift the ones still to be checked; selected items
        // therefore arrive in reverse, so items 1 and 3 land as 3 then 1.
        for (int i = pFromLbx->count() - 1; i >= 0; --i) {
            if (pFromLbx->item(i)->isSelected())
                pToLbx->addItem(pFromLbx->takeItem(i));
        }
        CalcLbxHorzScrollbar(pFromLbx, 0);
        CalcLbxHorzScrollbar(pToLbx, 0);
    });
}

int TBasicDialog::CalcLbxHorzScrollbar(QListWidget *pLbx, int nStartAtIx)
{
    if (!pLbx)
        return 0;
    const QFontMetrics fm(pLbx->font());
    // The widest item text from nStartAtIx on, plus the scroll bar's width when the rows overflow
    // the height, plus one "W". A 120 px widest text with a 10 px W and no overflow gives 130.
    int width = 0;
    for (int i = std::max(0, nStartAtIx); i < pLbx->count(); ++i)
        width = std::max(width, fm.horizontalAdvance(pLbx->item(i)->text()));
    const int itemHeight = pLbx->count() > 0 ? pLbx->sizeHintForRow(0) : 0;
    // 64-bit product, so a long list cannot overflow the comparison.
    if (qint64(pLbx->count()) * itemHeight > pLbx->height())
        width += pLbx->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, pLbx);
    width += fm.horizontalAdvance(QStringLiteral("W"));
    // With nStartAtIx above 0 only newer items are measured, so the stored extent never shrinks.
    if (nStartAtIx > 0)
        width = std::max(width, pLbx->property("horizontalExtent").toInt());
    // Kept as a dynamic property, which this method also reads back.
    pLbx->setProperty("horizontalExtent", width);
    return width;
}

// ---------------------------------------------------------------------------
// list views

void TBasicDialog::CopyListItem(const QTreeWidgetItem *pFrom, QTreeWidgetItem *pTo)
{
    if (!pFrom || !pTo)
        return;
    // Columns up to the wider item are written; columns the source lacks are blanked in the
    // target. User data and check state come from column 0 only.
    const int cols = std::max(pFrom->columnCount(), pTo->columnCount());
    for (int c = 0; c < cols; ++c) {
        const bool has = c < pFrom->columnCount();
        pTo->setText(c, has ? pFrom->text(c) : QString());
        pTo->setIcon(c, has ? pFrom->icon(c) : QIcon());
    }
    pTo->setData(0, Qt::UserRole, pFrom->data(0, Qt::UserRole));
    pTo->setData(0, Qt::CheckStateRole, pFrom->data(0, Qt::CheckStateRole));
}

void TBasicDialog::MoveAllLvwItems(QTreeWidget *pFromLvw, QTreeWidget *pToLvw)
{
    if (!pFromLvw || !pToLvw || pFromLvw == pToLvw)
        return;
    WithUpdatesSuspended(pFromLvw, pToLvw, [&] {
        // Copies into new target items in order; clearing the source then deletes the originals.
        for (int i = 0; i < pFromLvw->topLevelItemCount(); ++i)
            CopyListItem(pFromLvw->topLevelItem(i), new QTreeWidgetItem(pToLvw));
        pFromLvw->clear();
        CalculateListColumnWidths(pFromLvw, 0);
        CalculateListColumnWidths(pToLvw, 0);
    });
}

void TBasicDialog::MoveSelLvwItems(QTreeWidget *pFromLvw, QTreeWidget *pToLvw)
{
    if (!pFromLvw || !pToLvw || pFromLvw == pToLvw)
        return;
    WithUpdatesSuspended(pFromLvw, pToLvw, [&] {
        // Two passes: selected items are copied in order, then removed from the end so the indexes
        // still to be visited stay valid. Unlike the list box move, order is kept.
        for (int i = 0; i < pFromLvw->topLevelItemCount(); ++i) {
            QTreeWidgetItem *it = pFromLvw->topLevelItem(i);
            if (it->isSelected())
                CopyListItem(it, new QTreeWidgetItem(pToLvw));
        }
        for (int i = pFromLvw->topLevelItemCount() - 1; i >= 0; --i) {
            if (pFromLvw->topLevelItem(i)->isSelected())
                delete pFromLvw->takeTopLevelItem(i);
        }
        CalculateListColumnWidths(pFromLvw, 0);
        CalculateListColumnWidths(pToLvw, 0);
    });
}

void TBasicDialog::CalculateListColumnWidths(QTreeWidget *pLvw, int nMaxColW)
{
    if (!pLvw)
        return;
    // The computed widths are meant exactly; a stretched last column would
    // override them.
    pLvw->header()->setStretchLastSection(false);
    const QFontMetrics fm(pLvw->font());
    // Margin is the width of "W" plus 2, and 4 more below 120 logical dpi. With W at 11 px and 96
    // dpi it is 17.
    int margin = fm.horizontalAdvance(QStringLiteral("W")) + 2;
    if (pLvw->logicalDpiY() < 120)
        margin += 4;
    // A list view "has small images" when it was given an icon size.
    const bool smallImages = pLvw->iconSize().isValid();
    const int smallW = smallImages ? pLvw->iconSize().width() : 0;
    const QTreeWidgetItem *header = pLvw->headerItem();
    const int count = pLvw->topLevelItemCount();
    bool checkBoxes = false;
    // Check boxes count as present when any top-level item has a check state in column 0.
    for (int i = 0; i < count && !checkBoxes; ++i)
        checkBoxes = pLvw->topLevelItem(i)->data(0, Qt::CheckStateRole).isValid();

    for (int c = 0; c < pLvw->columnCount(); ++c) {
        int w = fm.horizontalAdvance(header ? header->text(c) : QString());
        if (smallImages && header && !header->icon(c).isNull())
            w += smallW + margin;
        for (int i = 0; i < count; ++i) {
            const QTreeWidgetItem *it = pLvw->topLevelItem(i);
            int iw = 0;
            if (c == 0) {
                iw = fm.horizontalAdvance(it->text(0));
            } else if (it->columnCount() > c) {
                iw = fm.horizontalAdvance(it->text(c));
                if (smallImages && !it->icon(c).isNull())
                    iw += smallW + margin;
            }
            w = std::max(w, iw);
        }
        // Column 0 adds the icon once, the check box as the font's pixel height, and half a
        // margin. With text 80, 16 px icons, no checks and margin 17: 80 + 16 + 8 + 17 = 121.
        if (c == 0) {
            const bool withImages = count > 0 && smallImages;
            if (withImages)
                w += smallW;
            if (checkBoxes)
                w += AbsFontPixelHeight(pLvw->font());
            if (withImages || checkBoxes)
                w += margin / 2;
        }
        w += margin;
        // Zero means no cap.
        if (nMaxColW != 0 && nMaxColW < w)
            w = nMaxColW;
        pLvw->setColumnWidth(c, w);
    }
}

// ---------------------------------------------------------------------------
// focus, memo, wheel

void TBasicDialog::SafeFocusControl(QWidget *pCtl)
{
    if (!pCtl)
        return;
    // Every tab page on the way up becomes the current tab, so the control ends up visible. A
    // hidden tab stops the walk without focus, even if inner tabs were already switched.
    QWidget *w = pCtl;
    while (w && !w->isWindow()) {
        QWidget *parent = w->parentWidget();
        if (auto *stack = qobject_cast<QStackedWidget *>(parent)) {
            if (auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget())) {
                const int ix = tabs->indexOf(w);
                if (ix >= 0) {
                    if (!tabs->isTabVisible(ix))
                        return;
                    tabs->setCurrentIndex(ix);
                }
            }
        }
        w = parent;
    }
    if (!w || !w->isVisible())
        return;
    QWidget *target = pCtl;
    // A CTDimValue, matched by class name, passes focus to its first line edit.
    if (QString::fromLatin1(pCtl->metaObject()->className())
            .compare(QLatin1String("CTDimValue"), Qt::CaseInsensitive) == 0) {
        for (QLineEdit *e : pCtl->findChildren<QLineEdit *>()) {
            target = e;
            break;
        }
    }
    target->setFocus(Qt::OtherFocusReason);
}

int TBasicDialog::MemoLineCount(const QPlainTextEdit *pMemo)
{
    if (!pMemo)
        return 0;
    // Counts the lines the memo shows at its current width. An empty paragraph, or any paragraph
    // when wrapping is off, counts as one line; otherwise the paragraph is laid out with the
    // memo's font and wrap mode.
    const QTextDocument *doc = pMemo->document();
    const qreal margin = doc->documentMargin();
    // Memo width minus both frames and both document margins, never below 1.
    const qreal avail = std::max<qreal>(1.0, pMemo->width() - 2 * pMemo->frameWidth() - 2 * margin);
    const bool wrap = pMemo->lineWrapMode() != QPlainTextEdit::NoWrap;
    QTextOption opt = doc->defaultTextOption();
    if (wrap)
        opt.setWrapMode(pMemo->wordWrapMode());
    else
        opt.setWrapMode(QTextOption::NoWrap);
    int lines = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty() || !wrap) {
            ++lines;
            continue;
        }
        QTextLayout layout(b.text(), pMemo->font());
        layout.setTextOption(opt);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(avail);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

void TBasicDialog::ShowInMemo(const QString &szStr, QPlainTextEdit *pMemo, int nMaxLines)
{
    if (!pMemo)
        return;
    // Scroll bars stay off unless the text is cut to nMaxLines.
    pMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pMemo->setPlainText(szStr);

    // The memo's own line spacing, so a full memo shows whole lines.
    const qreal lineHeight = QFontMetricsF(pMemo->font()).lineSpacing();
    int lines = std::max(1, MemoLineCount(pMemo));
    // A nMaxLines of 0 or less means no cap.
    if (nMaxLines > 0 && lines > nMaxLines) {
        pMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        lines = nMaxLines;
    }
    const int edge = pMemo->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, pMemo);
    // Qt's memo keeps a margin round its text; count it so nothing is cut.
    const int docMargin = int(std::ceil(pMemo->document()->documentMargin()));
    // A framed memo adds three times the frame width, at least 1; a memo without a frame adds 2.
    // Both add the document margin on each side. Three lines of 15 px with frame 2 and margin 4
    // give 45 + 6 + 8 = 59.
    const int extra = (pMemo->frameShape() != QFrame::NoFrame ? 3 * std::max(edge, 1) : 1 * 2)
                      + 2 * docMargin;
    const int height = int(std::ceil(lines * lineHeight)) + extra;

    QWidget *parent = pMemo->parentWidget();
    // A memo that fills its parent's contents exactly carries the parent along. A 100 px parent
    // with a 90 px memo keeps its 10 px rest and becomes 69 for a 59 px memo.
    if (parent && pMemo->geometry() == parent->contentsRect()) {
        const int rest = std::max(0, parent->height() - pMemo->height());
        parent->resize(parent->width(), rest + height);
        pMemo->resize(pMemo->width(), height);
    } else {
        pMemo->resize(pMemo->width(), height);
    }
}

namespace {

QAbstractSlider *WheelTarget(QWidget *pControl, bool horizontal)
{
    // Scroll areas scroll horizontally with Shift and vertically otherwise; a slider scrolls
    // itself; other controls are left alone.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(pControl))
        return horizontal ? static_cast<QAbstractSlider *>(area->horizontalScrollBar())
                          : static_cast<QAbstractSlider *>(area->verticalScrollBar());
    if (auto *slider = qobject_cast<QAbstractSlider *>(pControl))
        return slider;
    return nullptr;
}

void Wheel(QWidget *pControl, Qt::KeyboardModifiers nShift, bool down)
{
    QAbstractSlider *s = WheelTarget(pControl, nShift.testFlag(Qt::ShiftModifier));
    if (!s)
        return;
    // Ctrl scrolls a page, otherwise a single step; down increases the value.
    const bool page = nShift.testFlag(Qt::ControlModifier);
    if (down)
        s->triggerAction(page ? QAbstractSlider::SliderPageStepAdd
                              : QAbstractSlider::SliderSingleStepAdd);
    else
        s->triggerAction(page ? QAbstractSlider::SliderPageStepSub
                              : QAbstractSlider::SliderSingleStepSub);
}

} // namespace

void TBasicDialog::MouseWheelDown(QWidget *pControl, Qt::KeyboardModifiers nShift, bool &bHandled)
{
    Wheel(pControl, nShift, true);
    // Reported handled even when the control had nothing to scroll.
    bHandled = true;
}

void TBasicDialog::MouseWheelUp(QWidget *pControl, Qt::KeyboardModifiers nShift, bool &bHandled)
{
    Wheel(pControl, nShift, false);
    bHandled = true;
}

// ---------------------------------------------------------------------------
// painting, mirroring, adjustments

int TBasicDialog::MulDiv(int a, int b, int c)
{
    // a*b/c in 64 bits, rounded half away from zero. MulDiv(1,3,2) is 2 and MulDiv(-1,3,2) is -2;
    // a zero divisor gives -1.
    if (c == 0)
        return -1;
    const long long num = static_cast<long long>(a) * b;
    long long q = num / c;
    const long long r = num % c;
    if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(c)))
        q += ((num < 0) != (c < 0)) ? -1 : 1;
    return static_cast<int>(q);
}

void TBasicDialog::GradientRect(QPainter *pCanvas, int nWidth, int nHeight, const QColor &nFromRGB,
                                const QColor &nToRGB, bool bHorizontal)
{
    if (!pCanvas)
        return;
    const QColor from = nFromRGB.toRgb(), to = nToRGB.toRgb();
    pCanvas->save();
    pCanvas->setPen(Qt::NoPen);
    pCanvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // 256 bands: band i takes from + MulDiv(i, to - from, 255), so band 0 is nFromRGB and band 255
    // is nToRGB.
    for (int i = 0; i < 256; ++i) {
        const QColor band(from.red() + MulDiv(i, to.red() - from.red(), 255),
                          from.green() + MulDiv(i, to.green() - from.green(), 255),
                          from.blue() + MulDiv(i, to.blue() - from.blue(), 255));
        QRect r;
        // bHorizontal stacks the bands top to bottom. Band i spans MulDiv(i, size, 256) up to the
        // next band's start minus 1.
        if (bHorizontal)
            r = QRect(QPoint(0, MulDiv(i, nHeight, 256)),
                      QPoint(nWidth - 1, MulDiv(i + 1, nHeight, 256) - 1));
        else
            r = QRect(QPoint(MulDiv(i, nWidth, 256), 0),
                      QPoint(MulDiv(i + 1, nWidth, 256) - 1, nHeight - 1));
        // Below 256 pixels some bands come out empty and are skipped: at height 100, band 0 spans
        // 0 to -1.
        if (r.isValid())
            pCanvas->fillRect(r, band);
    }
    pCanvas->restore();
}

void TBasicDialog::FlipHorizontally(QWidget *pRoot)
{
    if (!pRoot)
        return;
    // A top-level window is mirrored only under a right-to-left locale, and its layout direction
    // is toggled. Child controls passed in directly are always mirrored.
    if (pRoot->isWindow()) {
        if (QLocale().textDirection() != Qt::RightToLeft)
            return;
        pRoot->setLayoutDirection(pRoot->layoutDirection() == Qt::RightToLeft ? Qt::LeftToRight
                                                                              : Qt::RightToLeft);
    }
    for (QWidget *c : DirectChildWidgets(pRoot)) {
        if (c->isWindow())
            continue;
        if (!PlacedByLayout(c))
            c->move(pRoot->width() - c->x() - c->width(), c->y());
        if (auto *lbl = qobject_cast<QLabel *>(c)) {
            Qt::Alignment a = lbl->alignment();
            const Qt::Alignment h = a & Qt::AlignHorizontal_Mask;
            // Labels swap left and right alignment; centred ones keep theirs.
            if (h & Qt::AlignLeft)
                a = (a & ~Qt::AlignHorizontal_Mask) | Qt::AlignRight;
            else if (h & Qt::AlignRight)
                a = (a & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft;
            lbl->setAlignment(a);
        }
        if (IsWinControl(c))
            FlipHorizontally(c);
    }
}

QFont TBasicDialog::FormFont()
{
    // Arial at 13 px; DoUIAdjustments recognises this font by the Arial family when it swaps in
    // the system font.
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    return f;
}

void TBasicDialog::SetupDialogForm(QWidget *pForm, TFormBorder nBorder, QSize nSize)
{
    if (!pForm)
        return;
    pForm->setFont(FormFont());
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (nBorder == fbSizeable)
        flags |= Qt::WindowMaximizeButtonHint;
    // Setting window flags re-parents the form, which hides it if shown, so this belongs before
    // the form is displayed.
    pForm->setWindowFlags(flags);
    // A fixed form is locked to nSize, or to its current size when nSize is empty; the other
    // borders only resize when nSize is given.
    if (nBorder == fbFixed)
        pForm->setFixedSize(nSize.isEmpty() ? pForm->size() : nSize);
    else if (!nSize.isEmpty())
        pForm->resize(nSize);
}

void TBasicDialog::SetUIAdjustments(std::uint32_t nOredValues)
{
    // Qt 6 is always aware of the screen's pixel density, so bit 4 needs no
    // call here; the word is kept for DoUIAdjustments.
    UIAdjustmentFlags = nOredValues;
}

std::uint32_t TBasicDialog::UIAdjustments() { return UIAdjustmentFlags; }

void TBasicDialog::DoUIAdjustments(QWidget *pForm)
{
    // Does nothing unless uiaSystemFont is set.
    if (!pForm || !(UIAdjustmentFlags & uiaSystemFont))
        return;
    const QFont sys = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QString arial = QStringLiteral("Arial");
    for (QWidget *w : pForm->findChildren<QWidget *>()) {
        // Arial descendants take the system family and keep their size.
        if (w->font().family().compare(arial, Qt::CaseInsensitive) == 0) {
            QFont f = w->font();
            f.setFamily(sys.family());
            w->setFont(f);
        }
    }
    // Scaling and form font changes apply only to top-level forms.
    if (!pForm->isWindow())
        return;
    const int sysH = AbsFontPixelHeight(sys);
    const int formH = AbsFontPixelHeight(pForm->font());
    // With uiaScaleForm, hand-placed descendants and the form scale by system over form font
    // height, rounded half to even. With 16 over 13, a child at x 100 moves to 123.
    if ((UIAdjustmentFlags & uiaScaleForm) && formH > 0 && sysH > 0) {
        const double k = double(sysH) / double(formH);
        for (QWidget *w : pForm->findChildren<QWidget *>()) {
            if (w->isWindow() || PlacedByLayout(w))
                continue;
            const QRect g = w->geometry();
            w->setGeometry(platform::RoundHalfEven(g.x() * k), platform::RoundHalfEven(g.y() * k),
                           platform::RoundHalfEven(g.width() * k), platform::RoundHalfEven(g.height() * k));
        }
        pForm->resize(platform::RoundHalfEven(pForm->width() * k), platform::RoundHalfEven(pForm->height() * k));
    } else if (sysH > 0) {
        QFont f = pForm->font();
        f.setPixelSize(sysH);
        if (f.family().compare(arial, Qt::CaseInsensitive) == 0)
            f.setFamily(sys.family());
        pForm->setFont(f);
    }
}
