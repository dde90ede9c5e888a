/*
 * Holds four groups of routines around a message box. A registry maps ranges of message numbers to
 * functions that produce their text, and `$n` placeholders are then filled in. Number routines
 * parse and format numbers with the user's decimal mark, rounding on the exact decimal value of a
 * double. Small text helpers cover parameters, long file names and converting bytes in a charset
 * to Unicode. `TBaseMsg` lays out either a message box or a one-line prompt: `SetupWindow` runs
 * the layout, fitting, button placement and focus in that order, and the `Display*` functions
 * create a box and `Execute` it.
 */
#include "dialogs/BaseMsgMan.h"

#include "platform/WindowPlacement.h"

#include "ui_BaseMsg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QStyle>

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

// ===========================================================================
// message-id registry

namespace {

// Message -1 reads item 0 of the form's "MessageStrings" list, and -12 reads item 11. Without a
// `QApplication` no widget can be made, so `szResult` is left as the caller passed it, which from
// `GetUnicodeString` is empty.
void BuiltInNegativeTexts(int nMsgNr, QString &szResult)
{
    // The texts live in the message form so that they are translated with it.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // A message form with no buttons and no texts, built only so its translated list can be read.
    const auto msg =
        TBasicDialog::Create<TBaseMsg>(nullptr, 0, nullptr, 0, nullptr, QString(), false, 0, TMsgDlgButtons(0));
    if (auto *list = msg->findChild<QListWidget *>(QStringLiteral("MessageStrings"))) {
        const int ix = -nMsgNr - 1;
        if (ix >= 0 && ix < list->count())
            szResult = list->item(ix)->text();
    }
}

} // namespace

CTStringObtainList &StringObtainList()
{
    // A function-local static is built once, on the first call. The built-in range -12..-1 is
    // registered before any caller's, so a later range containing -12 or -1 is refused.
    static CTStringObtainList list = [] {
        CTStringObtainList l;
        l.AddObtainStringFunc(&BuiltInNegativeTexts, -12, -1);
        return l;
    }();
    return list;
}

// Returns false, and adds nothing, when an existing entry `Holds` either end of the new range.
bool CTStringObtainList::AddObtainStringFunc(MM_ObtainStringFunc pFunc, int nMinMsgNr,
                                             int nMaxMsgNr)
{
    for (const CTStringObtain &e : v_entries) {
        if (e.Holds(nMinMsgNr) || e.Holds(nMaxMsgNr))
            return false;
    }
    // New entries go to the front, so the lookup in `GetUnicodeString` tries the most recently
    // added entry first.
    v_entries.emplace_front(nMinMsgNr, nMaxMsgNr, std::move(pFunc));
    return true;
}

// A number that no entry holds, or an entry without a function, leaves the text empty; the
// parameters are still applied to it, which changes nothing. Example: text "$1" with parameters
// {"$2", "y"} becomes "$2" after the first pass and "y" after the second.
QString CTStringObtainList::GetUnicodeString(int nMsgNr, const QStringList *pParams) const
{
    // The parameters of -100 are the finished text: a "$1" in it (a file
    // name may hold one) is not a placeholder.
    if (nMsgNr == -100)
        return pParams ? pParams->join(QString()) : QString();
    QString result;
    for (const CTStringObtain &e : v_entries) {
        if (e.Holds(nMsgNr)) {
            if (e.v_func)
                e.v_func(nMsgNr, result);
            break;
        }
    }
    if (pParams) {
        // Purely textual, in order: "$1" also hits the start of "$10", and
        // placeholders brought in by a parameter are replaced by later passes.
        for (qsizetype i = 0; i < pParams->size(); ++i)
            result.replace(QLatin1Char('$') + QString::number(i + 1), pParams->at(i),
                           Qt::CaseSensitive);
    }
    return result;
}

void TBaseMsg::AddObtainStringFunc(MM_ObtainStringFunc pFunc, int nMinMsgNr, int nMaxMsgNr)
{
    // A refused range is dropped without notice here, because the registry's result is not passed
    // on.
    StringObtainList().AddObtainStringFunc(std::move(pFunc), nMinMsgNr, nMaxMsgNr);
}

QString TBaseMsg::GetUnicodeString(int nMsgNr, const QStringList *pParams)
{
    return StringObtainList().GetUnicodeString(nMsgNr, pParams);
}

// ===========================================================================
// number text

namespace {

// Set through `SetDecimalSeparatorOverride`. While it is empty, the system locale's decimal point
// is used. Every parse and format routine below reads the mark through `DecimalSeparator`.
std::optional<QChar> g_decimalOverride;

bool IsBlankOrControl(QChar c)
{
    // Covers the C0 controls and the space, such as tab and newline; a no-break space is not
    // included.
    return c.unicode() <= 0x20;
}

// The minus signs keyboard layouts type and documents hold besides the
// hyphen-minus: MINUS SIGN, SMALL HYPHEN-MINUS, FULLWIDTH HYPHEN-MINUS.
bool IsMinusSign(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'-' || u == u'\u2212' || u == u'\uFE63' || u == u'\uFF0D';
}

// Exact decimal expansion of a double: value = digits[0].digits[1..] x 10^exp.
struct CTDecimal {
    bool neg = false;
    std::string digits; // no trailing zeros; empty means zero
    int exp = 0;
};

// The value printed to sigDigits significant digits (correctly rounded).
CTDecimal PrintedDecimal(double v, int sigDigits)
{
    CTDecimal d;
    // `signbit` keeps the sign of -0.0, which returns with empty digits and `neg` set.
    d.neg = std::signbit(v);
    v = std::fabs(v);
    if (v == 0.0)
        return d;
    // A `%e` text of 767 significant digits, with its point and an exponent of at most three
    // digits, fits in 800 chars; no sign is printed because `v` is already non-negative.
    char buf[800];
    std::snprintf(buf, sizeof buf, "%.*e", sigDigits - 1, v);
    const std::string s(buf);
    const auto epos = s.find('e');
    // Drops the '.' at index 1; with one significant digit `%e` prints no point. Example: 1234.5
    // at 3 digits prints "1.23e+03", giving digits "123" and exp 3.
    d.digits = sigDigits > 1 ? s.substr(0, 1) + s.substr(2, epos - 2) : s.substr(0, 1);
    d.exp = std::stoi(s.substr(epos + 1));
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    return d;
}

// Keeps `keep` significant digits, halves away from zero.
void RoundSig(CTDecimal &d, int keep)
{
    // Nothing to do for zero, or when no more digits are held than kept.
    if (d.digits.empty() || keep >= int(d.digits.size()))
        return;
    // A negative keep means the first digit lies below the last kept place, so the value rounds to
    // zero. Example: 0.04 with 0 decimals has exp -2 and keep -1.
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    // Only the first dropped digit decides, so a 5 rounds up even with nothing after it: that is
    // the half-away-from-zero rule, applied to digits that the caller has made exact where it
    // matters.
    const bool up = d.digits[std::size_t(keep)] >= '5';
    d.digits.resize(std::size_t(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[std::size_t(i)] == '9') {
            d.digits[std::size_t(i)] = '0';
            --i;
        }
        // Every kept digit was 9, or keep was 0 and the digit rounded up. Example: "999" kept to 2
        // becomes "100" with exp + 1, then "1". Example: 0.6 with keep 0 becomes "1" with exp 0.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            d.exp += 1;
        } else {
            d.digits[std::size_t(i)]++;
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
}

// Rounds to keepFor(exponent) significant digits, halves away from zero on
// the exact value. 40 digits decide every case except a possible exact half
// and a text that keeps 40 digits or more; those are settled on the full
// expansion (767 digits hold any double).
template <class KeepFor>
CTDecimal RoundedDecimal(double v, KeepFor keepFor)
{
    // A 40-digit print can itself end on a rounded 5 that hides a tail just below or just above
    // the half. It also cannot supply 40 or more kept digits. Both cases reprint exactly.
    // `keepFor` is asked again because rounding to 40 digits can raise the exponent, as with
    // 9.99…9 printing as 10.
    CTDecimal d = PrintedDecimal(v, 40);
    if (d.digits.empty())
        return d;
    int keep = keepFor(d.exp);
    if (keep >= 40 || (keep >= 0 && int(d.digits.size()) == keep + 1 && d.digits.back() == '5')) {
        d = PrintedDecimal(v, 767);
        keep = keepFor(d.exp);
    }
    RoundSig(d, keep);
    return d;
}

char DigitAt(const CTDecimal &d, int ix)
{
    // Positions past the stored digits are '0', since trailing zeros were stripped. Negative
    // positions, which are the leading zeros of a small value, are '0' as well.
    return ix >= 0 && ix < int(d.digits.size()) ? d.digits[std::size_t(ix)] : '0';
}

// Fixed notation with `decimals` decimals ('.' as mark, trailing zeros kept).
std::string FixedText(const CTDecimal &d, int decimals)
{
    // Truncates without rounding, so `d` must already be rounded to `decimals`. Example: digits
    // "12345" with exp 2 and 1 decimal gives "123.4"; digits "5" with exp -2 and 3 decimals gives
    // "0.050". No sign is added.
    std::string s;
    if (d.digits.empty()) {
        s += '0';
    } else {
        for (int p = std::max(d.exp, 0); p >= 0; --p)
            s += DigitAt(d, d.exp - p);
    }
    if (decimals > 0) {
        s += '.';
        for (int k = 1; k <= decimals; ++k)
            s += d.digits.empty() ? '0' : DigitAt(d, d.exp + k);
    }
    return s;
}

std::string TrimFraction(std::string s)
{
    // Only a text with a '.' is trimmed, so "100" stays whole. "2.500" becomes "2.5" and "3.000"
    // becomes "3".
    if (s.find('.') == std::string::npos)
        return s;
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string ExponentText(const CTDecimal &d, int mantissaDecimals, bool trimZeros)
{
    // The mantissa is built from the rounded digits, padded with '0'. The exponent has no plus
    // sign and at least two digits: exp 4 gives "1.2345E04", exp -5 gives "E-05", and zero gives
    // "0E00".
    std::string m(1, DigitAt(d, 0));
    if (mantissaDecimals > 0) {
        m += '.';
        for (int k = 1; k <= mantissaDecimals; ++k)
            m += DigitAt(d, k);
    }
    if (trimZeros)
        m = TrimFraction(m);
    const int e = d.digits.empty() ? 0 : d.exp;
    char eb[16];
    std::snprintf(eb, sizeof eb, "%02d", std::abs(e));
    return m + "E" + (e < 0 ? "-" : "") + eb;
}

QString NonFinite(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

} // namespace

QChar TBaseMsg::DecimalSeparator()
{
    // Only the first char of the locale's decimal point is used, and '.' when the locale reports
    // none.
    if (g_decimalOverride)
        return *g_decimalOverride;
    const QString dp = QLocale::system().decimalPoint();
    return dp.isEmpty() ? QLatin1Char('.') : dp.at(0);
}

void TBaseMsg::SetDecimalSeparatorOverride(std::optional<QChar> chSep)
{
    g_decimalOverride = chSep;
}

double TBaseMsg::Str2Number(const QString &szValue)
{
    // The whole text must parse, or the result is 0.0, which cannot be told apart from a real
    // zero. Example: "1e", "1e5x", "-" and "1e999", which fails in `from_chars` as out of range,
    // all give 0.
    const QChar sep = DecimalSeparator();
    qsizetype b = 0, e = szValue.size();
    while (b < e && IsBlankOrControl(szValue.at(b)))
        ++b;
    while (e > b && IsBlankOrControl(szValue.at(e - 1)))
        --e;
    // Blanks are trimmed first, so only inner spaces become '0': "1 5" reads as 105. Both '.' and
    // ',' stand for the mark, so "1,5" and "1.5" agree under any locale. "1,234.5" holds a second
    // mark and gives 0.
    QString s = szValue.mid(b, e - b);
    for (QChar &c : s) {
        if (c == QLatin1Char('.') || c == QLatin1Char(','))
            c = sep;
        else if (c == QLatin1Char(' '))
            c = QLatin1Char('0');
        else if (IsMinusSign(c))
            c = QLatin1Char('-');
    }

    // sign? digits [sep digits] [(E|e) sign? digits], at least one mantissa digit
    std::string ascii;
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        if (s[i] == QLatin1Char('-'))
            ascii += '-';
        ++i;
    }
    int mantissaDigits = 0;
    bool sepSeen = false;
    for (; i < n; ++i) {
        const QChar c = s[i];
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            ascii += char(c.unicode());
            ++mantissaDigits;
        } else if (c == sep && !sepSeen) {
            sepSeen = true;
            ascii += '.';
        } else {
            break;
        }
    }
    if (mantissaDigits == 0)
        return 0.0;
    if (i < n) {
        if (s[i] != QLatin1Char('e') && s[i] != QLatin1Char('E'))
            return 0.0;
        ascii += 'e';
        ++i;
        if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
            if (s[i] == QLatin1Char('-'))
                ascii += '-';
            ++i;
        }
        int expDigits = 0;
        for (; i < n && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i) {
            ascii += char(s[i].unicode());
            ++expDigits;
        }
        if (expDigits == 0 || i < n)
            return 0.0;
    }
    double v = 0.0;
    // `from_chars` always reads '.', whatever the locale, which is why the mark was written into
    // `ascii` as '.'.
    const auto res = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (res.ec != std::errc() || res.ptr != ascii.data() + ascii.size() || !std::isfinite(v))
        return 0.0;
    return v;
}

QString TBaseMsg::Number2Str(double nValue, int nPrecision)
{
    // Non-finite values take the same texts as in `Number2FmtStr`.
    if (!std::isfinite(nValue))
        return NonFinite(nValue);
    // 767 significant digits hold the exact value of any double.
    const int p = std::clamp(nPrecision, 1, 767);
    const CTDecimal d = RoundedDecimal(nValue, [p](int) { return p; });
    if (d.digits.empty())
        return QStringLiteral("0");
    std::string text;
    // Uses fixed notation while the exponent lies between -4 and p-1, as `%g` does. Example at
    // p=6: 1234.5678 rounds to "123457" with exp 3 and shows "1234.57". 0.00001 has exp -5 and
    // shows "1E-05". At p=3, 1234567 shows "1.23E06". Zero and -0.0 both show "0".
    if (d.exp >= -4 && d.exp + 1 <= p)
        text = TrimFraction(FixedText(d, std::max(0, int(d.digits.size()) - 1 - d.exp)));
    else
        text = ExponentText(d, int(d.digits.size()) - 1, true);
    if (d.neg)
        text.insert(text.begin(), '-');
    QString out = QString::fromLatin1(text.c_str());
    const qsizetype dot = out.indexOf(QLatin1Char('.'));
    // The text holds at most one '.', and only that char becomes the user's mark.
    if (dot >= 0)
        out[dot] = DecimalSeparator();
    return out;
}

QString TBaseMsg::Number2FmtStr(double nValue, int nWidth, int nDigits)
{
    // Widths and decimals beyond any sensible field would only cost memory.
    constexpr int kMaxField = 4096;
    // The padding width is limited to 0..4096. A longer text is never cut to the width.
    const int width = std::clamp(nWidth, 0, kMaxField);
    QString out;
    if (!std::isfinite(nValue)) {
        out = NonFinite(nValue);
    } else {
        CTDecimal d;
        std::string text;
        // Fixed notation keeps exp+1+decimals significant digits, which rounds at the last
        // decimal. Example: 0.125 with 2 decimals has exp -1 and keep 2; the trailing 5 forces the
        // exact check and the result is "0.13". Example: 1e300 with 0 decimals keeps 301 digits,
        // so the full expansion prints every integer digit.
        if (nDigits >= 0) {
            const int decimals = std::min(nDigits, kMaxField);
            d = RoundedDecimal(nValue, [decimals](int exp) { return exp + 1 + decimals; });
            text = FixedText(d, decimals);
        } else {
            // A negative `nDigits` asks for exponent notation with -nDigits mantissa decimals, at
            // most 17, and trailing zeros kept. Example: -2 turns 12345 into "1.23E04".
            const int decimals = std::min(-nDigits, 17);
            d = RoundedDecimal(nValue, [decimals](int) { return decimals + 1; });
            text = ExponentText(d, decimals, false);
        }
        // A value that rounds to zero is shown without a sign.
        if (d.neg && !d.digits.empty())
            text.insert(text.begin(), '-');
        out = QString::fromLatin1(text.c_str());
        const qsizetype dot = out.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            out[dot] = DecimalSeparator();
    }
    if (out.size() < width)
        out = QString(width - out.size(), QLatin1Char(' ')) + out;
    return out;
}

QString TBaseMsg::CheckNumber(const QString &szValue)
{
    const QChar sep = DecimalSeparator();
    const QChar zero = QLatin1Char('0');
    QString out;
    out.reserve(szValue.size());
    bool markUsed = false, expUsed = false, signClosed = false;
    for (QChar c : szValue) {
        if (c == QLatin1Char(' '))
            continue;
        if (c == sep)
            c = QLatin1Char('.');
        else if (IsMinusSign(c))
            c = QLatin1Char('-');
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            out += c;
            signClosed = true;
        } else if (u == u'+' || u == u'-') {
            if (signClosed) {
                out += zero;
            } else {
                out += c;
                signClosed = true;
            }
        } else if (u == u'.' || u == u',') {
            if (markUsed) {
                out += zero;
            } else {
                out += sep;
                markUsed = signClosed = true;
            }
        } else if (u == u'D' || u == u'E' || u == u'd' || u == u'e') {
            // A single exponent letter, never as the first char. D and d are accepted like E and
            // written as 'E'.
            if (expUsed || out.isEmpty()) {
                out += zero;
            } else {
                out += QLatin1Char('E');
                expUsed = markUsed = true;
                signClosed = false;
            }
        } else {
            out += zero;
        }
    }
    return out;
}

// ===========================================================================
// small text routines

QString TBaseMsg::FillInParams(const QString &szText, const QStringList &Params)
{
    QString result;
    result.reserve(szText.size());
    for (qsizetype i = 0; i < szText.size(); ++i) {
        // One pass with one digit: only $1 to $9 are placeholders, and inserted text is not
        // scanned again. Example: "$1$2" with {"$2","x"} gives "$2x", and "$12" with {"a"} gives
        // "a2". "$0" and numbers past the list stay as they are.
        const int n = szText[i] == QLatin1Char('$') && i + 1 < szText.size() ? szText[i + 1].digitValue() : -1;
        if (n >= 1 && n <= Params.size()) {
            result += Params[n - 1];
            ++i;
        } else {
            result += szText[i];
        }
    }
    return result;
}

QString TBaseMsg::ReducedFileName(const QString &szFileName)
{
    // Backslash paths as the texts are written; plain "/" paths alike.
    const QChar sepChar = szFileName.contains(QLatin1Char('\\')) ? QLatin1Char('\\')
                                                                  : QLatin1Char('/');
    // Names of at most 30 chars, or with no separator, are returned unchanged.
    if (szFileName.size() <= 30 || !szFileName.contains(sepChar))
        return szFileName;
    const qsizetype first = szFileName.indexOf(sepChar);
    QString result = szFileName.left(first + 1);
    const QString rest = szFileName.mid(first + 1);
    const qsizetype second = rest.indexOf(sepChar);
    if (second >= 0)
        result += rest.left(second + 1);
    // Keeps the first two path parts and the tail after the last separator or colon. Example:
    // "C:\data\projects\charts\old\set\file.txt" (40 chars) becomes "C:\data\...\file.txt".
    const qsizetype last = std::max(szFileName.lastIndexOf(sepChar),
                                    szFileName.lastIndexOf(QLatin1Char(':')));
    result += QStringLiteral("...") + sepChar + szFileName.mid(last + 1);
    return result;
}

namespace {

const char *CodePageOfCharset(int chSet)
{
    // The numbers are charset ids, each given the ICU converter name for its code page.
    switch (chSet) {
    case 0: return "windows-1252";
    case 77: return "macintosh";
    case 128: return "windows-932";
    case 129: return "windows-949";
    case 134: return "windows-936";
    case 136: return "windows-950";
    case 161: return "windows-1253";
    case 162: return "windows-1254";
    case 163: return "windows-1258";
    case 177: return "windows-1255";
    case 178: return "windows-1256";
    case 186: return "windows-1257";
    case 204: return "windows-1251";
    case 222: return "windows-874";
    case 238: return "windows-1250";
    case 255: return "ibm-437";
    // 1 (default), 2 (symbol), 130 (Johab: no conversion table here) and
    // unknown sets fall back to the system's code page.
    default: return nullptr;
    }
}

QString ConvertWith(const char *converterName, const QByteArray &bytes)
{
    UErrorCode err = U_ZERO_ERROR;
    // A null name opens ICU's default converter, which is the system code page. A converter that
    // cannot be opened gives an empty text.
    UConverter *cnv = ucnv_open(converterName, &err);
    if (U_FAILURE(err) || !cnv)
        return QString();
    // Room for two UTF-16 units per input byte plus a margin. An output that does not fit is a
    // failure, and gives an empty text.
    QString out(bytes.size() * 2 + 4, Qt::Uninitialized);
    err = U_ZERO_ERROR;
    const int32_t len = ucnv_toUChars(cnv, reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                                      bytes.constData(), int32_t(bytes.size()), &err);
    ucnv_close(cnv);
    // ICU substitutes unmappable bytes by default rather than failing, so an error here is a real
    // conversion error.
    if (U_FAILURE(err))
        return QString();
    out.resize(len);
    return out;
}

} // namespace

QString TBaseMsg::StringToUnicode(const QByteArray &szStr, int chSet)
{
    if (szStr.isEmpty())
        return QString();
    QString result;
    // Charset 1, ids with no table, and conversions that fail or come out empty all end up with
    // the system code page.
    if (chSet != 1) {
        if (const char *cp = CodePageOfCharset(chSet))
            result = ConvertWith(cp, szStr);
    }
    if (result.isEmpty())
        result = ConvertWith(nullptr, szStr); // the system's own code page
    return result;
}

// ===========================================================================
// the message box

TBaseMsg::TBaseMsg(QWidget *AOwner, int nCaptionMsgNr, const QStringList *pCaptionParams,
                   int nMsgNr, const QStringList *pParams, const QString &szDefaultValue,
                   bool bForEdit, int nDlgType, TMsgDlgButtons nDlgBtns)
    : TBasicDialog(AOwner, false, this), v_captionMsgNr(nCaptionMsgNr),
      v_captionParams(pCaptionParams), v_msgNr(nMsgNr), v_params(pParams),
      v_defaultValue(szDefaultValue), v_forEdit(bForEdit), v_dlgType(nDlgType),
      v_dlgBtns(nDlgBtns)
{
}

TBaseMsg::TBaseMsg(QWidget *AOwner, int nCaptionMsgNr, const QStringList *pCaptionParams,
                   int nMsgNr, const QStringList *pParams, const QString &szDefaultValue,
                   bool bEditAllowEmpty, bool bEditNumericOnly, bool bEditIntegerOnly,
                   bool bEditAllowNegative, bool bEditAllowZero)
    : TBaseMsg(AOwner, nCaptionMsgNr, pCaptionParams, nMsgNr, pParams, szDefaultValue, true, 0,
               TMsgDlgButtons(0))
{
    // Only a prompt uses these flags: `SetupWindow` for the OK state, `Txt_EditChange` while
    // typing, and `ValidateWindow` on closing.
    v_editAllowEmpty = bEditAllowEmpty;
    v_editNumericOnly = bEditNumericOnly;
    v_editIntegerOnly = bEditIntegerOnly;
    v_editAllowNegative = bEditAllowNegative;
    v_editAllowZero = bEditAllowZero;
}

TBaseMsg::~TBaseMsg() = default;

void TBaseMsg::LoadForm()
{
    // Until this runs `ui` is null, and `EditText` and `Txt_EditChange` check for that.
    ui = std::make_unique<Ui::TBaseMsg>();
    ui->setupUi(this);
    setFont(FormFont());
    // Text area in the window colour, button strip in the button colour.
    setBackgroundRole(QPalette::Base);
    ui->Sbx_Bottom->setBackgroundRole(QPalette::Button);
}

QString TBaseMsg::EditText() const
{
    // An empty text before the form is loaded.
    return ui ? ui->Txt_Edit->text() : QString();
}

QPushButton *TBaseMsg::ButtonForBit(TMsgDlgButtons bit) const
{
    // Takes a single flag; a combination or an unknown bit gives null.
    switch (bit) {
    case mbYes: return ui->Btn_Yes;
    case mbNo: return ui->Btn_No;
    case mbOK: return ui->Btn_OK;
    case mbCancel: return ui->Btn_Cancel;
    case mbAbort: return ui->Btn_Abort;
    case mbRetry: return ui->Btn_Retry;
    case mbIgnore: return ui->Btn_Ignore;
    case mbAll: return ui->Btn_All;
    case mbNoToAll: return ui->Btn_NoToAll;
    case mbYesToAll: return ui->Btn_YesToAll;
    default: return nullptr;
    }
}

std::array<QPushButton *, 10> TBaseMsg::Buttons() const
{
    // Every button of the form, in a fixed order, for hiding, measuring and setting the default.
    return {ui->Btn_OK,  ui->Btn_Cancel,   ui->Btn_Abort, ui->Btn_Retry,   ui->Btn_Ignore,
            ui->Btn_Yes, ui->Btn_YesToAll, ui->Btn_No,    ui->Btn_NoToAll, ui->Btn_All};
}

void TBaseMsg::SetupWindow()
{
    // The icon's left margin is the gap unit g for every spacing below.
    const int g = ui->Img_Icon->x();
    for (QPushButton *b : Buttons())
        b->hide();

    // The layout picks which buttons show and returns the client width. `FitToMessage` then sets
    // the height. `PlaceButtons` must follow the layout, because it skips hidden buttons.
    const int clientW = v_forEdit ? LayoutPrompt(g) : LayoutMessageBox(g);
    FitToMessage(g, clientW);
    if (v_forEdit) {
        ui->Txt_Edit->setText(v_defaultValue);
        // A blank default disables OK unless empty input is allowed; `Txt_EditChange` keeps OK in
        // step from then on.
        ui->Btn_OK->setEnabled(v_editAllowEmpty || !v_defaultValue.trimmed().isEmpty());
    }

    platform::CentreOnScreen(this);
    TBasicDialog::SetupWindow();

    PlaceButtons(g, clientW);
    FocusDefaultButton();
}

int TBaseMsg::LayoutMessageBox(int g)
{
    for (int bit = 0; bit < 10; ++bit) {
        const auto mask = TMsgDlgButtons(1u << bit);
        if (v_dlgBtns & mask)
            ButtonForBit(mask)->show();
    }
    // A box without buttons could never be closed.
    if ((v_dlgBtns & 0x3FF) == 0)
        ui->Btn_OK->show();
    // A row of buttons wider than the box would push the leftmost ones
    // out of the window: widen the box so the row keeps g on the left too.
    int rowW = 0;
    // Example: three shown buttons of width 75 with g=8 need 3 x (75 + 16) = 273 pixels.
    for (QPushButton *b : Buttons()) {
        if (!b->isHidden())
            rowW += b->width() + 2 * g;
    }
    const int clientW = std::max(width(), rowW);

    QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
    QLabel *caption = nullptr;
    // Only the four known types get an icon and a title. The titles come from hidden labels on the
    // form, so they are translated with it.
    switch (v_dlgType) {
    case mtError:
        icon = QStyle::SP_MessageBoxCritical;
        caption = ui->Lbl_Error;
        break;
    case mtQuestion:
        icon = QStyle::SP_MessageBoxQuestion;
        caption = ui->Lbl_Confirmation;
        break;
    case mtWarning:
        icon = QStyle::SP_MessageBoxWarning;
        caption = ui->Lbl_Warning;
        break;
    case mtInformation:
        icon = QStyle::SP_MessageBoxInformation;
        caption = ui->Lbl_Hint;
        break;
    default: break;
    }
    if (caption) {
        const QPixmap pm = style()->standardIcon(icon, nullptr, this).pixmap(32, 32);
        ui->Img_Icon->setPixmap(pm);
        ui->Img_Icon->resize(pm.isNull() ? QSize(32, 32) : pm.size());
        setWindowTitle(caption->text());
    } else {
        ui->Img_Icon->hide();
        setWindowTitle(QString());
    }
    // The message starts 3g right of the icon and ends g before the right edge.
    ui->Txt_Message->move(ui->Img_Icon->width() + 3 * g, ui->Txt_Message->y());
    ui->Txt_Message->resize(clientW - ui->Txt_Message->x() - g, ui->Txt_Message->height());
    ui->Txt_Edit->hide();
    // A title bar without close or system buttons; Escape and the close request still reach
    // `reject`.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    return clientW;
}

int TBaseMsg::LayoutPrompt(int g)
{
    ui->Btn_OK->show();
    ui->Btn_Cancel->show();
    ui->Img_Icon->hide();
    // A prompt takes its title from its caption message and has no icon.
    setWindowTitle(GetUnicodeString(v_captionMsgNr, v_captionParams));
    ui->Txt_Message->move(g, ui->Txt_Message->y());
    // The edit field sits right of the message label, and the window is exactly wide enough for
    // both plus g.
    ui->Txt_Edit->move(ui->Txt_Message->x() + ui->Txt_Message->width(), ui->Txt_Edit->y());
    const int clientW = ui->Txt_Edit->x() + ui->Txt_Edit->width() + g;
    resize(clientW, height());
    return clientW;
}

void TBaseMsg::FitToMessage(int g, int clientW)
{
    // The height grows only when the message's bottom plus g would reach the button strip, and
    // never shrinks. Example: a message at y 10 with height 108 after adding g=8 ends at 126,
    // which passes 150-40; the box becomes 126 + 40 = 166 high.
    int clientH = height();
    ShowInMemo(GetUnicodeString(v_msgNr, v_params), ui->Txt_Message, 10);
    ui->Txt_Message->resize(ui->Txt_Message->width(), ui->Txt_Message->height() + g);
    const int bottomH = ui->Sbx_Bottom->height();
    if (ui->Txt_Message->y() + ui->Txt_Message->height() + g > clientH - bottomH)
        clientH = ui->Txt_Message->y() + ui->Txt_Message->height() + g + bottomH;
    // A fixed size, so the user cannot resize the box; the button strip is pinned to its bottom.
    setFixedSize(clientW, clientH);
    ui->Sbx_Bottom->setGeometry(0, clientH - bottomH, clientW, bottomH);
}

void TBaseMsg::PlaceButtons(int g, int clientW)
{
    // Placed from the right edge leftwards, so they read OK, Yes, YesToAll, No, NoToAll, All,
    // Abort, Retry, Ignore, Cancel from left to right. With clientW of at least `rowW` from
    // `LayoutMessageBox`, the leftmost button starts at g or further right.
    int x = clientW - g;
    QPushButton *const order[] = {ui->Btn_Cancel, ui->Btn_Ignore,   ui->Btn_Retry, ui->Btn_Abort,
                                  ui->Btn_All,    ui->Btn_NoToAll, ui->Btn_No,    ui->Btn_YesToAll,
                                  ui->Btn_Yes,    ui->Btn_OK};
    for (QPushButton *b : order) {
        if (b->isHidden())
            continue;
        x -= b->width();
        b->move(x, ui->Btn_OK->y());
        x -= 2 * g;
    }
}

void TBaseMsg::FocusDefaultButton()
{
    // Enter presses the first shown of OK, Retry, Yes; it starts with the focus.
    QPushButton *def = nullptr;
    // Exactly one button, or none, ends up as the default.
    for (QPushButton *b : {ui->Btn_OK, ui->Btn_Retry, ui->Btn_Yes}) {
        if (!b->isHidden()) {
            def = b;
            break;
        }
    }
    for (QPushButton *b : Buttons())
        b->setDefault(b == def);
    // A prompt gives the focus to the edit field, so typing goes there while Enter still presses
    // the default OK.
    if (v_forEdit)
        ui->Txt_Edit->setFocus();
    else if (def)
        def->setFocus();
}

bool TBaseMsg::ValidateWindow()
{
    // Checks only integer prompts. Every failed rule shows its own error box and the dialog stays
    // open.
    if (!(v_forEdit && v_editNumericOnly && v_editIntegerOnly))
        return true;
    const QString text = ui->Txt_Edit->text();
    const QStringList params{text};
    bool result = true;
    bool isInt = false;
    // Leading and trailing blanks are allowed; a sign, a mark or an exponent is not.
    text.trimmed().toInt(&isInt, 10);
    if (!isInt) {
        DisplayError(this, -6, &params);
        result = false;
    }
    // Example: "-5" with zero allowed shows -7, and "0" with zero not allowed shows -8. Text that
    // is not a number reads as 0 in `Str2Number`, so with zero not allowed it shows -8 after -6.
    if (!v_editAllowNegative) {
        const double v = Str2Number(text);
        if (v < 0) {
            DisplayError(this, v_editAllowZero ? -7 : -8, &params);
            result = false;
        } else if (v == 0 && !v_editAllowZero) {
            DisplayError(this, -8, &params);
            result = false;
        }
    }
    return result;
}

void TBaseMsg::reject()
{
    // Escape and the close request act as the first shown cancel-type
    // button; a box without one still closes (with 2) rather than trap the user.
    for (QPushButton *b : {ui->Btn_Cancel, ui->Btn_Abort, ui->Btn_No}) {
        // Clicking runs that button's own handler, so the dialog's result is that button's. A
        // disabled button is passed over.
        if (!b->isHidden() && b->isEnabled()) {
            b->click();
            return;
        }
    }
    TBasicDialog::reject();
}

void TBaseMsg::keyPressEvent(QKeyEvent *e)
{
    // The message never takes the keyboard, which stays on the buttons: the
    // keys they leave alone reach the box, which copies for the message.
    if (e->matches(QKeySequence::Copy) && ui->Txt_Message->textCursor().hasSelection()) {
        // Copies only a selection. Without one, Copy goes on to the base dialog like any other
        // key.
        ui->Txt_Message->copy();
        return;
    }
    TBasicDialog::keyPressEvent(e);
}

void TBaseMsg::Btn_YesClick() { DoCloseWindow(mrYes); }
void TBaseMsg::Btn_NoClick() { DoCloseWindow(mrNo); }
void TBaseMsg::Btn_AbortClick() { DoCloseWindow(mrAbort); }
void TBaseMsg::Btn_RetryClick() { DoCloseWindow(mrRetry); }
void TBaseMsg::Btn_IgnoreClick() { DoCloseWindow(mrIgnore); }
// All and YesToAll take OK's handler, and NoToAll takes Cancel's, so they return no result of
// their own.
void TBaseMsg::Btn_AllClick() { Btn_OKClick(); }
void TBaseMsg::Btn_YesToAllClick() { Btn_OKClick(); }
void TBaseMsg::Btn_NoToAllClick() { Btn_CancelClick(); }

void TBaseMsg::Txt_EditChange()
{
    // Acts only on a prompt whose form is loaded.
    if (!ui || !v_forEdit)
        return;
    if (v_editNumericOnly)
        NrFieldChange(ui->Txt_Edit);
    // Keeps OK off while the text is blank, matching the state `SetupWindow` set.
    if (!v_editAllowEmpty)
        ui->Btn_OK->setEnabled(!ui->Txt_Edit->text().trimmed().isEmpty());
}

// ===========================================================================
// display family

QWidget *MsgOwnerForm(QObject *pParent)
{
    // The first window among pParent and its ancestors owns the box, so a control deep inside a
    // form can be passed. With no window in the chain the box has no owner.
    for (QObject *o = pParent; o; o = o->parent()) {
        if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow())
            return w;
    }
    return nullptr;
}

int TBaseMsg::ShowMsgBox(QObject *pParent, int nMsgNr, const QStringList *pParams, int nDlgType,
                         TMsgDlgButtons nDlgBtns)
{
    // Pending events are handled before the modal box is built.
    QCoreApplication::processEvents();
    // A box has no caption number and no edit field. It returns whatever `Execute` reports.
    return Create<TBaseMsg>(MsgOwnerForm(pParent), 0, nullptr, nMsgNr, pParams, QString(), false, nDlgType, nDlgBtns)
        ->Execute();
}

void TBaseMsg::DisplayError(QObject *pParent, int nMsgNr, const QStringList *pParams)
{
    ShowMsgBox(pParent, nMsgNr, pParams, mtError, mbOK);
}

void TBaseMsg::DisplayWarning(QObject *pParent, int nMsgNr, const QStringList *pParams)
{
    ShowMsgBox(pParent, nMsgNr, pParams, mtWarning, mbOK);
}

void TBaseMsg::DisplayHint(QObject *pParent, int nMsgNr, const QStringList *pParams)
{
    ShowMsgBox(pParent, nMsgNr, pParams, mtInformation, mbOK);
}

int TBaseMsg::DisplayQuestion(QObject *pParent, int nMsgNr, TMsgDlgButtons pButtons)
{
    return DisplayQuestionEx(pParent, nMsgNr, nullptr, pButtons);
}

int TBaseMsg::DisplayQuestionEx(QObject *pParent, int nMsgNr, const QStringList *pParams,
                                TMsgDlgButtons pButtons)
{
    const int rc = ShowMsgBox(pParent, nMsgNr, pParams, mtQuestion, pButtons);
    // Results from 1 to 7 pass through; every other result becomes 0.
    return rc >= 1 && rc <= 7 ? rc : 0;
}

bool TBaseMsg::DisplayEditString(QObject *pParent, int nCaptionMsgNr,
                                 const QStringList *pCaptionParams, int nMsgNr,
                                 const QStringList *pParams, const QString &szDefaultValue,
                                 QString &szEditedValue, bool bEditAllowEmpty,
                                 bool bEditNumericOnly, bool bEditIntegerOnly,
                                 bool bEditAllowNegative, bool bEditAllowZero)
{
    const auto dlg =
        Create<TBaseMsg>(MsgOwnerForm(pParent), nCaptionMsgNr, pCaptionParams, nMsgNr, pParams, szDefaultValue,
                         bEditAllowEmpty, bEditNumericOnly, bEditIntegerOnly, bEditAllowNegative, bEditAllowZero);
    // Execute releases the dialog; read the text before that happens.
    QString text;
    TBaseMsg *box = dlg.get();
    // The lambda runs on `finished` inside `Execute`, while `box` still exists, and writes into
    // the local `text`. The connection ends with `box`.
    QObject::connect(box, &QDialog::finished, box, [box, &text] { text = box->EditText(); });
    const int rc = dlg->Execute();
    // Only OK returns the text, trimmed. Every other way out clears `szEditedValue` and returns
    // false.
    if (rc == mrOK) {
        szEditedValue = text.trimmed();
        return true;
    }
    szEditedValue.clear();
    return false;
}

bool TBaseMsg::DisplayEditString(QObject *pParent, int nCaptionMsgNr, int nMsgNr,
                                 const QString &szDefaultValue, QString &szEditedValue,
                                 bool bEditAllowEmpty, bool bEditNumericOnly,
                                 bool bEditIntegerOnly, bool bEditAllowNegative,
                                 bool bEditAllowZero)
{
    // The same prompt, without caption or message parameters.
    return DisplayEditString(pParent, nCaptionMsgNr, nullptr, nMsgNr, nullptr, szDefaultValue,
                             szEditedValue, bEditAllowEmpty, bEditNumericOnly, bEditIntegerOnly,
                             bEditAllowNegative, bEditAllowZero);
}
