/*
 * Tests the shared logic of CTDocOutput: default fonts by language, font setters and the list of
 * font faces, style decoding, the routing of headings and text to the abstract output operations,
 * line splitting by measured width, rich text conversion and string grid tables. Recorder
 * overrides each output operation to append a short text trace to calls, so most tests build a
 * Recorder, drive the base class and compare the whole trace. The fixtures save and restore the
 * global LanguageID, because which fonts a new Recorder gets depends on its value at construction.
 */
#include "report/DocOutput.h"

#include "dialogs/LangSupport.h"
#include "platform/QtCanvas.h"
#include "report/DocTable.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Records every output operation the base class calls.
class Recorder : public CTDocOutput
{
public:
    // The name given here is what ApplName returns in DefaultFontsUnderEnglish.
    Recorder() : CTDocOutput(QStringLiteral("Nimbrel"), nullptr) {}

    void TextStyle(const QString &s, TFontStyles st, TColor c, int tabs) override
    {
        // Style and colour go into the trace as plain integers, so expected strings are built with
        // std::to_string of the same constants, as kWT does for the default colour.
        calls.push_back("style(" + s.toStdString() + "," + std::to_string(st) + "," + std::to_string(c) + "," +
                        std::to_string(tabs) + ")");
    }
    void TextWriteln() override { calls.push_back("writeln"); }
    void TextCenter(const QString &s, TFontStyles st, TColor c) override
    {
        calls.push_back("center(" + s.toStdString() + "," + std::to_string(st) + "," + std::to_string(c) + ")");
    }
    void TextLeft(const QString &s, TFontStyles st, TColor c) override
    {
        calls.push_back("left(" + s.toStdString() + "," + std::to_string(st) + "," + std::to_string(c) + ")");
    }
    using CTDocOutput::TextLeft;
    void TextRight(const QString &s, TFontStyles st, TColor c) override
    {
        calls.push_back("right(" + s.toStdString() + "," + std::to_string(st) + "," + std::to_string(c) + ")");
    }
    void NewPage() override { calls.push_back("page"); }
    void PutDocTable(CTDocTable *t) override
    {
        // A QTableWidget of 3 rows and 2 columns shows up as "table(2x3)": the column count comes
        // first.
        calls.push_back("table(" + std::to_string(t->GetNbColumns()) + "x" + std::to_string(t->GetNbRows()) + ")");
        // Keeping cell 1,1 lets StringGridGoesOutAsATable check that grid content, and not just
        // its size, reached the table.
        lastTableText = t->GetText(1, 1).toStdString();
    }
    void PutGraphic(double, const TGraphic *, bool) override { calls.push_back("graphic"); }
    void TextWithFont(const TFont *f, const QString &s, bool numbered) override
    {
        // FontIndexOf turns the font pointer back into its index, so each heading level can be
        // told apart in the trace as font1, font2 and so on.
        calls.push_back("font" + std::to_string(FontIndexOf(f)) + "(" + s.toStdString() + "," +
                        (numbered ? "numbered" : "plain") + ")");
    }

    std::vector<std::string> calls;
    std::string lastTableText;
};

// The colour expected for any text that was given no colour of its own.
const std::string kWT = std::to_string(clWindowText);

class DocOutputTest : public ::testing::Test
{
protected:
    // LanguageID is global; tests set it before making a Recorder, and TearDown puts it back so
    // later tests start from the same language.
    void SetUp() override { savedLang = LanguageID; }
    void TearDown() override { LanguageID = savedLang; }
    decltype(LanguageID) savedLang{};
};

TEST_F(DocOutputTest, DefaultFontsUnderEnglish)
{
    // With 1033 every font is Arial, and only the sizes and styles below differ.
    LanguageID = 1033;
    Recorder doc;
    struct Expect
    {
        CTDocOutput::FontIndex index;
        int size;
        TFontStyles style;
    };
    const Expect expected[] = {
        {CTDocOutput::fiNormal, 10, 0},
        {CTDocOutput::fiHeading0, 20, fsBold},
        {CTDocOutput::fiHeading1, 18, fsBold},
        {CTDocOutput::fiHeading2, 16, fsBold | fsItalic},
        {CTDocOutput::fiHeading3, 14, fsBold},
        {CTDocOutput::fiHeading4, 12, fsBold | fsItalic},
        {CTDocOutput::fiTitle, 12, fsBold},
        {CTDocOutput::fiSubTitle, 10, fsBold},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(e.index);
        const TFont &f = doc.Font(e.index);
        EXPECT_EQ(f.Name(), QStringLiteral("Arial"));
        // Arial is the first entry of the face list, hence number 0.
        EXPECT_EQ(doc.FontNumber(f.Name()), 0);
        EXPECT_EQ(f.Size(), e.size);
        EXPECT_EQ(f.Style(), e.style);
        EXPECT_EQ(f.Color(), clWindowText);
    }
    // The face list starts with these six faces; later tests rely on the count being 6 and on a
    // new face being appended at index 6.
    EXPECT_EQ(doc.FontNames(), (QStringList{"Arial", "Tahoma", "Verdana", "Courier New", "Segoe UI", "MS Sans Serif"}));
    EXPECT_EQ(doc.ApplName(), QStringLiteral("Nimbrel"));
}

TEST_F(DocOutputTest, UnicodeLanguagesUseTahoma)
{
    // Each of these languages makes Tahoma the face of every font, yet the list still holds six
    // faces, as Tahoma is already one of them.
    for (const unsigned lang : {1041u, 1025u, 2052u, 1032u}) {
        SCOPED_TRACE(lang);
        LanguageID = lang;
        Recorder doc;
        for (int i = 0; i < CTDocOutput::fiCount; ++i)
            EXPECT_EQ(doc.Font(CTDocOutput::FontIndex(i)).Name(), QStringLiteral("Tahoma"));
        EXPECT_EQ(doc.FontNames().size(), 6);
    }
}

TEST_F(DocOutputTest, SettersCopyTheFontAndRecordItsFaceOnce)
{
    Recorder doc;
    TFont f;
    f.SetName(QStringLiteral("courier new"));
    f.SetSize(13);
    f.SetStyle(fsUnderline);
    f.SetColor(clNavy);
    doc.SetHeading3FontCharacteristics(&f);
    // "courier new" matches "Courier New" ignoring letter case, so no face is added, while the
    // font keeps the name exactly as it was given.
    EXPECT_EQ(doc.FontNames().size(), 6); // same face in another letter case
    TFont back;
    doc.GetHeading3FontCharacteristics(&back);
    EXPECT_EQ(back.Name(), QStringLiteral("courier new"));
    EXPECT_EQ(back.Size(), 13);
    EXPECT_EQ(back.Style(), TFontStyles(fsUnderline));
    EXPECT_EQ(back.Color(), clNavy);

    f.SetName(QStringLiteral("DejaVu Serif"));
    doc.SetSubTitleFontCharacteristics(&f);
    doc.SetNormalFontCharacteristics(&f);
    // The same new face set on two fonts is added once: 6 defaults plus 1 gives 7, and it lands at
    // index 6. Adding it again in upper case changes nothing.
    ASSERT_EQ(doc.FontNames().size(), 7);
    EXPECT_EQ(doc.FontNumber(QStringLiteral("dejavu serif")), 6);
    doc.AddFontName(QStringLiteral("DEJAVU SERIF"));
    EXPECT_EQ(doc.FontNames().size(), 7);

    // A null font changes nothing.
    doc.SetTitleFontCharacteristics(nullptr);
    // A null font is ignored by both setter and getter; the title font keeps its default size of
    // 12.
    doc.GetTitleFontCharacteristics(nullptr);
    EXPECT_EQ(doc.Font(CTDocOutput::fiTitle).Size(), 12);
}

TEST_F(DocOutputTest, GetFontStyleTakesTheFirstBitOnly)
{
    struct Case
    {
        int attrs;
        TFontStyles style;
    };
    // Bits 20, 21 and 22 stand for bold, italic and underline, checked in that order, and only the
    // first one set counts: bits 20 and 21 together give fsBold alone. Bits 19 and 23 give no
    // style.
    const Case cases[] = {
        {0, 0},
        {1 << 20, fsBold},
        {(1 << 20) | (1 << 21), fsBold},
        {1 << 21, fsItalic},
        {(1 << 21) | (1 << 22), fsItalic},
        {1 << 22, fsUnderline},
        {(1 << 19) | (1 << 23), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTDocOutput::GetFontStyle(c.attrs), c.style) << c.attrs;
}

TEST_F(DocOutputTest, HeadingsTitlesAndPlainTextReachTheAbstractOperations)
{
    Recorder doc;
    doc.TextHeading0(QStringLiteral("h0"), true);
    doc.TextHeading2(QStringLiteral("X"), true);
    doc.TextHeading4(QStringLiteral("h4"), false);
    doc.TextTitle(QStringLiteral("X"), true);
    doc.TextSubTitle(QStringLiteral("s"), true);
    doc.TextWrite(QStringLiteral("w"));
    doc.TextLeft(QStringLiteral("l"), true);
    doc.PutGraphicFromFile(1.0, QStringLiteral("/nonexistent.emf"), 1, 10, 10);
    // Heading levels 0, 2 and 4 use fonts 1, 3 and 5, title and subtitle fonts 6 and 7. The
    // numbered flag passes through for headings, but title and subtitle come out plain even when
    // given true. TextWrite becomes a style call with no tabs, and the two-argument TextLeft
    // becomes left with style 0. A graphic file that does not exist adds no call.
    const std::vector<std::string> expected = {
        "font1(h0,numbered)", "font3(X,numbered)", "font5(h4,plain)",        "font6(X,plain)",
        "font7(s,plain)",     "style(w,0," + kWT + ",0)", "left(l,0," + kWT + ")",
    };
    EXPECT_EQ(doc.calls, expected);
}

// ---------------------------------------------------------------- splitting

class SplitTest : public ::testing::Test
{
protected:
    // Width measures with the fixture's font on a scratch canvas, the same font handed to
    // SplitStringInLines, so the widths match what the split measures.
    int Width(const QString &s)
    {
        TBitmap scratch(1, 1);
        scratch.Canvas().Font().Assign(font);
        return scratch.Canvas().TextWidth(s);
    }
    TFont font;
};

TEST_F(SplitTest, BreaksFollowTheLinesOwnBlankAndOneMore)
{
    // A width halfway between "a " and "a b" lets "a " fit but not "a b". The broken line keeps
    // its own blank and gets one more before the CRLF, giving "a  \r\nb".
    const int w = (Width(QStringLiteral("a ")) + Width(QStringLiteral("a b"))) / 2;
    ASSERT_LT(Width(QStringLiteral("a ")), Width(QStringLiteral("a b")));
    EXPECT_EQ(CTDocOutput::SplitStringInLines(QStringLiteral("a b"), &font, w), QStringLiteral("a  \r\nb"));
}

TEST_F(SplitTest, WideWordStaysWholeAndTheNextWordsFollowIt)
{
    // A word wider than the limit is never cut. As the first word it takes the following words
    // onto its line, so the input comes back unchanged. After a word that fits, it becomes a line
    // of its own.
    const QString longWord = QStringLiteral("Psychrometrics");
    const int w = Width(QStringLiteral("ab cd"));
    ASSERT_GT(Width(longWord + u' '), w);
    EXPECT_EQ(CTDocOutput::SplitStringInLines(longWord + QStringLiteral(" ab cd"), &font, w),
              longWord + QStringLiteral(" ab cd"));
    // After a fitting first word the long word is a line of its own.
    EXPECT_EQ(CTDocOutput::SplitStringInLines(QStringLiteral("ab ") + longWord + QStringLiteral(" cd"), &font, w),
              QStringLiteral("ab  \r\n") + longWord + QStringLiteral("  \r\ncd"));
}

TEST_F(SplitTest, EachInputLineIsWrappedOnItsOwn)
{
    // With this width "aa bb" fits and "aa bb cc" breaks after "bb". CRLFs already in the input
    // are kept as they are, and empty input stays empty.
    const int w = Width(QStringLiteral("aa bb "));
    struct Case
    {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("aa bb"), QStringLiteral("aa bb")},
        {QStringLiteral("aa\r\nbb"), QStringLiteral("aa\r\nbb")},
        {QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n\r\n")},
        {QStringLiteral("aa bb cc\r\naa"), QStringLiteral("aa bb  \r\ncc\r\naa")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTDocOutput::SplitStringInLines(c.in, &font, w), c.out) << c.in.toStdString();
}

// ---------------------------------------------------------------- rich text

class RichTextTest : public ::testing::Test
{
protected:
    Recorder doc;
    QTextEdit edit;
};

TEST_F(RichTextTest, EmptyControlStillWritesOneEmptyRun)
{
    // Even with no text, one empty run goes out with no style, the default colour and zero tabs.
    doc.PutRichText(&edit);
    EXPECT_EQ(doc.calls, (std::vector<std::string>{"style(,0," + kWT + ",0)"}));
}

TEST_F(RichTextTest, ParagraphsAlignmentsAndBlankLines)
{
    // The trailing newline makes a fifth, empty block. The expected trace has one writeln between
    // each pair of blocks and no text call for either empty block. Left-aligned text goes through
    // style, centred and right-aligned text through center and right.
    edit.setPlainText(QStringLiteral("one\n\ncentre\nright\n"));
    QTextCursor cur(edit.document()->findBlockByNumber(2));
    QTextBlockFormat centre;
    centre.setAlignment(Qt::AlignHCenter);
    cur.setBlockFormat(centre);
    QTextCursor cur2(edit.document()->findBlockByNumber(3));
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    cur2.setBlockFormat(right);
    doc.PutRichText(&edit);
    const std::vector<std::string> expected = {
        "style(one,0," + kWT + ",0)", "writeln", "writeln", "center(centre,0," + kWT + ")", "writeln",
        "right(right,0," + kWT + ")", "writeln",
    };
    EXPECT_EQ(doc.calls, expected);
}

TEST_F(RichTextTest, BulletParagraphIsBulletTabAndText)
{
    edit.setPlainText(QStringLiteral("item"));
    QTextCursor cur(edit.document());
    // A bulleted paragraph becomes two runs: the bullet character U+2022 alone, then the text with
    // one tab.
    cur.createList(QTextListFormat::ListDisc);
    doc.PutRichText(&edit);
    const std::vector<std::string> expected = {
        "style(\xE2\x80\xA2,0," + kWT + ",0)",
        "style(item,0," + kWT + ",1)",
    };
    EXPECT_EQ(doc.calls, expected);
}

TEST_F(RichTextTest, UniformRunKeepsItsStyleAndColour)
{
    edit.setPlainText(QStringLiteral("all red bold"));
    QTextCursor cur(edit.document());
    cur.select(QTextCursor::Document);
    QTextCharFormat fmt;
    fmt.setFontWeight(QFont::Bold);
    fmt.setForeground(QColor(255, 0, 0));
    cur.mergeCharFormat(fmt);
    doc.PutRichText(&edit);
    // A run with a single format keeps it as a whole: QColor(255,0,0) comes out as clRed, and the
    // bold weight as fsBold.
    EXPECT_EQ(doc.calls, (std::vector<std::string>{"style(all red bold," + std::to_string(fsBold) + "," +
                                                   std::to_string(clRed) + ",0)"}));
}

TEST_F(RichTextTest, MixedRunGoesWordByWordWithTabsAsBlanks)
{
    // Characters 6 to 9 ("bold") are made bold. The tab becomes a blank, and each word carries the
    // blanks in front of it, so the runs are "plain", " bold" and "  end".
    edit.setPlainText(QStringLiteral("plain\tbold  end"));
    QTextCursor cur(edit.document());
    cur.setPosition(6);
    cur.setPosition(10, QTextCursor::KeepAnchor);
    QTextCharFormat fmt;
    fmt.setFontWeight(QFont::Bold);
    cur.mergeCharFormat(fmt);
    doc.PutRichText(&edit);
    const std::vector<std::string> expected = {
        "style(plain,0," + kWT + ",0)",
        "style( bold," + std::to_string(fsBold) + "," + kWT + ",0)",
        "style(  end,0," + kWT + ",0)",
    };
    EXPECT_EQ(doc.calls, expected);
}

TEST_F(RichTextTest, NormalFontBecomesTheControlsFont)
{
    // PutRichText takes the control's font as the normal font and records its face, so the face
    // number is at least 6, after the six defaults.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSize(12);
    edit.setFont(f);
    doc.PutRichText(&edit);
    TFont normal;
    doc.GetNormalFontCharacteristics(&normal);
    EXPECT_EQ(normal.Name(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(normal.Size(), 12);
    EXPECT_GE(doc.FontNumber(QStringLiteral("DejaVu Sans")), 6);
}

// ---------------------------------------------------------------- string grid

TEST_F(DocOutputTest, StringGridGoesOutAsATable)
{
    QTableWidget grid(3, 2);
    grid.setItem(1, 1, new QTableWidgetItem(QStringLiteral("cell")));
    Recorder doc;
    doc.PutStringGrid(&grid);
    EXPECT_EQ(doc.calls, (std::vector<std::string>{"table(2x3)"}));
    EXPECT_EQ(doc.lastTableText, "cell");
}

TEST_F(DocOutputTest, GridTakesTheMeasuredSizes)
{
    QTableWidget grid(2, 2);
    // The headers would otherwise hold every section at their minimum size.
    grid.horizontalHeader()->setMinimumSectionSize(1);
    grid.verticalHeader()->setMinimumSectionSize(1);
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("a rather long text")));
    grid.setItem(1, 1, new QTableWidgetItem(QStringLiteral("x")));
    // The reference table measures the same grid with the same argument 4.
    // CalcStringGridDimensions must write exactly those column widths and row heights back into
    // the grid, and the long text makes column 0 the wider one.
    CTDocTable reference(&grid);
    reference.CalculatePixelSizes(4);
    CTDocOutput::CalcStringGridDimensions(&grid, 4);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(grid.columnWidth(c), reference.GetColumnWidth(c)) << c;
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(grid.rowHeight(r), reference.GetRowHeight(r)) << r;
    EXPECT_GT(grid.columnWidth(0), grid.columnWidth(1));
}

} // namespace
