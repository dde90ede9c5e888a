/*
 * Lists the program builds offered by the service server and lets the user pick one to download,
 * filtered by country and language. InitializeFrame records the running build and fills the
 * country and language boxes. It then calls FetchVersionList, which asks the server for the list
 * and hands the reply to ParseVersionReply. There each version element becomes one LTVersionEntry
 * per language in v_versions, which owns them. FillVersionList shows the entries that fit the
 * chosen country and language and marks a best match, and CheckEnabling sets the buttons from the
 * selection. List items hold raw pointers into v_versions, so the view is cleared before those
 * entries go.
 */
#include "service/AutoUpgrade.h"

#include "service/ApproveTranslation.h"
#include "service/AutoUpgradeHint.h"
#include "service/Log.h"
#include "service/TesseloIntegration.h"
#include "service/VersionUtils.h"

#include "dialogs/AbandonOnClose.h"
#include "dialogs/BaseMsgMan.h"
#include "dialogs/BasicDlg.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"

#include "ui_FrmAutoUpgrade.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVariant>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Key value, compared without case, of the element that describes the updater helper rather than a
// program build; ParseVersionElement keeps that element apart in v_updateHelper.
const QString kUpdaterKey = QStringLiteral("Updater2.exe");

// A whole decimal integer of 32 bits (optional sign, digits only); none for
// anything else, an empty text included. One look at each character: it runs
// once per language token of the version list.
std::optional<std::int32_t> StrictInt(QStringView szText)
{
    // The sign is skipped only for the digit test, and toInt still reads the whole text. So "-7"
    // gives -7, while "+" or "-" alone leaves no digits and gives none.
    const QStringView digits = szText.startsWith(u'+') || szText.startsWith(u'-') ? szText.sliced(1) : szText;
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    // The digit test cannot catch overflow: toInt fails for text beyond the int range, such as
    // "3000000000", and that gives none too.
    bool ok = false;
    const int v = szText.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// The codes the blank-separated tokens of szCountries stand for, sorted and
// without repeats. A token counts only when it is the exact decimal text of
// a 32-bit unsigned code (digits only, no sign, no leading zero but for "0"
// itself), as a code's text is compared with whole tokens; any other token
// can match no code and is left out. One pass over the text.
std::vector<std::uint32_t> CountryCodesOf(QStringView szCountries)
{
    // For "10 020 4294967296  7 10" the tokens give 10; nothing for "020" (leading zero); nothing
    // for 4294967296 (above 0xFFFFFFFF); nothing for the empty token between the doubled blank; 7;
    // and 10 again. The sorted, deduplicated result is [7, 10].
    std::vector<std::uint32_t> codes;
    const qsizetype n = szCountries.size();
    for (qsizetype from = 0; from < n;) {
        qsizetype to = from;
        std::uint64_t value = 0;
        bool ok = true;
        for (; to < n && szCountries[to] != u' '; ++to) {
            const QChar c = szCountries[to];
            // Past ten digits the value could wrap; such a token is no code.
            if (c < u'0' || c > u'9' || to - from >= 10)
                ok = false;
            else if (ok)
                value = value * 10 + (c.unicode() - u'0');
        }
        const qsizetype len = to - from;
        if (ok && len > 0 && (len == 1 || szCountries[from] != u'0') && value <= 0xFFFFFFFFu)
            codes.push_back(std::uint32_t(value));
        // Steps over the blank that ended the token; after the last token, to equals n, so from
        // becomes n + 1 and the loop ends.
        from = to + 1;
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// Number of blank-separated tokens, empty ones not counted.
qsizetype TokenCount(QStringView szText)
{
    // A token starts at each non-blank character that is first or follows a blank, so " a  bc "
    // counts 2.
    qsizetype n = 0;
    for (qsizetype i = 0; i < szText.size(); ++i)
        n += szText[i] != u' ' && (i == 0 || szText[i - 1] == u' ');
    return n;
}

// Version number of a dotted text; 0 for an empty or unconvertible text.
std::int32_t VersionOf(const QString &szText)
{
    return szText.isEmpty() ? 0 : CTVersionUtils::String2Version(szText);
}

QString VersionText(std::int32_t nVersion)
{
    return CTVersionUtils::VersionString(nVersion, QString(), QString(), QString());
}

// The best-match arrow (image 0 of the frame's image list).
QIcon ArrowIcon()
{
    // A 16 by 16 transparent pixmap with a green shaft rectangle and a triangle head pointing
    // right.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 128, 0));
    p.drawRect(2, 6, 6, 4);
    p.drawPolygon(QPolygon({QPoint(8, 2), QPoint(14, 8), QPoint(8, 14)}));
    p.end();
    return QIcon(pm);
}

// Sorts a combo box by its texts (ignoring case), keeping the selection.
void SortCombo(QComboBox *pCmb)
{
    struct Item
    {
        QString text;
        QVariant data;
    };
    // Items are copied out with their data so the box can be cleared and refilled in sorted order.
    std::vector<Item> items;
    items.reserve(size_t(pCmb->count()));
    for (int i = 0; i < pCmb->count(); ++i)
        items.push_back({pCmb->itemText(i), pCmb->itemData(i)});
    const int sel = pCmb->currentIndex();
    const QVariant selData = sel >= 0 ? pCmb->itemData(sel) : QVariant();
    const QString selText = sel >= 0 ? pCmb->itemText(sel) : QString();
    // A stable sort keeps items whose texts are equal ignoring case in their earlier order.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });
    pCmb->clear();
    int newSel = -1;
    for (const Item &it : items) {
        pCmb->addItem(it.text, it.data);
        // The old selection is found again by text and data together, first match only. When
        // nothing was selected, newSel stays -1 and the box ends with no selection.
        if (sel >= 0 && newSel < 0 && it.text == selText && it.data == selData)
            newSel = pCmb->count() - 1;
    }
    pCmb->setCurrentIndex(newSel);
}

// The number the selected item carries; 0 when none is selected.
std::uint32_t SelectedObject(const QComboBox *pCmb)
{
    return CTLangSupport::SelectedInComboBox(pCmb, 0);
}

void SelectObject(QComboBox *pCmb, std::uint32_t nObject)
{
    CTLangSupport::SelectInComboBox(pCmb, nObject);
}

} // namespace

// ---- LTVersionEntry ----------------------------------------------------------

LTVersionEntry::LTVersionEntry(std::int32_t nVersion, const QString &szDescription,
                               std::int32_t nFileSize, const QString &szFileName,
                               std::int32_t nCompanyDbVer, std::int32_t nCentralDbVer,
                               const QString &szCountries, std::uint32_t nLanguageID,
                               bool bDftConfig, const QString &szConfig)
    : v_version(nVersion), v_config(bDftConfig ? QString() : szConfig), v_dftConfig(bDftConfig),
      v_languageID(nLanguageID), v_countries(szCountries), v_centralDbVer(nCentralDbVer),
      v_companyDbVer(nCompanyDbVer), v_fileName(szFileName), v_fileSize(nFileSize)
{
    // Both "&#10;" and "&#xA;" become CR LF. So "Fixes&#10;More" gives the description
    // "Fixes\r\nMore" and the short description "Fixes"; a description without CR is its own short
    // description.
    QString d = szDescription;
    d.replace(QStringLiteral("&#10;"), QStringLiteral("\r\n"));
    d.replace(QStringLiteral("&#xA;"), QStringLiteral("\r\n"));
    v_description = d;
    const qsizetype cr = d.indexOf(QLatin1Char('\r'));
    v_shortDescription = cr < 0 ? d : d.left(cr);
    // Codes are parsed only for a non-empty countries text and held const behind a shared pointer,
    // so copies of the entry share one parsed list.
    if (!v_countries.isEmpty())
        v_countryCodes = std::make_shared<const std::vector<std::uint32_t>>(CountryCodesOf(v_countries));
}

bool LTVersionEntry::HasCountries() const
{
    // True for any non-empty countries text, even one with no valid code; such an entry then has
    // an empty code list, and HasCountry is false for every code.
    return !v_countries.isEmpty();
}

bool LTVersionEntry::HasCountry(std::uint32_t nCountryCode) const
{
    // With no parsed list (empty countries text) no country matches; otherwise a binary search,
    // which relies on the sorting done in CountryCodesOf.
    return v_countryCodes && std::binary_search(v_countryCodes->begin(), v_countryCodes->end(), nCountryCode);
}

// ---- TFrmAutoUpgrade: construction -----------------------------------------

void TFrmAutoUpgrade::resizeEvent(QResizeEvent *event)
{
    // The base handling runs first, then the controls are laid out again for the new width.
    QWidget::resizeEvent(event);
    FollowWidth();
}

void TFrmAutoUpgrade::FollowWidth()
{
    constexpr int kDesignWidth = 500;
    // The frame is never laid out narrower than its design width, so below 500 pixels the group
    // boxes keep a 500-wide layout.
    const int width = std::max(this->width(), kDesignWidth);
    // Stretches a control to its parent's right edge, less a margin.
    auto stretch = [](QWidget *ctl, int nRightMargin) {
        ctl->resize(ctl->parentWidget()->contentsRect().width() - ctl->x() - nRightMargin, ctl->height());
    };
    // Each group box uses its own left offset as its right margin as well, so it sits centred in
    // the frame.
    for (QGroupBox *grb : {ui->Grb_Current, ui->Grb_Download})
        grb->resize(width - 2 * grb->x(), grb->height());
    // Parents before their children: each takes its parent's new width.
    const std::pair<QWidget *, int> rows[] = {
        {ui->Lbl_Program, ui->Lbl_CServer->x()}, {ui->Lbl_Config, ui->Lbl_CServer->x()},
        {ui->Lbl_DbVersion, ui->Lbl_CServer->x()}, {ui->Pnl_DLTop, ui->Pnl_DLTop->x()},
        {ui->Pnl_DLBottom, ui->Pnl_DLBottom->x()}, {ui->Lbl_CCountryExpl, ui->Lbl_CCountryExpl->x()},
        {ui->Pnl_ListTitle, 0}, {ui->Pnl_Progress, 0}, {ui->Pnl_BtnsForSel, 0},
        {ui->Lbl_LangNotAvail, ui->Lbl_AvailVersions->x()}, {ui->Lbl_Progress, ui->Lbl_Progress->x()},
        {ui->Ctl_Progress, ui->Ctl_Progress->x()}, {ui->Lvw_Available, ui->Lvw_Available->x()},
    };
    for (const auto &[ctl, margin] : rows)
        stretch(ctl, margin);
    QWidget *apprParent = ui->Pnl_ApproveTranslation->parentWidget();
    // The approve-translation panel is kept at its parent's right edge, with Lbl_CServer's left
    // offset as the margin.
    ui->Pnl_ApproveTranslation->move(apprParent->contentsRect().width() - ui->Pnl_ApproveTranslation->width()
                                         - ui->Lbl_CServer->x(),
                                     ui->Pnl_ApproveTranslation->y());
}

// v_versions exists from construction on, so parsing and filling can rely on it before any fetch.
TFrmAutoUpgrade::TFrmAutoUpgrade(QWidget *AOwner)
    : QWidget(AOwner), v_versions(std::make_unique<OwningObjectList>()), ui(std::make_unique<Ui::TFrmAutoUpgrade>())
{
    ui->setupUi(this);
    setFont(TBasicDialog::FormFont());
    // Only the group titles are bold; their contents are not.
    for (QGroupBox *grb : {ui->Grb_Current, ui->Grb_Download}) {
        for (QWidget *child : grb->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QFont cf = child->font();
            cf.setBold(false);
            child->setFont(cf);
        }
    }
    ui->Ctl_Progress->setRange(0, 100);
    ui->Lvw_Available->header()->setSectionsClickable(false);
    ui->Lbl_LangNotAvail->setVisible(false);

    // QComboBox::activated is emitted for a choice by the user, not for selections made in code,
    // so refilling and reselecting the boxes does not run these handlers.
    connect(ui->Cmb_Country, &QComboBox::activated, this, [this] { Cmb_CountryClick(); });
    connect(ui->Cmb_Language, &QComboBox::activated, this, [this] { Cmb_LanguageClick(); });
    // The check box passes itself as Sender, which makes Chb_ShowSubLanguagesClick refill the
    // version list. InitializeFrame passes the frame instead to skip that.
    connect(ui->Chb_ShowSubLanguages, &QCheckBox::clicked, this,
            [this] { Chb_ShowSubLanguagesClick(ui->Chb_ShowSubLanguages); });
    connect(ui->Lvw_Available, &QTreeWidget::itemSelectionChanged, this,
            [this] { CauseCheckEnabling(); });
    connect(ui->Btn_ConfigDetails, &QPushButton::clicked, this, [this] { Btn_ConfigDetailsClick(); });
    connect(ui->Btn_SetDftCountry, &QPushButton::clicked, this, [this] { Btn_SetDftCountryClick(); });
    connect(ui->Btn_SetDftLanguage, &QPushButton::clicked, this, [this] { Btn_SetDftLanguageClick(); });
    connect(ui->Btn_ApproveTranslation, &QPushButton::clicked, this,
            [this] { Btn_ApproveTranslationClick(); });
    connect(ui->Btn_Download, &QPushButton::clicked, this, [this] { Btn_DownloadClick(); });

    // Every control reports itself when entered; the hidden texts are no
    // controls.
    for (QWidget *ctl : findChildren<QWidget *>()) {
        if (ctl == ui->Pnl_Labels || ui->Pnl_Labels->isAncestorOf(ctl))
            continue;
        TBasicDialog::SetOnEnter(ctl, [this](QObject *Sender) { GlobalOnEnter(Sender); });
    }
}

TFrmAutoUpgrade::~TFrmAutoUpgrade()
{
    // The list view's items point into v_versions: drop them before the
    // members free the list.
    ui->Lvw_Available->clear();
    // v_bestMatch pointed at an item of the cleared view, so it is reset with it.
    v_bestMatch = nullptr;
}

// Only the first "$1" is replaced: "Config $1 ($1)" with "X" gives "Config X ($1)". A text without
// "$1" comes back unchanged.
QString TFrmAutoUpgrade::ReplaceFirstParam(const QString &szText, const QString &szValue)
{
    QString s = szText;
    const qsizetype p = s.indexOf(QStringLiteral("$1"));
    if (p >= 0)
        s.replace(p, 2, szValue);
    return s;
}

QString TFrmAutoUpgrade::LabelText(const char *szLabelName) const
{
    // Hidden labels are looked up by object name under Pnl_Labels; an unknown name gives an empty
    // text.
    const QLabel *lbl = ui->Pnl_Labels->findChild<QLabel *>(QString::fromLatin1(szLabelName));
    return lbl ? lbl->text() : QString();
}

void TFrmAutoUpgrade::ShowUpgradeMessage(const QString &szText, bool bIsError)
{
    // The text goes as the one parameter of message -100; bIsError picks an error box, otherwise a
    // warning box.
    const QStringList params{szText};
    if (bIsError)
        TBaseMsg::DisplayError(this, -100, &params);
    else
        TBaseMsg::DisplayWarning(this, -100, &params);
}

void TFrmAutoUpgrade::GlobalOnEnter(QObject *Sender)
{
    // Nothing happens while no v_onEnter handler is set.
    if (v_onEnter)
        v_onEnter(Sender);
}

// ---- set-up -------------------------------------------------------------------

void TFrmAutoUpgrade::InitializeFrame(bool bWarnUnsaved, bool bIsInitialConfig, QWidget *pStartedFrom)
{
    v_isInitialConfig = bIsInitialConfig;
    v_warnUnsaved = bWarnUnsaved;

    v_tesseloServer = CTVersionUtils::TesseloServerID();
    // Server ids 0, 1 and 2 have their own caption, and any other id shows as not available.
    // FetchVersionList also refuses ids outside 0 to 10.
    switch (v_tesseloServer) {
    case 0: ui->Lbl_Server->setText(ui->Lbl_SrvrQELT->text()); break;
    case 1: ui->Lbl_Server->setText(ui->Lbl_SrvrOZT->text()); break;
    case 2: ui->Lbl_Server->setText(ui->Lbl_SrvrMURP->text()); break;
    default: ui->Lbl_Server->setText(ui->Lbl_NA->text()); break;
    }

    // The lower-case executable file name is the name the version list is requested for, and also
    // the key of the request.
    v_appKey = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    v_appTitle = QCoreApplication::applicationName();
    v_appVersion = CTVersionUtils::GetVersion();
    v_appLang = LanguageID;
    v_appConfig = CTVersionUtils::ConfigurationName();
    v_appDftConfig = v_appConfig.isEmpty();
    v_hasDb = Cls_KmxVersionInfo::HasKmx();

    // Only the text after the last blank is read as the database version; with no blank,
    // lastIndexOf gives -1 and the whole text is read. An empty text leaves v_dbVersion as it was.
    const QString dbVer = Cls_KmxVersionInfo::GetCorvaneVersion();
    if (!dbVer.isEmpty())
        v_dbVersion = CTVersionUtils::String2Version(dbVer.mid(dbVer.lastIndexOf(QLatin1Char(' ')) + 1));

    ui->Lbl_Program->setText(v_appTitle + QLatin1Char(' ')
                             + CTVersionUtils::GetVersionStringEx(QStringLiteral(" - "), QString())
                             + QStringLiteral(" - ") + CTLangSupport::ID2String(v_appLang, true));

    // The locale data gives the initial country and language, which the two set-default buttons
    // later compare against.
    int country = 0;
    int language = 0;
    TFrmAutoUpgradeHint::GetLocaleData(country, language);
    v_initialCountryCode = country;
    v_initialLanguageID = language;
    ui->Cmb_Country->clear();
    CTLangSupport::FillUniqueCountries(ui->Cmb_Country, false);
    SortCombo(ui->Cmb_Country);
    SelectObject(ui->Cmb_Country, std::uint32_t(v_initialCountryCode));

    // Fills the language box. Passing the frame as Sender keeps this call from filling the version
    // list, which is done once below, after the fetch.
    Chb_ShowSubLanguagesClick(this);

    // Without a database, or for this kind of download, the configuration and database version
    // both read not available.
    if (!v_hasDb || CTVersionUtils::IsTesseloDownload()) {
        ui->Lbl_Config->setText(ui->Lbl_NA->text());
        ui->Lbl_DbVersion->setText(ui->Lbl_NA->text());
    } else {
        ui->Lbl_Config->setText(v_appDftConfig ? ui->Lbl_CapDefault->text() : v_appConfig);
        ui->Lbl_DbVersion->setText(VersionText(v_dbVersion));
    }

    // Layout.
    const QRect pref = ui->Lbl_CPrefLanguage->geometry();
    // The language note and the check box are placed from the preferred-language label: with left
    // 8 and width 100 they go to x 124 and x 140.
    ui->Lbl_LangNotAvail->move(3 * pref.left() + pref.width(), ui->Lbl_LangNotAvail->y());
    ui->Chb_ShowSubLanguages->move(5 * pref.left() + pref.width(), ui->Chb_ShowSubLanguages->y());
    FollowWidth();
    ui->Pnl_Progress->setVisible(false);
    ui->Pnl_ApproveTranslation->setVisible(CTVersionUtils::IsApprovalVersion());

    // Order matters: the combo boxes must be filled before FillVersionList reads their selections,
    // and the list must exist before CheckEnabling reads the selected item.
    FetchVersionList(pStartedFrom);
    FillVersionList();
    CheckEnabling();
}

// ---- the version list -----------------------------------------------------

void TFrmAutoUpgrade::ClearVersions()
{
    // The view goes first, then the entries, because the items point into v_versions. The updater
    // helper is dropped too, so a new reply starts from nothing.
    ui->Lvw_Available->clear();
    v_bestMatch = nullptr;
    if (!v_versions)
        v_versions = std::make_unique<OwningObjectList>();
    v_versions->ClearAndDestroy();
    v_updateHelper.reset();
}

void TFrmAutoUpgrade::FetchVersionList(QWidget *pStartedFrom)
{
    QString suffix;
    CTVersionUtils::GetVersionEx(suffix);
    // A build with a version suffix gets the beta error and no list. The old entries stay, since
    // ClearVersions is not reached.
    if (!suffix.isEmpty()) {
        ShowUpgradeMessage(ui->Lbl_ErrBeta->text(), true);
        return;
    }
    if (v_tesseloServer < 0 || v_tesseloServer > 10) {
        ShowUpgradeMessage(ui->Lbl_ErrConnect->text(), true);
        return;
    }
    // From here on the old entries are gone, whatever the fetch returns.
    ClearVersions();
    v_listAbandoned = false;

    QString reply;
    bool received = false;
    try {
        // The dialog is not up yet: the window the user clicked in offers
        // the way out of a server that keeps the user waiting.
        std::optional<CTAbandonOnClose> wait;
        CTTesseloKeepGoing keepGoing;
        // Only with a starting window is there a waiting display and a keep-going procedure.
        // Without one, keepGoing stays default-constructed and v_listAbandoned can only end false.
        if (pStartedFrom) {
            wait.emplace(pStartedFrom->window(), QList<QWidget *>(), CTAbandonOnClose::TEscape::GivesUp);
            wait->ShowWaiting(ui->Lbl_HinWaiting->text());
            keepGoing = wait->KeepGoingProc();
        }
        received = CTTesseloIntegration::GetStringFromInternet(
            v_tesseloServer,
            QStringLiteral("scripts/") + QStringLiteral("tesselo_get_versions_new.asp") + QLatin1Char('?')
                + QStringLiteral("name") + QLatin1Char('=') + v_appKey,
            reply, 0, keepGoing);
        v_listAbandoned = wait && wait->Abandoned();
    } catch (const std::exception &e) {
        // Any std::exception from the fetch is logged and counts as nothing received.
        qCDebug(lcService).noquote() << "Version list of" << v_appKey << "from server" << v_tesseloServer
                                     << "not fetched:" << e.what();
        received = false;
    }
    // Given up: nobody waits for a word about it.
    if (v_listAbandoned)
        return;
    if (!received) {
        ShowUpgradeMessage(ui->Lbl_ErrCommunicate->text(), true);
        return;
    }

    // A malformed element fails the whole reply with the communication error. Entries added for
    // elements before it stay in v_versions.
    if (!ParseVersionReply(reply)) {
        ShowUpgradeMessage(ui->Lbl_ErrCommunicate->text(), true);
        return;
    }

    // Three cases warn: no entry at all; a non-default configuration that no entry offers by name
    // (compared without case); or, outside the initial set-up with a default configuration, a
    // single entry that is the running build itself.
    if (v_versions->Count() == 0) {
        ShowUpgradeMessage(ui->Lbl_WarNoNewVer->text(), false);
    } else if (!v_appDftConfig) {
        bool offered = false;
        for (int i = 0; i < v_versions->Count() && !offered; ++i) {
            const auto *e = v_versions->At<const LTVersionEntry>(i);
            offered = !e->v_dftConfig && e->v_config.compare(v_appConfig, Qt::CaseInsensitive) == 0;
        }
        if (!offered)
            ShowUpgradeMessage(ReplaceFirstParam(ui->Lbl_WarConfigNF->text(), v_appConfig), false);
    } else if (!v_isInitialConfig && v_versions->Count() == 1
               && IsRunningBuild(v_versions->At<const LTVersionEntry>(0))) {
        ShowUpgradeMessage(ui->Lbl_WarNoNewVer->text(), false);
    }
}

bool TFrmAutoUpgrade::IsRunningBuild(const LTVersionEntry *pEntry) const
{
    // Equal in version, language, database version, default flag and configuration name, the name
    // compared without case.
    return pEntry && pEntry->v_version == v_appVersion && pEntry->v_languageID == v_appLang
           && pEntry->v_centralDbVer == v_dbVersion && pEntry->v_dftConfig == v_appDftConfig
           && pEntry->v_config.compare(v_appConfig, Qt::CaseInsensitive) == 0;
}

bool TFrmAutoUpgrade::ParseVersionElement(const QString &szElement)
{
    static const char *const kNames[] = {"key",       "nr",        "languages", "countries",
                                         "config",    "isdft",     "centraldb", "companydb",
                                         "path",      "size",      "descr"};
    // All eleven attributes must be present. A missing one makes the element, and with it the
    // whole reply, malformed.
    QString v[11];
    for (int i = 0; i < 11; ++i) {
        if (!CTTesseloIntegration::GetXMLAttributeValue(szElement, QString::fromLatin1(kNames[i]), v[i]))
            return false;
    }
    const QString &key = v[0], &nr = v[1], &languages = v[2], &countries = v[3], &config = v[4],
                  &isdft = v[5], &centraldb = v[6], &companydb = v[7], &path = v[8], &size = v[9],
                  &descr = v[10];

    const bool isUpdater = key.compare(kUpdaterKey, Qt::CaseInsensitive) == 0;
    const std::int32_t version = VersionOf(nr);
    // isdft counts as true only for a nonzero whole number, so any other text gives false. A size
    // that is not a whole number becomes 0 and is rejected below.
    const bool isDefault = StrictInt(isdft).value_or(0) != 0;
    const std::int32_t central = VersionOf(centraldb);
    const std::int32_t company = VersionOf(companydb);
    const std::int32_t fileSize = StrictInt(size).value_or(0);

    // A byte count must be positive: a negative one could never match a file.
    // Nor may it pass the ceiling of a download without a size: no file of
    // the service comes near it, and at the rate floor such a download
    // would hold the dialog for days.
    if (fileSize <= 0 || fileSize > CTTesseloIntegration::Limits().UnannouncedDownloadBytes)
        return false;
    // A zero version means nr was empty or did not convert; only the updater element may have one.
    if (!isUpdater && version == 0)
        return false;
    // A build older than the running one is accepted but not listed. Its size is still checked
    // first, so a bad size fails the reply even then.
    if (!isUpdater && v_appVersion > version)
        return true;

    if (isUpdater) {
        // A later updater element replaces an earlier one; it carries US English and the default
        // configuration.
        v_updateHelper =
            std::make_unique<LTVersionEntry>(0, descr, fileSize, path, 0, 0, QString(), kEnglishUS, true, QString());
        return true;
    }

    // An element that lists more than any real one, or that would take the
    // reply beyond what a real one holds, is malformed too. All language
    // tokens are checked before anything is added, so that a malformed
    // element leaves no entries behind. The tokens are read in place, in one
    // pass over the attribute.
    if (TokenCount(countries) > MaxCountriesPerVersion)
        return false;
    // US English is always the first language, so each build yields at least one entry; languages
    // "1031 1036" give three entries.
    std::vector<std::uint32_t> langs{kEnglishUS};
    const QStringView rest(languages);
    for (qsizetype from = 0; from < rest.size();) {
        // Checked before each token is read, so up to MaxLanguagesPerVersion tokens pass and one
        // more fails the element.
        if (langs.size() > std::size_t(MaxLanguagesPerVersion))
            return false;
        qsizetype blank = rest.indexOf(u' ', from);
        if (blank < 0)
            blank = rest.size();
        // Every token must be a whole number, so an empty token from a leading or doubled blank
        // fails the element. A trailing blank just ends the loop.
        const std::optional<std::int32_t> id = StrictInt(rest.sliced(from, blank - from));
        if (!id)
            return false;
        langs.push_back(std::uint32_t(*id));
        from = blank + 1;
    }
    // The cap counts the entries this element would add, so v_versions never grows past
    // MaxVersionEntries.
    if (std::size_t(v_versions->Count()) + langs.size() > std::size_t(MaxVersionEntries))
        return false;
    // The entries differ in their language only: copies of the first share
    // its texts instead of decoding the description once per language.
    const LTVersionEntry *first = v_versions->Add(std::make_unique<LTVersionEntry>(
        version, descr, fileSize, path, company, central, countries, langs.front(), isDefault, config));
    for (std::size_t i = 1; i < langs.size(); ++i) {
        auto entry = std::make_unique<LTVersionEntry>(*first);
        // The copies differ from the first entry in their language only.
        entry->v_languageID = langs[i];
        v_versions->Add(std::move(entry));
    }
    return true;
}

bool TFrmAutoUpgrade::ParseVersionReply(const QString &szReply)
{
    // Scans for each "<version " and the next "/>", ignoring text outside elements. An element
    // without "/>" ends the scan without an error, and an empty reply is valid and yields no
    // entries.
    const QStringView reply(szReply);
    const QLatin1StringView open("<version ");
    const QLatin1StringView close("/>");
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = reply.indexOf(open, pos);
        if (start < 0)
            break;
        const qsizetype attrs = start + open.size();
        const qsizetype end = reply.indexOf(close, attrs);
        if (end < 0)
            break;
        pos = end + close.size();
        if (!ParseVersionElement(reply.sliced(attrs, end - attrs).toString()))
            return false;
    }
    return true;
}

void TFrmAutoUpgrade::FillVersionList()
{
    QTreeWidget *lvw = ui->Lvw_Available;
    // Updates and signals are off while the view is rebuilt, so clearing and selecting do not run
    // CheckEnabling; every caller runs it afterwards.
    lvw->setUpdatesEnabled(false);
    const QSignalBlocker block(lvw);
    lvw->clear();
    v_bestMatch = nullptr;

    const std::uint32_t country = SelectedObject(ui->Cmb_Country);
    const std::uint32_t lang = SelectedObject(ui->Cmb_Language);
    bool langFound = true;

    // With no country or no language selected, SelectedObject gives 0, so the view stays empty and
    // the language note stays hidden.
    if (country != 0 && lang != 0 && v_versions) {
        // When no entry has the chosen language, langFound stays false and the entries of every
        // language are listed.
        langFound = false;
        bool countryListed = false;
        for (int i = 0; i < v_versions->Count(); ++i) {
            const auto *e = v_versions->At<const LTVersionEntry>(i);
            langFound = langFound || e->v_languageID == lang;
            countryListed = countryListed || e->HasCountry(country);
        }
        bool configFound = false;
        // The entries of the items in list order: looking each item's entry
        // up in v_versions would cost the list's length per item.
        std::vector<const LTVersionEntry *> listed;
        for (int i = 0; i < v_versions->Count(); ++i) {
            auto *e = v_versions->At<LTVersionEntry>(i);
            if (langFound && e->v_languageID != lang)
                continue;
            // When some entry names the chosen country, only entries naming it are listed.
            // Otherwise entries with a country list are left out and those without one stay.
            if ((countryListed || e->HasCountries()) && !e->HasCountry(country))
                continue;
            AddVersionItem(e);
            listed.push_back(e);
            if (e->v_dftConfig == v_appDftConfig && e->v_config.compare(v_appConfig, Qt::CaseInsensitive) == 0)
                configFound = true;
        }

        QTreeWidgetItem *best = nullptr;
        // A single listed item is the best match as it stands.
        if (lvw->topLevelItemCount() == 1) {
            best = lvw->topLevelItem(0);
        } else {
            // Otherwise the best match is the first listed entry whose configuration fits, in the
            // chosen language or in US English when that language is missing. A configuration fits
            // when it is the running one and some listed entry has that, or else when it is
            // unnamed or its name contains "default".
            const std::uint32_t wantLang = langFound ? lang : kEnglishUS;
            for (std::size_t i = 0; i < listed.size() && !best; ++i) {
                const LTVersionEntry *e = listed[i];
                if (e->v_languageID != wantLang)
                    continue;
                if (e->HasCountries() && !e->HasCountry(country))
                    continue;
                const bool configOk =
                    configFound ? (e->v_dftConfig == v_appDftConfig
                                   && e->v_config.compare(v_appConfig, Qt::CaseInsensitive) == 0)
                                : (e->v_config.isEmpty()
                                   || e->v_config.toLower().contains(QStringLiteral("default")));
                // The item index equals i, since items were added in the order of listed.
                if (configOk)
                    best = lvw->topLevelItem(int(i));
            }
        }
        if (best) {
            // Made per use: a pixmap kept in a static would outlive the application.
            best->setIcon(0, ArrowIcon());
            lvw->setCurrentItem(best);
            best->setSelected(true);
            lvw->scrollToItem(best);
            v_bestMatch = best;
        }
    }
    TBasicDialog::CalculateListColumnWidths(lvw, 0);
    lvw->setUpdatesEnabled(true);
    // The note shows only when something is listed without the chosen language.
    ui->Lbl_LangNotAvail->setVisible(lvw->topLevelItemCount() > 0 && !langFound);
}

void TFrmAutoUpgrade::AddVersionItem(LTVersionEntry *pEntry)
{
    auto *item = new QTreeWidgetItem(ui->Lvw_Available);
    // The item holds a raw pointer to the entry, which v_versions owns; EntryOfItem checks the
    // pointer before use.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void *>(pEntry)));
    item->setText(0, v_appTitle + QLatin1Char(' ') + VersionText(pEntry->v_version));
    item->setText(1, CTLangSupport::ID2String(pEntry->v_languageID, true));
    if (v_hasDb) {
        item->setText(2, pEntry->v_dftConfig ? ui->Lbl_CapDefault->text() : pEntry->v_config);
        item->setText(3, VersionText(pEntry->v_centralDbVer));
    } else {
        item->setText(2, ui->Lbl_NA->text());
        item->setText(3, ui->Lbl_NA->text());
    }
    // Column 4 shows the first line, cut to MaxListedDescription characters with an ellipsis when
    // longer. Otherwise an ellipsis is appended when more lines follow, so "Fixes\r\nMore" shows
    // "Fixes…".
    const QString &first = pEntry->v_shortDescription;
    if (first.size() > MaxListedDescription)
        item->setText(4, first.left(MaxListedDescription) + QChar(0x2026));
    else
        item->setText(4, first != pEntry->v_description ? first + QChar(0x2026) : first);
}

LTVersionEntry *TFrmAutoUpgrade::EntryOfItem(const QTreeWidgetItem *pItem) const
{
    // Items of another view, or pointers no longer in v_versions, give null, so a stale item never
    // yields a freed entry.
    if (!pItem || pItem->treeWidget() != ui->Lvw_Available || !v_versions)
        return nullptr;
    auto *e = static_cast<LTVersionEntry *>(pItem->data(0, Qt::UserRole).value<void *>());
    return v_versions->Contains(e) ? e : nullptr;
}

QTreeWidgetItem *TFrmAutoUpgrade::BestMatchItem() const
{
    return v_bestMatch;
}

// ---- choices and buttons ----------------------------------------------------

void TFrmAutoUpgrade::Cmb_CountryClick()
{
    FillVersionList();
    CheckEnabling();
}

void TFrmAutoUpgrade::Cmb_LanguageClick()
{
    FillVersionList();
    CheckEnabling();
}

void TFrmAutoUpgrade::Chb_ShowSubLanguagesClick(QObject *Sender)
{
    QComboBox *cmb = ui->Cmb_Language;
    {
        const QSignalBlocker block(cmb);
        // The current choice is passed on to the refill so it can be kept; signals stay blocked
        // until the box is rebuilt.
        const std::uint32_t remembered = SelectedObject(cmb);
        cmb->clear();
        const bool subLanguages = ui->Chb_ShowSubLanguages->isChecked();
        CTLangSupport::FillComboBox(cmb, remembered, subLanguages);
        SortCombo(cmb);
        // When the refilled box has no selection, it falls back to the initial language, if one is
        // set.
        if (cmb->count() > 0 && cmb->currentIndex() < 0 && v_initialLanguageID >= 1) {
            SelectObject(cmb, std::uint32_t(v_initialLanguageID));
            // If that language is not offered while sub-languages are hidden, it is added as an
            // extra item, unless its id divided by 1024 is 1 (ids 1024 to 2047). The box is then
            // sorted again.
            if (cmb->currentIndex() < 0 && !subLanguages && v_initialLanguageID / 1024 != 1) {
                cmb->addItem(CTLangSupport::ID2String(std::uint32_t(v_initialLanguageID), true),
                             QVariant::fromValue(std::uint32_t(v_initialLanguageID)));
                cmb->setCurrentIndex(cmb->count() - 1);
                SortCombo(cmb);
            }
        }
    }
    // Sender is the frame only in the call from InitializeFrame.
    if (Sender != this) {
        FillVersionList();
        CheckEnabling();
    }
}

void TFrmAutoUpgrade::CauseCheckEnabling()
{
    CheckEnabling();
}

void TFrmAutoUpgrade::CheckEnabling()
{
    const QTreeWidgetItem *sel = ui->Lvw_Available->currentItem();
    // An item that is current but not selected counts as no selection.
    if (sel && !sel->isSelected())
        sel = nullptr;
    const LTVersionEntry *entry = EntryOfItem(sel);
    ui->Btn_Download->setEnabled(entry != nullptr);
    // entry is dereferenced only when Download is enabled, which means entry is not null.
    ui->Btn_ConfigDetails->setEnabled(ui->Btn_Download->isEnabled() && !entry->v_description.isEmpty());
    const std::uint32_t country = SelectedObject(ui->Cmb_Country);
    // The set-default buttons are enabled only when the selection differs from the stored default.
    ui->Btn_SetDftCountry->setEnabled(ui->Cmb_Country->currentIndex() >= 0
                                      && country != std::uint32_t(v_initialCountryCode));
    const std::uint32_t lang = SelectedObject(ui->Cmb_Language);
    ui->Btn_SetDftLanguage->setEnabled(ui->Cmb_Language->currentIndex() >= 0
                                       && lang != std::uint32_t(v_initialLanguageID));
}

void TFrmAutoUpgrade::Btn_SetDftCountryClick()
{
    if (ui->Cmb_Country->currentIndex() < 0)
        return;
    const auto country = std::int32_t(SelectedObject(ui->Cmb_Country));
    // Country and language are stored together, so changing the country also writes the current
    // default language; the store result goes to NoteSettingsStored.
    if (country != v_initialCountryCode) {
        v_initialCountryCode = country;
        NoteSettingsStored(TFrmAutoUpgradeHint::SetLocaleData(v_initialCountryCode, v_initialLanguageID), this);
    }
    CheckEnabling();
}

void TFrmAutoUpgrade::Btn_SetDftLanguageClick()
{
    if (ui->Cmb_Language->currentIndex() < 0)
        return;
    const auto lang = std::int32_t(SelectedObject(ui->Cmb_Language));
    // As for the country, both values are stored and the stored default changes only when the
    // choice differs.
    if (lang != v_initialLanguageID) {
        v_initialLanguageID = lang;
        NoteSettingsStored(TFrmAutoUpgradeHint::SetLocaleData(v_initialCountryCode, v_initialLanguageID), this);
    }
    CheckEnabling();
}

void TFrmAutoUpgrade::Btn_ConfigDetailsClick()
{
    QTreeWidgetItem *sel = ui->Lvw_Available->currentItem();
    // Same selection rule as CheckEnabling: the item must be current and selected.
    const LTVersionEntry *entry = (sel && sel->isSelected()) ? EntryOfItem(sel) : nullptr;
    if (!entry)
        return;
    const QStringList params{entry->v_description};
    TBaseMsg::DisplayHint(this, -100, &params);
}

void TFrmAutoUpgrade::Btn_ApproveTranslationClick()
{
    TBasicDialog::Create<TFrmApproveTranslation>(this)->Execute();
}
