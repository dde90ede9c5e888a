/*
 * Keeps the dialog layer's message texts in a hidden form and turns settings and lock-file
 * problems into warnings built from those texts. The first TDlgForm constructed becomes the global
 * DlgForm, registers DlgFormText with TBaseMsg for its ids and passes its later texts through the
 * dialog loaded hook. MessageText fills in a message's placeholders, and each Note function
 * composes one warning. NoteSettingsStored warns only once, until ResetSettingsStoredNote clears
 * its flag.
 */
#include "dialogs/MsgMan.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "platform/OwnFile.h"
#include "platform/Registry.h"

#include "ui_DlgForm.h"

#include <QListWidget>

// Set by the first constructed form and cleared only by that form's destructor. While it is null,
// DlgFormText leaves the result unchanged.
TDlgForm *DlgForm = nullptr;

namespace {

// Set when the first failed save is shown, so repeated failures give a single warning.
bool g_settingsFailureShown = false;

void DlgFormText(int nMsgNr, QString &szResult)
{
    if (DlgForm)
        szResult = DlgForm->MessageString(nMsgNr);
}

// A message's text with its places filled in once: a folder or file name
// may hold what looks like a placeholder ("$2").
QString MessageText(int nMsgNr, const QStringList &Params)
{
    return TBaseMsg::FillInParams(TBaseMsg::GetUnicodeString(nMsgNr, nullptr), Params);
}

// Why the settings could not be saved, as the user reads it; empty when the
// store did not say.
QString SettingsFailureText(const platform::RegFailure &failure)
{
    using Kind = platform::RegFailure::Kind;
    const QStringList params{failure.folder, failure.detail};
    switch (failure.kind) {
    case Kind::SharedFolder: return MessageText(MsgSettingsFolderShared, params);
    case Kind::OthersFolder: return MessageText(MsgSettingsFolderNotYours, params);
    case Kind::ReadOnly: return MessageText(MsgSettingsFolderNotWritable, params);
    case Kind::Full: return MessageText(MsgSettingsDiskFull, params);
    // An unclassified failure has no message of its own, so folder and detail are shown raw.
    case Kind::Other: return failure.folder + QStringLiteral(": ") + failure.detail;
    case Kind::None: break;
    }
    return QString();
}

} // namespace

TDlgForm::TDlgForm(QWidget *AOwner) : QWidget(AOwner), ui(std::make_unique<Ui::TDlgForm>())
{
    ui->setupUi(this);
    // The form only holds strings and is never drawn.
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
    const int count = ui->MessageStrings->count();
    if (count > 0)
        TBaseMsg::AddObtainStringFunc(&DlgFormText, 0, count - 1);
    if (count <= MsgFirstTranslated)
        return;
    // The form itself is not routed through the loaded hook (ids 0 .. 12 stay
    // untranslated): the later texts pass through it on a list of their own.
    QListWidget later;
    for (int i = MsgFirstTranslated; i < count; ++i)
        later.addItem(ui->MessageStrings->item(i)->text());
    TBasicDialog::CallLoadedHook(&later);
    // Texts are copied back by position, so the hook must leave at least as many items, in the
    // same order.
    for (int i = MsgFirstTranslated; i < count; ++i)
        ui->MessageStrings->item(i)->setText(later.item(i - MsgFirstTranslated)->text());
}

QString TDlgForm::MessageString(int nIx) const
{
    // Out-of-range ids give an empty text.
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
    // The store file fills the message's first place. The reason, if known, follows after a blank
    // line.
    const QStringList file{platform::Registry::storeFile(platform::RegRoot::CurrentUser)};
    QString text = MessageText(MsgSettingsNotStored, file);
    const QString why = SettingsFailureText(platform::Registry::lastFailure(platform::RegRoot::CurrentUser));
    if (!why.isEmpty())
        text += QStringLiteral("\n\n") + why;
    const QStringList params{text};
    TBaseMsg::DisplayWarning(pParent, -100, &params);
}

void ResetSettingsStoredNote()
{
    g_settingsFailureShown = false;
}

void NoteDamagedSettings(QObject *pParent)
{
    const QString kept = platform::Registry::keepDamagedStoreAside(platform::RegRoot::CurrentUser);
    // An empty name means nothing was set aside, and no warning is shown.
    if (kept.isEmpty())
        return;
    const QStringList params{
        MessageText(MsgSettingsFileDamaged, {platform::Registry::storeFile(platform::RegRoot::CurrentUser), kept})};
    TBaseMsg::DisplayWarning(pParent, -100, &params);
}

void NoteForeignFiles(QObject *pParent)
{
    QStringList lines;
    for (const platform::ForeignFile &file : platform::TakeForeignFiles()) {
        // Each file gets its message by lock state and by whether a copy was kept. All lines then
        // go into a single warning, separated by blank lines.
        if (file.lockedByOthers && !file.lockedBy.isEmpty())
            lines << MessageText(MsgLockFileHeldByOthers, {file.path, file.found, file.lockedBy});
        else if (file.lockedByOthers)
            lines << MessageText(MsgLockFileHeldByOthersUnnamed, {file.path, file.found});
        else if (file.keptAs.isEmpty())
            lines << MessageText(MsgLockFileForeign, {file.path, file.found});
        else
            lines << MessageText(MsgSettingsFileForeign, {file.path, file.found, file.keptAs});
    }
    if (lines.isEmpty())
        return;
    const QStringList params{lines.join(QStringLiteral("\n\n"))};
    TBaseMsg::DisplayWarning(pParent, -100, &params);
}
