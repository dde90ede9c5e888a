#include "dialogs/ExcelXMLGlossaryIO.h"

#include "dialogs/LangSupport.h"
#include "dialogs/Log.h"
#include "dialogs/UnicodeGlossary.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>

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

// The bytes of one line, up to LF (not kept) or the end.
QByteArray ReadLineBytes(QIODevice *pStream)
{
    QByteArray bytes;
    char c;
    while (pStream->getChar(&c) && c != '\n')
        bytes.append(c);
    return bytes;
}

// A line as the line reader sees it: TAB and CR dropped, decoded as UTF-8,
// blanks and control characters trimmed.
QString LineText(QByteArray bytes)
{
    bytes.removeIf([](char c) { return c == '\t' || c == '\r'; });
    return CTUnicodeGlossary::TrimText(QString::fromUtf8(bytes));
}

QString ReadLine(QIODevice *pStream) { return LineText(ReadLineBytes(pStream)); }

// Whether the line reader takes a cell's text from this line as it stands:
// a Data element that opens here either closes itself or ends on the same
// line, and its text holds no markup, TAB or CR, which the line reader would
// keep as text or drop. A text over several lines (a line break in a cell,
// a blank line in it) fails this.
bool CellTextOnItsLine(QByteArrayView line)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    const auto find = [&](QByteArrayView what, qsizetype from) {
        for (qsizetype i = from; i + what.size() <= line.size(); ++i) {
            qsizetype k = 0;
            while (k < what.size() && lower(line[i + k]) == what[k])
                ++k;
            if (k == what.size())
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype data = find("<data", 0);
    if (data < 0)
        return true;
    // Another element whose name begins so (DataValidation) is no cell.
    const qsizetype after = data + 5;
    if (after < line.size() && !QByteArrayView(" \t\r\n/>").contains(line[after]))
        return true;
    const qsizetype gt = line.indexOf('>', data);
    if (gt < 0)
        return false;
    if (line[gt - 1] == '/')
        return true; // <Data/>: no text
    const qsizetype end = find("</data>", gt + 1);
    if (end < 0)
        return false;
    const QByteArrayView text = line.sliced(gt + 1, end - gt - 1);
    return !text.contains('<') && !text.contains('\t') && !text.contains('\r');
}

bool OpensWorksheet(const QString &lower)
{
    return lower.contains(QLatin1String("<worksheet>")) || lower.contains(QLatin1String("<worksheet "));
}

// The two texts of the row being read, and what a finished row does; both
// readers share them so that a workbook reads the same in either layout.
struct TRowCells
{
    QString cell1;
    QString cell2;

    // The first non-empty text is the term, a later one the translation.
    void Take(const QString &text)
    {
        if (cell1.isEmpty())
            cell1 = text;
        else
            cell2 = text;
    }
    void Clear()
    {
        cell1.clear();
        cell2.clear();
    }
    // The first row names the target language; false when that is no
    // integer. Every later row is an entry.
    bool Complete(CTUnicodeGlossary *pGlossary, CTUnicodeGlossaryBulkAdd &adder, int &rows) const
    {
        if (rows == 0) {
            bool ok = false;
            const std::uint32_t lang = cell1.toUInt(&ok, 10);
            if (!ok)
                return false;
            pGlossary->SetTargetLanguage(lang);
        } else {
            adder.AddTermNoNonsense(cell1, cell2);
        }
        ++rows;
        return true;
    }
};

// Whether the line reader can read the workbook: the worksheet opens on a
// line of its own in its sense, no line inside it holds more than one row
// start, row end or cell text, nor the worksheet's end beside other markup,
// every cell's text stands whole on its line (CellTextOnItsLine), and every
// row ends on a line of its own before the next starts or the worksheet
// ends. A spreadsheet program that writes the workbook on one line, with
// prefixed element names, or with a line break in a cell fails this. Reads
// the stream to the end of the worksheet.
bool FollowsLineLayout(QIODevice *pStream)
{
    bool inWorksheet = false;
    bool inRow = false;
    while (!pStream->atEnd()) {
        const QByteArray bytes = ReadLineBytes(pStream);
        const QString lower = AsciiLower(LineText(bytes));
        if (OpensWorksheet(lower)) {
            if (inWorksheet)
                return true; // the line reader stops here
            inWorksheet = true;
        } else if (!inWorksheet) {
            continue;
        }
        if (lower == QLatin1String("</worksheet>"))
            return !inRow;
        if (lower.contains(QLatin1String("</worksheet>")))
            return false;
        const qsizetype rowEnds = lower.count(QLatin1String("</row>"));
        const qsizetype rowStart = lower.indexOf(QLatin1String("<row"));
        const qsizetype marks = lower.count(QLatin1String("<row")) + rowEnds + lower.count(QLatin1String("<data"));
        if (marks > 1 || (rowEnds > 0 && lower != QLatin1String("</row>")) || !CellTextOnItsLine(bytes))
            return false;
        if (rowEnds > 0) {
            inRow = false;
        } else if (rowStart >= 0) {
            // A row that starts before the last one ended would lose that
            // one's cells; <Row/> holds none.
            const qsizetype gt = lower.indexOf(QLatin1Char('>'), rowStart);
            const bool empty = gt > 0 && lower[gt - 1] == QLatin1Char('/');
            if (inRow)
                return false;
            inRow = !empty;
        }
    }
    return inWorksheet;
}

// Why a reading ended without a glossary, and where.
bool Refused(qint64 nLine, const char *szWhy)
{
    qCDebug(lcDialogs).noquote() << "Glossary refused at line" << nLine << "of the workbook:" << szWhy;
    return false;
}

bool LoadLines(const CTXMLGlossaryIO &io, QIODevice *pStream, CTUnicodeGlossary *pGlossary)
{
    // The reading is the glossary's only writer until it returns.
    CTUnicodeGlossaryBulkAdd adder(*pGlossary);
    TRowCells cells;
    bool inWorksheet = false;
    int rows = 0;
    for (qint64 lineNr = 1;; ++lineNr) {
        const QString line = ReadLine(pStream);
        if (line.isEmpty()) {
            if (pStream->atEnd())
                return Refused(lineNr, inWorksheet ? "the worksheet does not end" : "there is no worksheet");
            return Refused(lineNr, "a blank line");
        }
        const QString lower = AsciiLower(line);
        if (OpensWorksheet(lower)) {
            if (inWorksheet)
                return Refused(lineNr, "a second worksheet");
            inWorksheet = true;
        } else if (!inWorksheet) {
            continue;
        }
        if (lower == QLatin1String("</worksheet>"))
            return rows > 0 || Refused(lineNr, "the worksheet has no rows");
        if (lower.contains(QLatin1String("<row"))) {
            cells.Clear();
            continue;
        }
        if (lower == QLatin1String("</row>")) {
            if (!cells.Complete(pGlossary, adder, rows))
                return Refused(lineNr, "the first row's first cell is no language number");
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
        cells.Take(io.ReplaceCharacterRefs(line.mid(gt + 1, end - gt - 1)));
    }
}

// The XML parser compares each attribute with those before it on the same
// tag and looks prefixes up through every declaration in scope, so both
// counts are bounded before parsing to keep the time linear. A workbook
// needs a handful of each. A document type declaration is refused, so no
// entity of the file's own is ever expanded.
constexpr int MaxAttributesPerTag = 64;
constexpr int MaxNamespaceDeclarations = 64;

bool MarkupWithinBounds(const QByteArray &bytes)
{
    const QByteArrayView text(bytes);
    const qsizetype n = text.size();
    int namespaces = 0;
    qsizetype i = 0;
    while ((i = text.indexOf('<', i)) >= 0) {
        const QByteArrayView rest = text.sliced(i);
        const auto skipTo = [&](qsizetype from, const char *close) {
            const qsizetype at = text.indexOf(QByteArrayView(close), from);
            return at < 0 ? n : at + qsizetype(qstrlen(close));
        };
        if (rest.startsWith("<!--")) {
            i = skipTo(i + 4, "-->");
            continue;
        }
        if (rest.startsWith("<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
            continue;
        }
        if (rest.startsWith("<?")) {
            i = skipTo(i + 2, "?>");
            continue;
        }
        if (rest.startsWith("<!"))
            return false;
        int attributes = 0;
        char quote = 0;
        for (++i; i < n; ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                if (++attributes > MaxAttributesPerTag)
                    return false;
            } else if (c == 'x' && text.sliced(i).startsWith("xmlns")) {
                if (++namespaces > MaxNamespaceDeclarations)
                    return false;
            } else if (c == '>') {
                break;
            }
        }
    }
    return true;
}

// Formatted text in a cell nests one element per kind of formatting of a
// run (B, I, U, S, Sub, Sup, Font, Span: eight kinds), and spreadsheet
// programs write a handful of levels. Four times that leaves room for any
// of them; markup nested deeper is no cell's text and is refused as
// malformed, so a crafted file cannot make the reading follow it.
constexpr int MaxCellTextNesting = 32;

// The text of the Data element just opened, the text of the elements inside
// it included, as readElementText gives it but without recursion. Nesting
// deeper than MaxCellTextNesting raises the reader's error.
QString CellText(QXmlStreamReader &xml)
{
    QString text;
    int nesting = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference: text += xml.text(); break;
        case QXmlStreamReader::StartElement:
            if (++nesting > MaxCellTextNesting) {
                xml.raiseError(
                    QStringLiteral("a cell's text nests more than %1 elements deep").arg(MaxCellTextNesting));
                return text;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (nesting-- == 0)
                return text;
            break;
        default: break;
        }
    }
    return text;
}

const QLatin1String SpreadsheetNS("urn:schemas-microsoft-com:office:spreadsheet");

bool IsSpreadsheet(const QXmlStreamReader &xml, const char *name)
{
    return xml.namespaceUri() == SpreadsheetNS && xml.name() == QLatin1String(name);
}

// The same workbook read as XML, whatever its line breaks and prefixes:
// Worksheet, its Table, the Table's Rows, their Cells and each Cell's Data,
// with the rules of the line reader. Cells left out (a later Cell's
// ss:Index skips them) give no text, as they do when a program writes the
// workbook one element per line; an ss:Index that is no column number
// after the previous cell makes the workbook unreadable.
bool LoadWorkbookXML(const QByteArray &bytes, CTUnicodeGlossary *pGlossary)
{
    if (!MarkupWithinBounds(bytes))
        return Refused(1, "too many attributes or namespace declarations, or a document type declaration");
    QXmlStreamReader xml(bytes);
    // The reading is the glossary's only writer until it returns.
    CTUnicodeGlossaryBulkAdd adder(*pGlossary);
    TRowCells cells;
    int rows = 0;
    int depth = 0;
    int worksheet = -1; // depths of the open structure elements, -1 when closed
    int table = -1;
    int row = -1;
    int cell = -1;
    quint64 column = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return Refused(xml.lineNumber(), "a document type declaration or an entity of its own");
        case QXmlStreamReader::StartElement:
            ++depth;
            if (IsSpreadsheet(xml, "Worksheet")) {
                if (worksheet >= 0)
                    return Refused(xml.lineNumber(), "a second worksheet");
                worksheet = depth;
            } else if (worksheet >= 0 && table < 0 && depth == worksheet + 1 && IsSpreadsheet(xml, "Table")) {
                table = depth;
            } else if (table >= 0 && depth == table + 1 && IsSpreadsheet(xml, "Row")) {
                row = depth;
                column = 0;
                cells.Clear();
            } else if (row >= 0 && depth == row + 1 && IsSpreadsheet(xml, "Cell")) {
                cell = depth;
                const QStringView index = xml.attributes().value(SpreadsheetNS, QLatin1String("Index"));
                if (index.isEmpty()) {
                    ++column;
                } else {
                    bool ok = false;
                    const quint64 at = index.toULongLong(&ok, 10);
                    if (!ok || at <= column)
                        return Refused(xml.lineNumber(), "a cell's ss:Index is no column after the one before");
                    column = at;
                }
            } else if (cell >= 0 && depth == cell + 1 && IsSpreadsheet(xml, "Data")) {
                const QString text = CellText(xml);
                if (xml.hasError())
                    return Refused(xml.lineNumber(), qPrintable(xml.errorString()));
                cells.Take(text);
                --depth;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == cell) {
                cell = -1;
            } else if (depth == row) {
                row = -1;
                if (!cells.Complete(pGlossary, adder, rows))
                    return Refused(xml.lineNumber(), "the first row's first cell is no language number");
            } else if (depth == table) {
                table = -1;
            } else if (depth == worksheet) {
                return rows > 0 || Refused(xml.lineNumber(), "the worksheet has no rows");
            }
            --depth;
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        return Refused(xml.lineNumber(), qPrintable(xml.errorString()));
    return Refused(xml.lineNumber(), "there is no worksheet");
}

// The rest of the stream, or false when it is longer than any glossary.
bool ReadRest(QIODevice *pStream, QByteArray &bytes)
{
    const qint64 limit = CTXMLGlossaryIO::MaxGlossaryFileSize;
    if (!pStream->isSequential()) {
        const qint64 rest = std::max<qint64>(0, pStream->size() - pStream->pos());
        if (rest > limit)
            return false;
        bytes = pStream->read(rest);
        return bytes.size() == rest;
    }
    bytes.clear();
    char chunk[65536];
    for (;;) {
        const qint64 got = pStream->read(chunk, sizeof chunk);
        if (got <= 0)
            return got == 0 || pStream->atEnd();
        if (bytes.size() + got > limit)
            return false;
        bytes.append(chunk, got);
    }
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
        const auto *bucket = buckets.At<const OwningObjectList>(b);
        if (!bucket)
            continue;
        for (int i = 0; i < bucket->Count(); ++i)
            if (const auto *t = bucket->At<const CTUnicodeGlosTerm>(i))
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
    if (pStream->isSequential()) {
        // Deciding on the layout needs a second look at the text: keep it.
        QByteArray bytes;
        if (!ReadRest(pStream, bytes))
            return false;
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadOnly);
        return LoadGlossary(&buf, pGlossary);
    }
    const qint64 start = pStream->pos();
    const bool lines = FollowsLineLayout(pStream);
    if (!pStream->seek(start))
        return false;
    if (lines)
        return LoadLines(*this, pStream, pGlossary);
    QByteArray bytes;
    return ReadRest(pStream, bytes) && LoadWorkbookXML(bytes, pGlossary);
}
