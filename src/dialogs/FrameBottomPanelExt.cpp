/*
 * Builds the dialogs' bottom frame from its form, adds one stretched panel to its status bar,
 * wires OK and Cancel to the owning TBasicDialog and routes the hints of entered controls into
 * that panel. Class-wide status-bar settings live in one shared CtlBarSettings; the static setters
 * only mark a setting applied, and the constructor reads them through ApplyClassSettings, so a
 * setter affects frames built after it. Static helpers find a form's own frame by walking parents,
 * and scale hand-placed geometry by dpi/120 when the window is marked "scaled".
 */
#include "dialogs/FrameBottomPanelExt.h"

#include "dialogs/BasicDlg.h"

#include "ui_FraBottomPanelExt.h"

#include <QAction>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>

namespace {

// Each setting acts only once its setter has been called ("applied").
struct CtlBarSettings
{
    bool sizeGripApplied = false;
    bool sizeGrip = true;
    // Starts applied, so with no setter called every frame still resets its status bar font to
    // QFont().
    bool sysFontApplied = true;
    bool sysFont = false;
    bool bevelApplied = false;
    TStatusPanelBevel bevel = TStatusPanelBevel::pbLowered;
};

// Function-local static: one instance, created on first use, shared by every frame.
CtlBarSettings &Settings()
{
    static CtlBarSettings s;
    return s;
}

// Widgets a parent's layout manages get their geometry from that layout, so scaling touches only
// their size limits.
bool InLayout(const QWidget *w)
{
    const QWidget *p = w->parentWidget();
    return p && p->layout() && p->layout()->indexOf(const_cast<QWidget *>(w)) >= 0;
}

int ScaleInt(int v, int num, int den)
{
    return TBasicDialog::MulDiv(v, num, den);
}

// Example at 144 dpi (factor 144/120): a maximum of (QWIDGETSIZE_MAX, 30) keeps its width and gets
// a height scaled by that factor.
QSize ScaleLimit(QSize s, int num, int den, int unbounded)
{
    // 0 and QWIDGETSIZE_MAX mean "no limit" and stay as they are.
    auto one = [&](int v) { return (v == 0 || v == unbounded) ? v : ScaleInt(v, num, den); };
    return {one(s.width()), one(s.height())};
}

void ScaleWidget(QWidget *w, int num, int den, bool geometryToo)
{
    // Limits are scaled before the geometry, because QWidget::setGeometry bounds the size by the
    // current minimum and maximum and the old limits would cut the scaled size.
    w->setMinimumSize(ScaleLimit(w->minimumSize(), num, den, QWIDGETSIZE_MAX));
    w->setMaximumSize(ScaleLimit(w->maximumSize(), num, den, QWIDGETSIZE_MAX));
    if (geometryToo) {
        const QRect g = w->geometry();
        w->setGeometry(ScaleInt(g.x(), num, den), ScaleInt(g.y(), num, den),
                       ScaleInt(g.width(), num, den), ScaleInt(g.height(), num, den));
    }
}

// True when pFrame belongs to pForm the way a stored form owns its
// components: no other window and none of our own dialogs or frames lies
// between them (a dialog parented to pForm owns its own frame).
bool OwnedBy(const QObject *pFrame, const QObject *pForm)
{
    // pForm is compared before the window test, so a form that is itself a window still matches;
    // any other window, or a class whose name does not start with 'Q', ends the walk with false.
    for (const QObject *p = pFrame->parent(); p; p = p->parent()) {
        if (p == pForm)
            return true;
        const auto *w = qobject_cast<const QWidget *>(p);
        if ((w && w->isWindow()) || !QByteArray(p->metaObject()->className()).startsWith('Q'))
            return false;
    }
    return false;
}

} // namespace

bool IsFrameObject(const QObject *pObj)
{
    // indexOfClassInfo also searches base classes, so subclasses of a frame class count as frames.
    return pObj && pObj->metaObject()->indexOfClassInfo("NimbrelFrame") >= 0;
}

bool ScaleFrameForOwner(QWidget *pFrame)
{
    if (!pFrame)
        return false;
    QWidget *owner = pFrame->window();
    // No scaling when the frame is its own window or its window lacks a true "scaled" property.
    if (!owner || owner == pFrame || !owner->property("scaled").toBool())
        return false;
    const int dpi = pFrame->logicalDpiY();
    // An unknown density or exactly 120 leaves everything as stored; 144 dpi would give the factor
    // 1.2.
    if (dpi <= 0 || dpi == 120)
        return false;
    // Children are scaled relative to their parents; only those outside a layout also get their
    // position and size scaled.
    for (QWidget *w : pFrame->findChildren<QWidget *>())
        ScaleWidget(w, dpi, 120, !InLayout(w));
    ScaleWidget(pFrame, dpi, 120, false);
    // resize rather than setGeometry keeps the frame's own position.
    if (!InLayout(pFrame))
        pFrame->resize(ScaleInt(pFrame->width(), dpi, 120), ScaleInt(pFrame->height(), dpi, 120));
    return true;
}

QList<QLabel *> StatusBarPanels(const QStatusBar *pSBar)
{
    if (!pSBar)
        return {};
    return pSBar->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
}

// ---------------------------------------------------------------------------

TFraBottomPanelExt::TFraBottomPanelExt(QWidget *AOwner)
    : QWidget(AOwner), ui(std::make_unique<Ui::TFraBottomPanelExt>())
{
    v_hintPanelIndex = 0;
    ui->setupUi(this);
    setFont(TBasicDialog::FormFont());

    // The single panel: stretched over the whole bar, text centred. It must
    // not ask for the width of a long hint, or the dialog would grow.
    auto *panel = new QLabel(ui->Ctl_StatusBar);
    panel->setObjectName(QStringLiteral("Ctl_StatusBarPanel0"));
    panel->setAlignment(Qt::AlignCenter);
    panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    ui->Ctl_StatusBar->addWidget(panel, 1);

    connect(ui->Btn_OK, &QPushButton::clicked, this, &TFraBottomPanelExt::Btn_OKClick);
    connect(ui->Btn_Cancel, &QPushButton::clicked, this, &TFraBottomPanelExt::Btn_CancelClick);
    for (QPushButton *b : {ui->Btn_OK, ui->Btn_Cancel})
        TBasicDialog::SetOnEnter(b, [this](QObject *Sender) { GlobalOnEnter(Sender); });

    // Runs after the panel exists, since the bevel setting styles the first panel.
    ApplyClassSettings();

    // The owner is found through the parent chain, so this needs AOwner to sit on the dialog
    // already; a parentless frame keeps both buttons.
    if (TBasicDialog *dlg = OwnerDialog(); dlg && dlg->ReadOnly())
        UseOKOnly(true);

    // Runs after UseOKOnly, so OK's moved position is scaled too.
    ScaleFrameForOwner(this);

    if (Settings().sysFontApplied && Settings().sysFont) {
        // Centres the buttons vertically in the space above the status bar, using sizes after
        // scaling; e.g. height 60, bar 20, button 24 gives top 8; negative results clamp to 0.
        const int top = std::max(0, (height() - ui->Ctl_StatusBar->minimumHeight()
                                     - ui->Btn_OK->height()) / 2);
        ui->Btn_OK->move(ui->Btn_OK->x(), top);
        ui->Btn_Cancel->move(ui->Btn_Cancel->x(), top);
    }
}

TFraBottomPanelExt::~TFraBottomPanelExt() = default;

void TFraBottomPanelExt::ApplyClassSettings()
{
    const CtlBarSettings &s = Settings();
    // Each setting is applied only once its setter has been called.
    if (s.sizeGripApplied)
        ui->Ctl_StatusBar->setSizeGripEnabled(s.sizeGrip);
    if (s.sysFontApplied) {
        if (s.sysFont)
            ui->Ctl_StatusBar->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
        else
            ui->Ctl_StatusBar->setFont(QFont()); // back to the frame's font
    }
    if (s.bevelApplied) {
        const QList<QLabel *> panels = StatusBarPanels(ui->Ctl_StatusBar);
        // A bar without panels ignores the bevel.
        if (!panels.isEmpty()) {
            switch (s.bevel) {
            case TStatusPanelBevel::pbNone:
                panels.first()->setFrameStyle(QFrame::NoFrame);
                break;
            case TStatusPanelBevel::pbLowered:
                panels.first()->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
                break;
            case TStatusPanelBevel::pbRaised:
                panels.first()->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
                break;
            }
        }
    }
}

TBasicDialog *TFraBottomPanelExt::OwnerDialog() const
{
    // Returns the nearest TBasicDialog ancestor, which need not be the top window.
    for (QWidget *p = parentWidget(); p; p = p->parentWidget()) {
        if (auto *dlg = qobject_cast<TBasicDialog *>(p))
            return dlg;
    }
    return nullptr;
}

void TFraBottomPanelExt::UseOKOnly(bool bReplaceCaption)
{
    ui->Btn_Cancel->hide();
    // OK takes Cancel's x and keeps its own y, so the single button sits at the right-hand place.
    ui->Btn_OK->move(ui->Btn_Cancel->x(), ui->Btn_OK->y());
    if (bReplaceCaption) {
        v_closeCaption = true;
        CopyCloseCaption();
    }
}

void TFraBottomPanelExt::CopyCloseCaption()
{
    ui->Btn_OK->setText(ui->Lbl_RO->text());
    ui->Btn_OK->setToolTip(ui->Lbl_RO->toolTip());
    ui->Btn_OK->setStatusTip(ui->Lbl_RO->statusTip());
}

void TFraBottomPanelExt::showEvent(QShowEvent *event)
{
    // The dialog is translated after this frame was built: take the
    // translated close caption now.
    if (v_closeCaption)
        CopyCloseCaption();
    QWidget::showEvent(event);
}

void TFraBottomPanelExt::GlobalOnEnter(QObject *Sender)
{
    // Uses this frame's bar and its stored panel index, which defaults to the single panel 0.
    DoGlobalOnEnter(Sender, ui->Ctl_StatusBar, v_hintPanelIndex);
}

void TFraBottomPanelExt::Btn_OKClick()
{
    // Without an owning dialog the click does nothing.
    if (TBasicDialog *dlg = OwnerDialog())
        dlg->Btn_OKClick();
}

void TFraBottomPanelExt::Btn_CancelClick()
{
    if (TBasicDialog *dlg = OwnerDialog())
        dlg->Btn_CancelClick();
}

QLabel *TFraBottomPanelExt::Lbl_RO() const { return ui->Lbl_RO; }
QPushButton *TFraBottomPanelExt::Btn_OK() const { return ui->Btn_OK; }
QPushButton *TFraBottomPanelExt::Btn_Cancel() const { return ui->Btn_Cancel; }
QStatusBar *TFraBottomPanelExt::Ctl_StatusBar() const { return ui->Ctl_StatusBar; }
QWidget *TFraBottomPanelExt::Pnl_Bottom() const { return ui->Pnl_Bottom; }
QWidget *TFraBottomPanelExt::Pnl_Buttons() const { return ui->Pnl_Buttons; }

// ---------------------------------------------------------------------------
// class operations

void TFraBottomPanelExt::SetHintText(const QString &szText, QStatusBar *pSBar, int nPanelIx)
{
    if (!pSBar)
        return;
    const QList<QLabel *> panels = StatusBarPanels(pSBar);
    // A bar without panels shows the text as its message; empty text clears it.
    if (panels.isEmpty()) {
        if (szText.isEmpty())
            pSBar->clearMessage();
        else
            pSBar->showMessage(szText);
        return;
    }
    // A negative index names no panel either.
    if (nPanelIx >= 0 && nPanelIx < panels.size())
        panels[nPanelIx]->setText(szText);
}

void TFraBottomPanelExt::DoGlobalOnEnter(QObject *Sender, QStatusBar *pSBar, int nPanelIx)
{
    auto *w = qobject_cast<QWidget *>(Sender);
    const bool container = w && (w->isWindow() || IsFrameObject(w));
    // Windows and frames with no hints at all leave the current status text alone.
    if (container && TBasicDialog::LongHint(w).isEmpty() && TBasicDialog::ShortHint(w).isEmpty())
        return;
    QString text;
    // Senders that are neither widgets nor actions give empty text, which clears the hint.
    if (w || qobject_cast<QAction *>(Sender))
        text = TBasicDialog::LongHint(Sender);
    SetHintText(text, pSBar, nPanelIx);
}

void TFraBottomPanelExt::GlobalOnEnterForForm(QObject *pForm, QObject *Sender)
{
    // A form with no frame of its own ignores the event.
    if (TFraBottomPanelExt *frame = FrameOfForm(pForm))
        frame->GlobalOnEnter(Sender);
}

TFraBottomPanelExt *TFraBottomPanelExt::FrameOfForm(QObject *pForm)
{
    if (!pForm)
        return nullptr;
    // findChildren searches all descendants; frames inside nested windows or own dialogs and
    // frames are skipped by OwnedBy, and the first remaining one wins.
    for (TFraBottomPanelExt *frame : pForm->findChildren<TFraBottomPanelExt *>()) {
        if (OwnedBy(frame, pForm))
            return frame;
    }
    return nullptr;
}

void TFraBottomPanelExt::SetCtlBarSizeGrip(bool b)
{
    // Frames that already exist keep their status bar as it is.
    Settings().sizeGripApplied = true;
    Settings().sizeGrip = b;
}

void TFraBottomPanelExt::SetCtlBarSysFont(bool b)
{
    Settings().sysFontApplied = true;
    Settings().sysFont = b;
}

void TFraBottomPanelExt::SetCtlBarBevel(TStatusPanelBevel n)
{
    Settings().bevelApplied = true;
    Settings().bevel = n;
}
