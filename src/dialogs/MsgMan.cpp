#include "dialogs/MsgMan.h"

#include "dialogs/BaseMsgMan.h"
#include "platform/Registry.h"

#include "ui_DlgForm.h"

TDlgForm *DlgForm = nullptr;

namespace {

bool g_settingsFailureShown = false;

void DlgFormText(int nMsgNr, QString &szResult)
{
    if (DlgForm)
        szResult = DlgForm->MessageString(nMsgNr);
}

} // namespace

TDlgForm::TDlgForm(QWidget *AOwner) : QWidget(AOwner), ui(std::make_unique<Ui::TDlgForm>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DontShowOnScreen);
    if (!DlgForm)
        DlgForm = this;
    Loaded();
}

TDlgForm::~TDlgForm()
{
    if (DlgForm == this)
        DlgForm = nullptr;
}

void TDlgForm::Loaded()
{
    // Not routed through the loaded hook: these texts stay untranslated.
    if (ui->MessageStrings->count() > 0)
        TBaseMsg::AddObtainStringFunc(&DlgFormText, 0, ui->MessageStrings->count() - 1);
}

QString TDlgForm::MessageString(int nIx) const
{
    if (nIx < 0 || nIx >= ui->MessageStrings->count())
        return QString();
    return ui->MessageStrings->item(nIx)->text();
}

int TDlgForm::MessageCount() const
{
    return ui->MessageStrings->count();
}

void NoteSettingsStored(bool bStored, QObject *pParent)
{
    if (bStored || g_settingsFailureShown)
        return;
    g_settingsFailureShown = true;
    const QStringList params{platform::Registry::storeFile(platform::RegRoot::CurrentUser)};
    TBaseMsg::DisplayWarning(pParent, MsgSettingsNotStored, &params);
}

void ResetSettingsStoredNote()
{
    g_settingsFailureShown = false;
}
