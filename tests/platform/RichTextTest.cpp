/*
 * Checks that platform::ReadRichText turns RTF bytes into a QTextDocument with the right
 * paragraphs, alignment and character formats, and that LoadRichText and ReplaceInDocument work on
 * a QTextEdit. Each test reads into a fresh document, then uses the helpers to find a character by
 * its plain-text position and read its format, or to list the block texts. The malformed, deeply
 * nested and random-input tests require the reader to return true and leave readable text. Input
 * without the RTF header returns false but is still loaded as plain text.
 */
#include "platform/RichText.h"

#include <QColor>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

using platform::ReadRichText;

namespace {

// Format of the character at nPos of the document's plain text.
QTextCharFormat FormatAt(const QTextDocument &doc, int nPos)
{
    // QTextCursor takes a non-const document pointer; the cursor here only reads, so the cast
    // changes nothing.
    QTextCursor c(const_cast<QTextDocument *>(&doc));
    // charFormat() reports the format of the character before the cursor, so the position is one
    // past nPos; for "Heading" at 0, position 1 yields the format of 'H'.
    c.setPosition(nPos + 1);
    return c.charFormat();
}

int PosOf(const QTextDocument &doc, const QString &szText)
{
    // Returns -1 when the text is absent.
    return int(doc.toPlainText().indexOf(szText));
}

QStringList Paragraphs(const QTextDocument &doc)
{
    QStringList list;
    // One entry per block, so per paragraph; a trailing \par leaves an extra empty block, which is
    // why tests check sizes with ASSERT_GE and index only leading entries.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        list << b.text();
    return list;
}

// A document shaped like the ones our writer produces: tables up front,
// styled runs, paragraph ends on lines of their own.
const char kSample[] =
    "{\\rtf1\\ansi\\ansicpg1252\\uc0\r\n\\deff0\\deflang1033\\deflangfe1033\r\n"
    "{\\fonttbl\r\n{\\f0\\fnil\\fcharset0\\fprq0 Arial;}\r\n{\\f1\\fnil\\fcharset0\\fprq0 Courier New;}\r\n}\r\n"
    "{\\colortbl;\r\n\\red0\\green0\\blue0;\r\n\\red0\\green0\\blue255;\r\n\\red0\\green128\\blue0;\r\n}\r\n"
    "{\\stylesheet\r\n{\\nowidctlpar\\fs20\\cgrid \\snext0 Normal;}\r\n}\r\n"
    "{\\*\\listtable{\\list{\\listlevel{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}{\\listname ;}}}\r\n"
    "\\paperw11906\\paperh16838 \\fet0\\sectd\r\n"
    "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}\r\n"
    "\\b\\cf0\\f0\\fs20\\cgrid Heading\\b0 \r\n\\par\r\n"
    "\\i\\cf2\\f1\\fs28\\cgrid Blue italic\\i0 \r\n\\par\r\n"
    "\\qc \\ul\\strike\\cf3\\f0\\fs20\\cgrid Centred\\ul0 \\strike0 \\par \\ql\r\n"
    "\\qr \\cf0\\f0\\fs20\\cgrid Right\\par \\ql\r\n"
    "\\cf0\\f0\\fs20\\cgrid caf\\u233 \\u8364 \\u-3 \\{x\\}\\\\\r\n\\par\r\n"
    "}\r\n";

} // namespace

TEST(RichTextTest, ReadsTextParagraphsAndAlignment)
{
    QTextDocument doc;
    ASSERT_TRUE(ReadRichText(QByteArray(kSample), &doc));
    const QStringList paras = Paragraphs(doc);
    ASSERT_GE(paras.size(), 5);
    EXPECT_EQ(paras[0], "Heading");
    EXPECT_EQ(paras[1], "Blue italic");
    EXPECT_EQ(paras[2], "Centred");
    EXPECT_EQ(paras[3], "Right");
    // \u233 and \u8364 with no fallback (\uc0); -3 is U+FFFD read as signed.
    EXPECT_EQ(paras[4], QString::fromUtf8("caf\u00e9\u20ac\ufffd{x}\\"));
    // Nothing from the tables, the list text or the section numbering.
    EXPECT_FALSE(doc.toPlainText().contains("Normal"));
    EXPECT_FALSE(doc.toPlainText().contains("Arial"));
    EXPECT_FALSE(doc.toPlainText().contains("."));

    // Blocks in order are Heading, Blue italic, Centred, Right and the caf line; the \ql after
    // each \par resets the next paragraph to left.
    QTextBlock b = doc.begin();
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    b = b.next().next();
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    b = b.next();
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    b = b.next();
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
}

TEST(RichTextTest, ReadsStylesSizesColoursAndFaces)
{
    QTextDocument doc;
    ASSERT_TRUE(ReadRichText(QByteArray(kSample), &doc));

    const QTextCharFormat heading = FormatAt(doc, PosOf(doc, "Heading"));
    EXPECT_EQ(heading.fontWeight(), QFont::Bold);
    EXPECT_FALSE(heading.fontItalic());
    // \fs counts half-points: \fs20 gives 10 pt and \fs28 gives 14 pt.
    EXPECT_DOUBLE_EQ(heading.fontPointSize(), 10.0);
    EXPECT_EQ(heading.fontFamilies().toStringList(), QStringList{"Arial"});
    // \cf0 is the automatic colour: the box's own text colour.
    EXPECT_FALSE(heading.hasProperty(QTextFormat::ForegroundBrush));

    const QTextCharFormat blue = FormatAt(doc, PosOf(doc, "Blue italic"));
    EXPECT_NE(blue.fontWeight(), QFont::Bold);
    EXPECT_TRUE(blue.fontItalic());
    EXPECT_DOUBLE_EQ(blue.fontPointSize(), 14.0);
    // Colour table entry 0 is the empty slot before the first ';', so \cf2 is the second listed
    // colour (0,0,255) and \cf3 the third (0,128,0).
    EXPECT_EQ(blue.foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(blue.fontFamilies().toStringList(), QStringList{"Courier New"});

    const QTextCharFormat centred = FormatAt(doc, PosOf(doc, "Centred"));
    EXPECT_TRUE(centred.fontUnderline());
    EXPECT_TRUE(centred.fontStrikeOut());
    EXPECT_FALSE(centred.fontItalic());
    EXPECT_EQ(centred.foreground().color(), QColor(0, 128, 0));

    const QTextCharFormat right = FormatAt(doc, PosOf(doc, "Right"));
    EXPECT_FALSE(right.fontUnderline());
    EXPECT_FALSE(right.fontStrikeOut());
}

TEST(RichTextTest, GroupsScopeCharacterFormatting)
{
    QTextDocument doc;
    ASSERT_TRUE(ReadRichText("{\\rtf1 a{\\b b{\\i c}d}e\\par}", &doc));
    // The final \par starts a new empty block, which adds the trailing newline.
    EXPECT_EQ(doc.toPlainText(), "abcde\n");
    const struct {
        const char *ch;
        bool bold, italic;
    } cases[] = {{"a", false, false}, {"b", true, false}, {"c", true, true}, {"d", true, false}, {"e", false, false}};
    for (const auto &c : cases) {
        const QTextCharFormat f = FormatAt(doc, PosOf(doc, c.ch));
        EXPECT_EQ(f.fontWeight() == QFont::Bold, c.bold) << c.ch;
        EXPECT_EQ(f.fontItalic(), c.italic) << c.ch;
    }
}

TEST(RichTextTest, UnicodeFallbackAndCodePageEscapes)
{
    const struct {
        const char *rtf;
        const char *text; // UTF-8
    } cases[] = {
        // Default \uc1: one fallback character skipped.
        {"{\\rtf1 \\u8364?x}", "\u20acx"},
        {"{\\rtf1 \\uc2\\u8364 ??x}", "\u20acx"},
        // A fallback given as \'hh counts as one character.
        {"{\\rtf1 \\u233\\'e9x}", "\u00e9x"},
        // A group end cuts the fallback short.
        {"{\\rtf1 {\\uc3\\u233 ?}x}", "\u00e9x"},
        // Code page 1252: 0x80 is the euro sign, 0xE9 e acute.
        {"{\\rtf1 \\'80\\'E9\\'e9}", "\u20ac\u00e9\u00e9"},
        {"{\\rtf1 a\\tab b\\~c\\emdash d}", "a\tb\u00a0c\u2014d"},
    };
    for (const auto &c : cases) {
        QTextDocument doc;
        ASSERT_TRUE(ReadRichText(QByteArray(c.rtf), &doc)) << c.rtf;
        // toRawText keeps U+00A0 from \~, which toPlainText would turn into an ordinary space.
        EXPECT_EQ(doc.toRawText(), QString::fromUtf8(c.text)) << c.rtf;
    }
}

TEST(RichTextTest, TablesBecomeRowsAndSkippedDestinationsLeaveNoText)
{
    // \bin4 takes the next four raw bytes "{}}\" as data, so those braces never close groups and "
    // tail" joins the field result "7" in one paragraph; each table row becomes one paragraph with
    // cells joined by a tab.
    const QByteArray rtf =
        "{\\rtf1{\\header \\pard header text\\par}{\\footer footer text}"
        "{\\*\\unknowndest hidden}{\\info{\\title T}}"
        "\\trowd \\cellx1000\\cellx2000\r\n\\pard \\intbl \\ql A1 \\cell\\pard \\intbl \\qr B1 \\cell\r\n\\row \\pard"
        "\\trowd \\cellx1000\\cellx2000\r\n\\pard \\intbl A2 \\cell\\pard \\intbl B2 \\cell\r\n\\row \\pard"
        "{\\pict\\emfblip\\picw10\\pich10 0102030405060708090A}"
        "{\\*\\shppict{\\pict\\pngblip 89504E47}}"
        "{\\field{\\*\\fldinst {PAGE }}{\\fldrslt {7}}}"
        "\\bin4 {}}\\ tail}";
    QTextDocument doc;
    ASSERT_TRUE(ReadRichText(rtf, &doc));
    const QStringList paras = Paragraphs(doc);
    ASSERT_GE(paras.size(), 3);
    EXPECT_EQ(paras[0], "A1 \tB1 ");
    EXPECT_EQ(paras[1], "A2 \tB2 ");
    EXPECT_EQ(paras[2], "7 tail");
    for (const char *gone : {"header", "footer", "hidden", "T", "0102", "8950", "PAGE"})
        EXPECT_FALSE(doc.toPlainText().contains(gone)) << gone;
}

TEST(RichTextTest, PlainTextIsLoadedAsText)
{
    QTextDocument doc;
    // Without the RTF header the call reports false, yet the document still holds the bytes
    // verbatim, braces included.
    EXPECT_FALSE(ReadRichText("just {text}\nsecond", &doc));
    EXPECT_EQ(doc.toPlainText(), "just {text}\nsecond");
}

TEST(RichTextTest, MalformedInputEndsWithTheTextReadSoFar)
{
    const struct {
        QByteArray rtf;
        const char *text;
    } cases[] = {
        {"{\\rtf1 abc", "abc"},                                   // unclosed group
        {"{\\rtf1 {\\b bold", "bold"},                             // unclosed inner group
        {"{\\rtf1 a}}}} b", "a b"},                               // closing braces too many
        {"{\\rtf1 a\\", "a"},                                     // backslash at the end
        {"{\\rtf1 a\\'4", "a"},                                   // truncated hex escape
        {"{\\rtf1 a\\'zz b}", "azz b"},                           // hex escape without digits
        {"{\\rtf1 \\u", ""},                                      // \u without number
        {"{\\rtf1 \\u99999999999999999999 x}", ""},               // huge number, fallback eats x
        {"{\\rtf1 \\fs-40 a\\fs999999999 b}", "ab"},              // silly sizes
        {"{\\rtf1 \\cf99 a\\f77 b}", "ab"},                       // colour and font out of range
        {"{\\rtf1 \\bin999999 xyz}", ""},                         // binary longer than the data
        {"{\\rtf1 {\\fonttbl{\\f0 Arial", ""},                    // truncated font table
        {"{\\rtf1 {\\colortbl;\\red300\\green-5\\blue9;}\\cf1 a}", "a"},
        {"{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcdefghijklmnop a}", "a"}, // over-long control word
    };
    for (const auto &c : cases) {
        QTextDocument doc;
        // Every malformed case still counts as RTF read, with whatever text came before the fault.
        EXPECT_TRUE(ReadRichText(c.rtf, &doc)) << c.rtf.constData();
        EXPECT_EQ(doc.toPlainText().trimmed(), QString::fromUtf8(c.text)) << c.rtf.constData();
        // Even after negative or huge \fs values the first character keeps a positive point size.
        if (!doc.isEmpty()) {
            const QTextCharFormat f = FormatAt(doc, 0);
            EXPECT_GT(f.fontPointSize(), 0.0) << c.rtf.constData();
        }
    }
}

TEST(RichTextTest, DeepNestingIsSkippedNotFollowed)
{
    QByteArray rtf = "{\\rtf1 start";
    // 100000 nested groups; the test checks only the text before and after them, not whether
    // "deep" survives.
    rtf += QByteArray(100000, '{');
    rtf += "deep";
    rtf += QByteArray(100000, '}');
    rtf += " end}";
    QTextDocument doc;
    ASSERT_TRUE(ReadRichText(rtf, &doc));
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.startsWith("start"));
    EXPECT_TRUE(text.endsWith(" end"));
}

TEST(RichTextTest, RandomBytesNeverBreakTheReader)
{
    // Fragments of real documents shuffled with noise: whatever comes out,
    // the reader returns and the document stays usable.
    const QByteArray parts[] = {"{", "}", "\\", "\\par ", "\\u-", "\\'", "\\b", "\\cf", "\\fs", "9", "x",
                                "\\*", "\\pict ", "\\bin", "\\uc", ";", "\r\n", "\\fonttbl", "\\colortbl"};
    // A fixed seed makes the 300 rounds the same on every run.
    QRandomGenerator rng(12345);
    for (int round = 0; round < 300; ++round) {
        QByteArray rtf = "{\\rtf1 ";
        const int n = int(rng.bounded(200));
        for (int i = 0; i < n; ++i)
            rtf += parts[rng.bounded(int(std::size(parts)))];
        QTextDocument doc;
        EXPECT_TRUE(ReadRichText(rtf, &doc));
        // The text produced never has more characters than there were input bytes.
        EXPECT_LE(doc.toPlainText().size(), rtf.size());
    }
}

TEST(RichTextTest, LoadRichTextFillsTheBoxAndReplaceKeepsFormats)
{
    QTextEdit box;
    box.setReadOnly(true);
    // After loading, the cursor sits at the start of the box.
    ASSERT_TRUE(platform::LoadRichText(&box, "{\\rtf1 {\\b $1 and $1}\\par plain $1\\par}"));
    EXPECT_EQ(box.textCursor().position(), 0);
    // Three matches: two in the bold group and one in the plain paragraph.
    EXPECT_EQ(platform::ReplaceInDocument(box.document(), "$1", "Nimbrel Program"), 3);
    QTextDocument *doc = box.document();
    EXPECT_EQ(Paragraphs(*doc).mid(0, 2),
              (QStringList{"Nimbrel Program and Nimbrel Program", "plain Nimbrel Program"}));
    EXPECT_EQ(FormatAt(*doc, 0).fontWeight(), QFont::Bold);
    // Offset 4 skips "and " to land on the inserted text, showing it took the bold of the text it
    // replaced.
    EXPECT_EQ(FormatAt(*doc, PosOf(*doc, "and Nimbrel") + 4).fontWeight(), QFont::Bold);
    // Offset 6 skips "plain " onto the replacement in the unformatted paragraph, which must not be
    // bold.
    EXPECT_NE(FormatAt(*doc, PosOf(*doc, "plain Nimbrel") + 6).fontWeight(), QFont::Bold);
    // A replacement that contains the text searched for does not loop.
    EXPECT_EQ(platform::ReplaceInDocument(doc, "Nimbrel", "Nimbrel Nimbrel"), 3);
    // An empty search string replaces nothing and reports 0.
    EXPECT_EQ(platform::ReplaceInDocument(doc, "", "x"), 0);
}
