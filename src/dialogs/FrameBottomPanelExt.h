#pragma once
// Bottom frame of the dialogs: OK and Cancel, and a status bar that shows the
// long hint of the control the user enters or points at.
//
// A dialog embeds it from its .ui form as a promoted widget named Frm_Bottom:
//   <widget class="TFraBottomPanelExt" name="Frm_Bottom"> ...
//   <customwidget><class>TFraBottomPanelExt</class><extends>QWidget</extends>
//     <header>dialogs/FrameBottomPanelExt.h</header></customwidget>
// and routes the hints of its own controls with
//   TBasicDialog::SetOnEnter(ctl, [this](QObject *s) { ui.Frm_Bottom->GlobalOnEnter(s); });
// (the dialog base turns each such handler into a mouse-enter handler too).
//
// The owning dialog is the TBasicDialog the frame sits on (its window); the
// buttons close it through TBasicDialog::Btn_OKClick / Btn_CancelClick, so OK
// still passes the dialog's validation.
//
// Status bar panels: a panel is a QLabel placed directly on the status bar
// with addWidget(); panel i is the i-th such label in creation order. The
// frame's bar has one panel, added with stretch so that it spans the whole bar,
// with centred text. A bar without panels shows its own message (the "simple
// text", QStatusBar::showMessage).
//
// Frames: a widget class that declares Q_CLASSINFO("NimbrelFrame", "1") is a
// frame; like a window, a frame with an empty hint does not wipe the status
// bar when it is entered.
//
// Scaling: a window whose dynamic property "scaled" is true scales the frames
// on it by the screen's pixels per inch / 120 (they are laid out for 120).
// None of this program's windows sets it, so frames keep their stored sizes.

#include "dialogs/BasicDlg.h"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStatusBar;

namespace Ui {
class TFraBottomPanelExt;
}

// Bevel of a status-bar panel.
enum class TStatusPanelBevel { pbNone, pbLowered, pbRaised };

// True when pObj's class declares itself a frame (see above).
bool IsFrameObject(const QObject *pObj);

// Scales the geometry of pFrame's hand-placed descendants (and pFrame's own
// size) by the screen density / 120 when pFrame's window has "scaled" set and
// the density is not 120. Returns whether it scaled.
bool ScaleFrameForOwner(QWidget *pFrame);

// The status-bar panels of pSBar (see above), in order.
QList<QLabel *> StatusBarPanels(const QStatusBar *pSBar);

class TFraBottomPanelExt : public QWidget
{
    Q_OBJECT
    Q_CLASSINFO("NimbrelFrame", "1")
public:
    explicit TFraBottomPanelExt(QWidget *AOwner = nullptr);
    ~TFraBottomPanelExt() override;

    // One button instead of OK and Cancel: OK moves to Cancel's place and,
    // with bReplaceCaption, takes the caption and hint of Lbl_RO ("&Close").
    // It still closes with 1 through the dialog's validation.
    void UseOKOnly(bool bReplaceCaption);
    void SetHintPanelIndex(int nIx) { v_hintPanelIndex = nIx; }
    int HintPanelIndex() const { return v_hintPanelIndex; }

    void GlobalOnEnter(QObject *Sender);

    // The owning dialog (the TBasicDialog this frame sits on), or none.
    TBasicDialog *OwnerDialog() const;

    QLabel *Lbl_RO() const;
    QPushButton *Btn_OK() const;
    QPushButton *Btn_Cancel() const;
    QStatusBar *Ctl_StatusBar() const;
    QWidget *Pnl_Bottom() const;
    QWidget *Pnl_Buttons() const;

    // ---- class operations ----
    static void SetHintText(const QString &szText, QStatusBar *pSBar, int nPanelIx);
    static void DoGlobalOnEnter(QObject *Sender, QStatusBar *pSBar, int nPanelIx);
    static void GlobalOnEnterForForm(QObject *pForm, QObject *Sender);
    // The frame that belongs to pForm (see GlobalOnEnterForForm), or none.
    static TFraBottomPanelExt *FrameOfForm(QObject *pForm);

    // Class-wide settings for frames constructed afterwards.
    static void SetCtlBarSizeGrip(bool b);
    static void SetCtlBarSysFont(bool b);
    static void SetCtlBarBevel(TStatusPanelBevel n);

public slots:
    void Btn_OKClick();
    void Btn_CancelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ApplyClassSettings();
    void CopyCloseCaption();

    int v_hintPanelIndex = 0;
    bool v_closeCaption = false;   // Btn_OK shows Lbl_RO's caption
    std::unique_ptr<Ui::TFraBottomPanelExt> ui;
};
