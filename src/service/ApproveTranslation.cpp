/*
 * Lets a translator approve the running program's translation. SetupWindow shows the text lines,
 * the program, version and language, and fills the name and address fields from the registry.
 * ValidateWindow trims the fields and checks the address, then calls SendApproval, which writes a
 * one-line record to a private temporary file and uploads it under a fresh GUID name. The names
 * are written back to the registry after every send attempt, whether it worked or not, but never
 * when the address test fails. Validation fails whenever the upload fails, and LoadForm must run
 * first because it builds every widget the other methods use.
 */
#include "service/ApproveTranslation.h"

#include "service/ApplicationUtils.h"
#include "service/TesseloIntegration.h"
#include "service/VersionUtils.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/LangSupport.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"

#include "ui_ApproveTranslation.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QUuid>

namespace {

// Key under the current user's registry root that holds the three remembered values below;
// OpenCommonKey opens it for reading in SetupWindow and for writing in ValidateWindow.
const QString kCommonKey = QStringLiteral("Software\\Corvane");
const QString kFirstName = QStringLiteral("First Name");
const QString kLastName = QStringLiteral("Last Name");
const QString kEmail = QStringLiteral("Email");

// The running executable's file name without its folder. It is both the project label shown in the
// dialog and the program attribute of the uploaded record.
QString ProgramFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace

TFrmApproveTranslation::TFrmApproveTranslation(QWidget *AOwner)
    : TBasicDialog(AOwner, false, this), ui(std::make_unique<Ui::TFrmApproveTranslation>())
{
}

TFrmApproveTranslation::~TFrmApproveTranslation() = default;

void TFrmApproveTranslation::LoadForm()
{
    // setupUi has to run before any ui member is touched, since SetupWindow, ValidateWindow and
    // SendApproval all reach their widgets through ui.
    ui->setupUi(this);
    setFont(FormFont());
    // Entering any of these controls goes through GlobalOnEnter, which hands the sender on to the
    // bottom panel.
    for (QWidget *ctl : {static_cast<QWidget *>(ui->Nbk_Pages), static_cast<QWidget *>(ui->Txt_TrFirstName),
                         static_cast<QWidget *>(ui->Txt_TrLastName), static_cast<QWidget *>(ui->Txt_TrEmail),
                         static_cast<QWidget *>(ui->Mmo_Text)})
        SetOnEnter(ctl, [this](QObject *Sender) { GlobalOnEnter(Sender); });
}

void TFrmApproveTranslation::GlobalOnEnter(QObject *Sender)
{
    ui->Frm_Bottom->GlobalOnEnter(Sender);
}

void TFrmApproveTranslation::SetupWindow()
{
    // The list box items become the memo text, one per line. The appended empty string makes the
    // joined text end in a newline, so items "A" and "B" give "A\nB\n".
    QStringList lines;
    for (int i = 0; i < ui->Lbx_Text->count(); ++i)
        lines << ui->Lbx_Text->item(i)->text();
    lines << QString();
    ui->Mmo_Text->clear();
    ShowInMemo(lines.join(QLatin1Char('\n')), ui->Mmo_Text, 20);

    ui->Nbk_Pages->setTabText(ui->Nbk_Pages->indexOf(ui->Tab_Approve),
                              QCoreApplication::applicationName() + QLatin1Char(' ')
                                  + CTVersionUtils::GetVersionString());
    ui->Lbl_ProjectName->setText(ProgramFileName());
    ui->Lbl_Language->setText(CTLangSupport::ID2String(LanguageID, true, false));
    // The OK button takes its caption from the hidden Lbl_Approve label.
    ui->Frm_Bottom->Btn_OK()->setText(ui->Lbl_Approve->text());

    // Read access only: when the key does not open, the three fields keep what the form gave them
    // and nothing is created.
    if (const std::unique_ptr<platform::Registry> reg = OpenCommonKey(false)) {
        ui->Txt_TrFirstName->setText(reg->readString(kFirstName, QString()));
        ui->Txt_TrLastName->setText(reg->readString(kLastName, QString()));
        ui->Txt_TrEmail->setText(reg->readString(kEmail, QString()));
    }
    TBasicDialog::SetupWindow();
}

// The writing branch asks for set-value and create-subkey rights, and the reading branch for read
// rights only. Either way the caller gets the Registry with the key already open and owns it.
std::unique_ptr<platform::Registry> TFrmApproveTranslation::OpenCommonKey(bool bForWriting)
{
    using namespace platform;
    if (bForWriting) {
        auto reg = std::make_unique<Registry>(RegRoot::CurrentUser,
                                              RegAccess::SetValue | RegAccess::CreateSubKey);
        if (reg->openKey(kCommonKey, true))
            return reg;
    } else {
        auto reg = std::make_unique<Registry>(RegRoot::CurrentUser, RegAccess::Read);
        if (reg->openKeyReadOnly(kCommonKey))
            return reg;
    }
    return nullptr;
}

bool TFrmApproveTranslation::IsValidEmail(const QString &szEmail)
{
    const qsizetype at = szEmail.indexOf(QLatin1Char('@'));
    const qsizetype p = at + 1; // 1-based, 0 when absent
    if (p < 2)
        return false;
    const QString rest = szEmail.mid(at + 1);
    const qsizetype q = rest.indexOf(QLatin1Char('.')) + 1;
    return q >= 2 && q != rest.size();
}

QString TFrmApproveTranslation::ApprovalRecord(const QString &szProgram, const QString &szVersion,
                                               std::uint32_t nLanguageID, const QString &szFirstName,
                                               const QString &szLastName, const QString &szEmail)
{
    // Each attribute comes out as name="value" followed by a blank, so attr("nr", "2.1") gives
    // nr="2.1" and the record ends in a blank before "/>".
    const auto attr = [](const char *szName, const QString &szValue) {
        return QString::fromLatin1(szName) + QStringLiteral("=\"") + szValue + QStringLiteral("\" ");
    };
    return QStringLiteral("<approval ") + attr("program", CTTesseloIntegration::XMLSafeString(szProgram))
           + attr("nr", szVersion) + attr("language", QString::number(nLanguageID))
           + attr("firstname", CTTesseloIntegration::XMLSafeString(szFirstName))
           + attr("lastname", CTTesseloIntegration::XMLSafeString(szLastName))
           + attr("email", CTTesseloIntegration::XMLSafeString(szEmail)) + QStringLiteral("/>\r\n");
}

QString TFrmApproveTranslation::NewTargetName()
{
    const QUuid id = QUuid::createUuid();
    // A null UUID falls back to the full application path plus ".txt" instead of the braced
    // upper-case GUID.
    if (id.isNull())
        return QCoreApplication::applicationFilePath() + QStringLiteral(".txt");
    return id.toString(QUuid::WithBraces).toUpper() + QStringLiteral(".txt");
}

void TFrmApproveTranslation::ShowLabelMessage(const QLabel *pLabel, const QString &szParam, bool bIsHint)
{
    QString text = pLabel->text();
    // Every "$1" in the caption is replaced, not just the first, and the whole result travels as
    // the single parameter of message -100.
    text.replace(QStringLiteral("$1"), szParam);
    const QStringList params{text};
    if (bIsHint)
        TBaseMsg::DisplayHint(this, -100, &params);
    else
        TBaseMsg::DisplayError(this, -100, &params);
}

bool TFrmApproveTranslation::ValidateWindow()
{
    if (!TBasicDialog::ValidateWindow())
        return false;
    // The trimmed text is written back into the fields, so the address test, the uploaded record
    // and the remembered values all see the same trimmed text.
    for (QLineEdit *txt : {ui->Txt_TrFirstName, ui->Txt_TrLastName, ui->Txt_TrEmail})
        txt->setText(txt->text().trimmed());
    const QString email = ui->Txt_TrEmail->text();
    // An address that fails the test stops validation here: nothing is sent and nothing is stored.
    if (!IsValidEmail(email)) {
        ShowLabelMessage(ui->Lbl_ErrInvalidEmail, email, false);
        return false;
    }
    // The names are stored after the send attempt whatever its outcome, while the return value is
    // the send result alone.
    const bool sent = SendApproval();
    if (const std::unique_ptr<platform::Registry> reg = OpenCommonKey(true)) {
        reg->writeString(kFirstName, ui->Txt_TrFirstName->text());
        reg->writeString(kLastName, ui->Txt_TrLastName->text());
        reg->writeString(kEmail, ui->Txt_TrEmail->text());
    }
    return sent;
}

bool TFrmApproveTranslation::SendApproval()
{
    auto session = CTTesseloIntegration::StartInternetSession();
    // Without a session this returns false and shows no message of its own.
    if (!session)
        return false;

    const QString target = NewTargetName();
    const QString tmpFile = CTApplicationUtils::GetTemporaryFileName(QString());
    // An empty temporary name shows the file error; the session is released as it goes out of
    // scope.
    if (tmpFile.isEmpty()) {
        ShowLabelMessage(ui->Lbl_ErrFileErr, QString(), false);
        return false;
    }

    // The record is plain ASCII: everything else in it is a character reference.
    const QByteArray record =
        ApprovalRecord(ProgramFileName(), CTVersionUtils::GetVersionString(), LanguageID,
                       ui->Txt_TrFirstName->text(), ui->Txt_TrLastName->text(), ui->Txt_TrEmail->text())
            .toLatin1();
    // Written whole in place of the empty file, never through a link at its name.
    const bool written = platform::ReplaceFile(tmpFile, record, 0600, platform::TFolderCheck::Private);
    QThread::msleep(100);

    bool sent = false;
    // A record that could not be written whole is not sent at all.
    if (written) {
        sent = CTTesseloIntegration::SaveFileToInternet(session.get(), CTVersionUtils::TesseloServerID(), target,
                                                        tmpFile, {});
        QThread::msleep(100);
    }
    // The temporary file is removed on every path past its creation, whether it was written or
    // sent or not.
    QFile::remove(tmpFile);
    // The session is released before the result box appears.
    session.reset();

    if (sent)
        ShowLabelMessage(ui->Lbl_HinSent, QString(), true);
    else
        ShowLabelMessage(ui->Lbl_ErrNotSent, QString(), false);
    return sent;
}
