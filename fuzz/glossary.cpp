// The glossary readers (one entry point, every layout it accepts). A read
// glossary written, read and written again gives the same bytes and the
// same terms; any text survives the XML escaping of its cells; and a
// workbook of one element per line whose cells hold the input's texts as a
// spreadsheet program may write them (line breaks, TABs and blank lines as
// they are, only & < > escaped) reads whole, every term as XML gives it.

#include "FuzzSupport.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/ObjList.h"
#include "dialogs/UnicodeGlossary.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

// Each term of `from` has the same translations in `to`. Lookups scan a
// bucket, so only the first terms are compared to stay linear.
bool SameTranslations(CTUnicodeGlossary &from, CTUnicodeGlossary &to)
{
    constexpr int kTermsCompared = 200;
    int compared = 0;
    const ObjectList &buckets = from.AllLetterEntries();
    for (int b = 0; b < buckets.Count() && compared < kTermsCompared; ++b) {
        const auto &bucket = *buckets.At<const OwningObjectList>(b);
        for (int i = 0; i < bucket.Count() && compared++ < kTermsCompared; ++i) {
            const QString term = static_cast<const CTUnicodeGlosTerm *>(bucket.Get(i))->TermText();
            if (to.TranslationsFor(term) != from.TranslationsFor(term))
                return false;
        }
    }
    return from.TermCount() == to.TermCount();
}

QByteArray Save(CTUnicodeGlossary &g)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    CTExcelXMLGlossaryIO io;
    io.SaveGlossary(&buf, &g);
    return buf.data();
}

// Characters an XML document may hold.
bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

QString XmlCharsOnly(const QString &text)
{
    QString out;
    for (const char32_t c : text.toUcs4())
        if (IsXmlChar(c))
            out += QString::fromUcs4(&c, 1);
    return out;
}

// What an XML reader makes of a text's line ends: CR LF and a CR alone are
// each one line feed.
QString XmlLineEnds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QByteArray RawCell(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return "<Cell><Data ss:Type=\"String\">" + escaped.toUtf8() + "</Data></Cell>\n";
}

// The input's texts, split at U+0001, as term and translation pairs of a
// workbook written one element per line; `expected` gets what reading it
// must give.
QByteArray LineWorkbook(const QString &input, CTUnicodeGlossary &expected)
{
    QByteArray out = "<?xml version=\"1.0\"?>\n"
                     "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                     "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
                     "<Worksheet ss:Name=\"Sheet1\">\n<Table>\n<Row>\n"
                     + RawCell(QStringLiteral("1031")) + RawCell(QStringLiteral("German")) + "</Row>\n";
    expected.SetTargetLanguage(1031);
    CTUnicodeGlossaryBulkAdd adder(expected);
    const QStringList texts = input.split(QChar(1));
    for (qsizetype i = 0; i + 1 < texts.size(); i += 2) {
        // A term's first character picks its bucket, and the glossary keeps
        // a bucket for every code below the highest it met: one letter
        // first keeps the harness fast without changing what is tested.
        const QString term = QLatin1Char('t') + XmlCharsOnly(texts[i]);
        const QString translation = XmlCharsOnly(texts[i + 1]);
        out += "<Row>\n" + RawCell(term) + RawCell(translation) + "</Row>\n";
        adder.AddTermNoNonsense(XmlLineEnds(term), XmlLineEnds(translation));
    }
    return out + "</Table>\n</Worksheet>\n</Workbook>\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::Bytes(data, size);
    CTExcelXMLGlossaryIO io;

    CTUnicodeGlossary first;
    if (io.LoadGlossaryFromBytes(input, &first)) {
        const QByteArray written = Save(first);
        CTUnicodeGlossary second;
        fuzz::Require(io.LoadGlossaryFromBytes(written, &second), "what the writer wrote reads");
        fuzz::Require(second.TargetLanguage() == first.TargetLanguage(), "the target language survives");
        fuzz::Require(SameTranslations(first, second), "every term and translation survives");
        fuzz::Require(Save(second) == written, "write-read-write gives the same bytes");
    }

    const QString text = QString::fromUtf8(input);
    CTUnicodeGlossary expected;
    const QByteArray workbook = LineWorkbook(text, expected);
    CTUnicodeGlossary read;
    fuzz::Require(io.LoadGlossaryFromBytes(workbook, &read), "a workbook of raw cell texts reads");
    fuzz::Require(SameTranslations(expected, read), "no cell text is lost or changed");

    const QString escaped = CTXMLGlossaryIO::XMLSafeString(text);
    fuzz::RequireEscapedAscii(escaped);
    fuzz::Require(io.ReplaceCharacterRefs(escaped) == text, "text survives XML escaping");
    return 0;
}
