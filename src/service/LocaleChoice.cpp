/*
 * Asks for the user's country and interface language in two sorted combo boxes and stores both on
 * OK. SetupWindow fills both boxes, preselecting what TFrmAutoUpgradeHint has stored; the
 * sub-language check box refills the languages. Any change of selection calls RefreshWindow, which
 * enables OK only when both boxes have a selection, and ValidateWindow writes the choice back.
 */
#include "service/LocaleChoice.h"

#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MsgMan.h"
#include "platform/WindowPlacement.h"
#include "service/AutoUpgradeHint.h"

#include "ui_LocaleChoice.h"

#include <QCollator>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace {

// Our lists are sorted by name, ignoring case; the selection is kept.
void SortComboBox(QComboBox *pCtl)
{
    // Items are copied out with their data and a flag for the current one, so that sorting keeps
    // the selection.
    struct Entry
    {
        QString text;
        QVariant data;
        bool current;
    };
    std::vector<Entry> entries;
    entries.reserve(std::size_t(pCtl->count()));
    for (int i = 0; i < pCtl->count(); ++i)
        entries.push_back({pCtl->itemText(i), pCtl->itemData(i), i == pCtl->currentIndex()});
    QCollator coll;
    coll.setCaseSensitivity(Qt::CaseInsensitive);
    // The collator ignores case, and the stable sort keeps equal names in their former order: "b",
    // "A", "c" with "c" current become "A", "b", "c" with index 2 current.
    std::stable_sort(entries.begin(), entries.end(),
                     [&coll](const Entry &a, const Entry &b) { return coll.compare(a.text, b.text) < 0; });
    // Signals stay blocked while clearing and refilling, so currentIndexChanged does not reach
    // RefreshWindow midway; nCurrent stays -1, no selection, when none was current.
    const QSignalBlocker block(pCtl);
    pCtl->clear();
    int nCurrent = -1;
    for (const Entry &e : entries) {
        if (e.current)
            nCurrent = pCtl->count();
        pCtl->addItem(e.text, e.data);
    }
    pCtl->setCurrentIndex(nCurrent);
}

} // namespace

TFrmLocaleChoice::TFrmLocaleChoice(QWidget *AOwner, const QString &szAppTitle)
    : TBasicDialog(AOwner, false, this), v_appTitle(szAppTitle),
      ui(std::make_unique<Ui::TFrmLocaleChoice>())
{
}

TFrmLocaleChoice::~TFrmLocaleChoice() = default;

bool TFrmLocaleChoice::ChooseLocale(QWidget *AOwner, const QString &szAppTitle)
{
    return TBasicDialog::Create<TFrmLocaleChoice>(AOwner, szAppTitle)->Execute() == mrOK;
}

void TFrmLocaleChoice::LoadForm()
{
    ui->setupUi(this);
    // Fixed border.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());

    connect(ui->Chb_ShowSubLanguages, &QCheckBox::clicked, this,
            &TFrmLocaleChoice::Chb_ShowSubLanguagesClick);
    connect(ui->Cmb_Country, &QComboBox::currentIndexChanged, this, &TFrmLocaleChoice::CauseCheckEnabling);
    connect(ui->Cmb_Language, &QComboBox::currentIndexChanged, this, &TFrmLocaleChoice::CauseCheckEnabling);

    for (QWidget *w : {static_cast<QWidget *>(ui->Cmb_Country), static_cast<QWidget *>(ui->Cmb_Language),
                       static_cast<QWidget *>(ui->Chb_ShowSubLanguages)})
        SetOnEnter(w, [this](QObject *Sender) { GlobalOnEnter(Sender); });
}

void TFrmLocaleChoice::SetupWindow()
{
    SetHint(ui->Cmb_Country, ui->Lbl_Country->text());
    SetHint(ui->Cmb_Language, ui->Lbl_Language->text());

    int nCountry = 0;
    int nLanguage = 0;
    // Both values stay 0 unless GetLocaleData sets them; its result is not checked here.
    TFrmAutoUpgradeHint::GetLocaleData(nCountry, nLanguage);

    ui->Lbl_Welcome->setText(ui->Lbl_Welcome->text().replace(QStringLiteral("$1"), v_appTitle));
    // Each label spans its parent's content width less its left offset on both sides: width 400
    // with x 12 gives 376, and the width never drops below 0.
    for (QLabel *l : {ui->Lbl_Welcome, ui->Lbl_CCountryExpl})
        if (QWidget *p = l->parentWidget())
            l->resize(std::max(0, p->contentsRect().width() - 2 * l->x()), l->height());

    {
        // With signals blocked, building and selecting the country list fires no
        // currentIndexChanged.
        const QSignalBlocker block(ui->Cmb_Country);
        ui->Cmb_Country->clear();
        CTLangSupport::FillUniqueCountries(ui->Cmb_Country, false);
        SortComboBox(ui->Cmb_Country);
        CTLangSupport::SelectInComboBox(ui->Cmb_Country, std::uint32_t(nCountry));
    }
    FillLanguages(false);

    platform::CentreOnScreen(this);

    TBasicDialog::SetupWindow();
}

void TFrmLocaleChoice::FillLanguages(bool bUserClick)
{
    QComboBox *cmb = ui->Cmb_Language;
    const bool bSubLanguages = ui->Chb_ShowSubLanguages->isChecked();
    {
        const QSignalBlocker block(cmb);
        // The language selected before refilling, 0 when none, is passed to FillComboBox for the
        // new list.
        const std::uint32_t nSelected = CTLangSupport::SelectedInComboBox(cmb, 0);
        cmb->clear();
        CTLangSupport::FillComboBox(cmb, nSelected, bSubLanguages);
        SortComboBox(cmb);

        int nCountry = 0;
        int nLanguage = 0;
        if (cmb->currentIndex() < 0 && TFrmAutoUpgradeHint::GetLocaleData(nCountry, nLanguage)) {
            const auto nStored = std::uint32_t(nLanguage);
            CTLangSupport::SelectInComboBox(cmb, nStored);
            if (cmb->currentIndex() < 0 && !bSubLanguages && (nStored >> 10) != 1) {
                // A regional variant shows while the others are hidden;
                // an id we cannot name is left for the user to choose anew.
                const QString szName = CTLangSupport::ID2String(nStored, true, false);
                if (!szName.isEmpty()) {
                    // The variant is added under its name and the list is sorted again, so it is
                    // selected at its sorted place.
                    cmb->addItem(szName, QVariant::fromValue(nStored));
                    SortComboBox(cmb);
                    CTLangSupport::SelectInComboBox(cmb, nStored);
                }
            }
        }
    }
    // Signals were blocked throughout, so a click on the check box must refresh the OK button
    // itself; SetupWindow passes false.
    if (bUserClick)
        RefreshWindow();
}

void TFrmLocaleChoice::Chb_ShowSubLanguagesClick()
{
    FillLanguages(true);
}

void TFrmLocaleChoice::CauseCheckEnabling()
{
    RefreshWindow();
}

void TFrmLocaleChoice::RefreshWindow()
{
    // Both boxes need a selection; nothing is enabled when the frame has no OK button.
    if (QPushButton *ok = ui->Frm_Bottom->Btn_OK())
        ok->setEnabled(ui->Cmb_Country->currentIndex() >= 0 && ui->Cmb_Language->currentIndex() >= 0);
    TBasicDialog::RefreshWindow();
}

bool TFrmLocaleChoice::ValidateWindow()
{
    if (!TBasicDialog::ValidateWindow())
        return false;
    if (ui->Cmb_Country->currentIndex() < 0 || ui->Cmb_Language->currentIndex() < 0)
        return false;
    // Country falls back to 0 and language to kEnglishUS for an empty selection; the store's
    // result goes to NoteSettingsStored.
    NoteSettingsStored(
        TFrmAutoUpgradeHint::SetLocaleData(int(CTLangSupport::SelectedInComboBox(ui->Cmb_Country, 0)),
                                           int(CTLangSupport::SelectedInComboBox(ui->Cmb_Language, kEnglishUS))),
        this);
    return true;
}

void TFrmLocaleChoice::GlobalOnEnter(QObject *Sender)
{
    ui->Frm_Bottom->GlobalOnEnter(Sender);
}
