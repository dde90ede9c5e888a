/*
 * Checks the language support helpers against ICU and against the behaviour the dialogs rely on:
 * the supported locale list, the lazily built name table in LangMapList, language and country
 * names, base-26 country codes, file extensions, the Unicode font rule, and filling and reading
 * combo boxes, list widgets and item lists. ICU's default locale is the user language that the
 * table reads its localized names from. The table keeps those names until CTLangSupport::Cleanup
 * frees it, so every change of user language goes through SetUserLanguage, which clears the table.
 * The fixture restores the locale and frees the table after each test, so no test sees names built
 * for another.
 */
#include "dialogs/LangSupport.h"

#include <QComboBox>
#include <QListWidget>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <set>
#include <string>

namespace {

// Runs every test under a known user language and with a fresh table, and
// puts ICU's default locale back afterwards.
class LangSupportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copied into a std::string so the name outlives the uloc_setDefault calls that follow;
        // TearDown puts it back.
        m_savedLocale = uloc_getDefault();
        // Fixes the user language, so the localized names expected below are English whatever the
        // machine's locale is.
        SetUserLanguage("en_US");
    }
    void TearDown() override
    {
        UErrorCode err = U_ZERO_ERROR;
        // The locale is restored before Cleanup, so the next lookup in a later test builds the
        // table under the restored default.
        uloc_setDefault(m_savedLocale.c_str(), &err);
        // Frees the table built during the test; the next lookup rebuilds it.
        CTLangSupport::Cleanup();
    }
    // Sets the user language and drops the table, because a table that is already built keeps the
    // names it was built with (LocalizedNamesUseTheUserLanguage shows this).
    static void SetUserLanguage(const char *szLocale)
    {
        UErrorCode err = U_ZERO_ERROR;
        uloc_setDefault(szLocale, &err);
        // ASSERT in a void helper returns only from the helper; the test goes on with whatever
        // locale ICU was left with.
        ASSERT_TRUE(U_SUCCESS(err));
        CTLangSupport::Cleanup();
    }
    // Turns a Latin-1 abbreviation into the numeric country code the CTLangSupport country
    // functions take.
    static std::uint32_t Code(const char *szAbbrev)
    {
        return CTLangSupport::CountryCodeOfAbbreviation(QString::fromLatin1(szAbbrev));
    }

private:
    std::string m_savedLocale;
};

// Gives ICU's canonical locale name either from a BCP 47 tag or, when the tag is null, from a
// Windows LCID. Both routes yield comparable strings, so the two can be checked against each
// other.
std::string IcuName(const char *szTagOrNull, std::uint32_t nLCID)
{
    // Zeroed, so the buffer always holds a terminated string even when the ICU call writes
    // nothing.
    char buf[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode err = U_ZERO_ERROR;
    if (szTagOrNull) {
        int32_t parsed = 0;
        uloc_forLanguageTag(szTagOrNull, buf, sizeof buf, &parsed, &err);
    } else {
        uloc_getLocaleForLCID(nLCID, buf, sizeof buf, &err);
    }
    // Any ICU failure yields the same "<error>" marker, so two failures compare equal and only a
    // failure against a real name shows up as a mismatch.
    return U_SUCCESS(err) ? std::string(buf) : std::string("<error>");
}

// A plain TEST with no fixture: the global LanguageID is expected to hold 1033, the id that
// ID2String names "English (United States)".
TEST(LanguageIDTest, StartsAsUsEnglish) { EXPECT_EQ(LanguageID, 1033u); }

// Our list agrees with ICU: each tag is the locale ICU assigns to the id,
// each country abbreviation is the ISO 3166 three-letter code (but for the
// Caribbean, which has none), ids ascend, and abbreviations identify their
// locale.
TEST_F(LangSupportTest, SupportedListAgreesWithIcu)
{
    const auto locales = SupportedLocales();
    ASSERT_GT(locales.size(), 100u);
    std::uint32_t previous = 0;
    std::set<std::string> abbrevs;
    for (const TLocaleRecord &r : locales) {
        SCOPED_TRACE(r.szTag);
        // Starting from 0 makes the ids strictly ascend, so an id of 0 or a repeated id fails.
        EXPECT_GT(r.nLCID, previous);
        previous = r.nLCID;
        // The tag and the LCID must resolve to the same ICU locale.
        EXPECT_EQ(IcuName(r.szTag, 0), IcuName(nullptr, r.nLCID));
        // set::insert returns false in .second for a repeat, so each language abbreviation must be
        // unique.
        EXPECT_TRUE(abbrevs.insert(r.szLangAbbrev).second) << r.szLangAbbrev;
        EXPECT_EQ(std::string(r.szLangAbbrev).size(), 3u);

        const std::string tag = r.szTag;
        // ICU's three-letter country for the tag, which is what the list's own country
        // abbreviation must match.
        std::string expected = uloc_getISO3Country(IcuName(r.szTag, 0).c_str());
        // This tag has no ISO 3166 code, so the list's own "CAR" is expected instead.
        if (tag == "en-029")
            expected = "CAR";
        EXPECT_EQ(std::string(r.szCtryAbbrev), expected);
    }
}

TEST_F(LangSupportTest, TableIsBuiltOnFirstUseAndFreedByCleanup)
{
    // Nothing has built the table yet, since SetUp's Cleanup freed any earlier one.
    EXPECT_EQ(LangMapList, nullptr);
    EXPECT_EQ(CTLangSupport::ID2String(1033, true, true), "English (United States)");
    ASSERT_NE(LangMapList, nullptr);
    // One table entry for each supported locale.
    ASSERT_EQ(LangMapList->Count(), int(SupportedLocales().size()));
    const auto *first = static_cast<const LTLangMap *>(LangMapList->Get(0));
    EXPECT_EQ(first->v_langID, SupportedLocales()[0].nLCID);
    // The stored country code matches what CountryCode computes for the same id.
    EXPECT_EQ(first->v_countryCode, CTLangSupport::CountryCode(first->v_langID));
    EXPECT_TRUE(first->v_cleanStr.isEmpty());

    CTLangSupport::Cleanup();
    EXPECT_EQ(LangMapList, nullptr);
    // A second Cleanup on an already freed table must do nothing.
    CTLangSupport::Cleanup(); // twice is harmless
    // A lookup after Cleanup rebuilds the table on demand.
    EXPECT_EQ(CTLangSupport::ID2String(1031, true, true), "German (Germany)");
    EXPECT_NE(LangMapList, nullptr);
}

TEST_F(LangSupportTest, UnlistedIdsGiveEmptyNames)
{
    // 0x0455 is known to ICU but absent from the list, so it still has no table name or extension;
    // the loop below leaves it out because ICU can name it.
    for (std::uint32_t id : {0u, 0x1234u, 0x0455u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(CTLangSupport::ID2String(id, true, true), "");
        EXPECT_EQ(CTLangSupport::ID2String(id, false, false), "");
        EXPECT_EQ(CTLangSupport::ID2FileExtension(id), "");
    }
    // Ids that name no locale at all have no English or native name either
    // (and no stray " ()").
    for (std::uint32_t id : {0x1234u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CTLangSupport::EnglishLanguageName(id, true, true), "");
        EXPECT_EQ(CTLangSupport::NativeLanguageName(id, false, false), "");
        // An id ICU cannot resolve has no country, and 0 is returned for it.
        EXPECT_EQ(CTLangSupport::CountryCode(id), 0u);
    }
}

// One row of expected names for an id and a pair of sub-language flags, all taken under the en_US
// user language set in SetUp.
struct NameCase
{
    std::uint32_t id;
    bool bShowSub;
    bool bShowSubForDefault;
    // Expected from ID2String and from LocalizedLanguageName alike; for 1028 and 1034 this table
    // name differs from the English name.
    const char *szLocalized;
    const char *szEnglish;
    const char *szNative;
};

TEST_F(LangSupportTest, LanguageNamesFollowTheSubLanguageRule)
{
    // The flag rule shown by these rows: for a default sub-language (1033, 1031, 1028, 1041)
    // bShowSubForDefault decides whether the parenthesis stays, and for any other id (2057, 3079,
    // 3082) bShowSub decides. So 2057 with bShowSub false reads "English" whatever the second flag
    // is.
    const NameCase cases[] = {
        {1033, true, false, "English", "English", "English"},
        {1033, true, true, "English (United States)", "English (United States)", "English (United States)"},
        {2057, true, false, "English (United Kingdom)", "English (United Kingdom)", "English (United Kingdom)"},
        {2057, false, false, "English", "English", "English"},
        {2057, false, true, "English", "English", "English"},
        {1031, true, true, "German (Germany)", "German (Germany)", "Deutsch (Deutschland)"},
        {3079, true, false, "German (Austria)", "German (Austria)", "Deutsch (Österreich)"},
        {1036, false, false, "French", "French", "français"},
        {1041, true, true, "Japanese (Japan)", "Japanese (Japan)", "日本語 (日本)"},
        {1028, true, true, "Chinese (Traditional, Taiwan)", "Chinese (Taiwan)", "中文 (台灣)"},
        {1028, true, false, "Chinese", "Chinese", "中文"},
        {1034, true, true, "Spanish (Spain, Traditional Sort Order)", "Spanish (Spain)", "español (España)"},
        {3082, true, false, "Spanish (Spain)", "Spanish (Spain)", "español (España)"},
    };
    for (const NameCase &c : cases) {
        // Prints the id and both flags, so a failure names the row that failed.
        SCOPED_TRACE(testing::Message() << c.id << " " << c.bShowSub << c.bShowSubForDefault);
        EXPECT_EQ(CTLangSupport::ID2String(c.id, c.bShowSub, c.bShowSubForDefault), QString::fromUtf8(c.szLocalized));
        EXPECT_EQ(CTLangSupport::LocalizedLanguageName(c.id, c.bShowSub, c.bShowSubForDefault),
                  QString::fromUtf8(c.szLocalized));
        EXPECT_EQ(CTLangSupport::EnglishLanguageName(c.id, c.bShowSub, c.bShowSubForDefault),
                  QString::fromUtf8(c.szEnglish));
        EXPECT_EQ(CTLangSupport::NativeLanguageName(c.id, c.bShowSub, c.bShowSubForDefault),
                  QString::fromUtf8(c.szNative));
    }
}

// The cut drops the last " (" and what follows it, only when the space is past the first
// character. So "A (b) (c)" keeps "A (b)", " (lead)" stays whole, and "A(b)" has no space before
// the parenthesis and is kept.
TEST_F(LangSupportTest, StripSubLanguageCutsOnlyTheLastParenthesis)
{
    struct Case
    {
        const char *szIn;
        const char *szOut;
    };
    const Case cases[] = {
        {"", ""},
        {"X", "X"},
        {"Plain", "Plain"},
        {" (lead)", " (lead)"}, // at the first character: kept whole
        {"A (b)", "A"},
        {"Serbian (Latin, Serbia)", "Serbian"},
        {"A (b) (c)", "A (b)"},
        {"A(b)", "A(b)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.szIn);
        // 1033 is a default sub-language, 2057 is not.
        EXPECT_EQ(CTLangSupport::StripSubLanguage(c.szIn, 1033, true, false), QString(c.szOut));
        // Strips: 2057 is not a default and bShowSub is false; the second flag does not matter for
        // it.
        EXPECT_EQ(CTLangSupport::StripSubLanguage(c.szIn, 2057, false, true), QString(c.szOut));
        // Kept whole: a regional id with bShowSub true.
        EXPECT_EQ(CTLangSupport::StripSubLanguage(c.szIn, 2057, true, false), QString(c.szIn));
        // Kept whole: a default id with bShowSubForDefault true.
        EXPECT_EQ(CTLangSupport::StripSubLanguage(c.szIn, 1033, true, true), QString(c.szIn));
    }
}

// Names in the user's language come from ICU's default locale, read when
// the table is built.
TEST_F(LangSupportTest, LocalizedNamesUseTheUserLanguage)
{
    // Switches to German and frees the table, so the next lookup builds it with German names.
    SetUserLanguage("de_DE");
    EXPECT_EQ(CTLangSupport::ID2String(1031, true, true), "Deutsch (Deutschland)");
    EXPECT_EQ(CTLangSupport::ID2String(1033, true, true), "Englisch (Vereinigte Staaten)");
    EXPECT_EQ(CTLangSupport::LocalizedCountryName(Code("FRA")), "Frankreich");
    EXPECT_EQ(CTLangSupport::EnglishCountryName(Code("FRA")), "France");
    EXPECT_EQ(CTLangSupport::EnglishLanguageName(1036, true, true), "French (France)");
    // String2ID matches against the names the current table holds, ignoring case, so under German
    // the English name finds nothing and gives 0.
    EXPECT_EQ(CTLangSupport::String2ID("deutsch (deutschland)"), 1031u);
    EXPECT_EQ(CTLangSupport::String2ID("German (Germany)"), 0u);
    // A language without names of its own falls back to English, not to the
    // user's language.
    EXPECT_EQ(CTLangSupport::NativeLanguageName(0x047C, true, true), "Mohawk (Canada)");

    // The table keeps the names it was built with until Cleanup.
    UErrorCode err = U_ZERO_ERROR;
    // Changes ICU's default without Cleanup; the table built under German stays in use.
    uloc_setDefault("en_US", &err);
    EXPECT_EQ(CTLangSupport::ID2String(1031, true, true), "Deutsch (Deutschland)");
    CTLangSupport::Cleanup();
    // Only after Cleanup does the rebuilt table pick up the English default.
    EXPECT_EQ(CTLangSupport::ID2String(1031, true, true), "German (Germany)");
}

// Each letter counts from 'A' = 0 as a base-26 digit, most significant first. "DEU" gives 3*676 +
// 4*26 + 20 = 2152 and "GBR" gives 6*676 + 1*26 + 17 = 4099.
TEST_F(LangSupportTest, CountryCodesReadTheAbbreviationInBase26)
{
    EXPECT_EQ(Code("DEU"), 2152u);
    EXPECT_EQ(Code("GBR"), 4099u);
    // "GER" is replaced by "DEU" before conversion, so it gives the same code.
    EXPECT_EQ(Code("GER"), 2152u);
    EXPECT_EQ(Code("USA"), (20u * 26u + 18u) * 26u);
    EXPECT_EQ(Code("AAA"), 0u);
    EXPECT_EQ(Code("ZZZ"), 25u * 676u + 25u * 26u + 25u);
    // An empty string has no digits and gives 0, the same as "AAA".
    EXPECT_EQ(Code(""), 0u);
    EXPECT_NE(Code("ger"), 2152u); // only the exact upper-case text is replaced
    // Unsigned 32-bit arithmetic: characters below 'A' wrap instead of failing.
    EXPECT_EQ(Code("@"), 0xFFFFFFFFu);

    EXPECT_EQ(CTLangSupport::CountryCode(1031), 2152u);
    EXPECT_EQ(CTLangSupport::CountryCode(2057), 4099u);
    EXPECT_EQ(CTLangSupport::CountryCode(3079), Code("AUT"));
    // The Caribbean id gets the list's own "CAR" code.
    EXPECT_EQ(CTLangSupport::CountryCode(0x2409), Code("CAR"));
    // A locale beyond our list but known to ICU still has a country.
    EXPECT_EQ(CTLangSupport::CountryCode(0x0455), Code("MMR"));
}

TEST_F(LangSupportTest, CountryNamesComeFromTheFirstLocaleOfTheCountry)
{
    // The first listed locale whose country code matches; 0 when none has it.
    EXPECT_EQ(CTLangSupport::LangIDOfCountryCode(2152), 1031u);
    // Welsh (0x0452) comes before English (United Kingdom) in the list.
    EXPECT_EQ(CTLangSupport::LangIDOfCountryCode(4099), 0x0452u);
    EXPECT_EQ(CTLangSupport::LangIDOfCountryCode(Code("QQQ")), 0u);

    // Names in English, in the first matching locale's own language, and in the user's language
    // (English here), chosen through LangIDOfCountryCode.
    EXPECT_EQ(CTLangSupport::EnglishCountryName(2152), "Germany");
    EXPECT_EQ(CTLangSupport::NativeCountryName(2152), "Deutschland");
    EXPECT_EQ(CTLangSupport::LocalizedCountryName(2152), "Germany");
    EXPECT_EQ(CTLangSupport::EnglishCountryName(Code("JPN")), "Japan");
    EXPECT_EQ(CTLangSupport::NativeCountryName(Code("JPN")), QString::fromUtf8("日本"));
    // An unknown country gives an empty name in all three forms.
    EXPECT_EQ(CTLangSupport::EnglishCountryName(Code("QQQ")), "");
    EXPECT_EQ(CTLangSupport::NativeCountryName(Code("QQQ")), "");
    EXPECT_EQ(CTLangSupport::LocalizedCountryName(Code("QQQ")), "");
}

TEST_F(LangSupportTest, String2IDMatchesFullTableNamesIgnoringCase)
{
    EXPECT_EQ(CTLangSupport::String2ID("English (United States)"), 1033u);
    EXPECT_EQ(CTLangSupport::String2ID("ENGLISH (UNITED KINGDOM)"), 2057u);
    // Only whole table names match; a bare language name does not.
    EXPECT_EQ(CTLangSupport::String2ID("english"), 0u);
    EXPECT_EQ(CTLangSupport::String2ID(""), 0u);
    EXPECT_EQ(CTLangSupport::String2ID("Klingon (Qo'noS)"), 0u);
    // Every listed name leads back to its own id.
    for (const TLocaleRecord &r : SupportedLocales())
        EXPECT_EQ(CTLangSupport::String2ID(CTLangSupport::ID2String(r.nLCID, true, true)), r.nLCID) << r.szTag;
}

TEST_F(LangSupportTest, FileExtensions)
{
    struct Case
    {
        std::uint32_t id;
        const char *szExt;
    };
    const Case cases[] = {{1033, "ENU"}, {2057, "ENG"}, {1031, "DEU"}, {2055, "DES"}, {1036, "FRA"},
                          {1041, "JPN"}, {2052, "CHS"}, {1028, "CHT"}, {3082, "ESN"}, {1034, "ESP"}};
    for (const Case &c : cases) {
        EXPECT_EQ(CTLangSupport::ID2FileExtension(c.id), c.szExt);
        // Lookup ignores case, so the lower-case form still finds the id.
        EXPECT_EQ(CTLangSupport::FileExtension2ID(QString(c.szExt).toLower()), c.id);
    }
    EXPECT_EQ(CTLangSupport::FileExtension2ID("Deu"), 1031u);
    EXPECT_EQ(CTLangSupport::FileExtension2ID("XYZ"), 0u);
    EXPECT_EQ(CTLangSupport::FileExtension2ID(""), 0u);
    // Only whole extensions match; a longer string gives 0.
    EXPECT_EQ(CTLangSupport::FileExtension2ID("ENUX"), 0u);
}

TEST_F(LangSupportTest, UnicodeFontLanguages)
{
    struct Case
    {
        std::uint32_t id;
        bool bUnicode;
    };
    const Case cases[] = {
        {1041, true},  {1033, false}, {1025, true},  {0x3801, true}, {2052, true},  {1028, true},
        {1032, true},  {1037, true},  {1042, true},  {1054, true},   {1065, true},  {1049, false},
        {1031, false}, {1055, false}, {1081, false}, {0, false},     {0x10411, true}, // a sort id on Japanese
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTLangSupport::UseUnicodeFont(c.id), c.bUnicode) << c.id;
}

// Linear search of the items for an Object value; -1 when no item has it.
int IndexOf(const TStringItems &items, std::uint32_t nObject)
{
    for (int i = 0; i < items.size(); ++i)
        if (items[i].Object == nObject)
            return i;
    return -1;
}

TEST_F(LangSupportTest, FillStringsWithoutSubLanguagesListsDefaultsByBareName)
{
    // Starts with an item so the test can show that FillStrings appends rather than replacing.
    TStringItems items{{"keep me", 7}};
    CTLangSupport::FillStrings(&items, false, false);

    int defaults = 0;
    for (const TLocaleRecord &r : SupportedLocales())
        defaults += (r.nLCID >> 10) == 1;
    ASSERT_EQ(items.size(), 1 + defaults);
    EXPECT_EQ(items[0].Text, "keep me"); // not cleared first
    std::uint32_t previous = 0;
    for (int i = 1; i < items.size(); ++i) {
        EXPECT_EQ(items[i].Object >> 10, 1u);
        EXPECT_GT(items[i].Object, previous); // table order
        previous = items[i].Object;
        // Without sub-languages each entry is shown by its bare name.
        EXPECT_EQ(items[i].Text, CTLangSupport::ID2String(items[i].Object, false, false));
    }
    EXPECT_EQ(items[IndexOf(items, 1033)].Text, "English");
    // A regional id such as 2057 is left out entirely, not shown as a second "English".
    EXPECT_EQ(IndexOf(items, 2057), -1);
}

TEST_F(LangSupportTest, FillStringsWithSubLanguagesAndPresort)
{
    TStringItems items;
    CTLangSupport::FillStrings(&items, true, false);
    ASSERT_EQ(items.size(), qsizetype(SupportedLocales().size()));
    // With bShowSub true, a default sub-language still shows its bare name because
    // bShowSubForDefault is false; regional ids keep the parenthesis.
    EXPECT_EQ(items[IndexOf(items, 1033)].Text, "English");
    EXPECT_EQ(items[IndexOf(items, 2057)].Text, "English (United Kingdom)");
    // Without presort the items follow table order.
    EXPECT_EQ(items[0].Object, SupportedLocales()[0].nLCID);

    TStringItems sorted;
    // The presort flag sorts the items by full table name, not by the text shown.
    CTLangSupport::FillStrings(&sorted, true, true);
    ASSERT_EQ(sorted.size(), items.size());
    // Sorted by the full table name in code-unit order, not by the shown text.
    for (int i = 1; i < sorted.size(); ++i) {
        const QString a = CTLangSupport::ID2String(sorted[i - 1].Object, true, true);
        const QString b = CTLangSupport::ID2String(sorted[i].Object, true, true);
        // Compares code units case-sensitively, so upper-case names sort before lower-case ones.
        EXPECT_LE(QString::compare(a, b, Qt::CaseSensitive), 0) << a.toStdString() << " / " << b.toStdString();
    }
    std::set<std::uint32_t> a, b;
    for (const auto &it : items)
        a.insert(it.Object);
    for (const auto &it : sorted)
        b.insert(it.Object);
    // Sorting reorders but keeps exactly the same ids.
    EXPECT_EQ(a, b);

    // The cast gives nullptr the type TStringItems *; such a call must return without effect.
    CTLangSupport::FillStrings(static_cast<TStringItems *>(nullptr), true, true); // ignored
}

TEST_F(LangSupportTest, FillUniqueCountriesListsEachCountryAtItsFirstLocale)
{
    // A leading item to show that FillUniqueCountries appends.
    TStringItems items{{"first", 1}};
    CTLangSupport::FillUniqueCountries(&items, false);
    ASSERT_GT(items.size(), 11);
    EXPECT_EQ(items[0].Text, "first");
    // The list starts ar-SA, bg-BG, ca-ES, zh-TW, cs-CZ, da-DK, de-DE,
    // el-GR, en-US, es-ES (Spain again: skipped), fi-FI.
    const char *first[] = {"SAU", "BGR", "ESP", "TWN", "CZE", "DNK", "DEU", "GRC", "USA", "FIN"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(items[i + 1].Object, Code(first[i])) << first[i];
    EXPECT_EQ(items[IndexOf(items, Code("DEU"))].Text, "Germany");
    EXPECT_EQ(items[IndexOf(items, Code("USA"))].Text, "United States");

    std::set<std::uint32_t> codes;
    for (int i = 1; i < items.size(); ++i)
        EXPECT_TRUE(codes.insert(items[i].Object).second) << items[i].Text.toStdString();
    std::set<std::uint32_t> expected;
    for (const TLocaleRecord &r : SupportedLocales())
        expected.insert(Code(r.szCtryAbbrev));
    // Exactly one entry for each country that any listed locale has.
    EXPECT_EQ(codes, expected);

    SetUserLanguage("fr_FR");
    TStringItems local;
    // With true the texts are in the user's language; with false they stay in English under the
    // same user language.
    CTLangSupport::FillUniqueCountries(&local, true);
    EXPECT_EQ(local[IndexOf(local, Code("DEU"))].Text, "Allemagne");
    TStringItems english;
    CTLangSupport::FillUniqueCountries(&english, false);
    EXPECT_EQ(english[IndexOf(english, Code("DEU"))].Text, "Germany");
}

TEST_F(LangSupportTest, ComboBoxFillingAndSelection)
{
    QComboBox box;
    CTLangSupport::FillComboBox(&box, 2057, true);
    const int n = box.count();
    ASSERT_EQ(n, int(SupportedLocales().size()));
    EXPECT_EQ(box.currentText(), "English (United Kingdom)");
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(&box, 5), 2057u);

    // A second fill appends: every language twice, the first copy selected.
    CTLangSupport::FillComboBox(&box, 1031, true);
    ASSERT_EQ(box.count(), 2 * n);
    EXPECT_LT(box.currentIndex(), n);
    EXPECT_EQ(box.currentText(), "German"); // a default sub-language: bare name
    EXPECT_EQ(box.itemData(box.currentIndex() + n).toUInt(), 1031u);

    CTLangSupport::SelectInComboBox(&box, 0x1234);
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(&box, 77), 77u);

    // Without sub-languages a regional id is not there to select.
    QComboBox plain;
    CTLangSupport::FillComboBox(&plain, 2057, false);
    EXPECT_EQ(plain.currentIndex(), -1);
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(&plain, 1033), 1033u);
    CTLangSupport::SelectInComboBox(&plain, 1033);
    EXPECT_EQ(plain.currentText(), "English");

    QComboBox empty;
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(&empty, 9), 9u);
    empty.addItem("no number");
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(&empty, 9), 0u);

    QComboBox countries;
    CTLangSupport::FillUniqueCountries(&countries, false);
    CTLangSupport::SelectInComboBox(&countries, 2152);
    EXPECT_EQ(countries.currentText(), "Germany");
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(&countries, 0), 2152u);
}

TEST_F(LangSupportTest, ListBoxFillingAndSelection)
{
    QListWidget list;
    CTLangSupport::FillListBox(&list, 1041, false);
    ASSERT_GT(list.count(), 0);
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->text(), "Japanese");
    EXPECT_EQ(CTLangSupport::SelectedInListBox(&list, 0), 1041u);

    const int n = list.count();
    CTLangSupport::FillListBox(&list, 1041, false);
    EXPECT_EQ(list.count(), 2 * n);
    EXPECT_LT(list.currentRow(), n);

    CTLangSupport::SelectInListBox(&list, 2057);
    EXPECT_EQ(list.currentRow(), -1);
    EXPECT_TRUE(list.selectedItems().isEmpty());
    EXPECT_EQ(CTLangSupport::SelectedInListBox(&list, 42), 42u);

    QListWidget countries;
    CTLangSupport::FillUniqueCountries(&countries, false);
    CTLangSupport::SelectInListBox(&countries, 4099);
    ASSERT_NE(countries.currentItem(), nullptr);
    EXPECT_EQ(countries.currentItem()->text(), "United Kingdom");
}

TEST_F(LangSupportTest, NullControlsAreLeftAlone)
{
    QComboBox *box = nullptr;
    QListWidget *list = nullptr;
    CTLangSupport::FillComboBox(box, 1033, true);
    CTLangSupport::SelectInComboBox(box, 1033);
    CTLangSupport::FillListBox(list, 1033, true);
    CTLangSupport::SelectInListBox(list, 1033);
    CTLangSupport::FillUniqueCountries(box, true);
    CTLangSupport::FillUniqueCountries(list, true);
    EXPECT_EQ(CTLangSupport::SelectedInComboBox(box, 3), 3u);
    EXPECT_EQ(CTLangSupport::SelectedInListBox(list, 4), 4u);
}

} // namespace

namespace {

// Every list the locale and upgrade dialogs fill, in user languages with
// names of their own and in one ICU has no data for: no two entries read the
// same, and where ICU has no names in the user's language they are English.
TEST_F(LangSupportTest, ListsNameEveryEntryDistinctlyInAnyUserLanguage)
{
    // Shown texts of FillStrings in table order, with or without sub-languages.
    const auto textsOf = [](bool bSubLanguages) {
        TStringItems items;
        CTLangSupport::FillStrings(&items, bSubLanguages, false);
        QStringList texts;
        for (const TStringItem &it : items)
            texts << it.Text;
        return texts;
    };
    // Shown texts of FillUniqueCountries in the user's language.
    const auto countriesOf = [] {
        TStringItems items;
        CTLangSupport::FillUniqueCountries(&items, true);
        QStringList texts;
        for (const TStringItem &it : items)
            texts << it.Text;
        return texts;
    };

    SetUserLanguage("en_US");
    // The reference lists under English, indexed by the bool flag: [0] without sub-languages, [1]
    // with them.
    const QStringList english[2] = {textsOf(false), textsOf(true)};
    const QStringList englishCountries = countriesOf();

    // xx_YY is a locale ICU has no names for; the others have names of their own.
    for (const char *szUser : {"en_US", "de_DE", "fr_FR", "ja_JP", "xx_YY"}) {
        SetUserLanguage(szUser);
        for (const bool bSub : {false, true}) {
            SCOPED_TRACE(std::string(szUser) + (bSub ? " with sublanguages" : " without sublanguages"));
            const QStringList texts = textsOf(bSub);
            // The user language changes the texts but never the number of entries.
            ASSERT_EQ(texts.size(), english[bSub].size());
            std::set<QString> seen;
            for (const QString &t : texts) {
                EXPECT_FALSE(t.isEmpty());
                // Each text must be non-empty and read differently from every other in the same
                // list.
                EXPECT_TRUE(seen.insert(t).second) << "twice: " << t.toStdString();
            }
        }
        const QStringList countries = countriesOf();
        // Distinct country names: the set is as large as the list.
        EXPECT_EQ(std::set<QString>(countries.begin(), countries.end()).size(), size_t(countries.size()))
            << szUser;
    }

    // A language ICU has no names in: the English names, not bare codes.
    SetUserLanguage("xx_YY");
    // With no localized names available, every list equals the English one, entry for entry.
    EXPECT_EQ(textsOf(false), english[0]);
    EXPECT_EQ(textsOf(true), english[1]);
    EXPECT_EQ(countriesOf(), englishCountries);
    EXPECT_EQ(CTLangSupport::ID2String(0x0436, false, false), "Afrikaans");
    EXPECT_EQ(CTLangSupport::LocalizedCountryName(Code("DEU")), "Germany");

    // Dari has a language id of its own; it is not a second "Persian".
    SetUserLanguage("en_US");
    // Dari 0x048C must be named apart from Persian 0x0429, or the lists above would show the same
    // text twice.
    EXPECT_EQ(CTLangSupport::ID2String(0x048C, false, false), "Dari");
    EXPECT_EQ(CTLangSupport::ID2String(0x048C, true, true), "Dari (Afghanistan)");
    EXPECT_EQ(CTLangSupport::ID2String(0x0429, false, false), "Persian");
    EXPECT_EQ(CTLangSupport::EnglishLanguageName(0x048C, true, true), "Dari (Afghanistan)");
}

} // namespace
