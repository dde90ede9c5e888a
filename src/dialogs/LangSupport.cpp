/*
 * Answers language and country questions about Windows locale ids through ICU, and keeps a lazily
 * built table of the supported locales for lookups and for filling lists. IcuLocaleOf turns an id
 * into an ICU locale id, using the tag from SupportedLocales first and ICU's own LCID mapping
 * otherwise. GetLocaleString then asks ICU for names in the user's, the English or the native
 * language, and falls back to English when ICU reports that it used default data. BuildLangMap
 * runs on first need and stores each supported locale's id, base-26 country code and user-language
 * name in LangMapList, which the lookups, fillers and country lists scan in table order. Cleanup,
 * also run at program end, frees the table so the next call builds it again.
 */
#include "dialogs/LangSupport.h"

#include <QComboBox>
#include <QListWidget>
#include <QVariant>

#include <unicode/uloc.h>

#include <algorithm>
#include <string>
#include <vector>

std::uint32_t LanguageID = kEnglishUS;
std::unique_ptr<OwningObjectList> LangMapList;

namespace {

// Frees the table when the program ends.
struct TLangMapFinalizer
{
    // LangMapFinalizer is defined after LangMapList in this file, so it is destroyed first and
    // frees the table while the unique_ptr itself is still alive.
    ~TLangMapFinalizer() { CTLangSupport::Cleanup(); }
} LangMapFinalizer;

// Scans SupportedLocales in order and returns the first record with that id, or null when the id
// is not listed.
const TLocaleRecord *FindRecord(std::uint32_t nLangID)
{
    for (const TLocaleRecord &r : SupportedLocales())
        if (r.nLCID == nLangID)
            return &r;
    return nullptr;
}

// ICU locale id of a locale id: our table first, then ICU's own mapping
// (which knows ids beyond the offered list); empty when neither knows it.
std::string IcuLocaleOf(std::uint32_t nLangID)
{
    char buf[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    if (const TLocaleRecord *r = FindRecord(nLangID)) {
        int32_t parsed = 0;
        len = uloc_forLanguageTag(r->szTag, buf, sizeof buf, &parsed, &err);
    } else {
        len = uloc_getLocaleForLCID(nLangID, buf, sizeof buf, &err);
    }
    // A result that fills all of buf raises U_STRING_NOT_TERMINATED_WARNING. It is rejected just
    // like an error or an empty id, so callers only ever get complete locale ids.
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || len <= 0)
        return {};
    return std::string(buf, size_t(len));
}

// ICU locale id whose names a locale is shown by. Windows gives Dari a
// language of its own (0x8C) while ICU files the locale under Persian; named
// as Persian it would read twice in a list of languages.
std::string NameLocaleOf(std::uint32_t nLangID)
{
    std::string loc = IcuLocaleOf(nLangID);
    // The mask keeps the primary language, the low 10 bits of the id, so every Dari sub-language
    // matches. Only the first two characters are swapped, turning for example "fa_AF" into
    // "prs_AF".
    if ((nLangID & 0x3FF) == 0x8C && loc.starts_with("fa_"))
        loc.replace(0, 2, "prs");
    return loc;
}

// Runs one ICU display query into a buffer of 1024 characters, retrying
// with the size ICU asks for; empty on failure. pDefaulted tells whether
// ICU had no data for the display locale and fell back to the default.
template <typename Query> QString AskIcu(Query query, bool *pDefaulted = nullptr)
{
    std::vector<UChar> buf(1024);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = query(buf.data(), int32_t(buf.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && len > 0) {
        // ICU reports the full length without the terminator, so one extra slot lets the second
        // call fit the whole text and terminate it.
        buf.resize(size_t(len) + 1);
        err = U_ZERO_ERROR;
        len = query(buf.data(), int32_t(buf.size()), &err);
    }
    if (U_FAILURE(err) || len <= 0)
        return {};
    // *pDefaulted is written only on success. Callers start it at false, so an empty answer never
    // triggers their English retry.
    if (pDefaulted)
        *pDefaulted = err == U_USING_DEFAULT_WARNING;
    // The min caps the length at the buffer size in case ICU reports more than it wrote.
    return QString(reinterpret_cast<const QChar *>(buf.data()), std::min<qsizetype>(len, qsizetype(buf.size())));
}

QString DisplayLanguage(const std::string &loc, const char *szIn, bool *pDefaulted = nullptr)
{
    return AskIcu(
        [&](UChar *b, int32_t n, UErrorCode *e) { return uloc_getDisplayLanguage(loc.c_str(), szIn, b, n, e); },
        pDefaulted);
}

QString DisplayCountry(const std::string &loc, const char *szIn, bool *pDefaulted = nullptr)
{
    return AskIcu(
        [&](UChar *b, int32_t n, UErrorCode *e) { return uloc_getDisplayCountry(loc.c_str(), szIn, b, n, e); },
        pDefaulted);
}

// "Language (Script, Country, keyword values)". ICU's own full name spells
// keywords as "key=value"; the value alone reads better in a list.
QString DisplayName(const std::string &loc, const char *szIn, bool *pDefaulted = nullptr)
{
    char base[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    // The base name drops the @keyword part, so ICU's display name carries no "key=value" text.
    // The keywords themselves are read from the full loc further down.
    const int32_t len = uloc_getBaseName(loc.c_str(), base, sizeof base, &err);
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || len <= 0)
        return {};
    QString name = AskIcu([&](UChar *b, int32_t n, UErrorCode *e) { return uloc_getDisplayName(base, szIn, b, n, e); },
                          pDefaulted);
    if (name.isEmpty())
        return name;

    QStringList values;
    err = U_ZERO_ERROR;
    // Keyword values are asked without pDefaulted, so only the base name decides whether the
    // caller falls back to English.
    if (UEnumeration *keys = uloc_openKeywords(loc.c_str(), &err)) {
        while (const char *key = uenum_next(keys, nullptr, &err)) {
            if (U_FAILURE(err))
                break;
            const QString v = AskIcu([&](UChar *b, int32_t n, UErrorCode *e) {
                return uloc_getDisplayKeywordValue(loc.c_str(), key, szIn, b, n, e);
            });
            if (!v.isEmpty())
                values << v;
        }
        uenum_close(keys);
    }
    if (values.isEmpty())
        return name;
    // Values join an existing parenthesis: a name "L (C)" with value "V" becomes "L (C, V)", while
    // a bare "L" becomes "L (V)".
    if (name.endsWith(QLatin1Char(')')))
        return name.left(name.size() - 1) + QStringLiteral(", ") + values.join(QStringLiteral(", ")) +
               QLatin1Char(')');
    return name + QStringLiteral(" (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString LanguageWithCountry(const QString &szLanguage, const QString &szCountry)
{
    // Without a country the language stands alone. Without a language the result is empty even
    // when a country is known, so an id with no language name yields empty text.
    if (szLanguage.isEmpty() || szCountry.isEmpty())
        return szLanguage;
    return szLanguage + QStringLiteral(" (") + szCountry + QLatin1Char(')');
}

// The sub-language sits above the low 10 bits: 1033 >> 10 is 1, a default sub-language, while 2057
// >> 10 is 2.
bool IsDefaultSubLanguage(std::uint32_t nLangID) { return (nLangID >> 10) == 1; }

// Precondition: LangMapList is built. Every caller in this file runs BuildLangMap first.
LTLangMap *Entry(int nIx) { return LangMapList->At<LTLangMap>(nIx); }

QVariant ObjectData(std::uint32_t nObject) { return QVariant::fromValue<uint>(nObject); }

// The number an item carries: 0 for an item without one.
std::uint32_t ObjectOf(const QVariant &v)
{
    bool ok = false;
    const uint n = v.toUInt(&ok);
    // A stored 0 and missing or non-numeric data read the same.
    return ok ? std::uint32_t(n) : 0;
}

bool Carries(const QVariant &v, std::uint32_t nObject)
{
    bool ok = false;
    const uint n = v.toUInt(&ok);
    // Data that does not convert to a number never matches, not even for nObject 0.
    return ok && n == nObject;
}

void Append(QComboBox *pCtl, const TStringItems &items)
{
    for (const TStringItem &it : items)
        pCtl->addItem(it.Text, ObjectData(it.Object));
}

void Append(QListWidget *pCtl, const TStringItems &items)
{
    for (const TStringItem &it : items) {
        // Because the item is constructed with the widget as its parent, the list owns it.
        auto *item = new QListWidgetItem(it.Text, pCtl);
        item->setData(Qt::UserRole, ObjectData(it.Object));
    }
}

} // namespace

QString CTLangSupport::GetLocaleString(std::uint32_t nLangID, TLocaleItem nItem)
{
    // Both abbreviations come from the table first. Only the country abbreviation has an ICU
    // fallback, the upper-cased ISO three-letter code, which unlisted ids reach by falling through
    // to the switch.
    if (nItem == TLocaleItem::AbbrevLangName) {
        const TLocaleRecord *r = FindRecord(nLangID);
        return r ? QString::fromLatin1(r->szLangAbbrev) : QString();
    }
    if (nItem == TLocaleItem::AbbrevCtryName) {
        if (const TLocaleRecord *r = FindRecord(nLangID))
            return QString::fromLatin1(r->szCtryAbbrev);
    }

    const std::string loc = NameLocaleOf(nLangID);
    if (loc.empty())
        return {};
    // The user's language is ICU's default locale at call time, so names stored in the table keep
    // the language that was current when it was built.
    const char *user = uloc_getDefault();
    bool defaulted = false;
    QString s;
    switch (nItem) {
    // A user language ICU has no names in would get bare codes ("af"):
    // English reads better, as for native names.
    case TLocaleItem::Language:
        s = DisplayName(loc, user, &defaulted);
        return defaulted ? DisplayName(loc, "en") : s;
    case TLocaleItem::Country:
        s = DisplayCountry(loc, user, &defaulted);
        return defaulted ? DisplayCountry(loc, "en") : s;
    case TLocaleItem::EngLanguage:
        return DisplayLanguage(loc, "en");
    case TLocaleItem::EngCountry:
        return DisplayCountry(loc, "en");
    case TLocaleItem::NativeLangName:
        // Without data of its own ICU would answer in the user's language;
        // English is the better stand-in for a native name.
        s = DisplayLanguage(loc, loc.c_str(), &defaulted);
        return defaulted ? DisplayLanguage(loc, "en") : s;
    case TLocaleItem::NativeCtryName:
        s = DisplayCountry(loc, loc.c_str(), &defaulted);
        return defaulted ? DisplayCountry(loc, "en") : s;
    // Reached only for ids missing from the table, since listed ids returned above.
    case TLocaleItem::AbbrevCtryName:
        return QString::fromLatin1(uloc_getISO3Country(loc.c_str())).toUpper();
    case TLocaleItem::AbbrevLangName:
        break;
    }
    return {};
}

void CTLangSupport::BuildLangMap()
{
    // Builds only once; later calls find the table and return until Cleanup resets it.
    if (LangMapList)
        return;
    // Entries are collected in a local list and published only at the end, so LangMapList stays
    // null if the loop throws partway.
    auto list = std::make_unique<OwningObjectList>();
    const auto locales = SupportedLocales();
    list->SetCapacity(int(locales.size()));
    for (const TLocaleRecord &r : locales) {
        auto e = std::make_unique<LTLangMap>();
        e->v_langID = r.nLCID;
        // The country code comes from the table's abbreviation, not from ICU, so it equals
        // CountryCodeOfAbbreviation of that same text.
        e->v_countryCode = CountryCodeOfAbbreviation(QString::fromLatin1(r.szCtryAbbrev));
        // The name is fixed at build time and is not refreshed if ICU's default locale changes
        // later.
        e->v_langStr = GetLocaleString(r.nLCID, TLocaleItem::Language);
        list->Add(std::move(e));
    }
    LangMapList = std::move(list);
}

void CTLangSupport::Cleanup() { LangMapList.reset(); }

QString CTLangSupport::StripSubLanguage(const QString &szText, std::uint32_t nLangID, bool bShowSubLanguage,
                                        bool bShowSubLanguageForDefault)
{
    // Example: "English (United States)" with id 1033, bShowSubLanguage true and
    // bShowSubLanguageForDefault false is cut to "English", because 1033 is a default
    // sub-language. The same call for id 2057 keeps the full text.
    if (bShowSubLanguage && (bShowSubLanguageForDefault || !IsDefaultSubLanguage(nLangID)))
        return szText;
    if (szText.size() < 2)
        return szText;
    // A " (" at the very start would leave nothing: it does not count.
    const qsizetype at = szText.lastIndexOf(QStringLiteral(" ("));
    // The last " (" is cut, so a name whose parenthesis also holds keyword values loses the whole
    // group.
    return at >= 1 ? szText.left(at) : szText;
}

QString CTLangSupport::ID2String(std::uint32_t nLangID, bool bShowSubLanguage, bool bShowSubLanguageForDefault)
{
    BuildLangMap();
    // Only listed ids match, and the name comes from the table, so it is in the user's language as
    // of the build.
    for (int i = 0; i < LangMapList->Count(); ++i)
        if (Entry(i)->v_langID == nLangID)
            return StripSubLanguage(Entry(i)->v_langStr, nLangID, bShowSubLanguage, bShowSubLanguageForDefault);
    return {};
}

QString CTLangSupport::LocalizedLanguageName(std::uint32_t nLangID, bool bShowSubLanguage,
                                             bool bShowSubLanguageForDefault)
{
    return ID2String(nLangID, bShowSubLanguage, bShowSubLanguageForDefault);
}

QString CTLangSupport::EnglishLanguageName(std::uint32_t nLangID, bool bShowSubLanguage,
                                           bool bShowSubLanguageForDefault)
{
    // Unlike ID2String, this asks ICU directly, so ids that ICU knows beyond the table get a name
    // too. It uses the plain language name, without script or keywords.
    const QString s = LanguageWithCountry(GetLocaleString(nLangID, TLocaleItem::EngLanguage),
                                          GetLocaleString(nLangID, TLocaleItem::EngCountry));
    return StripSubLanguage(s, nLangID, bShowSubLanguage, bShowSubLanguageForDefault);
}

QString CTLangSupport::NativeLanguageName(std::uint32_t nLangID, bool bShowSubLanguage,
                                          bool bShowSubLanguageForDefault)
{
    const QString s = LanguageWithCountry(GetLocaleString(nLangID, TLocaleItem::NativeLangName),
                                          GetLocaleString(nLangID, TLocaleItem::NativeCtryName));
    return StripSubLanguage(s, nLangID, bShowSubLanguage, bShowSubLanguageForDefault);
}

std::uint32_t CTLangSupport::CountryCodeOfAbbreviation(const QString &szAbbrev)
{
    // Each letter counts from 'A' as 0 in base 26: "DEU" gives (3*26+4)*26+20 = 2152. An empty
    // abbreviation gives 0, the same value the lookups use for no match.
    const QString s = szAbbrev == QLatin1String("GER") ? QStringLiteral("DEU") : szAbbrev;
    std::uint32_t code = 0;
    for (QChar c : s)
        code = code * 26u + (std::uint32_t(c.unicode()) - 65u);
    return code;
}

std::uint32_t CTLangSupport::CountryCode(std::uint32_t nLangID)
{
    // A listed id uses the table's abbreviation and any other id uses ICU's ISO code. An id that
    // ICU cannot map gives empty text and so 0.
    return CountryCodeOfAbbreviation(GetLocaleString(nLangID, TLocaleItem::AbbrevCtryName));
}

std::uint32_t CTLangSupport::LangIDOfCountryCode(std::uint32_t nCountryCode)
{
    BuildLangMap();
    // When several locales share a country, table order decides: the first one's id is returned,
    // which is the same entry Countries names.
    for (int i = 0; i < LangMapList->Count(); ++i)
        if (Entry(i)->v_countryCode == nCountryCode)
            return Entry(i)->v_langID;
    return 0;
}

QString CTLangSupport::LocalizedCountryName(std::uint32_t nCountryCode)
{
    const std::uint32_t id = LangIDOfCountryCode(nCountryCode);
    // Id 0 marks no match, so no ICU query runs for an unknown code.
    return id ? GetLocaleString(id, TLocaleItem::Country) : QString();
}

QString CTLangSupport::EnglishCountryName(std::uint32_t nCountryCode)
{
    const std::uint32_t id = LangIDOfCountryCode(nCountryCode);
    return id ? GetLocaleString(id, TLocaleItem::EngCountry) : QString();
}

QString CTLangSupport::NativeCountryName(std::uint32_t nCountryCode)
{
    const std::uint32_t id = LangIDOfCountryCode(nCountryCode);
    return id ? GetLocaleString(id, TLocaleItem::NativeCtryName) : QString();
}

std::uint32_t CTLangSupport::String2ID(const QString &szLangStr)
{
    BuildLangMap();
    // The text is compared with the full stored name, so a name stripped of its " (...)" matches
    // only an entry whose stored name has no such part.
    for (int i = 0; i < LangMapList->Count(); ++i)
        if (Entry(i)->v_langStr.compare(szLangStr, Qt::CaseInsensitive) == 0)
            return Entry(i)->v_langID;
    return 0;
}

QString CTLangSupport::ID2FileExtension(std::uint32_t nLangID)
{
    return GetLocaleString(nLangID, TLocaleItem::AbbrevLangName);
}

std::uint32_t CTLangSupport::FileExtension2ID(const QString &szExt)
{
    // Scans the table record list itself, so LangMapList is not needed. The first listed id with
    // that abbreviation wins.
    for (const TLocaleRecord &r : SupportedLocales())
        if (QString::fromLatin1(r.szLangAbbrev).compare(szExt, Qt::CaseInsensitive) == 0)
            return r.nLCID;
    return 0;
}

bool CTLangSupport::UseUnicodeFont(std::uint32_t nLangID)
{
    // Only the primary language counts, so all sub-languages of a language answer alike: 1033 &
    // 0x3FF is 9, which is not listed, hence false.
    switch (nLangID & 0x3FF) {
    case 1:  // Arabic
    case 4:  // Chinese
    case 8:  // Greek
    case 13: // Hebrew
    case 17: // Japanese
    case 18: // Korean
    case 30: // Thai
    case 41: // Farsi
        return true;
    default:
        return false;
    }
}

QList<LTLangMap *> CTLangSupport::Languages(bool bIncludeSubLanguages, bool bPresort)
{
    BuildLangMap();
    // The pointers stay owned by LangMapList and dangle after Cleanup. When presorting,
    // stable_sort keeps table order among equal names.
    QList<LTLangMap *> langs;
    langs.reserve(LangMapList->Count());
    for (int i = 0; i < LangMapList->Count(); ++i)
        if (bIncludeSubLanguages || IsDefaultSubLanguage(Entry(i)->v_langID))
            langs << Entry(i);
    if (bPresort) // QString compares UTF-16 code units
        std::stable_sort(langs.begin(), langs.end(),
                         [](const LTLangMap *a, const LTLangMap *b) { return a->v_langStr < b->v_langStr; });
    return langs;
}

void CTLangSupport::FillStrings(TStringItems *pStrs, bool bIncludeSubLanguages, bool bPresort)
{
    if (!pStrs)
        return;
    for (const LTLangMap *e : Languages(bIncludeSubLanguages, bPresort))
        pStrs->append({StripSubLanguage(e->v_langStr, e->v_langID, bIncludeSubLanguages, false), e->v_langID});
}

void CTLangSupport::FillStrings(QComboBox *pStrs, bool bIncludeSubLanguages, bool bPresort)
{
    if (!pStrs)
        return;
    // Lines are collected first and then appended, so the control keeps its existing items and
    // gets the same text and order as the TStringItems overload.
    TStringItems items;
    FillStrings(&items, bIncludeSubLanguages, bPresort);
    Append(pStrs, items);
}

void CTLangSupport::FillStrings(QListWidget *pStrs, bool bIncludeSubLanguages, bool bPresort)
{
    if (!pStrs)
        return;
    TStringItems items;
    FillStrings(&items, bIncludeSubLanguages, bPresort);
    Append(pStrs, items);
}

TStringItems CTLangSupport::Countries(bool bLocalizedName)
{
    BuildLangMap();
    TStringItems items;
    // Country codes already emitted. A later entry with the same code is skipped, so each country
    // appears once at the position of its first locale.
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < LangMapList->Count(); ++i) {
        const LTLangMap *e = Entry(i);
        if (std::find(seen.begin(), seen.end(), e->v_countryCode) != seen.end())
            continue;
        seen.push_back(e->v_countryCode);
        // This entry is the first of its country, the one the country-name
        // operations would look up.
        const QString name =
            GetLocaleString(e->v_langID, bLocalizedName ? TLocaleItem::Country : TLocaleItem::EngCountry);
        items.append({name, e->v_countryCode});
    }
    return items;
}

void CTLangSupport::FillUniqueCountries(TStringItems *pStrs, bool bLocalizedName)
{
    if (pStrs)
        pStrs->append(Countries(bLocalizedName));
}

void CTLangSupport::FillUniqueCountries(QComboBox *pStrs, bool bLocalizedName)
{
    if (pStrs)
        Append(pStrs, Countries(bLocalizedName));
}

void CTLangSupport::FillUniqueCountries(QListWidget *pStrs, bool bLocalizedName)
{
    if (pStrs)
        Append(pStrs, Countries(bLocalizedName));
}

void CTLangSupport::FillComboBox(QComboBox *pCtl, std::uint32_t nCurrID, bool bIncludeSubLanguages)
{
    if (!pCtl)
        return;
    // Presorting is off, so the control lists languages in table order before the current id is
    // selected.
    FillStrings(pCtl, bIncludeSubLanguages, false);
    SelectInComboBox(pCtl, nCurrID);
}

void CTLangSupport::SelectInComboBox(QComboBox *pCtl, std::uint32_t nCurrID)
{
    if (!pCtl)
        return;
    int ix = -1;
    // Stops at the first match. With no match, ix stays -1, which clears the combo box's current
    // item.
    for (int i = 0; i < pCtl->count() && ix < 0; ++i)
        if (Carries(pCtl->itemData(i), nCurrID))
            ix = i;
    pCtl->setCurrentIndex(ix);
}

std::uint32_t CTLangSupport::SelectedInComboBox(const QComboBox *pCtl, std::uint32_t nDefaultValue)
{
    if (!pCtl || pCtl->currentIndex() < 0)
        return nDefaultValue;
    // Item data that is not a number reads as 0, not as nDefaultValue.
    return ObjectOf(pCtl->itemData(pCtl->currentIndex()));
}

void CTLangSupport::FillListBox(QListWidget *pCtl, std::uint32_t nCurrID, bool bIncludeSubLanguages)
{
    if (!pCtl)
        return;
    FillStrings(pCtl, bIncludeSubLanguages, false);
    SelectInListBox(pCtl, nCurrID);
}

void CTLangSupport::SelectInListBox(QListWidget *pCtl, std::uint32_t nCurrID)
{
    if (!pCtl)
        return;
    for (int i = 0; i < pCtl->count(); ++i)
        if (Carries(pCtl->item(i)->data(Qt::UserRole), nCurrID)) {
            pCtl->setCurrentRow(i);
            return;
        }
    // With no match, both the current item and any selection are cleared, so SelectedInListBox
    // then returns its default.
    pCtl->setCurrentItem(nullptr);
    pCtl->clearSelection();
}

std::uint32_t CTLangSupport::SelectedInListBox(const QListWidget *pCtl, std::uint32_t nDefaultValue)
{
    if (!pCtl || pCtl->currentRow() < 0)
        return nDefaultValue;
    return ObjectOf(pCtl->item(pCtl->currentRow())->data(Qt::UserRole));
}
