/*
 * Tests a glossary reader and writer for spreadsheet XML workbooks, whose first row holds the
 * target language and whose other rows hold a term and its translation. Small helpers build
 * workbook bytes, save a glossary into a buffer, load bytes into a glossary, and flatten a
 * glossary into "term=translation" strings in bucket order. The tests cover character-reference
 * escaping and decoding, the exact bytes the writer produces, round trips through memory and
 * files, and the line-by-line reader's refusals. They also cover workbooks that are not in the
 * writer's one-element-per-line layout, which are parsed as real XML and must produce the same
 * entries, duplicate handling and partial results as the line reader. Failed loads return false
 * and keep the rows added before the failure, while failed saves to a stream throw
 * EGlossaryIOError.
 */
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/MyFileStream.h"
#include "dialogs/UnicodeGlossary.h"

#include "DialogTestUtil.h"
#include "fixtures/LibreOfficeGlossary.h"

#include <QBuffer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

// The resources sit in a static library member that nothing in this
// program refers to: register them by hand (outside any namespace, as
// Q_INIT_RESOURCE needs).
static void InitGlossaryResources()
{
    Q_INIT_RESOURCE(nimbrel);
}

using namespace Qt::StringLiterals;

namespace {

// A workbook with the given lines inside its worksheet, lines joined by nl.
QByteArray Workbook(const QList<QByteArray> &sheetLines, const QByteArray &nl = "\r\n")
{
    QList<QByteArray> lines{"<?xml version=\"1.0\"?>",
                            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">",
                            "<Worksheet ss:Name=\"Sheet1\">", "<Table>"};
    lines += sheetLines;
    lines += QList<QByteArray>{"</Table>", "</Worksheet>", "</Workbook>"};
    // The separator is also appended after the last line, so "</Workbook>" ends with a line break
    // just as in the writer's output.
    return lines.join(nl) + nl;
}

// A row takes four lines: "<Row>", one line per cell and "</Row>". Texts are pasted in unescaped,
// so callers pass ready-made markup or references.
QList<QByteArray> Row(const QByteArray &a, const QByteArray &b)
{
    return {"<Row>", "<Cell><Data ss:Type=\"String\">" + a + "</Data></Cell>",
            "<Cell><Data ss:Type=\"String\">" + b + "</Data></Cell>", "</Row>"};
}

// Every entry, bucket by bucket, as "term=translation".
QStringList Entries(const CTUnicodeGlossary &g)
{
    QStringList out;
    // The static casts rely on every bucket being an OwningObjectList of CTUnicodeGlosTerm items.
    // Because the output keeps bucket order and then position, comparing two lists also checks
    // where each entry sits.
    const ObjectList &buckets = g.AllLetterEntries();
    for (int b = 0; b < buckets.Count(); ++b) {
        const auto *bucket = static_cast<const OwningObjectList *>(buckets.Get(b));
        for (int i = 0; i < bucket->Count(); ++i) {
            const auto *t = static_cast<const CTUnicodeGlosTerm *>(bucket->Get(i));
            // An empty translation yields "term=", for example "Lonely=".
            out << t->TermText() + QLatin1Char('=') + t->TranslationText();
        }
    }
    return out;
}

bool LoadBytes(const QByteArray &bytes, CTUnicodeGlossary &g)
{
    // A fresh reader on each call, so nothing from an earlier load carries over.
    CTExcelXMLGlossaryIO io;
    return io.LoadGlossaryFromBytes(bytes, &g);
}

QByteArray SaveBytes(CTUnicodeGlossary &g)
{
    // With no buffer set, QBuffer writes into its own byte array, which data() then returns.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    CTExcelXMLGlossaryIO io;
    // SaveGlossary reports failure by throwing EGlossaryIOError, which would fail the calling
    // test.
    io.SaveGlossary(&buf, &g);
    return buf.data();
}

// ---------------------------------------------------------------------------
// character references

TEST(GlossaryEscaping, XMLSafeStringEscapesControlsNonAsciiAndThreeSigns)
{
    struct Case
    {
        const char16_t *in;
        const char *out;
    };
    // The escaper writes decimal references for "<", the double quote and "&", but leaves ">" and
    // the apostrophe alone. Tab, CR, LF and 127 become references, and so does every UTF-16 unit
    // above 126. U+1F600 therefore turns into its two surrogates, 55357 and 56832, not into one
    // reference.
    const Case cases[] = {
        {u"Plain text 123", "Plain text 123"},
        {u"a<b>c", "a&#60;b>c"},
        {u"say \"hi\" & 'bye'", "say &#34;hi&#34; &#38; 'bye'"},
        {u"tab\there\r\n", "tab&#9;here&#13;&#10;"},
        {u"~\u007f", "~&#127;"},
        {u"\u00e9t\u00e9", "&#233;t&#233;"},
        {u"\u4e2d", "&#20013;"},
        {u"\U0001F600", "&#55357;&#56832;"},
        {u"", ""},
    };
    // fromUtf16 without a length reads up to the terminating zero, which is enough here because no
    // input holds a zero unit.
    for (const Case &c : cases)
        EXPECT_EQ(CTXMLGlossaryIO::XMLSafeString(QString::fromUtf16(c.in)), QString::fromLatin1(c.out)) << c.out;
}

TEST(GlossaryEscaping, ReplaceCharacterRefsDecodesNamedAndNumericReferences)
{
    struct Case
    {
        const char *in;
        const char16_t *out;
        int outLen; // -1: the length of out
    };
    // When outLen is given, it counts units including the zero ones. "x&#12 &amp" gives x, unit 0,
    // "12 &amp", which is 9 units.
    const Case cases[] = {
        {"&lt;&amp;&#233;", u"<&\u00e9", -1},
        {"&#233;&lt;&amp;", u"\u00e9<&", -1},
        {"&amp;&#233;&lt;", u"&\u00e9<", -1},
        {"&gt;&quot;&apos;", u">\"'", -1},
        {"&amp;lt;", u"&lt;", -1},            // decoded text is not scanned again
        {"&#38;#65;", u"&#65;", -1},
        {"a & b", u"a & b", -1},              // a lone ampersand stays
        {"&nbsp;&AMP;", u"&nbsp;&AMP;", -1},  // unknown or miscased names stay
        {"&amp", u"&amp", -1},
        {"&#65;&#x42;&#X43;", u"ABC", -1},    // hexadecimal after an x
        {"&#55357;&#56832;", u"\U0001F600", -1},
        {"&#128512;", u"\U0001F600", -1},     // beyond the basic plane: a surrogate pair
        {"&#12", u"\0" "12", 3},              // no ";" at all: unit 0, rest kept
        {"x&#12 &amp", u"x\0" "12 &amp", 9},
        {"&#abc;z", u"\0z", 2},               // not a number: unit 0 for the whole reference
        {"&#;", u"\0", 1},
        {"&#-5;", u"\0", 1},
        {"&#1114112;", u"\0", 1},             // above the last code point
        {"&#99999999999999999999;", u"\0", 1},
        {"", u"", -1},
    };
    CTExcelXMLGlossaryIO io;
    for (const Case &c : cases) {
        // fromUtf16 without a length would stop at the first zero unit, so the expectations that
        // contain unit 0 are built with their explicit length.
        const QString expected = c.outLen < 0 ? QString::fromUtf16(c.out) : QString::fromUtf16(c.out, c.outLen);
        EXPECT_EQ(io.ReplaceCharacterRefs(QString::fromLatin1(c.in)), expected) << c.in;
    }
}

// ---------------------------------------------------------------------------
// writer

TEST(GlossaryWriter, AnEmptyGlossaryWritesTheExactWorkbookWithOneRow)
{
    CTUnicodeGlossary g;
    // The writer puts this number and its name, "German", into the first row.
    g.SetTargetLanguage(1031);
    // ExpandedRowCount is 1 because an empty glossary still gets the language row. Every element
    // sits on its own CRLF-terminated line, which is the layout the line reader expects.
    const QByteArray expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<?mso-application progid=\"Excel.Sheet\"?>\r\n"
        "<Workbook\r\n"
        "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r\n"
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r\n"
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\r\n"
        "xmlns:html=\"http://www.w3.org/TR/REC-html40\">\r\n"
        "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\" />\r\n"
        "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">\r\n"
        "<ProtectStructure>False</ProtectStructure>\r\n"
        "<ProtectWindows>False</ProtectWindows>\r\n"
        "</ExcelWorkbook>\r\n"
        "<Styles>\r\n"
        "<Style ss:ID=\"Default\" ss:Name=\"Normal\" />\r\n"
        "</Styles>\r\n"
        "<Worksheet ss:Name=\"Sheet1\">\r\n"
        "<Table ss:ExpandedColumnCount=\"2\" ss:ExpandedRowCount=\"1\" x:FullColumns=\"1\" x:FullRows=\"1\">\r\n"
        "<Row>\r\n"
        "<Cell><Data ss:Type=\"String\">1031</Data></Cell>\r\n"
        "<Cell><Data ss:Type=\"String\">German</Data></Cell>\r\n"
        "</Row>\r\n"
        "</Table>\r\n"
        "</Worksheet>\r\n"
        "</Workbook>\r\n";
    EXPECT_EQ(SaveBytes(g), expected);
}

TEST(GlossaryWriter, RowsFollowBucketOrderAndEscapeEveryText)
{
    CTUnicodeGlossary g;
    // The writer must name this language "English (United Kingdom)", which is checked below.
    g.SetTargetLanguage(2057);
    g.AddTermNoNonsense(QStringLiteral("zoom"), QStringLiteral("Zoom"));
    g.AddTermNoNonsense(QStringLiteral("Say \"A\" & B"), QStringLiteral("Sag \"A\" & B"));
    // A null translation is written as an empty Data element, not omitted.
    g.AddTermNoNonsense(QStringLiteral("Zero"), QString());
    g.AddTermNoNonsense(QStringLiteral("Apple"), QStringLiteral("\u00c4pfel"));
    const QByteArray out = SaveBytes(g);
    // Every byte must be CR, LF or printable ASCII, so the "Ä" can only appear as its reference,
    // &#196;.
    for (char ch : out)
        ASSERT_TRUE(ch == '\r' || ch == '\n' || (ch >= 32 && ch < 127)) << "not plain ASCII: " << int(ch);
    // Four terms plus the language row give 5 rows.
    EXPECT_TRUE(out.contains("ss:ExpandedRowCount=\"5\""));
    EXPECT_TRUE(out.contains("<Data ss:Type=\"String\">English (United Kingdom)</Data>"));
    // Rows follow the bucket walk: Apple, then "Say…", then zoom and Zero in the order they were
    // added, not sorted among themselves.
    const QByteArray rows = "<Cell><Data ss:Type=\"String\">Apple</Data></Cell>\r\n"
                            "<Cell><Data ss:Type=\"String\">&#196;pfel</Data></Cell>\r\n"
                            "</Row>\r\n<Row>\r\n"
                            "<Cell><Data ss:Type=\"String\">Say &#34;A&#34; &#38; B</Data></Cell>\r\n"
                            "<Cell><Data ss:Type=\"String\">Sag &#34;A&#34; &#38; B</Data></Cell>\r\n"
                            "</Row>\r\n<Row>\r\n"
                            "<Cell><Data ss:Type=\"String\">zoom</Data></Cell>\r\n"
                            "<Cell><Data ss:Type=\"String\">Zoom</Data></Cell>\r\n"
                            "</Row>\r\n<Row>\r\n"
                            "<Cell><Data ss:Type=\"String\">Zero</Data></Cell>\r\n"
                            "<Cell><Data ss:Type=\"String\"></Data></Cell>\r\n";
    EXPECT_TRUE(out.contains(rows)) << out.toStdString();
}

TEST(GlossaryWriter, AStreamThatRefusesWritingRaises)
{
    CTUnicodeGlossary g;
    // Opened read-only, so every write to it fails.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    CTExcelXMLGlossaryIO io;
    // A refusing stream, a null stream and a null glossary all throw here. The file and load calls
    // below report failure as false instead.
    EXPECT_THROW(io.SaveGlossary(&readOnly, &g), EGlossaryIOError);
    EXPECT_THROW(io.SaveGlossary(nullptr, &g), EGlossaryIOError);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    EXPECT_THROW(io.SaveGlossary(&buf, nullptr), EGlossaryIOError);
}

// ---------------------------------------------------------------------------
// round trip

TEST(GlossaryRoundTrip, NonAsciiTermsEmptyTranslationsAndOrderComeBackUnchanged)
{
    CTUnicodeGlossary g;
    g.SetTargetLanguage(1041);
    // The pairs cover markup characters, control characters, surrogate pairs, outer blanks, an
    // empty translation and case variants. The two "Apple" rows have different translations, so
    // all 12 are kept, which the ASSERT on the size checks.
    const std::pair<const char16_t *, const char16_t *> pairs[] = {
        {u"&File", u"\u30d5\u30a1\u30a4\u30eb(&F)"},
        {u"Stra\u00dfe", u"Street"},
        {u"\u00e9t\u00e9", u"summer"},
        {u"\U0001F600 smile", u"\u7b11\u9854"},
        {u"  leading and trailing  ", u" kept "},
        {u"Two\r\nlines\tand tab", u"Zwei\nZeilen"},
        {u"<tag> & \"quotes\" 'apos'", u"&amp; stays literal"},
        {u"Untranslated", u""},
        {u"apple", u"Apfel"},
        {u"Apple", u"APFEL"},
        {u"Apple", u"Apfel (2)"},
        {u"\u20ac", u"Euro"},
    };
    for (const auto &[term, translation] : pairs)
        g.AddTermNoNonsense(QString::fromUtf16(term), QString::fromUtf16(translation));
    // Captured after every add, so both the order and the bucket placement must survive the round
    // trip.
    const QStringList before = Entries(g);
    ASSERT_EQ(before.size(), int(std::size(pairs)));

    CTUnicodeGlossary back;
    // The saved bytes are loaded straight back. The language compares as unsigned, hence the u
    // suffix.
    ASSERT_TRUE(LoadBytes(SaveBytes(g), back));
    EXPECT_EQ(back.TargetLanguage(), 1041u);
    EXPECT_EQ(Entries(back), before);
    // The empty translation of "Untranslated" must come back as an untranslated term, not be
    // dropped.
    EXPECT_TRUE(back.HasUntranslatedTerms());
}

TEST(GlossaryRoundTrip, FileOperationsWriteReadAndRememberTheName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("de.xml"));
    CTUnicodeGlossary g;
    g.SetTargetLanguage(1031);
    g.AddTermNoNonsense(QStringLiteral("&Help"), QStringLiteral("&Hilfe"));
    g.AddTermNoNonsense(QStringLiteral("Gr\u00f6\u00dfe"), QStringLiteral("Size"));
    CTExcelXMLGlossaryIO io;
    // A successful save records the path as the glossary's file name.
    ASSERT_TRUE(io.SaveGlossaryToFile(path, &g));
    EXPECT_EQ(g.FileName(), path);
    // Saving again replaces the file rather than appending to it.
    ASSERT_TRUE(io.SaveGlossaryToFile(path, &g));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds exactly the bytes of one fresh save, so the second save replaced the first.
    EXPECT_EQ(f.readAll(), SaveBytes(g));
    f.close();

    CTUnicodeGlossary back;
    // Loading from a file sets the loaded glossary's file name to that path.
    ASSERT_TRUE(io.LoadGlossaryFromFile(path, &back));
    EXPECT_EQ(back.FileName(), path);
    EXPECT_EQ(back.TargetLanguage(), 1031u);
    EXPECT_EQ(Entries(back), Entries(g));
}

TEST(GlossaryRoundTrip, FailingFileOperationsReportFalseAndKeepTheName)
{
    // The retrying opens need not really wait here.
    const CTMyFileStream::TSleepProc oldSleep = CTMyFileStream::SetSleepProc([](std::int32_t) {});
    // Its destructor puts the old sleep procedure back, even when an ASSERT returns early, so
    // later tests keep the real waiting.
    struct Restore
    {
        CTMyFileStream::TSleepProc proc;
        ~Restore() { CTMyFileStream::SetSleepProc(proc); }
    } restore{oldSleep};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CTUnicodeGlossary g;
    // A known name, so every failure below can be shown to leave it untouched.
    g.SetFileName(QStringLiteral("old.xml"));
    CTExcelXMLGlossaryIO io;
    const QString noFolder = dir.filePath(QStringLiteral("missing/de.xml"));
    // A path in a folder that does not exist makes the save return false rather than throw.
    EXPECT_FALSE(io.SaveGlossaryToFile(noFolder, &g));
    EXPECT_EQ(g.FileName(), QStringLiteral("old.xml"));
    // A null glossary also gives false here, unlike SaveGlossary, which throws.
    EXPECT_FALSE(io.SaveGlossaryToFile(dir.filePath(QStringLiteral("x.xml")), nullptr));
    EXPECT_FALSE(io.LoadGlossaryFromFile(noFolder, &g));
    EXPECT_EQ(g.FileName(), QStringLiteral("old.xml"));
    // A folder is no glossary file.
    EXPECT_FALSE(io.LoadGlossaryFromFile(dir.path(), &g));
    EXPECT_EQ(g.FileName(), QStringLiteral("old.xml"));

    // A file far larger than any glossary is not read into memory.
    const QString huge = dir.filePath(QStringLiteral("huge.xml"));
    {
        QFile h(huge);
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        // Resizing to one byte past MaxGlossaryFileSize makes the file that large without writing
        // data. The loader must refuse it from its size alone.
        ASSERT_TRUE(h.resize(CTXMLGlossaryIO::MaxGlossaryFileSize + 1)); // sparse
    }
    EXPECT_FALSE(io.LoadGlossaryFromFile(huge, &g));
    EXPECT_EQ(g.FileName(), QStringLiteral("old.xml"));

    // A file that opens but holds no glossary: false, yet it was read from there.
    const QString junk = dir.filePath(QStringLiteral("junk.xml"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a workbook\n");
    f.close();
    // Unlike the failures above, this file opens and is read, so the name is taken over even
    // though the result is false, and no term appears.
    EXPECT_FALSE(io.LoadGlossaryFromFile(junk, &g));
    EXPECT_EQ(g.FileName(), junk);
    EXPECT_EQ(g.TermCount(), 0);
}

// ---------------------------------------------------------------------------
// reader

TEST(GlossaryReader, TheFirstRowSetsTheTargetLanguage)
{
    CTUnicodeGlossary g;
    // A workbook with only the language row is a valid, empty glossary.
    EXPECT_TRUE(LoadBytes(Workbook(Row("1036", "French")), g));
    EXPECT_EQ(g.TargetLanguage(), 1036u);
    EXPECT_EQ(g.TermCount(), 0);

    // The first cell must be a non-negative integer. Letters, a minus sign, a fraction and an
    // empty cell are each refused, and the term row after it is never added.
    for (const QByteArray &bad : {QByteArray("abc"), QByteArray("-1"), QByteArray("10.5"), QByteArray("")}) {
        CTUnicodeGlossary h;
        QList<QByteArray> rows = Row(bad, "x");
        rows += Row("Term", "Wort");
        EXPECT_FALSE(LoadBytes(Workbook(rows), h)) << bad.toStdString();
        EXPECT_EQ(h.TermCount(), 0) << bad.toStdString();
    }
}

TEST(GlossaryReader, ARowWithThreeCellsKeepsTheFirstAndTheLast)
{
    QList<QByteArray> rows = Row("1031", "German");
    rows += {"<Row>", "<Cell><Data ss:Type=\"String\">Term</Data></Cell>",
             "<Cell><Data ss:Type=\"String\">second</Data></Cell>",
             "<Cell><Data ss:Type=\"String\">third</Data></Cell>", "</Row>"};
    // A first cell left empty: the second text is the term, untranslated.
    rows += {"<Row>", "<Cell><Data ss:Type=\"String\"></Data></Cell>",
             "<Cell><Data ss:Type=\"String\">Lonely</Data></Cell>", "</Row>"};
    CTUnicodeGlossary g;
    ASSERT_TRUE(LoadBytes(Workbook(rows), g));
    // "Lonely=" comes first because its bucket precedes the bucket of "Term".
    EXPECT_EQ(Entries(g), (QStringList{"Lonely=", "Term=third"}));
}

TEST(GlossaryReader, DuplicateRowsFollowTheNoNonsenseRule)
{
    QList<QByteArray> rows = Row("1031", "German");
    rows += Row("Open", "Offen");
    rows += Row("Open", "Offen"); // exact repeat: dropped
    rows += Row("Open", "");      // empty re-translation: dropped
    rows += Row("Open", "Auf");   // a second translation: kept, so now ambiguous
    rows += Row("Close", "");
    rows += Row("Close", "");
    CTUnicodeGlossary g;
    ASSERT_TRUE(LoadBytes(Workbook(rows), g));
    // The two empty "Close" rows collapse into one. Close precedes Open through bucket order, not
    // through row order.
    EXPECT_EQ(Entries(g), (QStringList{"Close=", "Open=Offen", "Open=Auf"}));
}

TEST(GlossaryReader, ASpreadsheetProgramsOwnSaveIsRead)
{
    // LF line ends, indentation with blanks and tabs, raw UTF-8, named
    // references, attributes on rows, upper- and lower-case tags.
    const QByteArray text =
        "<?xml version=\"1.0\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
        " <Worksheet ss:Name=\"Glossary\">\n"
        "  <Table ss:ExpandedColumnCount=\"2\">\n"
        "\t<Row ss:AutoFitHeight=\"0\">\n"
        "\t\t<Cell><Data ss:Type=\"Number\">1031</Data></Cell>\n"
        "\t\t<Cell><Data ss:Type=\"String\">German</Data></Cell>\n"
        "\t</Row>\n"
        "   <row>\n"
        "    <cell ss:StyleID=\"s1\"><data ss:Type=\"String\">Size &amp; &lt;weight&gt;</data></cell>\n"
        "    <Cell><Data ss:Type=\"String\">Gr\xc3\xb6\xc3\x9f" "e &amp; &lt;Gewicht&gt;</Data></Cell>\n"
        "   </ROW>\n"
        "  </Table>\n"
        " </WORKSHEET>\n"
        "</Workbook>\n";
    CTUnicodeGlossary g;
    ASSERT_TRUE(LoadBytes(text, g));
    EXPECT_EQ(g.TargetLanguage(), 1031u);
    // Named references are decoded, raw UTF-8 is decoded, and tag names match regardless of case.
    EXPECT_EQ(Entries(g), QStringList{QString::fromUtf8("Size & <weight>=Gr\xc3\xb6\xc3\x9f" "e & <Gewicht>")});
}

TEST(GlossaryReader, MalformedWorkbooksLoadAsFalseAndKeepWhatWasAddedBefore)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QStringList kept;
    };
    // A blank line between two rows. "One" is added before the refusal and must stay.
    QList<QByteArray> gap = Row("1031", "German");
    gap += Row("One", "Eins");
    gap += QByteArray();
    gap += Row("Two", "Zwei");
    // A second Worksheet start after the first row, with no close in between.
    QList<QByteArray> second = Row("1031", "German");
    second += Row("One", "Eins");
    second += "<Worksheet ss:Name=\"Sheet2\">";
    second += Row("Two", "Zwei");
    QByteArray beforeSheet = Workbook(Row("1031", "German"));
    beforeSheet.insert(beforeSheet.indexOf("<Workbook"), "\r\n");
    // Each case lists the entries that must still be there after the refused load. Rows read
    // before the fault stay, while faults before any term row leave nothing.
    const Case cases[] = {
        {"empty stream", QByteArray(), {}},
        {"no worksheet", "<?xml version=\"1.0\"?>\r\n<Workbook>\r\n</Workbook>\r\n", {}},
        {"worksheet without rows", Workbook({}), {}},
        {"blank line between rows", Workbook(gap), {"One=Eins"}},
        {"second worksheet", Workbook(second), {"One=Eins"}},
        {"blank line before the worksheet", beforeSheet, {}},
        {"rows but no closing worksheet", Workbook(Row("1031", "German")).replace("</Worksheet>", "</Sheet>"), {}},
        {"row never closed", Workbook({"<Row>", "<Cell><Data>1031</Data></Cell>"}), {}},
        {"binary junk", QByteArray("\x00\x01\xff\xfe<Worksheet>\x80\x81\n<Row\n\xc3\n", 18), {}},
        {"invalid UTF-8 inside", Workbook(Row("1031", "\xff\xfe")) + "", {}},
    };
    for (const Case &c : cases) {
        CTUnicodeGlossary g;
        const bool ok = LoadBytes(c.bytes, g);
        // This case is expected to succeed, so it skips the failure checks below.
        if (QByteArray(c.what) == "invalid UTF-8 inside") {
            // Undecodable bytes become replacement characters, not a failure.
            EXPECT_TRUE(ok) << c.what;
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(Entries(g), c.kept) << c.what;
    }
}

// One element per line, as the program writes, but with a cell's text, a
// tag or a row's end over more than one line: every term is read, whole.
TEST(GlossaryReader, TextsAndTagsOverSeveralLinesLoseNoTerm)
{
    const QByteArray cell = "<Cell><Data ss:Type=\"String\">";
    const QByteArray end = "</Data></Cell>";
    struct Case
    {
        const char *what;
        QList<QByteArray> lines; // the row between the language row and "After"
        QString entry;
    };
    const Case cases[] = {
        {"a line break in a cell",
         {"<Row>", cell + "Two", "lines" + end, cell + "Zwei", "Zeilen" + end, "</Row>"},
         u"Two\nlines=Zwei\nZeilen"_s},
        {"a blank line in a cell",
         {"<Row>", cell + "First", "", "Third" + end, cell + "Erste" + end, "</Row>"},
         u"First\n\nThird=Erste"_s},
        {"a text that starts on the next line",
         {"<Row>", cell, "Late" + end, cell + "Sp\xc3\xa4t" + end, "</Row>"},
         u"\nLate=Sp\u00e4t"_s},
        {"a tab in a cell", {"<Row>", cell + "a\tb" + end, cell + "c" + end, "</Row>"}, u"a\tb=c"_s},
        {"a carriage return alone in a cell", {"<Row>", cell + "a\rb" + end, cell + "c" + end, "</Row>"}, u"a\nb=c"_s},
        {"a character data section",
         {"<Row>", cell + "<![CDATA[x < y]]>" + end, cell + "z" + end, "</Row>"},
         u"x < y=z"_s},
        {"a Data tag over two lines",
         {"<Row>", "<Cell><Data", "ss:Type=\"String\">Tag" + end, cell + "Etikett" + end, "</Row>"},
         u"Tag=Etikett"_s},
        {"a row end over two lines",
         {"<Row>", cell + "Split" + end, cell + "Geteilt" + end, "</Row", ">"},
         u"Split=Geteilt"_s},
    };
    // Every case runs once with CRLF and once with LF line ends.
    for (const QByteArray &nl : {QByteArray("\r\n"), QByteArray("\n")}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (nl == "\n" ? ", LF" : ", CR LF"));
            // Each case sits between the language row and an "After" row, so a term lost across
            // lines, or a swallowed following row, shows up in the count.
            QList<QByteArray> rows = Row("1031", "German");
            rows += c.lines;
            rows += Row("After", "Danach");
            CTUnicodeGlossary g;
            EXPECT_TRUE(LoadBytes(Workbook(rows, nl), g));
            EXPECT_EQ(g.TargetLanguage(), 1031u);
            QStringList entries = Entries(g);
            // Both lists are sorted, because the bucket that terms such as "\nLate" land in is not
            // what these cases check.
            entries.sort();
            QStringList expected{"After=Danach", c.entry};
            expected.sort();
            EXPECT_EQ(entries, expected);
        }
    }
}

namespace {

// Filled by KeepLogLine and cleared before each case, so its size counts the messages of one load.
QStringList g_logged;

// Keeps only the message text, dropping its type and context.
void KeepLogLine(QtMsgType, const QMessageLogContext &, const QString &text) { g_logged << text; }

} // namespace

// A workbook that is refused says where, in the dialogs' log.
TEST(GlossaryReader, ARefusalNamesTheLine)
{
    // Rules from that variable are applied after those passed to setFilterRules and could switch
    // the category off again, so the capture would fail for the wrong reason.
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        GTEST_SKIP() << "QT_LOGGING_RULES is set";
    QList<QByteArray> gap = Row("1031", "German");
    gap += Row("One", "Eins");
    gap += QByteArray(); // line 13
    gap += Row("Two", "Zwei");
    QList<QByteArray> broken = Row("1031", "German");
    broken += {"<Row>", "<Cell><Data ss:Type=\"String\">Open", "</Cell>"}; // line 11 closes what is not open
    const struct
    {
        const char *what;
        QByteArray bytes;
        const char *logged;
    } cases[] = {
        {"a blank line between rows", Workbook(gap), "Glossary refused at line 13 of the workbook: a blank line"},
        {"XML that is not well-formed", Workbook(broken), "Glossary refused at line 11 of the workbook: "},
    };
    // Turns on debug output for the dialogs' category so the refusal message reaches the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("nimbrel.dialogs.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(KeepLogLine);
    for (const auto &c : cases) {
        g_logged.clear();
        CTUnicodeGlossary g;
        EXPECT_FALSE(LoadBytes(c.bytes, g)) << c.what;
        // Each refusal must log exactly one message.
        ASSERT_EQ(g_logged.size(), 1) << c.what;
        EXPECT_TRUE(g_logged.front().startsWith(QLatin1String(c.logged))) << g_logged.front().toStdString();
    }
    // Puts back the previous handler and clears the filter rules so later tests log as usual.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
}

TEST(GlossaryReader, EveryTruncationOfAWrittenFileFailsCleanly)
{
    CTUnicodeGlossary g;
    g.SetTargetLanguage(1031);
    g.AddTermNoNonsense(QStringLiteral("&OK"), QStringLiteral("&OK"));
    g.AddTermNoNonsense(QStringLiteral("Gr\u00f6\u00dfe"), QStringLiteral("Size"));
    const QByteArray full = SaveBytes(g);
    // Start of the closing worksheet tag in the written bytes.
    const qsizetype closing = full.indexOf("</Worksheet>");
    ASSERT_GT(closing, 0);
    for (qsizetype n = 0; n < full.size(); ++n) {
        CTUnicodeGlossary part;
        // sizeof includes the terminating zero, so the bound is closing plus 12, the tag's length.
        // Any cut that ends before the tag's ">" must fail. A cut right after ">" succeeds even
        // without the CRLF that follows.
        const bool ok = LoadBytes(full.left(n), part);
        // Only a cut after the whole closing line can still succeed.
        if (n < closing + qsizetype(sizeof("</Worksheet>") - 1))
            ASSERT_FALSE(ok) << "cut at " << n;
        else
            ASSERT_TRUE(ok) << "cut at " << n;
        // However far it got, a partial load never holds more than the two written terms.
        ASSERT_LE(part.TermCount(), 2);
    }
}

TEST(GlossaryReader, ReadingStopsAfterTheClosingWorksheetLine)
{
    const QByteArray bytes = Workbook(Row("1031", "German"));
    QBuffer buf;
    buf.setData(bytes);
    ASSERT_TRUE(buf.open(QIODevice::ReadOnly));
    CTUnicodeGlossary g;
    CTExcelXMLGlossaryIO io;
    ASSERT_TRUE(io.LoadGlossary(&buf, &g));
    // The reader consumes the closing worksheet line, including its CRLF, and leaves the rest of
    // the stream unread.
    EXPECT_EQ(buf.readAll(), QByteArray("</Workbook>\r\n"));
}

TEST(GlossaryReader, LoadingAddsToWhatTheGlossaryHolds)
{
    CTUnicodeGlossary g;
    g.AddTermNoNonsense(QStringLiteral("Keep"), QStringLiteral("Behalten"));
    QList<QByteArray> rows = Row("1031", "German");
    rows += Row("Keep", "Halten");
    ASSERT_TRUE(LoadBytes(Workbook(rows), g));
    // The existing "Keep=Behalten" stays, and the loaded row, having a different translation, is
    // added next to it.
    EXPECT_EQ(Entries(g), (QStringList{"Keep=Behalten", "Keep=Halten"}));
}

// Entries already in the glossary, some changed in place through the
// public accessors: "Beta" sits in the bucket of A, where a scan of B's
// bucket does not see it.
void FillBeforeLoading(CTUnicodeGlossary &g)
{
    CTUnicodeGlosTerm *t = nullptr;
    // DoAddTerm hands the new term back through t, which the following line then changes in place.
    g.DoAddTerm(u"Alpha"_s, u"A1"_s, true, t);
    // The term was placed by "Alpha", so "Beta" stays in that bucket after the rename.
    t->SetTermText(u"Beta"_s);
    g.DoAddTerm(u"Cat"_s, u"Katze"_s, true, t);
    t->SetTranslationText(u"Mieze"_s);
    g.DoAddTerm(u"Axe"_s, QString(), true, t);
    // Writing the field directly lowercases the term without going through any setter.
    t->v_term = u"axe"_s;
    // Clears the changed flag so that the Changed comparison afterwards reflects only what the
    // load did.
    g.SetChanged(false);
}

// Rows whose duplicates differ from each other only by case, blanks,
// an empty translation, or the bucket their term was moved to.
QList<std::pair<QString, QString>> DuplicateHeavyRows()
{
    // Repeats that differ by case, by outer blanks, by an empty translation or by a renamed or
    // moved term test which rows AddTermNoNonsense counts as duplicates. The null pair tests an
    // empty term.
    QList<std::pair<QString, QString>> rows = {
        {u"Open"_s, u"\u00d6ffnen"_s},  {u"Open"_s, u"\u00d6ffnen"_s},
        {u"open"_s, u"\u00f6ffnen"_s},  {u"OPEN"_s, u"\u00d6ffnen"_s},
        {u"Open "_s, u"\u00d6ffnen"_s}, {u" Open"_s, u"\u00d6ffnen"_s},
        {u"Open"_s, QString()},         {u"Open"_s, u"Aufmachen"_s},
        {u"Open"_s, u"\u00f6ffnen"_s},  {u"Open"_s, u"Aufmachen"_s},
        {u"Open"_s, u"Aufmachen "_s},   {u"Untranslated"_s, QString()},
        {u"Untranslated"_s, QString()}, {u"Untranslated"_s, u"Offen"_s},
        {u"Untranslated"_s, QString()}, {u"Beta"_s, u"A1"_s},
        {u"Beta"_s, u"A1"_s},           {u"Alpha"_s, u"A1"_s},
        {u"Cat"_s, u"Katze"_s},         {u"Cat"_s, u"Mieze"_s},
        {u"cat"_s, QString()},          {u"Cat"_s, QString()},
        {u"axe"_s, QString()},          {u"axe"_s, u"Axt"_s},
        {u"Axe"_s, QString()},          {u"\u00c4pfel"_s, u"Apples"_s},
        {u"\u00e4pfel"_s, u"Apples"_s}, {u"\u00c4pfel"_s, u"Apples"_s},
        {u"\U0001F600"_s, u"smile"_s},  {u"\U0001F601"_s, u"smile"_s},
        {u"\U0001F600"_s, QString()},   {u"a&b <c>"_s, u"\"x\""_s},
        {u"a&b <c>"_s, u"\"x\""_s},     {QString(), QString()},
    };
    // Many repeats in one bucket.
    for (int i = 0; i < 300; ++i)
        rows.append(
            {QStringLiteral("Zeile %1").arg(i % 37), i % 5 == 0 ? QString() : QStringLiteral("Z %1").arg(i % 4)});
    return rows;
}

// Cell text as UTF-8 with named references, which both readers decode.
QByteArray CellText(const QString &s)
{
    // toHtmlEscaped turns "<", ">", "&" and the double quote into named references. Everything
    // else, including non-ASCII text, stays raw and is encoded as UTF-8.
    return s.toHtmlEscaped().toUtf8();
}

QByteArray RowsWorkbook(const QList<std::pair<QString, QString>> &rows, const QByteArray &nl)
{
    QList<QByteArray> lines{"<?xml version=\"1.0\"?>",
                            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">",
                            "<Worksheet ss:Name=\"Sheet1\">", "<Table>"};
    // The language row is always 1031, so only the term rows vary.
    lines += Row("1031", "German");
    for (const auto &[term, translation] : rows)
        lines += Row(CellText(term), CellText(translation));
    lines += QList<QByteArray>{"</Table>", "</Worksheet>", "</Workbook>"};
    return lines.join(nl) + nl;
}

TEST(GlossaryReader, ALoadAddsWhatAddTermNoNonsenseAddsRowByRow)
{
    const QList<std::pair<QString, QString>> rows = DuplicateHeavyRows();
    // Runs once on an empty glossary and once on one prefilled with the moved and renamed entries.
    for (bool prefilled : {false, true}) {
        CTUnicodeGlossary expected;
        if (prefilled)
            FillBeforeLoading(expected);
        // The expected glossary is built with AddTermNoNonsense, row by row. Every load below must
        // end in the same state.
        expected.SetTargetLanguage(1031);
        for (const auto &[term, translation] : rows)
            expected.AddTermNoNonsense(term, translation);
        // The moved "Beta" is no duplicate of the row, so it is there twice.
        ASSERT_EQ(Entries(expected).count(u"Beta=A1"_s), prefilled ? 2 : 1);

        // The line layout, then the same workbook on one line for the XML reader.
        for (const QByteArray &nl : {QByteArray("\r\n"), QByteArray(" ")}) {
            CTUnicodeGlossary loaded;
            if (prefilled)
                FillBeforeLoading(loaded);
            // nl.size() in the message tells the layout: 2 for the CRLF lines, 1 for the single
            // line.
            ASSERT_TRUE(LoadBytes(RowsWorkbook(rows, nl), loaded)) << prefilled << nl.size();
            EXPECT_EQ(Entries(loaded), Entries(expected)) << prefilled << nl.size();
            // The number of buckets must match too, not only the entries they hold.
            EXPECT_EQ(loaded.AllLetterEntries().Count(), expected.AllLetterEntries().Count());
            // The load must leave the changed flag exactly as the row-by-row adds do.
            EXPECT_EQ(loaded.Changed(), expected.Changed());
        }
    }
}

TEST(GlossaryReader, NullArgumentsGiveFalse)
{
    CTExcelXMLGlossaryIO io;
    CTUnicodeGlossary g;
    QBuffer buf;
    // Null stream or null glossary gives false rather than an exception, even with a valid
    // workbook.
    EXPECT_FALSE(io.LoadGlossary(nullptr, &g));
    EXPECT_FALSE(io.LoadGlossary(&buf, nullptr));
    EXPECT_FALSE(io.LoadGlossaryFromBytes(Workbook(Row("1031", "German")), nullptr));
}

// ---------------------------------------------------------------------------
// workbooks not in the line layout: read as XML

// A workbook on one line, as LibreOffice Calc saves it: the worksheet
// element prefixed, everything else in the default namespace.
QByteArray OneLineWorkbook(const QByteArray &tableContent)
{
    // The only LF follows the declaration, and all the rest is one line, which forces the XML
    // reader.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<?mso-application progid=\"Excel.Sheet\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
           "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:html=\"http://www.w3.org/TR/REC-html40\" "
           "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><ss:Worksheet ss:Name=\"Sheet1\"><Table>"
           + tableContent + "</Table><x:WorksheetOptions/></ss:Worksheet></Workbook>";
}

QByteArray XCell(const QByteArray &text)
{
    return "<Cell><Data ss:Type=\"String\">" + text + "</Data></Cell>";
}

QByteArray XRow(const QByteArray &a, const QByteArray &b)
{
    // The Height attribute on each Row matches what the one-line saves carry, and it must not
    // disturb the reading.
    return "<Row ss:Height=\"12.816\">" + XCell(a) + XCell(b) + "</Row>";
}

QByteArray Fixture(const char *name)
{
    // The folder comes from a build-time macro. An unreadable file yields an empty array, which
    // the caller's isEmpty check turns into a failure.
    QFile f(QStringLiteral(NIMBREL_DIALOGS_FIXTURES "/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(GlossaryLibreOffice, CalcsOwnSaveReadsAsTheWorkbookItWasMadeFrom)
{
    const QByteArray saved = Fixture("libreoffice-glossary.xml");
    ASSERT_FALSE(saved.isEmpty());
    // What makes it need the XML reader: one line after the declaration,
    // a prefixed worksheet, skipped columns.
    EXPECT_LE(saved.count('\n'), 1);
    EXPECT_TRUE(saved.contains("<ss:Worksheet"));
    EXPECT_TRUE(saved.contains("<Cell ss:Index=\"2\"><Data"));

    CTUnicodeGlossary source;
    // The sample's source workbook must load. Its entries are the reference that the saved fixture
    // is compared with.
    ASSERT_TRUE(LoadBytes(LibreOfficeSampleSource(), source));
    CTUnicodeGlossary written;
    FillLibreOfficeSample(written);
    QStringList expected = Entries(written);
    // Each insert goes in front of "Open=Öffnen", so the order becomes "Lonely=", then
    // "Note=Notiz", then "Open=Öffnen". These are the two rows that the filled sample lacks.
    expected.insert(expected.indexOf(QStringLiteral("Open=\u00d6ffnen")), QStringLiteral("Lonely="));
    expected.insert(expected.indexOf(QStringLiteral("Open=\u00d6ffnen")), QStringLiteral("Note=Notiz"));
    ASSERT_EQ(Entries(source), expected);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("de.xml"));
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // The whole fixture must land in the file, so the load below reads the same bytes.
    ASSERT_EQ(copy.write(saved), saved.size());
    copy.close();
    CTUnicodeGlossary g;
    CTExcelXMLGlossaryIO io;
    ASSERT_TRUE(io.LoadGlossaryFromFile(path, &g));
    EXPECT_EQ(g.FileName(), path);
    EXPECT_EQ(g.TargetLanguage(), 1031u);
    EXPECT_EQ(Entries(g), expected);
    // TranslationsFor finds the term by its decoded text. The typographic quotes in the
    // translation must come through as written.
    EXPECT_EQ(g.TranslationsFor(QStringLiteral("Say \"A\" & <B>")),
              QStringList{QStringLiteral("Sag \u201eA\u201c & <B>")});
}

TEST(GlossaryLibreOffice, CellsFollowTheRulesOfTheLineReader)
{
    struct Case
    {
        const char *what;
        QByteArray rows; // after the language row
        QStringList entries;
    };
    // Each case is one or more rows in the one-line layout, with the entries the XML reader must
    // produce.
    const Case cases[] = {
        {"references", XRow("&lt;a&gt; &amp;amp; &#233;&#x42;", "&quot;&apos;"), {"<a> &amp; \u00e9B=\"'"}},
        {"three cells: the third is the translation",
         "<Row>" + XCell("Term") + XCell("second") + XCell("third") + "</Row>", {"Term=third"}},
        {"an empty first cell: the second text is the term", "<Row>" + XCell("") + XCell("Lonely") + "</Row>",
         {"Lonely="}},
        {"a skipped first column", "<Row><Cell ss:Index=\"2\"><Data ss:Type=\"String\">Lonely</Data></Cell></Row>",
         {"Lonely="}},
        {"a skipped middle column and a cell without data",
         "<Row>" + XCell("Term") + "<Cell ss:Index=\"3\"><Data ss:Type=\"String\">Wort</Data></Cell>"
                                   "<Cell ss:Index=\"5\" ss:StyleID=\"s1\"/></Row>",
         {"Term=Wort"}},
        {"a comment's text is not a cell's",
         "<Row><Cell><Data ss:Type=\"String\">Term</Data><Comment><Data><html:B>note</html:B></Data></Comment></Cell>"
             + XCell("Wort") + "</Row>",
         {"Term=Wort"}},
        {"formatted text is read whole",
         "<Row>" + XCell("Bold") + "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\">"
                                   "<B>Fett</B> und <I>kursiv</I></ss:Data></Cell></Row>",
         {"Bold=Fett und kursiv"}},
        {"blanks kept, non-ASCII as UTF-8", XRow("  Gr\xc3\xb6\xc3\x9f" "e ", "\xe4\xb8\xad"),
         {QString::fromUtf8("  Gr\xc3\xb6\xc3\x9f" "e =\xe4\xb8\xad")}},
        {"duplicates", XRow("Open", "Offen") + XRow("Open", "Offen") + XRow("Open", "") + XRow("Open", "Auf"),
         {"Open=Offen", "Open=Auf"}},
        {"rows outside the table and cells outside rows are not read",
         XRow("In", "Drin") + XCell("Stray") + "</Table>" + XRow("Out", "Drau\xc3\x9f" "en") + "<Table>",
         {"In=Drin"}},
    };
    for (const Case &c : cases) {
        CTUnicodeGlossary g;
        // The language row comes first in every case, so each case's rows are read as terms.
        ASSERT_TRUE(LoadBytes(OneLineWorkbook(XRow("1031", "German") + c.rows), g)) << c.what;
        EXPECT_EQ(g.TargetLanguage(), 1031u) << c.what;
        EXPECT_EQ(Entries(g), c.entries) << c.what;
    }
    // The language as a number cell; unprefixed names and several cells
    // per line read the same way.
    const QByteArray plain =
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
        "<Worksheet><Table>\n"
        "<Row><Cell><Data ss:Type=\"Number\" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "1036</Data></Cell></Row>\n"
        "<Row><Cell><Data>Yes</Data></Cell><Cell><Data>Oui</Data></Cell></Row>\n"
        "</Table></Worksheet></Workbook>\n";
    CTUnicodeGlossary g;
    ASSERT_TRUE(LoadBytes(plain, g));
    EXPECT_EQ(g.TargetLanguage(), 1036u);
    EXPECT_EQ(Entries(g), QStringList{"Yes=Oui"});
}

TEST(GlossaryLibreOffice, WorkbooksThatAreNotAGlossaryLoadAsFalseKeepingEarlierRows)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QStringList kept;
    };
    // A well-formed one-line glossary that each case below breaks in one place. It is also checked
    // on its own at the end.
    const QByteArray good = OneLineWorkbook(XRow("1031", "German") + XRow("One", "Eins") + XRow("Two", "Zwei"));
    const QByteArray spreadsheetNS = "urn:schemas-microsoft-com:office:spreadsheet";
    const Case cases[] = {
        {"plain text", "not a workbook\n", {}},
        {"a workbook without worksheet", "<Workbook xmlns=\"" + spreadsheetNS + "\"><Styles/></Workbook>", {}},
        {"a worksheet of another namespace",
         QByteArray(good).replace("<Workbook xmlns=\"" + spreadsheetNS + "\"", "<Workbook xmlns=\"urn:other\"")
             .replace("xmlns:ss=\"" + spreadsheetNS + "\"", "xmlns:ss=\"urn:other\""),
         {}},
        {"a worksheet without rows", OneLineWorkbook(""), {}},
        {"a first cell that is no integer", OneLineWorkbook(XRow("German", "1031") + XRow("One", "Eins")), {}},
        {"a second worksheet inside the first",
         OneLineWorkbook(XRow("1031", "German") + XRow("One", "Eins") + "<ss:Worksheet/>" + XRow("Two", "Zwei")),
         {"One=Eins"}},
        {"cut short", good.left(good.indexOf("Zwei")), {"One=Eins"}},
        {"not well-formed", QByteArray(good).replace("<Data ss:Type=\"String\">Two", "<Data>Two<b>"), {"One=Eins"}},
        {"a cell index that is no number",
         OneLineWorkbook(XRow("1031", "German") + XRow("One", "Eins") +
                         "<Row><Cell ss:Index=\"x\"><Data>Two</Data></Cell></Row>"),
         {"One=Eins"}},
        {"a cell index going back",
         OneLineWorkbook(XRow("1031", "German") + XRow("One", "Eins") + "<Row>" + XCell("Two") +
                         "<Cell ss:Index=\"1\"><Data>Zwei</Data></Cell></Row>"),
         {"One=Eins"}},
        {"an undeclared entity", QByteArray(good).replace("Zwei", "&zwei;"), {"One=Eins"}},
        {"a document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE Workbook [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
             + good.mid(good.indexOf("<Workbook")).replace("Zwei", "&b;&b;&b;"),
         {}},
        {"a surrogate reference, which XML forbids", QByteArray(good).replace("Zwei", "&#55357;&#56832;"),
         {"One=Eins"}},
    };
    for (const Case &c : cases) {
        CTUnicodeGlossary g;
        EXPECT_FALSE(LoadBytes(c.bytes, g)) << c.what;
        EXPECT_EQ(Entries(g), c.kept) << c.what;
    }
    // The unbroken workbook loads, so each failure above comes from its own change.
    CTUnicodeGlossary g;
    EXPECT_TRUE(LoadBytes(good, g));
    EXPECT_EQ(Entries(g), (QStringList{"One=Eins", "Two=Zwei"}));
}

TEST(GlossaryLibreOffice, MarkupThatWouldMakeParsingQuadraticIsRefused)
{
    // A tag with thousands of attributes, or thousands of namespace
    // declarations, costs the XML parser time in the square of their count.
    QByteArray attributes;
    // 5000 attributes on one tag.
    for (int i = 0; i < 5000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    QByteArray namespaces;
    // 5000 elements, each declaring its own namespace prefix.
    for (int i = 0; i < 5000; ++i)
        namespaces += "<p" + QByteArray::number(i) + ":x xmlns:p" + QByteArray::number(i) + "=\"u\"/>";
    const QByteArray rows = XRow("1031", "German") + XRow("One", "Eins");
    // Both must give no term at all, even when the declarations follow the rows, so the refusal
    // happens before any row is added.
    for (const QByteArray &bytes :
         {OneLineWorkbook(rows).replace("<Table>", "<Table" + attributes + ">"),
          OneLineWorkbook(rows + namespaces)}) {
        CTUnicodeGlossary g;
        EXPECT_FALSE(LoadBytes(bytes, g));
        EXPECT_EQ(g.TermCount(), 0);
    }
    // Quotes, comments and character data holding such text are no markup.
    const QByteArray text = "<!-- <a" + attributes + "> --><![CDATA[" + namespaces + "]]>";
    CTUnicodeGlossary g;
    EXPECT_TRUE(LoadBytes(OneLineWorkbook(rows).replace("<Table>", "<Table>" + text), g));
    EXPECT_EQ(Entries(g), QStringList{"One=Eins"});
}

// Formatted text nests a few elements inside a cell's Data; markup nested
// far deeper than any spreadsheet writes is refused, not followed down.
TEST(GlossaryReader, CellTextNestedDeeperThanSpreadsheetsWriteIsRefused)
{
    const QByteArray head = XRow("1031", "German") + XRow("One", "Eins");
    // Formatting nested four levels deep inside a cell is read as its plain text, "Rot und weg".
    const QByteArray formatted = "<Row>" + XCell("Red")
                                 + "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\">"
                                   "<B><I><Font html:Color=\"#FF0000\"><U>Rot</U></Font></I></B> und <Font><S>weg</S>"
                                   "</Font></ss:Data></Cell></Row>";
    CTUnicodeGlossary g;
    ASSERT_TRUE(LoadBytes(OneLineWorkbook(head + formatted), g));
    EXPECT_EQ(Entries(g), (QStringList{"One=Eins", "Red=Rot und weg"}));

    // Nesting far beyond any formatting, placed inside a cell's Data.
    constexpr int levels = 60000;
    const QByteArray deep = "<Row>" + XCell("Deep")
                            + XCell(QByteArray("<B>").repeated(levels) + "tief" + QByteArray("</B>").repeated(levels))
                            + "</Row>" + XRow("Two", "Zwei");
    CTUnicodeGlossary refused;
    // The load refuses at the deep row but keeps the rows before it.
    EXPECT_FALSE(LoadBytes(OneLineWorkbook(head + deep), refused));
    EXPECT_EQ(Entries(refused), QStringList{"One=Eins"});
}

TEST(GlossaryLibreOffice, ASequentialStreamIsReadInEitherLayout)
{
    // A stream that cannot seek back, like a pipe, handing out a few bytes
    // at a time.
    class TPipe : public QIODevice
    {
    public:
        explicit TPipe(QByteArray bytes) : m_bytes(std::move(bytes)) {}
        bool isSequential() const override { return true; }
        // The device's own buffer is added as well, as a QIODevice subclass must, so bytes that
        // were read ahead still count as available.
        qint64 bytesAvailable() const override { return m_bytes.size() - m_at + QIODevice::bytesAvailable(); }

    protected:
        qint64 readData(char *data, qint64 maxSize) override
        {
            // At most 7 bytes per call and never past the end. At the end it returns 0, which
            // signals no more data.
            const qint64 n = std::min<qint64>({maxSize, 7, m_bytes.size() - m_at});
            std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
            m_at += n;
            return n;
        }
        // The pipe is read-only, so writes fail.
        qint64 writeData(const char *, qint64) override { return -1; }

    private:
        QByteArray m_bytes;
        qint64 m_at = 0;
    };
    // The line layout and the one-line fixture must both be read without seeking back to choose a
    // reader.
    for (const QByteArray &bytes : {LibreOfficeSampleSource(), Fixture("libreoffice-glossary.xml")}) {
        TPipe pipe(bytes);
        ASSERT_TRUE(pipe.open(QIODevice::ReadOnly));
        CTUnicodeGlossary g;
        CTExcelXMLGlossaryIO io;
        EXPECT_TRUE(io.LoadGlossary(&pipe, &g));
        EXPECT_EQ(g.TargetLanguage(), 1031u);
        // Both inputs give the same 10 terms.
        EXPECT_EQ(g.TermCount(), 10);
    }
}

TEST(GlossaryResource, TheEmbeddedDesignLanguageGlossaryIsEmptyAndLoadsAsFalse)
{
    // Registers the resource before the path is opened, since nothing else in this program does.
    InitGlossaryResources();
    QFile res(QStringLiteral(":/UIGlossaryXML"));
    ASSERT_TRUE(res.exists());
    ASSERT_TRUE(res.open(QIODevice::ReadOnly));
    const QByteArray bytes = res.readAll();
    // The embedded resource exists but holds no bytes.
    EXPECT_TRUE(bytes.isEmpty());
    CTUnicodeGlossary g;
    CTExcelXMLGlossaryIO io;
    // Empty input loads as false and leaves the language at 0 with no terms.
    EXPECT_FALSE(io.LoadGlossaryFromBytes(bytes, &g));
    EXPECT_EQ(g.TargetLanguage(), 0u);
    EXPECT_EQ(g.TermCount(), 0);
}

} // namespace
