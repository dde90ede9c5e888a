#include "service/AutoUpgradeForm.h"

#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/MsgMan.h"
#include "platform/WindowPlacement.h"
#include "service/AutoUpgrade.h"
#include "service/AutoUpgradeHint.h"

#include "ui_AutoUpgradeForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

TFrmUpgrade::TFrmUpgrade(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig)
    : TBasicDialog(AOwner, false, this), v_atStartup(bAtStartup),
      v_isInitialConfig(bIsInitialConfig), ui(std::make_unique<Ui::TFrmUpgrade>())
{
}

TFrmUpgrade::~TFrmUpgrade() = default;

int TFrmUpgrade::Upgrade(QWidget *AOwner, bool bAtStartup, bool bIsInitialConfig)
{
    auto dlg = TBasicDialog::Create<TFrmUpgrade>(AOwner, bAtStartup, bIsInitialConfig);
    // Given up while the list came: as if it had never been asked for.
    if (dlg->UpgradeFrame()->v_listAbandoned)
        return mrAbort;
    return dlg->Execute();
}

TFrmAutoUpgrade *TFrmUpgrade::UpgradeFrame() const
{
    return ui->Ctl_AutoUpgrade;
}

void TFrmUpgrade::LoadForm()
{
    ui->setupUi(this);
    // Only the check box of the dialog itself reports to the bottom panel
    // directly; the frame's controls go through the frame's own handler.
    connect(ui->Chb_ShowAtStartup, &QCheckBox::clicked, this, &TFrmUpgrade::Chb_ShowAtStartupClick);
    SetOnEnter(ui->Chb_ShowAtStartup, [this](QObject *Sender) { GlobalOnEnter(Sender); });
}

void TFrmUpgrade::SetupWindow()
{
    ui->Frm_Bottom->UseOKOnly(true);

    if (v_isInitialConfig) {
        setWindowTitle(ui->Lbl_WinCapConfig->text());
        ui->Ctl_Pages->setTabText(ui->Ctl_Pages->indexOf(ui->Tab_0), ui->Lbl_TabCapConfig->text());
        ui->Pnl_Bottom->hide();
    } else {
        setWindowTitle(ui->Lbl_WinCapUpgrade->text());
        ui->Ctl_Pages->setTabText(ui->Ctl_Pages->indexOf(ui->Tab_0), ui->Lbl_TabCapUpgrade->text());
    }

    SetHint(ui->Chb_ShowAtStartup, ui->Chb_ShowAtStartup->text());
    {
        // The stored setting is shown, not written back.
        const QSignalBlocker block(ui->Chb_ShowAtStartup);
        ui->Chb_ShowAtStartup->setChecked(TFrmAutoUpgradeHint::GetUpdateHint());
    }

    ui->Ctl_AutoUpgrade->SetOnEnter([this](QObject *Sender) { GlobalOnEnter(Sender); });

    // Opened at start-up nothing can be unsaved yet. Until this dialog shows,
    // the user waits in the owner's window.
    ui->Ctl_AutoUpgrade->InitializeFrame(!v_atStartup, v_isInitialConfig, parentWidget());

    // The list takes the height its panel offers, but stops short of a
    // sibling placed below it (the download buttons) instead of covering it.
    if (auto *lvw = ui->Ctl_AutoUpgrade->findChild<QTreeWidget *>(QStringLiteral("Lvw_Available"))) {
        if (QWidget *p = lvw->parentWidget()) {
            int nBottom = p->contentsRect().height() - lvw->x();
            for (QWidget *sib : p->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (sib != lvw && sib->y() >= lvw->y() + lvw->height() - 1 && !sib->isHidden())
                    nBottom = std::min(nBottom, sib->y());
            }
            lvw->resize(lvw->width(), std::max(0, nBottom - lvw->y()));
        }
    }

    ScrollFrameWhereNeeded();
    platform::CentreOnScreen(this);

    TBasicDialog::SetupWindow();
    v_initialized = true;
}

void TFrmUpgrade::ScrollFrameWhereNeeded()
{
    const QScreen *screen = platform::ScreenOfOwner(this);
    if (!screen)
        return;
    // The frame the window manager gives the owner, as this dialog will get.
    QSize frame;
    if (const QWidget *owner = parentWidget())
        frame = owner->window()->frameGeometry().size() - owner->window()->size();
    const QSize room = screen->availableGeometry().size() - frame;
    if (width() <= room.width() && height() <= room.height())
        return;
    // On a screen lower or narrower than the form the frame scrolls, so
    // that its buttons stay within reach.
    auto *scroller = new QScrollArea(ui->Tab_0);
    scroller->setObjectName(QStringLiteral("Sbx_AutoUpgrade"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->viewport()->setAutoFillBackground(false);
    delete ui->Lay_Tab0->replaceWidget(ui->Ctl_AutoUpgrade, scroller);
    scroller->setWidget(ui->Ctl_AutoUpgrade);
    ui->Ctl_AutoUpgrade->setAutoFillBackground(false);
}

void TFrmUpgrade::RefreshWindow()
{
    ui->Ctl_AutoUpgrade->CheckEnabling();
    TBasicDialog::RefreshWindow();
}

void TFrmUpgrade::Chb_ShowAtStartupClick()
{
    if (!v_initialized)
        return;
    NoteSettingsStored(TFrmAutoUpgradeHint::SetUpdateHint(ui->Chb_ShowAtStartup->isChecked()), this);
}

void TFrmUpgrade::GlobalOnEnter(QObject *Sender)
{
    ui->Frm_Bottom->GlobalOnEnter(Sender);
}
