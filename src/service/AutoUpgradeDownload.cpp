// The download of the selected version and the hand-over to the updater.

#include "service/AutoUpgrade.h"

#include "service/ApplicationUtils.h"
#include "service/FrmPrivacy.h"
#include "service/Log.h"
#include "service/TesseloIntegration.h"
#include "service/VersionUtils.h"

#include "dialogs/AbandonOnClose.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"
#include "platform/Round.h"
#include "platform/SafeFile.h"

#include "ui_FrmAutoUpgrade.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>
#include <exception>
#include <optional>

namespace {

const QString kUpdaterName = QStringLiteral("Updater2.exe");
const QString kCentralDbName = QStringLiteral("central.mdb");
const QString kCompanyDbName = QStringLiteral("company.tdb");
const QString kTempPrefix = QStringLiteral("Upd");

TFrmAutoUpgrade::TEndProgramProc &EndProgramProc()
{
    static TFrmAutoUpgrade::TEndProgramProc fn;
    return fn;
}

// The updater replaces this program's files, so nothing of ours may run
// after the hand-over: no closing steps, no destructors.
void EndProgram(int nExitCode)
{
    if (const auto &fn = EndProgramProc())
        fn(nExitCode);
    else
        std::_Exit(nExitCode);
}

bool ServerTakesReports(int nServer)
{
    return nServer == 0 || nServer == 10;
}

// What closes the owning dialog besides its close box and Escape: the
// buttons of its bottom panel.
QList<QWidget *> CloseControlsOf(QWidget *pWindow)
{
    QList<QWidget *> controls;
    for (TFraBottomPanelExt *bottom : pWindow->findChildren<TFraBottomPanelExt *>()) {
        if (bottom->OwnerDialog() == pWindow)
            controls << bottom->Btn_OK() << bottom->Btn_Cancel();
    }
    return controls;
}

} // namespace

void TFrmAutoUpgrade::SetEndProgramProc(TEndProgramProc fn)
{
    EndProgramProc() = std::move(fn);
}

void TFrmAutoUpgrade::RemoveStaleDownloads()
{
    CTApplicationUtils::RemoveStaleTemporaryFiles(kTempPrefix, StaleDownloadSeconds);
}

// ---- the sequence ---------------------------------------------------------------

void TFrmAutoUpgrade::Btn_DownloadClick()
{
    const QList<QTreeWidgetItem *> selected = ui->Lvw_Available->selectedItems();
    LTVersionEntry *entry = selected.isEmpty() ? nullptr : EntryOfItem(selected.first());
    if (!entry || !ConfirmDownload(*entry))
        return;
    // Until the hand-over, closing the dialog abandons the upgrade as if it
    // had not been chosen: nothing more is said, nothing is left behind.
    std::optional<CTAbandonOnClose> abandon(std::in_place, window(), CloseControlsOf(window()));
    const CTTesseloKeepGoing keepGoing = abandon->KeepGoingProc();
    const TExtraFiles extras = QueryExtraFiles(*entry, keepGoing);

    v_dlFiles = TDownloadFiles();
    ui->Pnl_ListTitle->hide();
    ui->Lvw_Available->hide();
    ui->Pnl_BtnsForSel->hide();
    ui->Pnl_Progress->show();
    QCoreApplication::processEvents();

    // Once the updater runs, the files are its own.
    bool handedOver = false;
    try {
        const bool downloaded = DownloadVersion(*entry, extras, keepGoing);
        abandon.reset();
        if (downloaded)
            HandOver(handedOver);
    } catch (...) {
        qCDebug(lcService).noquote() << "Upgrade of" << v_appKey << "stopped:" << CurrentExceptionText();
        if (!handedOver) {
            // Nothing will use what was downloaded, and the user must know
            // that the upgrade did not take place.
            DeleteDownloadedFiles();
            const QStringList params{ui->Lbl_ErrDownload->text()};
            TBaseMsg::DisplayError(this, -100, &params);
        }
        RestoreListView();
        CheckEnabling();
    }
}

bool TFrmAutoUpgrade::ConfirmDownload(const LTVersionEntry &entry)
{
    if (!v_isInitialConfig) {
        if (IsRunningBuild(&entry)) {
            const QStringList params{ui->Lbl_WarSameVer->text()};
            if (TBaseMsg::DisplayQuestionEx(this, -100, &params, mbYes | mbNo) != TBasicDialog::mrYes)
                return false;
        }
        if (v_warnUnsaved) {
            const QStringList params{ui->Lbl_QueUnsaved->text()};
            if (TBaseMsg::DisplayQuestionEx(this, -100, &params, mbYes | mbNo) != TBasicDialog::mrYes) {
                if (auto *ownerDlg = qobject_cast<TBasicDialog *>(window()))
                    ownerDlg->DoCloseWindow(TBasicDialog::mrCancel);
                return false;
            }
        }
    }

    if (ServerTakesReports(v_tesseloServer)) {
        auto privacy = TBasicDialog::Create<TFrm_Privacy>(window(), v_appTitle);
        if (privacy->Execute() != TBasicDialog::mrOK) {
            RestoreListView();
            CheckEnabling();
            return false;
        }
    }
    return true;
}

TFrmAutoUpgrade::TExtraFiles TFrmAutoUpgrade::QueryExtraFiles(const LTVersionEntry &entry,
                                                              const CTTesseloKeepGoing &pKeepGoing)
{
    TExtraFiles extras;
    if (entry.v_languageID != kEnglishUS) {
        GetDownloadSize(v_appKey, entry.v_languageID, extras.Glossary.Path, extras.Glossary.Size, pKeepGoing);
        if (v_hasDb) {
            GetDownloadSize(kCentralDbName, entry.v_languageID, extras.CentralDb.Path, extras.CentralDb.Size,
                            pKeepGoing);
            if (entry.v_companyDbVer != 0)
                GetDownloadSize(kCompanyDbName, entry.v_languageID, extras.CompanyDb.Path, extras.CompanyDb.Size,
                                pKeepGoing);
        }
    }
    return extras;
}

bool TFrmAutoUpgrade::DownloadVersion(const LTVersionEntry &entry, const TExtraFiles &extras,
                                      const CTTesseloKeepGoing &pKeepGoing)
{
    // A reply without an updater cannot be handed over: say so rather than
    // leave the user wondering why nothing happened.
    if (!v_updateHelper) {
        const QStringList params{ui->Lbl_ErrDownload->text() + QLatin1Char('\n') + ui->Lbl_ErrCommunicate->text()};
        TBaseMsg::DisplayError(this, -100, &params);
        RestoreListView();
        CheckEnabling();
        return false;
    }

    // Each file gets its temporary name just before its download.
    const auto download = [this, &pKeepGoing](QString &szLocal, const QString &szDisplayName,
                                              const QString &szServerPath, std::int32_t nSize) {
        szLocal = CTApplicationUtils::GetTemporaryFileName(kTempPrefix);
        return DownloadUpgradeFile(szDisplayName, szServerPath, szLocal, nSize, pKeepGoing);
    };
    const auto extra = [&](QString &szLocal, const TExtraFile &file) {
        return file.Size == 0 || download(szLocal, ui->Lbl_Glossary->text(), file.Path, file.Size);
    };
    const bool ok = download(v_dlFiles.Updater, kUpdaterName, v_updateHelper->v_fileName, v_updateHelper->v_fileSize)
                    && download(v_dlFiles.Program, v_appKey, entry.v_fileName, entry.v_fileSize)
                    && extra(v_dlFiles.Glossary, extras.Glossary) && extra(v_dlFiles.CentralDb, extras.CentralDb)
                    && extra(v_dlFiles.CompanyDb, extras.CompanyDb);
    if (!ok) {
        DeleteDownloadedFiles();
        RestoreListView();
        return false;
    }
    ui->Ctl_Progress->setValue(ui->Ctl_Progress->maximum());
    return true;
}

void TFrmAutoUpgrade::HandOver(bool &bHandedOver)
{
    if (LaunchUpdater()) {
        bHandedOver = true;
        if (auto *ownerDlg = qobject_cast<TBasicDialog *>(window()))
            ownerDlg->DoCloseWindow(TBasicDialog::mrOK);
    } else {
        // Nothing will use the files any more.
        DeleteDownloadedFiles();
        const QStringList params{ui->Lbl_ErrFailed->text()};
        TBaseMsg::DisplayHint(this, -100, &params);
    }
    RestoreListView();
    CheckEnabling();
}

// ---- size query and downloads ---------------------------------------------------

void TFrmAutoUpgrade::GetDownloadSize(const QString &szName, std::uint32_t nLanguageID, QString &szPath,
                                      std::int32_t &nSize, const CTTesseloKeepGoing &pKeepGoing)
{
    szPath.clear();
    nSize = 0;
    try {
        QString reply;
        const QString url = QStringLiteral("scripts/") + QStringLiteral("tesselo_get_glos_size.asp")
                            + QLatin1Char('?') + QStringLiteral("name") + QLatin1Char('=') + szName
                            + QLatin1Char('&') + QStringLiteral("lang") + QLatin1Char('=')
                            + QString::number(nLanguageID);
        if (!CTTesseloIntegration::GetStringFromInternet(CTVersionUtils::TesseloServerID(), url, reply, 0, pKeepGoing))
            return;
        QString path, size;
        if (!CTTesseloIntegration::GetXMLAttributeValue(reply, QStringLiteral("path"), path) || path.isEmpty())
            return;
        if (!CTTesseloIntegration::GetXMLAttributeValue(reply, QStringLiteral("size"), size) || size.isEmpty())
            return;
        bool isInt = false;
        const int n = size.trimmed().toInt(&isInt);
        // A negative size names no file that could ever arrive whole; one
        // above the ceiling of a download is malformed, as in the version list.
        if (!isInt || n < 0 || n > CTTesseloIntegration::Limits().UnannouncedDownloadBytes)
            return;
        nSize = n;
        szPath = n == 0 ? QString() : path;
    } catch (...) {
        qCDebug(lcService).noquote() << "Download size of" << szName << "for language" << nLanguageID
                                     << "not known:" << CurrentExceptionText();
        szPath.clear();
        nSize = 0;
    }
}

bool TFrmAutoUpgrade::DownloadUpgradeFile(const QString &szDisplayName, const QString &szServerPath,
                                          const QString &szLocalFile, std::int32_t nExpectedSize,
                                          const CTTesseloKeepGoing &pKeepGoing)
{
    ui->Lbl_Progress->setText(ui->Lbl_Downloading->text() + QLatin1Char(' ') + szDisplayName);
    ui->Lbl_Progress->repaint();
    ui->Ctl_Progress->setValue(0);
    v_fileSizeForAnimation = nExpectedSize;

    int r = CTTesseloIntegration::DownloadFailed;
    std::uint32_t nFound = 0;
    // Without a temporary file there is nowhere to put the download.
    if (!szLocalFile.isEmpty()) {
        r = CTTesseloIntegration::GetFileFromInternet(
            v_tesseloServer, szServerPath, szLocalFile, std::uint32_t(nExpectedSize), nFound,
            [this](std::int32_t nTotalBytesRead) { ShowDownloadProgress(nTotalBytesRead); }, pKeepGoing);
    }
    if (r == CTTesseloIntegration::DownloadOK)
        return true;
    // The user closed the dialog: there is nobody left to tell.
    if (r == CTTesseloIntegration::DownloadAbandoned)
        return false;

    QString text;
    switch (r) {
    case CTTesseloIntegration::DownloadMissing:
        text = ReplaceFirstParam(ui->Lbl_ErrFileNotFound->text(), szDisplayName) + QLatin1Char(' ')
               + ui->Lbl_ErrDownload->text();
        break;
    case CTTesseloIntegration::DownloadSizeDiffers: {
        QString s = ReplaceFirstParam(ui->Lbl_ErrFileSize->text(), QString::number(nFound));
        const qsizetype p = s.indexOf(QStringLiteral("$2"));
        if (p >= 0)
            s.replace(p, 2, QString::number(nExpectedSize));
        text = s + QLatin1Char(' ') + ui->Lbl_ErrDownload->text();
        break;
    }
    default: {
        // Two sentences without a full stop of their own: one per line. With
        // no private folder there was no file to download into: not the
        // server's fault.
        QString noFolder;
        const bool folderMissing = szLocalFile.isEmpty() && CTApplicationUtils::TemporaryFolder(&noFolder).isEmpty();
        const QStringList reason{noFolder};
        text = ui->Lbl_ErrDownload->text() + QLatin1Char('\n')
               + (folderMissing ? TBaseMsg::GetUnicodeString(MsgNoPrivateFolder, &reason)
                                : ui->Lbl_ErrCommunicate->text());
        break;
    }
    }
    const QStringList params{text};
    TBaseMsg::DisplayError(this, -100, &params);
    return false;
}

void TFrmAutoUpgrade::ShowDownloadProgress(std::int32_t nTotalBytesRead)
{
    QProgressBar *bar = ui->Ctl_Progress;
    const int nMax = bar->maximum();
    long long p = 0;
    if (v_fileSizeForAnimation > 0) {
        p = platform::RoundHalfEven<long long>(static_cast<long double>(nMax) * nTotalBytesRead /
                                               v_fileSizeForAnimation);
    } else {
        // Size unknown: a bar that keeps cycling.
        p = bar->value() + 1 <= nMax ? bar->value() + 1 : 0;
    }
    // A server sending more than announced must not push the bar off its scale.
    if (p > nMax)
        p = nMax;
    bar->setValue(p >= 1 ? int(p) : 0);
    bar->repaint();
}

// ---- hand-over ------------------------------------------------------------------

bool TFrmAutoUpgrade::LaunchUpdater()
{
    bool bStarted = false;
    try {
        // The updater waits for this process to end: it gets our process id.
        const qint64 nPid = QCoreApplication::applicationPid();
        const QString target =
            QFileInfo(QCoreApplication::applicationFilePath()).absolutePath() + QLatin1Char('/') + v_appKey;

        // One argument per part; a value is never split or re-quoted, so a
        // title or path with blanks or quotes reaches the updater intact.
        QStringList args{QStringLiteral("-a") + v_appTitle, QStringLiteral("-p") + QString::number(nPid),
                         QStringLiteral("-t") + target, QStringLiteral("-s") + v_dlFiles.Program};
        if (!v_dlFiles.Glossary.isEmpty())
            args << QStringLiteral("-g") + v_dlFiles.Glossary;
        if (!v_dlFiles.CentralDb.isEmpty())
            args << QStringLiteral("-c") + v_dlFiles.CentralDb;
        if (!v_dlFiles.CompanyDb.isEmpty())
            args << QStringLiteral("-o") + v_dlFiles.CompanyDb;

        // Our temporary files are private (0600); the updater must run. A
        // link at its name is not followed to give another file that right.
        platform::SetFileMode(v_dlFiles.Updater, 0700);
        bStarted = QProcess::startDetached(v_dlFiles.Updater, args);
        // An updater that did not start must not be announced as a restart.
        if (!bStarted)
            return false;

        const QStringList params{ui->Lbl_HinComplete->text()};
        TBaseMsg::DisplayHint(this, -100, &params);

        if (ServerTakesReports(v_tesseloServer))
            SendDownloadReport();

        EndProgram(0);
        return true;
    } catch (...) {
        qCDebug(lcService).noquote() << "Updater" << v_dlFiles.Updater << (bStarted ? "started, then" : "not started:")
                                     << CurrentExceptionText();
        return bStarted;
    }
}

void TFrmAutoUpgrade::SendDownloadReport()
{
    try {
        // Which program went from which version to which build and language.
        QString req = v_appKey + QLatin1Char('_') + QString::number(v_appVersion);
        const QList<QTreeWidgetItem *> selected = ui->Lvw_Available->selectedItems();
        if (const LTVersionEntry *entry = selected.isEmpty() ? nullptr : EntryOfItem(selected.first()))
            req += QLatin1Char('_') + QString::number(entry->v_version) + QLatin1Char('_')
                   + QString::number(entry->v_languageID);
        const QString url = QStringLiteral("scripts32/") + QStringLiteral("upgrade_downloaded.asp")
                            + QLatin1Char('?') + QStringLiteral("req") + QLatin1Char('=')
                            + QString::fromLatin1(QUrl::toPercentEncoding(req));
        // The updater waits for this program to end: a slow report server
        // must not hold it up for long.
        QString reply;
        CTTesseloIntegration::GetStringFromInternet(CTVersionUtils::TesseloServerID(), url, reply,
                                                    CTTesseloIntegration::Limits().ReportMs);
    } catch (...) {
        qCDebug(lcService).noquote() << "Download report of" << v_appKey << "not sent:" << CurrentExceptionText();
    }
}

void TFrmAutoUpgrade::DeleteDownloadedFiles()
{
    for (QString *name : {&v_dlFiles.Program, &v_dlFiles.Updater, &v_dlFiles.Glossary, &v_dlFiles.CentralDb,
                          &v_dlFiles.CompanyDb}) {
        if (!name->isEmpty())
            QFile::remove(*name);
        name->clear();
    }
}

void TFrmAutoUpgrade::RestoreListView()
{
    ui->Pnl_ListTitle->show();
    ui->Lvw_Available->show();
    ui->Pnl_BtnsForSel->show();
    ui->Pnl_Progress->hide();
}
