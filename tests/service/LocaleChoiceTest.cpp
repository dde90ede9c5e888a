/*
 * Tests the first-start locale dialog TFrmLocaleChoice and the TFrmAutoUpgradeHint calls around
 * it. GetLocaleData and SetLocaleData read and write two integers under one registry key.
 * CheckDefaultLocale shows the dialog only when no valid pair is stored. Tests that need the
 * dialog run modally use ModalWatcher, whose callback acts on the modal window and whose Seen()
 * counts such windows. The other tests build the dialog with Build, drive its widgets directly and
 * then reset the owner.
 */
#include "service/LocaleChoice.h"

#include "dialogs/DialogTestUtil.h"
#include "dialogs/FrameBottomPanelExt.h"
#include "dialogs/LangSupport.h"
#include "platform/Registry.h"
#include "service/AutoUpgradeHint.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QFile>

#include <gtest/gtest.h>

#include "common/ModalWatcher.h"
#include "common/TemporarySettingsStore.h"

#include <functional>
#include <optional>
#include <set>

using platform::RegRoot;
using platform::Registry;

namespace {

// Searches all descendants by object name and yields null when no widget of that type has the
// name.
template <class T> T *Child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

// OK and Cancel are not looked up by their own names: they come from the bottom panel frame named
// Frm_Bottom, and both helpers return null when that frame is missing.
QPushButton *OkButton(QWidget *dlg)
{
    auto *frame = Child<TFraBottomPanelExt>(dlg, "Frm_Bottom");
    return frame ? frame->Btn_OK() : nullptr;
}

QPushButton *CancelButton(QWidget *dlg)
{
    auto *frame = Child<TFraBottomPanelExt>(dlg, "Frm_Bottom");
    return frame ? frame->Btn_Cancel() : nullptr;
}

// Returns the first row whose item data, read as unsigned, equals n, or -1; passing -1 to
// setCurrentIndex clears the selection, so a code no row carries leaves the combo unchosen.
int IndexCarrying(const QComboBox *cmb, std::uint32_t n)
{
    for (int i = 0; i < cmb->count(); ++i)
        if (cmb->itemData(i).toUInt() == n)
            return i;
    return -1;
}

// Names in order, ignoring case.
::testing::AssertionResult IsSorted(const QComboBox *cmb)
{
    // QCollator compares by locale rules, so "apple" before "Banana" passes although by code point
    // 'a' (97) sorts after 'B' (66). The failure names the first adjacent pair found out of order;
    // a list with zero or one row passes.
    QCollator coll;
    coll.setCaseSensitivity(Qt::CaseInsensitive);
    for (int i = 1; i < cmb->count(); ++i)
        if (coll.compare(cmb->itemText(i - 1), cmb->itemText(i)) > 0)
            return ::testing::AssertionFailure() << cmb->itemText(i - 1).toStdString() << " before "
                                                 << cmb->itemText(i).toStdString();
    return ::testing::AssertionSuccess();
}

class LocaleChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_settings.IsValid()); }
    // Deletions deferred during the test are run here so that no dialog from one test outlives its
    // fixture.
    void TearDown() override { dlgtest::FlushDeferredDeletes(); }

    // An ASSERT inside this void helper only returns from the helper, so after a failed open or
    // write the calling test goes on and fails on its own checks.
    static void StoreRaw(const QString &name, int value)
    {
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), true));
        ASSERT_TRUE(reg.writeInteger(name, value));
    }
    // Gives nullopt when the key cannot be opened read-only, otherwise whatever readInteger
    // returns for the name, so a missing value also reads as absent.
    static std::optional<std::int32_t> ReadRaw(const QString &name)
    {
        Registry reg(RegRoot::CurrentUser);
        if (!reg.openKeyReadOnly(QStringLiteral("Software\\Corvane\\Locale")))
            return std::nullopt;
        return reg.readInteger(name);
    }

    // Builds the dialog without running it.
    static TOwnedDialog<TFrmLocaleChoice> Build(const QString &title = QStringLiteral("Quillfeather"))
    {
        // The dialog has no parent; the returned owner destroys it when reset, which each test
        // does before it ends.
        return TBasicDialog::Create<TFrmLocaleChoice>(nullptr, title);
    }

    // gtest makes a new fixture for each test, so each test also gets a new store and can expect
    // that no locale is stored when it starts.
    TemporarySettingsStore m_settings;
};

TEST_F(LocaleChoiceTest, StoredValuesCountOnlyWhenNeitherIsMinusOne)
{
    // country and language are the values to write, with nullopt meaning not written at all;
    // stored is the expected result of GetLocaleData, and the want fields are the values it must
    // leave in its outputs.
    struct Case
    {
        std::optional<int> country, language;
        bool stored;
        int wantCountry, wantLanguage;
    };
    const Case cases[] = {
        {0, 1033, true, 0, 1033},           // a valid stored locale
        {2152, 1031, true, 2152, 1031},
        {-1, 1031, false, 0, 1033},
        {2152, -1, false, 0, 1033},
        {std::nullopt, 1031, false, 0, 1033},
        {2152, std::nullopt, false, 0, 1033},
        {std::nullopt, std::nullopt, false, 0, 1033},
    };
    // Each case starts from a deleted key, so no value carries over into the next case. The
    // outputs start at 77 to show that they are written in every case: {-1, 1031} must return
    // false and give 0 and 1033, not keep the stored 1031.
    for (const Case &c : cases) {
        Registry reg(RegRoot::CurrentUser);
        reg.deleteKey(QStringLiteral("Software\\Corvane\\Locale"));
        if (c.country)
            StoreRaw(QStringLiteral("Country"), *c.country);
        if (c.language)
            StoreRaw(QStringLiteral("Language"), *c.language);
        int country = 77, language = 77;
        EXPECT_EQ(TFrmAutoUpgradeHint::GetLocaleData(country, language), c.stored);
        EXPECT_EQ(country, c.wantCountry);
        EXPECT_EQ(language, c.wantLanguage);
    }
}

TEST_F(LocaleChoiceTest, ValuesOfTheWrongTypeOrAnUnreadableStoreCountAsAbsent)
{
    {
        // Country is stored as a string, so the pair does not count as stored, and the language
        // falls back to 1033 even though 1031 is present as an integer.
        Registry reg(RegRoot::CurrentUser);
        ASSERT_TRUE(reg.openKey(QStringLiteral("Software\\Corvane\\Locale"), true));
        reg.writeString(QStringLiteral("Country"), QStringLiteral("DEU"));
        reg.writeInteger(QStringLiteral("Language"), 1031);
    }
    int country = 0, language = 0;
    EXPECT_FALSE(TFrmAutoUpgradeHint::GetLocaleData(country, language));
    EXPECT_EQ(language, 1033);

    // Registry::storeFile names the file behind the current-user store. Overwriting it with text
    // that is not JSON makes the store unreadable, which must also read as no stored locale, with
    // country keeping the 0 left by the first call.
    QFile f(Registry::storeFile(RegRoot::CurrentUser));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{ not json");
    f.close();
    EXPECT_FALSE(TFrmAutoUpgradeHint::GetLocaleData(country, language));
    EXPECT_EQ(country, 0);
}

TEST_F(LocaleChoiceTest, SetLocaleDataWritesBothIntegersUnderTheSharedKey)
{
    // The raw integers are checked under the same key the reader uses, then the round trip through
    // GetLocaleData must return true with them.
    TFrmAutoUpgradeHint::SetLocaleData(2152, 1031);
    EXPECT_EQ(ReadRaw(QStringLiteral("Country")), 2152);
    EXPECT_EQ(ReadRaw(QStringLiteral("Language")), 1031);
    int country = 0, language = 0;
    EXPECT_TRUE(TFrmAutoUpgradeHint::GetLocaleData(country, language));
    EXPECT_EQ(country, 2152);
    EXPECT_EQ(language, 1031);
}

TEST_F(LocaleChoiceTest, StoredLocaleIsNotAskedFor)
{
    TFrmAutoUpgradeHint::SetLocaleData(0, 1033);
    // The watcher would close any window that showed up, and processEvents gives a pending modal
    // the chance to appear; Seen() staying 0 shows that a stored pair skips the dialog.
    ModalWatcher watcher([](QWidget *w) { w->close(); });
    EXPECT_TRUE(TFrmAutoUpgradeHint::CheckDefaultLocale(nullptr, QStringLiteral("Quillfeather")));
    QApplication::processEvents();
    EXPECT_EQ(watcher.Seen(), 0);
}

TEST_F(LocaleChoiceTest, FirstStartAsksAndOkStaysDisabledUntilBothAreChosen)
{
    // The test picks the country row by this code, so the code for the country going with 1031
    // must exist.
    const std::uint32_t deu = CTLangSupport::CountryCode(1031);
    ASSERT_NE(deu, 0u);
    bool okBefore = true, okCountryOnly = true, okBoth = false;
    QString title;
    // Runs inside the modal loop. It records the OK state before any choice, after the country
    // alone and after both, then clicks OK so that CheckDefaultLocale returns and stores the pair.
    ModalWatcher watcher([&](QWidget *w) {
        auto *country = Child<QComboBox>(w, "Cmb_Country");
        auto *language = Child<QComboBox>(w, "Cmb_Language");
        title = w->windowTitle();
        okBefore = OkButton(w)->isEnabled();
        EXPECT_EQ(country->currentIndex(), -1);
        EXPECT_EQ(language->currentIndex(), -1);
        country->setCurrentIndex(IndexCarrying(country, deu));
        okCountryOnly = OkButton(w)->isEnabled();
        language->setCurrentIndex(IndexCarrying(language, 1031));
        okBoth = OkButton(w)->isEnabled();
        OkButton(w)->click();
    });
    EXPECT_TRUE(TFrmAutoUpgradeHint::CheckDefaultLocale(nullptr, QStringLiteral("Quillfeather")));
    EXPECT_EQ(watcher.Seen(), 1);
    EXPECT_EQ(title, "Welcome");
    EXPECT_FALSE(okBefore);
    EXPECT_FALSE(okCountryOnly);
    EXPECT_TRUE(okBoth);
    // What gets stored is the item data of the chosen rows, not their indexes.
    EXPECT_EQ(ReadRaw(QStringLiteral("Country")), int(deu));
    EXPECT_EQ(ReadRaw(QStringLiteral("Language")), 1031);
}

TEST_F(LocaleChoiceTest, CancellingOrClosingEndsWithFalseAndStoresNothing)
{
    // Three ways out other than OK: the Cancel button, closing the window and pressing Escape.
    const std::function<void(QWidget *)> ends[] = {
        [](QWidget *w) { CancelButton(w)->click(); },
        [](QWidget *w) { w->close(); },
        [](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); },
    };
    for (const auto &end : ends) {
        // Row 0 in both lists makes a complete choice that would enable OK, yet each way out must
        // still give false and leave both values unwritten.
        ModalWatcher watcher([&](QWidget *w) {
            auto *country = Child<QComboBox>(w, "Cmb_Country");
            auto *language = Child<QComboBox>(w, "Cmb_Language");
            country->setCurrentIndex(0);
            language->setCurrentIndex(0);
            end(w);
        });
        EXPECT_FALSE(TFrmAutoUpgradeHint::CheckDefaultLocale(nullptr, QStringLiteral("Quillfeather")));
        EXPECT_EQ(watcher.Seen(), 1);
        EXPECT_FALSE(ReadRaw(QStringLiteral("Country")).has_value());
        EXPECT_FALSE(ReadRaw(QStringLiteral("Language")).has_value());
        // The finished dialog is destroyed before the next pass starts a new watcher.
        dlgtest::FlushDeferredDeletes();
    }
}

TEST_F(LocaleChoiceTest, OkWithoutAChoiceDoesNotClose)
{
    auto dlg = Build();
    dlg->show();
    EXPECT_FALSE(OkButton(dlg.get())->isEnabled());
    // Calling DoCloseWindow directly gets past the disabled button; the dialog must stay open and
    // store nothing while neither list has a choice.
    dlg->DoCloseWindow(TBasicDialog::mrOK);   // as if the button were pressed anyway
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(ReadRaw(QStringLiteral("Country")).has_value());
    dlg.reset();
}

TEST_F(LocaleChoiceTest, StoredLocaleIsPreselected)
{
    const std::uint32_t deu = CTLangSupport::CountryCode(1031);
    // With a pair stored, each list selects the row that carries the stored value, and OK is
    // enabled from the start.
    TFrmAutoUpgradeHint::SetLocaleData(int(deu), 1031);
    auto dlg = Build();
    auto *country = Child<QComboBox>(dlg.get(), "Cmb_Country");
    auto *language = Child<QComboBox>(dlg.get(), "Cmb_Language");
    EXPECT_EQ(country->currentData().toUInt(), deu);
    EXPECT_EQ(language->currentData().toUInt(), 1031u);
    EXPECT_TRUE(OkButton(dlg.get())->isEnabled());
    dlg.reset();
}

TEST_F(LocaleChoiceTest, UnknownStoredCountryLeavesTheCountryUnchosen)
{
    // No country row carries 123456, so the country stays at -1 while the language is still
    // preselected; with only one of the two chosen, OK stays disabled.
    TFrmAutoUpgradeHint::SetLocaleData(123456, 1033);
    auto dlg = Build();
    EXPECT_EQ(Child<QComboBox>(dlg.get(), "Cmb_Country")->currentIndex(), -1);
    EXPECT_EQ(Child<QComboBox>(dlg.get(), "Cmb_Language")->currentData().toUInt(), 1033u);
    EXPECT_FALSE(OkButton(dlg.get())->isEnabled());
    dlg.reset();
}

TEST_F(LocaleChoiceTest, StoredRegionalVariantShowsAmongTheMainLanguages)
{
    // The names of the main languages alone, with both flags false, give the row count the combo
    // must have while variants are hidden.
    TStringItems mains;
    CTLangSupport::FillStrings(&mains, false, false);
    ASSERT_FALSE(mains.isEmpty());

    TFrmAutoUpgradeHint::SetLocaleData(int(CTLangSupport::CountryCode(2057)), 2057);   // English (United Kingdom)
    // The stored language is a regional variant that the main list lacks, so the dialog adds it as
    // one extra row, giving the main count plus one.
    auto dlg = Build();
    auto *language = Child<QComboBox>(dlg.get(), "Cmb_Language");
    auto *subs = Child<QCheckBox>(dlg.get(), "Chb_ShowSubLanguages");
    ASSERT_FALSE(subs->isChecked());
    EXPECT_EQ(language->count(), mains.size() + 1);
    EXPECT_EQ(language->currentData().toUInt(), 2057u);
    EXPECT_EQ(language->currentText(), CTLangSupport::ID2String(2057, true, false));
    // An id whose bits above the lowest ten equal 1 counts as a main entry here: 1031 >> 10 is 1,
    // while 2057 >> 10 is 2, so the added 2057 row must be the only one counted.
    int regional = 0;
    for (int i = 0; i < language->count(); ++i)
        regional += (language->itemData(i).toUInt() >> 10) != 1 ? 1 : 0;
    EXPECT_EQ(regional, 1);
    EXPECT_TRUE(IsSorted(language));

    // Showing all variants keeps the choice and lists it once.
    subs->click();
    EXPECT_GT(language->count(), mains.size() + 1);
    EXPECT_EQ(language->currentData().toUInt(), 2057u);
    int found = 0;
    for (int i = 0; i < language->count(); ++i)
        found += language->itemData(i).toUInt() == 2057u ? 1 : 0;
    EXPECT_EQ(found, 1);

    // Hiding them again keeps the choice in view.
    subs->click();
    EXPECT_EQ(language->count(), mains.size() + 1);
    EXPECT_EQ(language->currentData().toUInt(), 2057u);
    EXPECT_TRUE(OkButton(dlg.get())->isEnabled());
    dlg.reset();
}

TEST_F(LocaleChoiceTest, StoredLanguageWithoutANameAddsNoBlankEntry)
{
    TFrmAutoUpgradeHint::SetLocaleData(0, 0x7C09);   // a regional id no listed locale has
    ASSERT_TRUE(CTLangSupport::ID2String(0x7C09, true, false).isEmpty());
    TStringItems mains;
    CTLangSupport::FillStrings(&mains, false, false);
    // 0x7C09 has an empty name, so adding it would make a blank row. Instead the list holds only
    // the main languages and has nothing selected, which also keeps OK disabled.
    auto dlg = Build();
    auto *language = Child<QComboBox>(dlg.get(), "Cmb_Language");
    EXPECT_EQ(language->count(), mains.size());
    EXPECT_EQ(language->currentIndex(), -1);
    for (int i = 0; i < language->count(); ++i)
        EXPECT_FALSE(language->itemText(i).isEmpty());
    EXPECT_FALSE(OkButton(dlg.get())->isEnabled());
    dlg.reset();
}

TEST_F(LocaleChoiceTest, ChoosingAfterTheSubLanguageClickKeepsTheSelection)
{
    auto dlg = Build();
    auto *language = Child<QComboBox>(dlg.get(), "Cmb_Language");
    // A language picked from the main list must survive the rebuild of the list that the checkbox
    // click causes.
    language->setCurrentIndex(IndexCarrying(language, 1031));
    Child<QCheckBox>(dlg.get(), "Chb_ShowSubLanguages")->click();
    EXPECT_EQ(language->currentData().toUInt(), 1031u);
    dlg.reset();
}

TEST_F(LocaleChoiceTest, ListsAreSortedByNameIgnoringCase)
{
    auto dlg = Build();
    // Each list needs more than one row for the sort check to mean anything; the language list is
    // checked again after the checkbox rebuilds it.
    for (const char *name : {"Cmb_Country", "Cmb_Language"}) {
        auto *cmb = Child<QComboBox>(dlg.get(), name);
        ASSERT_GT(cmb->count(), 1) << name;
        EXPECT_TRUE(IsSorted(cmb)) << name;
    }
    Child<QCheckBox>(dlg.get(), "Chb_ShowSubLanguages")->click();
    EXPECT_TRUE(IsSorted(Child<QComboBox>(dlg.get(), "Cmb_Language")));
    // Countries are listed once each, under their English names.
    auto *country = Child<QComboBox>(dlg.get(), "Cmb_Country");
    std::set<std::uint32_t> codes;
    for (int i = 0; i < country->count(); ++i)
        EXPECT_TRUE(codes.insert(country->itemData(i).toUInt()).second);
    const int deu = IndexCarrying(country, CTLangSupport::CountryCode(1031));
    ASSERT_GE(deu, 0);
    // Country rows show the English name for their code, so the row for the country matching 1031
    // must read as EnglishCountryName of that code.
    EXPECT_EQ(country->itemText(deu), CTLangSupport::EnglishCountryName(CTLangSupport::CountryCode(1031)));
    dlg.reset();
}

TEST_F(LocaleChoiceTest, WelcomeTextHintsAndWidths)
{
    // A title containing "$1" is inserted literally, and an empty title leaves two spaces between
    // "the" and "program".
    const QString titles[] = {QStringLiteral("Quillfeather"), QStringLiteral("A $1 B"), QString()};
    for (const QString &t : titles) {
        auto dlg = Build(t);
        auto *welcome = Child<QLabel>(dlg.get(), "Lbl_Welcome");
        EXPECT_EQ(welcome->text(), QStringLiteral("Welcome to the ") + t + QStringLiteral(" program"));
        auto *expl = Child<QLabel>(dlg.get(), "Lbl_CCountryExpl");
        for (QLabel *l : {welcome, expl})
            EXPECT_EQ(l->width(), l->parentWidget()->contentsRect().width() - 2 * l->x());
        // The long hint of each list is the text of its label; the checkbox has a fixed hint of
        // its own.
        EXPECT_EQ(TBasicDialog::LongHint(Child<QComboBox>(dlg.get(), "Cmb_Country")),
                  Child<QLabel>(dlg.get(), "Lbl_Country")->text());
        EXPECT_EQ(TBasicDialog::LongHint(Child<QComboBox>(dlg.get(), "Cmb_Language")),
                  Child<QLabel>(dlg.get(), "Lbl_Language")->text());
        EXPECT_EQ(TBasicDialog::LongHint(Child<QCheckBox>(dlg.get(), "Chb_ShowSubLanguages")),
                  "Show regional language variants");
        dlg.reset();
    }
}

TEST_F(LocaleChoiceTest, EnteringAListShowsItsHintInTheBottomPanel)
{
    auto dlg = Build();
    dlg->show();
    // The window must be active for setFocus to take hold, and processEvents delivers the focus
    // change that puts the hint of the list into the first status bar panel.
    QApplication::setActiveWindow(dlg.get());
    auto *language = Child<QComboBox>(dlg.get(), "Cmb_Language");
    language->setFocus();
    QApplication::processEvents();
    auto *frame = Child<TFraBottomPanelExt>(dlg.get(), "Frm_Bottom");
    EXPECT_EQ(StatusBarPanels(frame->Ctl_StatusBar()).value(0)->text(),
              Child<QLabel>(dlg.get(), "Lbl_Language")->text());
    dlg.reset();
}

} // namespace
