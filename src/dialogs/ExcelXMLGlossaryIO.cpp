#include "dialogs/ExcelXMLGlossaryIO.h"

#include "dialogs/LangSupport.h"
#include "dialogs/UnicodeGlossary.h"

#include <QIODevice>

namespace {

const char *const HeaderLines[] = {
    "<?xml version=\"1.0\"?>",
    "<?mso-application progid=\"Excel.Sheet\"?>",
    "<Workbook",
    "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"",
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\"",
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"",
    "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"",
    "xmlns:html=\"http://www.w3.org/TR/REC-html40\">",
    "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\" />",
    "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">",
    "<ProtectStructure>False</ProtectStructure>",
    "<ProtectWindows>False</ProtectWindows>",
    "</ExcelWorkbook>",
    "<Styles>",
    "<Style ss:ID=\"Default\" ss:Name=\"Normal\" />",
    "</Styles>",
    "<Worksheet ss:Name=\"Sheet1\">",
};

void WriteRow(QIODevice *pStream, const QString &szCell1, const QString &szCell2)
{
    const QLatin1String open("<Cell><Data ss:Type=\"String\">");
    const QLatin1String close("</Data></Cell>");
    CTXMLGlossaryIO::WriteStringAndNewLine(pStream, QStringLiteral("<Row>"));
    CTXMLGlossaryIO::WriteStringAndNewLine(pStream, open + CTXMLGlossaryIO::XMLSafeString(szCell1) + close);
    CTXMLGlossaryIO::WriteStringAndNewLine(pStream, open + CTXMLGlossaryIO::XMLSafeString(szCell2) + close);
    CTXMLGlossaryIO::WriteStringAndNewLine(pStream, QStringLiteral("</Row>"));
}

// Lower-cases A to Z only, so positions in the result match the original.
QString AsciiLower(const QString &s)
{
    QString out = s;
    for (QChar &ch : out)
        if (ch.unicode() >= u'A' && ch.unicode() <= u'Z')
            ch = QChar(char16_t(ch.unicode() + (u'a' - u'A')));
    return out;
}

// One line: bytes up to LF (not kept) or the end, TAB and CR dropped,
// decoded as UTF-8, blanks and control characters trimmed.
QString ReadLine(QIODevice *pStream)
{
    QByteArray bytes;
    char c;
    while (pStream->getChar(&c)) {
        if (c == '\n')
            break;
        if (c == '\t' || c == '\r')
            continue;
        bytes.append(c);
    }
    return CTUnicodeGlossary::TrimText(QString::fromUtf8(bytes));
}

} // namespace

void CTExcelXMLGlossaryIO::SaveGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary)
{
    if (!pStream)
        throw EGlossaryIOError("no stream to write the glossary to");
    if (!pGlossary)
        throw EGlossaryIOError("no glossary to write");
    for (const char *line : HeaderLines)
        WriteStringAndNewLine(pStream, QLatin1String(line));
    const int rows = pGlossary->TermCount() + 1;
    WriteStringAndNewLine(pStream, QStringLiteral("<Table ss:ExpandedColumnCount=\"2\" ss:ExpandedRowCount=\"%1\" "
                                                  "x:FullColumns=\"1\" x:FullRows=\"1\">")
                                       .arg(rows));
    const std::uint32_t lang = pGlossary->TargetLanguage();
    WriteRow(pStream, QString::number(lang), CTLangSupport::EnglishLanguageName(lang, true, false));
    const ObjectList &buckets = pGlossary->AllLetterEntries();
    for (int b = 0; b < buckets.Count(); ++b) {
        const auto *bucket = static_cast<const ObjectList *>(buckets.Get(b));
        if (!bucket)
            continue;
        for (int i = 0; i < bucket->Count(); ++i)
            if (const auto *t = static_cast<const CTUnicodeGlosTerm *>(bucket->Get(i)))
                WriteRow(pStream, t->v_term, t->v_translation);
    }
    WriteStringAndNewLine(pStream, QStringLiteral("</Table>"));
    WriteStringAndNewLine(pStream, QStringLiteral("</Worksheet>"));
    WriteStringAndNewLine(pStream, QStringLiteral("</Workbook>"));
}

bool CTExcelXMLGlossaryIO::LoadGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary)
{
    if (!pStream || !pGlossary)
        return false;
    QString cell1;
    QString cell2;
    bool inWorksheet = false;
    int rows = 0;
    for (;;) {
        const QString line = ReadLine(pStream);
        if (line.isEmpty())
            return false; // the end of the stream, or a blank line
        const QString lower = AsciiLower(line);
        if (lower.contains(QLatin1String("<worksheet>")) || lower.contains(QLatin1String("<worksheet "))) {
            if (inWorksheet)
                return false;
            inWorksheet = true;
        } else if (!inWorksheet) {
            continue;
        }
        if (lower == QLatin1String("</worksheet>"))
            return rows > 0;
        if (lower.contains(QLatin1String("<row"))) {
            cell1.clear();
            cell2.clear();
            continue;
        }
        if (lower == QLatin1String("</row>")) {
            if (rows == 0) {
                bool ok = false;
                const std::uint32_t lang = cell1.toUInt(&ok, 10);
                if (!ok)
                    return false;
                pGlossary->SetTargetLanguage(lang);
            } else {
                pGlossary->AddTermNoNonsense(cell1, cell2);
            }
            ++rows;
            continue;
        }
        const qsizetype data = lower.indexOf(QLatin1String("<data"));
        if (data < 0)
            continue;
        const qsizetype gt = lower.indexOf(QLatin1Char('>'), data);
        if (gt < 0)
            continue;
        const qsizetype end = lower.indexOf(QLatin1String("</data>"), gt + 1);
        if (end < 0)
            continue;
        const QString text = ReplaceCharacterRefs(line.mid(gt + 1, end - gt - 1));
        if (cell1.isEmpty())
            cell1 = text;
        else
            cell2 = text;
    }
}
