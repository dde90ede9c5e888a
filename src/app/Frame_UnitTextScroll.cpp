#include "app/Frame_UnitTextScroll.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "platform/Round.h"

#include "ui_Frm_UnitTextScroll.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool CanTakeTabFocus(const QWidget *w)
{
    return w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus);
}

// A key held with Alt or Meta that carries a character: a shortcut the user
// tried, not typing (the edit would insert the character, and the number
// filter would make a 0 of a letter). Ctrl keys are left to the edit, which
// types none of them but keeps its editing keys (select all, copy, paste,
// undo).
bool IsCommandKey(const QKeyEvent *Key)
{
    if (!(Key->modifiers() & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QString text = Key->text();
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

} // namespace

TFrm_UnitTextScroll::TFrm_UnitTextScroll(QWidget *AOwner)
    : QWidget(AOwner), ui(std::make_unique<Ui::TFrm_UnitTextScroll>())
{
    ui->setupUi(this);
    setFont(TBasicDialog::FormFont());

    connect(ui->Txt_Value, &QLineEdit::textChanged, this, &TFrm_UnitTextScroll::Txt_ValueChange);
    connect(ui->Scrl_Value, &QScrollBar::valueChanged, this, &TFrm_UnitTextScroll::Scrl_ValueChange);
    ui->Txt_Value->installEventFilter(this);
    ui->Scrl_Value->installEventFilter(this);

    ScaleFrameForOwner(this);
}

TFrm_UnitTextScroll::~TFrm_UnitTextScroll()
{
    // The children outlive this part of the object: nothing they do while
    // being torn down may reach the handlers.
    ui->Txt_Value->removeEventFilter(this);
    ui->Scrl_Value->removeEventFilter(this);
    disconnect(ui->Txt_Value, nullptr, this, nullptr);
    disconnect(ui->Scrl_Value, nullptr, this, nullptr);
}

QLabel *TFrm_UnitTextScroll::Lbl_Dimension() const { return ui->Lbl_Dimension; }
QLineEdit *TFrm_UnitTextScroll::Txt_Value() const { return ui->Txt_Value; }
QScrollBar *TFrm_UnitTextScroll::Scrl_Value() const { return ui->Scrl_Value; }

// ---------------------------------------------------------------------------
// public operations

void TFrm_UnitTextScroll::SetupWindow(CB_UTSChangeProc HandleChanges, U_RepUnit TheUnit, int Min,
                                      int Max, int InitVal, int Resolution)
{
    v_HandleChanges = std::move(HandleChanges);
    v_Unit = TheUnit;
    v_Min = Min;
    v_Max = Max;
    v_Resolution = Resolution < 1 ? 1 : Resolution;
    v_InitVal = InitVal;
    v_CurrIndex = 0;
    v_Steps = StepsFor(0);
    v_Value = std::clamp(double(InitVal), double(std::min(Min, Max)), double(std::max(Min, Max)));
    ShowInUnit();

    ConvertUnit();
    UpdateText();
}

void TFrm_UnitTextScroll::SetDim(const QString &Dim)
{
    ui->Lbl_Dimension->setText(Dim);
    PlaceLabel();
    UpdateText();
}

void TFrm_UnitTextScroll::EnableIt(bool Enable)
{
    // Disabling the focused edit moves the focus on, which commits the typed
    // text; that is the program's doing, not a change to report.
    const bool wasQuiet = v_quiet;
    v_quiet = true;
    ui->Lbl_Dimension->setEnabled(Enable);
    ui->Txt_Value->setEnabled(Enable);
    ui->Scrl_Value->setEnabled(Enable);
    v_quiet = wasQuiet;
    if (Enable)
        SetVal(v_InitVal);
    else
        ui->Txt_Value->clear();
}

void TFrm_UnitTextScroll::ConvertUnit()
{
    const int newIndex = TU_Form::GetNewIndex(v_Unit);
    if (v_Unit != U_None) {
        ui->Lbl_Dimension->setText(TU_Form::GetSpecificString(v_Unit, newIndex));
        PlaceLabel();
    }
    if (newIndex == v_CurrIndex)
        return;

    // The value stays as it is in SI units; only the way it is shown changes.
    v_CurrIndex = newIndex;
    v_Steps = StepsFor(newIndex);
    ShowInUnit();
    UpdateText();
}

double TFrm_UnitTextScroll::GetVal() const { return v_Value; }

void TFrm_UnitTextScroll::SetVal(double TheVal)
{
    if (!std::isfinite(TheVal) || TheVal <= kUTSNoValue)
        return;
    v_Value = std::clamp(TheVal, double(std::min(v_Min, v_Max)), double(std::max(v_Min, v_Max)));
    SetPositionQuietly(PositionOf(v_Value));
    UpdateText();
}

void TFrm_UnitTextScroll::ClearVal()
{
    ui->Txt_Value->clear();
    SetPositionQuietly(0);
    v_Value = ValueAt(ui->Scrl_Value->value());
}

QString TFrm_UnitTextScroll::GetString() const
{
    const QString text = ui->Txt_Value->text();
    return (text.isEmpty() ? QStringLiteral("0") : text) + ui->Lbl_Dimension->text();
}

// ---------------------------------------------------------------------------
// helpers

int TFrm_UnitTextScroll::ToPosition(double DisplayValue) const
{
    // The product is taken in double, then rounded; a huge value saturates
    // and one that is not a number gives the lowest position, which the
    // scroll bar's range then takes in.
    return platform::RoundHalfEven(DisplayValue * double(v_Steps));
}

int TFrm_UnitTextScroll::PositionOf(double SIValue) const
{
    return ToPosition(TU_Form::ConvertValue(SIValue, v_Unit, 0, v_CurrIndex, true));
}

double TFrm_UnitTextScroll::ValueAt(int Pos) const
{
    const QScrollBar *bar = ui->Scrl_Value;
    const double lowest = std::min(v_Min, v_Max);
    const double highest = std::max(v_Min, v_Max);
    // A bound seldom falls on a step of another unit: the end positions
    // stand for the bounds themselves.
    if (Pos <= bar->minimum())
        return lowest;
    if (Pos >= bar->maximum())
        return highest;
    const double si = TU_Form::ConvertValue(double(Pos) / double(v_Steps), v_Unit, v_CurrIndex, 0, true);
    return std::clamp(si, lowest, highest);
}

int TFrm_UnitTextScroll::StepsFor(int Index) const
{
    // One unit of that index in SI units; the steps grow by tens until one
    // step is no more than one SI step (m3/s: 1000 steps for 1 l/s).
    const double unitInSI = std::fabs(TU_Form::ConvertValue(1.0, v_Unit, Index, 0, false));
    const double needed = unitInSI * double(v_Resolution) * (1.0 - 1e-9);
    int steps = v_Resolution;
    while (steps < needed && steps <= std::numeric_limits<int>::max() / 10)
        steps *= 10;
    return steps;
}

void TFrm_UnitTextScroll::ShowInUnit()
{
    const int lo = PositionOf(std::min(v_Min, v_Max));
    const int hi = PositionOf(std::max(v_Min, v_Max));
    const bool wasQuiet = v_quiet;
    v_quiet = true;
    ui->Scrl_Value->setRange(lo, hi);
    ui->Scrl_Value->setValue(PositionOf(v_Value));
    v_quiet = wasQuiet;
    // Every value of the range fits the edit as it is shown (a text set by
    // the program would otherwise be cut to the edit's length).
    const int longest = int(std::max(PositionText(lo).size(), PositionText(hi).size()));
    ui->Txt_Value->setMaxLength(std::max(kMaxTextLength, longest));
}

void TFrm_UnitTextScroll::SetPositionQuietly(int Pos)
{
    const bool wasQuiet = v_quiet;
    v_quiet = true;
    ui->Scrl_Value->setValue(Pos);
    v_quiet = wasQuiet;
}

void TFrm_UnitTextScroll::UpdateText()
{
    ShowPosition(ui->Scrl_Value->value());
}

void TFrm_UnitTextScroll::ShowPosition(int Pos) { ui->Txt_Value->setText(PositionText(Pos)); }

QString TFrm_UnitTextScroll::PositionText(int Pos) const
{
    if (v_Steps == 1)
        return QString::number(Pos);
    int decimals = 0;
    for (long long p = 1; p < v_Steps; p *= 10)
        ++decimals;
    return TBaseMsg::Number2FmtStr(double(Pos) / double(v_Steps), 0, decimals);
}

void TFrm_UnitTextScroll::PlaceLabel()
{
    QLabel *lbl = ui->Lbl_Dimension;
    const int w = lbl->sizeHint().width();
    lbl->setGeometry(ui->Txt_Value->x() - 4 - w, lbl->y(), w, lbl->height());
}

// ---------------------------------------------------------------------------
// events

void TFrm_UnitTextScroll::Txt_ValueChange()
{
    // Filters typing only; DoNrFieldChange ignores text set by the program
    // (the edit is then not the focused control).
    TBasicDialog::DoNrFieldChange(ui->Txt_Value);
}

void TFrm_UnitTextScroll::Txt_ValueExit()
{
    ++v_exits;
    const QString text = ui->Txt_Value->text().trimmed();
    const double typed = text.isEmpty() ? 0.0 : TBaseMsg::Str2Number(text);
    int pos = ToPosition(typed);
    QScrollBar *bar = ui->Scrl_Value;
    pos = std::clamp(pos, bar->minimum(), bar->maximum());

    const int before = bar->value();
    const int firedBefore = v_notified;
    // Text left as it was shown keeps the value, which may lie between two
    // steps of the unit shown (it was set in another unit).
    if (pos != before)
        v_Value = ValueAt(pos);
    // The edit shows the committed value before the owner hears of it, so
    // that what the owner does to the edit (select its text) stands.
    ShowPosition(pos);
    // Reported through Scrl_ValueChange when the focus went to the scroll bar.
    bar->setValue(pos);
    if (bar->value() != before && v_notified == firedBefore && !v_quiet && v_HandleChanges) {
        ++v_notified;
        v_HandleChanges();
    }
}

void TFrm_UnitTextScroll::Scrl_ValueChange()
{
    if (v_quiet)
        return;
    v_Value = ValueAt(ui->Scrl_Value->value());
    if (!TBasicDialog::IsActiveControl(ui->Scrl_Value))
        return;
    UpdateText();
    if (v_HandleChanges) {
        ++v_notified;
        v_HandleChanges();
    }
}

bool TFrm_UnitTextScroll::CheckPressReturn(QWidget *Sender, int Key)
{
    if ((Key != Qt::Key_Return && Key != Qt::Key_Enter) || !TBasicDialog::IsActiveControl(Sender))
        return false;
    QWidget *order[] = {ui->Txt_Value, ui->Scrl_Value};
    const int n = int(std::size(order));
    int from = 0;
    while (from < n && order[from] != Sender)
        ++from;
    for (int step = 1; step < n; ++step) {
        QWidget *next = order[(from + step) % n];
        if (CanTakeTabFocus(next)) {
            next->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    return true;
}

bool TFrm_UnitTextScroll::EditKeyWhileInactive(QKeyEvent *Key)
{
    // Keys reach the edit of a window that is not active (no window manager
    // gave it back the activation after a box), so moving the focus on sends
    // no focus-out: commit here when Enter or Tab took the focus off the edit.
    const unsigned exits = v_exits;
    if (!CheckPressReturn(ui->Txt_Value, Key->key()))
        ui->Txt_Value->event(Key); // accepted or not, as the edit leaves it
    if (v_exits == exits && window()->focusWidget() != ui->Txt_Value)
        Txt_ValueExit();
    return true;
}

bool TFrm_UnitTextScroll::ScrollKey(int Key)
{
    // Qt's horizontal scroll bar reverses the arrow keys; keep the usual
    // meaning: right, down and page down go towards the maximum.
    QAbstractSlider::SliderAction action;
    switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
    case Qt::Key_Right:
    case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
    case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
    case Qt::Key_Home: action = QAbstractSlider::SliderToMinimum; break;
    case Qt::Key_End: action = QAbstractSlider::SliderToMaximum; break;
    default: return false;
    }
    ui->Scrl_Value->triggerAction(action);
    return true;
}

bool TFrm_UnitTextScroll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Txt_Value || watched == ui->Scrl_Value) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (watched == ui->Txt_Value && IsCommandKey(key))
                return true; // the text and the value stay as they are
            if (watched == ui->Txt_Value && !ui->Txt_Value->hasFocus()
                && TBasicDialog::IsActiveControl(ui->Txt_Value))
                return EditKeyWhileInactive(key);
            if (CheckPressReturn(static_cast<QWidget *>(watched), key->key()))
                return true; // swallowed
            if (watched == ui->Scrl_Value && ScrollKey(key->key()))
                return true;
        } else if (event->type() == QEvent::FocusOut && watched == ui->Txt_Value) {
            // Another window or a popup taking the focus is not leaving the edit.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                Txt_ValueExit();
                // The owner gave the focus back to the edit (a refused
                // value): this focus-out is stale now, and passed on it would
                // drop the edit's selection and caret.
                if (window()->focusWidget() == ui->Txt_Value)
                    return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// scroll bar

TFocusScrollBar::TFocusScrollBar(QWidget *parent) : QScrollBar(parent)
{}

void TFocusScrollBar::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    if (!hasFocus())
        return;
    // The outline of a focused edit: the highlight colour a shade darker,
    // and inside it the highlight itself, half covering the bar's border.
    const QColor highlight = palette().color(QPalette::Highlight);
    QColor outline = highlight.darker(125);
    if (outline.value() > 160)
        outline.setHsl(outline.hue(), outline.saturation(), 160);
    QColor inner = highlight;
    inner.setAlpha(128);
    QPainter painter(this);
    painter.setPen(outline);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.setPen(inner);
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}
