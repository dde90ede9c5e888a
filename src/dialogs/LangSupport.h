#pragma once
// Languages and countries keyed by Windows locale ids (LCIDs): names in the
// user's, the English and the native language, numeric country codes,
// three-letter file extensions, and filling of combo and list boxes.
// Names come from ICU; the list of supported locales is our own table
// (SupportedLocales), in ascending id order.

#include "dialogs/ObjList.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>

class QComboBox;
class QListWidget;

// English (United States): the language of the program's own texts, and the
// fallback wherever no other language is known.
inline constexpr std::uint32_t kEnglishUS = 1033;

// The current user-interface language; kEnglishUS until a glossary sets it.
extern std::uint32_t LanguageID;

// One entry of the language table.
class LTLangMap : public TObject
{
public:
    std::uint32_t v_langID = 0;
    std::uint32_t v_countryCode = 0;
    QString v_langStr;  // display name in the user's language
    QString v_cleanStr; // left empty
};

// The process-wide language table (owns its entries); null until the first
// operation that needs it, null again after CTLangSupport::Cleanup.
extern std::unique_ptr<OwningObjectList> LangMapList;

// One line with its attached number, as combo and list items carry them.
struct TStringItem
{
    QString Text;
    std::uint32_t Object = 0;
};
using TStringItems = QList<TStringItem>;

// One locale of the supported list: id, locale tag (BCP 47), and the
// three-letter language and country abbreviations.
struct TLocaleRecord
{
    std::uint32_t nLCID;
    const char *szTag;
    const char *szLangAbbrev;
    const char *szCtryAbbrev;
};
std::span<const TLocaleRecord> SupportedLocales();

// Items of the locale queries.
enum class TLocaleItem {
    Language,        // display name of the locale in the user's language
    Country,         // country name in the user's language
    EngLanguage,     // English language name
    EngCountry,      // English country name
    NativeLangName,  // language name in the language itself
    NativeCtryName,  // country name in the language itself
    AbbrevLangName,  // three-letter language abbreviation (ENU)
    AbbrevCtryName   // three-letter country abbreviation (USA)
};

// Class operations only. User-interface thread only: the lazy build of the
// table is not guarded.
class CTLangSupport
{
public:
    CTLangSupport() = delete;

    // The table's name of the locale (empty for an unlisted id) with the
    // sub-language rule applied.
    static QString ID2String(std::uint32_t nLangID, bool bShowSubLanguage = true,
                             bool bShowSubLanguageForDefault = false);
    static QString LocalizedLanguageName(std::uint32_t nLangID, bool bShowSubLanguage = true,
                                         bool bShowSubLanguageForDefault = false);
    // "Language (Country)" in English / in the language itself; empty for an
    // id that names no locale.
    static QString EnglishLanguageName(std::uint32_t nLangID, bool bShowSubLanguage = true,
                                       bool bShowSubLanguageForDefault = false);
    static QString NativeLanguageName(std::uint32_t nLangID, bool bShowSubLanguage = true,
                                      bool bShowSubLanguageForDefault = false);

    // Country names of a country code; empty when no listed locale has it.
    static QString LocalizedCountryName(std::uint32_t nCountryCode);
    static QString EnglishCountryName(std::uint32_t nCountryCode);
    static QString NativeCountryName(std::uint32_t nCountryCode);

    // The three-letter country abbreviation read in base 26 (DEU 2152,
    // GBR 4099); 0 for an id without one.
    static std::uint32_t CountryCode(std::uint32_t nLangID);
    // The same for an abbreviation; "GER" counts as "DEU".
    static std::uint32_t CountryCodeOfAbbreviation(const QString &szAbbrev);
    // Id of the first table entry with that country code; 0 when none.
    static std::uint32_t LangIDOfCountryCode(std::uint32_t nCountryCode);

    // Id whose table name equals the text ignoring case; 0 when none.
    static std::uint32_t String2ID(const QString &szLangStr);
    // Three-letter language abbreviation; empty for an unlisted id.
    static QString ID2FileExtension(std::uint32_t nLangID);
    // First listed id with that abbreviation (ignoring case); 0 when none.
    static std::uint32_t FileExtension2ID(const QString &szExt);

    // Languages whose text needs a Unicode-capable font (Arabic, Chinese,
    // Greek, Hebrew, Japanese, Korean, Thai, Farsi).
    static bool UseUnicodeFont(std::uint32_t nLangID);

    // Append one line per language (attached: the locale id). Without
    // sub-languages only the default sub-language of each language is
    // listed, under its bare language name. Nothing is cleared first; a
    // null target is left alone.
    static void FillStrings(TStringItems *pStrs, bool bIncludeSubLanguages, bool bPresort);
    static void FillStrings(QComboBox *pStrs, bool bIncludeSubLanguages, bool bPresort);
    static void FillStrings(QListWidget *pStrs, bool bIncludeSubLanguages, bool bPresort);
    // Append one line per country, at the place of its first locale
    // (attached: the country code); localized or English names.
    static void FillUniqueCountries(TStringItems *pStrs, bool bLocalizedName);
    static void FillUniqueCountries(QComboBox *pStrs, bool bLocalizedName);
    static void FillUniqueCountries(QListWidget *pStrs, bool bLocalizedName);

    static void FillComboBox(QComboBox *pCtl, std::uint32_t nCurrID, bool bIncludeSubLanguages);
    // Selects the first item carrying nCurrID; no selection when none does.
    static void SelectInComboBox(QComboBox *pCtl, std::uint32_t nCurrID);
    // The number the selected item carries; nDefaultValue when none is.
    static std::uint32_t SelectedInComboBox(const QComboBox *pCtl, std::uint32_t nDefaultValue);
    static void FillListBox(QListWidget *pCtl, std::uint32_t nCurrID, bool bIncludeSubLanguages);
    static void SelectInListBox(QListWidget *pCtl, std::uint32_t nCurrID);
    static std::uint32_t SelectedInListBox(const QListWidget *pCtl, std::uint32_t nDefaultValue);

    // Frees the table; the next operation that needs it builds it again.
    static void Cleanup();

    // Keeps or cuts the last " (...)" of a language name: the full text is
    // kept when bShowSubLanguage and either bShowSubLanguageForDefault or
    // the id is not a default sub-language (id >> 10 != 1).
    static QString StripSubLanguage(const QString &szText, std::uint32_t nLangID, bool bShowSubLanguage,
                                    bool bShowSubLanguageForDefault);
    // One locale query; empty when the id names no locale or ICU has no
    // answer. The user's language is ICU's default locale.
    static QString GetLocaleString(std::uint32_t nLangID, TLocaleItem nItem);

private:
    static void BuildLangMap();
    static QList<LTLangMap *> Languages(bool bIncludeSubLanguages, bool bPresort);
    static TStringItems Countries(bool bLocalizedName);
};
