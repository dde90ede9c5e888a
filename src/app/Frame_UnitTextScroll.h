#pragma once
// Value-entry frame: a unit label, an edit and a horizontal scroll bar for one
// physical value. The frame holds the value in SI units; the scroll bar shows
// it as an integer position in the display unit in effect, at as many steps
// per display unit as that unit needs for one step to be no coarser than the
// resolution asked for in SI units (m3/s: 1000 steps for 1 l/s). Switching
// units therefore never changes the value, only how it is shown; a value the
// user types or scrolls to is rounded to a step of the unit shown.
//
// Owners embed it from a .ui form as a promoted widget:
//   <widget class="TFrm_UnitTextScroll" name="Frm_Altitude"> ...
//   <customwidget><class>TFrm_UnitTextScroll</class><extends>QWidget</extends>
//     <header>app/Frame_UnitTextScroll.h</header></customwidget>
// and call SetupWindow once before use.
//
// Change callback: fires once for every change of the value made by the user,
// never for changes made through SetupWindow, SetVal, ClearVal, EnableIt or
// ConvertUnit.
//  - Scrolling (mouse or keys on the focused scroll bar) fires it once per
//    new position.
//  - Typed text is committed when the edit loses the focus: it is parsed,
//    rounded half to even, clamped to the range and shown again. When the
//    committed position differs from the previous one the callback fires once,
//    whichever control takes the focus: through the scroll bar when the focus
//    moved there (Enter or Tab), directly otherwise (a click on another
//    control, Shift+Tab). A commit that leaves the position unchanged fires
//    nothing.
//  - Losing the focus to another window or to a popup (a context menu) is not
//    leaving the edit: nothing is committed then, the edit keeps its text.
//  - A key held with Alt or Meta is a shortcut, not typing: it leaves the
//    edit's text and the value alone. Ctrl keys keep their editing meaning
//    (select all, copy, paste, undo); pasted text is filtered as typed text.
//  - Enter in the edit moves the focus to the scroll bar, Enter on the scroll
//    bar back to the edit; the key goes no further (no dialog default button).
//  - The edit shows the committed value before the callback runs. A callback
//    that puts the focus back into the edit (to have a refused value typed
//    again) keeps it there, with the selection it made.

#include "air/Air.h"
#include "air/SI_Units.h"

#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPaintEvent;

namespace Ui {
class TFrm_UnitTextScroll;
}

// The frame's scroll bar. Enter in the edit moves the focus onto it, so it
// marks the focus as a focused edit does: a frame in the highlight colour.
class TFocusScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit TFocusScrollBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The owner's change callback, bound to the owner.
using CB_UTSChangeProc = std::function<void()>;

// The program's "no value"; SetVal ignores it (and anything below).
inline constexpr double kUTSNoValue = NoAirState;

class TFrm_UnitTextScroll : public QWidget
{
    Q_OBJECT
    Q_CLASSINFO("NimbrelFrame", "1")
public:
    explicit TFrm_UnitTextScroll(QWidget *AOwner = nullptr);
    ~TFrm_UnitTextScroll() override;

    // Min, Max and InitVal in SI units; Resolution steps per SI unit (values
    // below 1 count as 1).
    void SetupWindow(CB_UTSChangeProc HandleChanges, U_RepUnit TheUnit, int Min, int Max,
                     int InitVal, int Resolution);
    // Unit caption for a value without a unit table entry (U_None), e.g. "%".
    void SetDim(const QString &Dim);
    void EnableIt(bool Enable);
    // Follows a change of the display unit of the frame's dimension.
    void ConvertUnit();
    // The value in SI units.
    double GetVal() const;
    // Sets the value in SI units, kept as given within the range; kUTSNoValue
    // or less, NaN and infinities are ignored.
    void SetVal(double TheVal);
    // Empties the edit and sets the position to 0 (or the nearest bound).
    void ClearVal();
    // The edit's text ("0" when empty) followed by the unit caption.
    QString GetString() const;

    QLabel *Lbl_Dimension() const;
    QLineEdit *Txt_Value() const;
    QScrollBar *Scrl_Value() const;

    U_RepUnit Unit() const { return v_Unit; }
    int Resolution() const { return v_Resolution; }
    int CurrIndex() const { return v_CurrIndex; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void Txt_ValueChange();
    void Scrl_ValueChange();

private:
    void Txt_ValueExit();
    // True when the key was Enter and the focus moved on.
    bool CheckPressReturn(QWidget *Sender, int Key);
    // A key routed to the edit while its window is not the active one.
    bool EditKeyWhileInactive(QKeyEvent *Key);
    // Scroll-bar keys; true when handled.
    bool ScrollKey(int Key);
    void UpdateText();
    // Shows a scroll-bar position in the edit.
    void ShowPosition(int Pos);
    QString PositionText(int Pos) const;
    void PlaceLabel();
    // Display value (unit v_CurrIndex) times v_Steps, rounded half to even
    // and kept inside the int range (platform::RoundHalfEven).
    int ToPosition(double DisplayValue) const;
    // Position of an SI value in the unit in effect.
    int PositionOf(double SIValue) const;
    // The SI value a position stands for: the range's ends at the scroll
    // bar's ends, so that both stay reachable in any unit.
    double ValueAt(int Pos) const;
    // Steps per display unit for the unit of that index.
    int StepsFor(int Index) const;
    // Range, steps and position for the unit in effect, from the SI value.
    void ShowInUnit();
    // Position change made by the program: never reported to the owner.
    void SetPositionQuietly(int Pos);

    CB_UTSChangeProc v_HandleChanges;
    U_RepUnit v_Unit = U_None;
    int v_Min = 0;
    int v_Max = 0;
    int v_Resolution = 1;
    int v_InitVal = 0;
    int v_CurrIndex = 0;

    // The edit's length when the range needs no more.
    static constexpr int kMaxTextLength = 5;

    double v_Value = 0.0;          // the value in SI units
    int v_Steps = 1;               // scroll-bar steps per unit of unit v_CurrIndex
    bool v_quiet = false;          // program is moving the scroll bar
    int v_notified = 0;            // callbacks fired, to tell a commit's own
    unsigned v_exits = 0;          // commits, to tell whether a key caused one
    std::unique_ptr<Ui::TFrm_UnitTextScroll> ui;
};
