#pragma once
// The upgrade frame: what is running, the list of versions the online
// service offers for this program (filtered by country and language, the
// best match marked with an arrow) and the download of the chosen one.
//
// The hosting dialog embeds it from its .ui form as a promoted widget:
//   <widget class="TFrmAutoUpgrade" name="Ctl_AutoUpgrade"> ...
//   <customwidget><class>TFrmAutoUpgrade</class><extends>QWidget</extends>
//     <header>service/AutoUpgrade.h</header></customwidget>
// and calls InitializeFrame once after construction.
//
// Sources: AutoUpgrade.cpp holds the list (request, parsing, filtering, the
// list view); AutoUpgradeDownload.cpp holds the download and the hand-over to
// the updater (Btn_DownloadClick and the operations declared below it).

#include "dialogs/ObjList.h"
#include "service/TesseloIntegration.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTreeWidgetItem;

namespace Ui {
class TFrmAutoUpgrade;
}

// One downloadable build in one language.
class LTVersionEntry : public TObject
{
public:
    // A default build (bDftConfig) keeps no configuration name. Every
    // "&#10;" and then every "&#xA;" of the description becomes CR LF.
    LTVersionEntry(std::int32_t nVersion, const QString &szDescription, std::int32_t nFileSize,
                   const QString &szFileName, std::int32_t nCompanyDbVer,
                   std::int32_t nCentralDbVer, const QString &szCountries,
                   std::uint32_t nLanguageID, bool bDftConfig, const QString &szConfig);

    // The build is offered in selected countries only.
    bool HasCountries() const;
    // nCountryCode is one of the blank-separated codes (whole tokens only).
    // Looked up in the codes read from the countries given to the
    // constructor, not in v_countries as it stands later.
    bool HasCountry(std::uint32_t nCountryCode) const;

    std::int32_t v_version;
    QString v_config;
    bool v_dftConfig;
    std::uint32_t v_languageID;
    QString v_countries;
    std::int32_t v_centralDbVer;
    std::int32_t v_companyDbVer;
    QString v_fileName;
    std::int32_t v_fileSize;
    QString v_description;
    QString v_shortDescription; // first line of the description

private:
    // The codes a token of the countries can match, sorted, without
    // repeats; read once and shared by copies, which the filter asks for
    // every entry of an element. None for an empty list.
    std::shared_ptr<const std::vector<std::uint32_t>> v_countryCodes;
};

class TFrmAutoUpgrade : public QWidget
{
    Q_OBJECT
    Q_CLASSINFO("NimbrelFrame", "1")
public:
    explicit TFrmAutoUpgrade(QWidget *AOwner = nullptr);
    ~TFrmAutoUpgrade() override;

    // Sets up the frame, fetches the version list and shows it; the
    // messages of the fetch are shown from here (before the dialog is).
    // pStartedFrom is the window the dialog is opened from: while the list
    // is fetched, Escape there or closing it gives the list up (see
    // FetchVersionList).
    void InitializeFrame(bool bWarnUnsaved, bool bIsInitialConfig, QWidget *pStartedFrom = nullptr);
    // Enables the four buttons from the current selections.
    void CheckEnabling();

    // The frame's own "OnEnter" handler: every control of the frame reports
    // itself through it when entered (the hosting dialog routes it to its
    // bottom panel).
    using TEnterProc = std::function<void(QObject *Sender)>;
    void SetOnEnter(TEnterProc fn) { v_onEnter = std::move(fn); }

    // Entry shown by a list item (none for a null item or an item of
    // another list).
    LTVersionEntry *EntryOfItem(const QTreeWidgetItem *pItem) const;
    // The list item marked as the best match, or none.
    QTreeWidgetItem *BestMatchItem() const;

    // Replaces the first "$1" of szText by szValue.
    static QString ReplaceFirstParam(const QString &szText, const QString &szValue);

    // What one version-list reply may cost. Windows knows a few hundred
    // language ids and there are about 250 country codes, so no real element
    // lists a thousand of either; a real list holds some hundred entries (a
    // few builds times their languages). An element beyond these is refused
    // as a malformed one is. At the limits the entries take about 2 MB, and
    // the largest reply accepted is parsed and listed in well under a second,
    // the process growing by about four times the reply (bench/bench_service).
    static constexpr int MaxLanguagesPerVersion = 1000;
    static constexpr int MaxCountriesPerVersion = 1000;
    static constexpr int MaxVersionEntries = 10000;
    // The list shows at most this much of a description's first line (then
    // "…", as for a description of several lines); the details show it all.
    static constexpr int MaxListedDescription = 200;

    bool v_isInitialConfig = false;
    std::int32_t v_tesseloServer = 0;
    std::unique_ptr<OwningObjectList> v_versions;
    std::unique_ptr<LTVersionEntry> v_updateHelper;
    QString v_appKey;
    QString v_appTitle;
    QString v_appConfig;
    bool v_appDftConfig = true;
    std::uint32_t v_appLang = 0;
    std::int32_t v_appVersion = 0;
    bool v_hasDb = false;
    std::int32_t v_dbVersion = 0;
    std::int32_t v_fileSizeForAnimation = 0;
    bool v_warnUnsaved = false;
    // The user gave the version list up while it was fetched.
    bool v_listAbandoned = false;
    std::int32_t v_initialCountryCode = 0;
    std::int32_t v_initialLanguageID = 0;

    // ---- event handlers (connected by the constructor) ----
    void Cmb_CountryClick();
    void Cmb_LanguageClick();
    void Chb_ShowSubLanguagesClick(QObject *Sender);
    void CauseCheckEnabling();
    void Btn_ConfigDetailsClick();
    void Btn_SetDftCountryClick();
    void Btn_SetDftLanguageClick();
    void Btn_ApproveTranslationClick();
    void GlobalOnEnter(QObject *Sender);

    // ---- download and hand-over (AutoUpgradeDownload.cpp) ----
    void Btn_DownloadClick();

    // Temporary files of one download sequence; empty until created.
    struct TDownloadFiles
    {
        QString Updater;
        QString Program;
        QString Glossary;
        QString CentralDb;
        QString CompanyDb;
    };

    // Removes the download files that a run killed during an upgrade left
    // behind: those untouched for StaleDownloadSeconds. A download in
    // progress writes all the time, and an updater takes over its files
    // within moments, so a day leaves no doubt.
    static constexpr qint64 StaleDownloadSeconds = 24 * 3600;
    static void RemoveStaleDownloads();

    // How the program ends after a hand-over. The default ends the process at
    // once with the exit code; tests replace it so that they live on. An
    // empty function restores the default.
    using TEndProgramProc = std::function<void(int nExitCode)>;
    static void SetEndProgramProc(TEndProgramProc fn);

protected:
    // A file the size queries found: ("", 0) unless a query succeeded.
    struct TExtraFile
    {
        QString Path;
        std::int32_t Size = 0;
    };
    struct TExtraFiles
    {
        TExtraFile Glossary;
        TExtraFile CentralDb;
        TExtraFile CompanyDb;
    };

    void resizeEvent(QResizeEvent *event) override;
    // The groups and the rows in them span the frame's width (its design
    // width at least), so that a wider host cuts no text off.
    void FollowWidth();

    // The steps of Btn_DownloadClick; their transfers go on while
    // pKeepGoing lets them.
    // The same-version and unsaved-work questions and the privacy notice;
    // true when the download may go on.
    bool ConfirmDownload(const LTVersionEntry &entry);
    // The sizes of the glossary and database files the entry needs.
    TExtraFiles QueryExtraFiles(const LTVersionEntry &entry, const CTTesseloKeepGoing &pKeepGoing);
    // Downloads the updater, the program and the extra files into new
    // temporary files named in v_dlFiles. On failure (told to the user unless
    // given up) the files are deleted, the list view is back and the result
    // is false.
    bool DownloadVersion(const LTVersionEntry &entry, const TExtraFiles &extras, const CTTesseloKeepGoing &pKeepGoing);
    // Starts the updater (which ends the program); when it returns, closes
    // the owning dialog, or tells the failure, and goes back to the list
    // view. bHandedOver is set as soon as the updater runs.
    void HandOver(bool &bHandedOver);

    // Asks the service for the path and size of an extra file (glossary,
    // databases) in a language; ("", 0) on any failure, silently.
    void GetDownloadSize(const QString &szName, std::uint32_t nLanguageID, QString &szPath, std::int32_t &nSize,
                         const CTTesseloKeepGoing &pKeepGoing);
    // Downloads one file with progress; shows the error box (not when given
    // up) and returns False on failure.
    bool DownloadUpgradeFile(const QString &szDisplayName, const QString &szServerPath, const QString &szLocalFile,
                             std::int32_t nExpectedSize, const CTTesseloKeepGoing &pKeepGoing);
    // Progress callback of the downloads.
    void ShowDownloadProgress(std::int32_t nTotalBytesRead);
    // Starts the updater with the downloaded files and ends the program;
    // returns (when it returns) whether the updater was started. Virtual so
    // that tests can put a hand-over that fails in its place.
    virtual bool LaunchUpdater();
    // Tells the service that a download took place; the reply is ignored.
    void SendDownloadReport();
    // Deletes the files named in v_dlFiles and clears the names.
    void DeleteDownloadedFiles();
    // Back from the progress panel to the list view.
    void RestoreListView();

    TDownloadFiles v_dlFiles;

    // ---- the version list (AutoUpgrade.cpp) ----
    // With pStartedFrom, the window the user waits in: there Escape gives the
    // list up and leaves the window open, closing it gives the list up too;
    // a wait of more than a moment shows. Given up, nothing more is said and
    // v_listAbandoned is set.
    void FetchVersionList(QWidget *pStartedFrom = nullptr);
    // True when the element was taken or skipped, False when malformed.
    bool ParseVersionElement(const QString &szElement);
    // Parses every element of a version-list reply in order; False at the
    // first malformed one (the entries before it stay).
    bool ParseVersionReply(const QString &szReply);
    void FillVersionList();
    void AddVersionItem(LTVersionEntry *pEntry);
    // An error box (bIsError) or a warning box with szText.
    void ShowUpgradeMessage(const QString &szText, bool bIsError);
    // Caption of a hidden label of Pnl_Labels.
    QString LabelText(const char *szLabelName) const;
    // The entry equals the running build (version, language, database,
    // default flag and configuration).
    bool IsRunningBuild(const LTVersionEntry *pEntry) const;
    void ClearVersions();

    std::unique_ptr<Ui::TFrmAutoUpgrade> ui;

private:
    TEnterProc v_onEnter;
    QTreeWidgetItem *v_bestMatch = nullptr;
};
