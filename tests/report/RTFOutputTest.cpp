/*
 * Tests CTRTFOutput by writing whole documents into a QBuffer and checking either the exact bytes
 * or runs of RTF keywords. Doc pairs the buffer with a TestRTF writer: Body() forces the header
 * out and marks where it ends, Since() returns only what later calls wrote, and Finish() destroys
 * the writer, which writes the rest of the document. Keywords, BlipLines and BracesBalanced read
 * the output back without a full RTF parser. The fixture resets two globals, LanguageID and the
 * Word 2000 switch, around each test, while the colour list is static and keeps growing for the
 * whole program.
 */
#include "report/RTFOutput.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MyFileStream.h"
#include "platform/Metafile.h"
#include "platform/QtCanvas.h"
#include "platform/RichText.h"
#include "report/DocTable.h"
#include "report/PageDecorations.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Gives the tests the header mark and a fixed screen resolution, so table
// and picture sizes do not depend on the machine running them.
class TestRTF : public CTRTFOutput
{
public:
    // Sizes are given in centimetres, A4 portrait with 1.5 cm margins by default. The writer turns
    // them into twips at 1440 / 2.54 per centimetre, so 21 becomes 11906 and 1.5 becomes 850.
    TestRTF(QIODevice *stream, CTDecorationDefinition *def, double w = 21.0, double h = 29.7, double l = 1.5,
            double r = 1.5, double t = 1.5, double b = 1.5)
        : CTRTFOutput(stream, QStringLiteral("Nimbrel"), def, w, h, l, r, t, b)
    {
        // Fixes the pixels per inch so that table widths come to 1440 / 96 = 15 twips per pixel: a
        // 60-pixel column ends at 900.
        v_ppi = 96;
    }
    using CTRTFOutput::EnsureHeader;
    using CTRTFOutput::WriteEscaped;
};

// One document written into memory.
struct Doc
{
    explicit Doc(CTDecorationDefinition *def = nullptr, double w = 21.0, double h = 29.7, double l = 1.5,
                 double r = 1.5, double t = 1.5, double b = 1.5)
    {
        // The buffer must be open before the writer is made, since the writer writes into it.
        buffer.open(QIODevice::WriteOnly);
        writer = std::make_unique<TestRTF>(&buffer, def, w, h, l, r, t, b);
    }
    // Writes the header and remembers where the body starts.
    TestRTF &Body()
    {
        // EnsureHeader writes the header only if it is not out yet. `mark` then points just past
        // it, so later checks see body bytes only.
        writer->EnsureHeader();
        mark = buffer.data().size();
        return *writer;
    }
    // What was written after the header so far.
    std::string Since() const { return buffer.data().mid(mark).toStdString(); }
    // The whole buffer, header included.
    std::string All() const { return buffer.data().toStdString(); }
    // Destroys the writer, which completes the document.
    std::string Finish()
    {
        // With no output yet, the writer's destructor still writes the full header, and it writes
        // the closing brace in every case. This is why All() is read only after the reset.
        writer.reset();
        return All();
    }

    QBuffer buffer;
    std::unique_ptr<TestRTF> writer;
    // Stays 0 until Body() is called, so Since() then returns the whole document.
    qsizetype mark = 0;
};

// Braces never close more than they opened and all are closed at the end.
bool BracesBalanced(const std::string &rtf)
{
    // A depth counter. Skipping the character after a backslash makes "{\{}" balanced: depth goes
    // to 1, the escaped brace is skipped, and the last brace brings depth back to 0. The same skip
    // handles "\\".
    int depth = 0;
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i; // a control symbol such as \{ is not a group
            continue;
        }
        if (rtf[i] == '{')
            ++depth;
        else if (rtf[i] == '}' && --depth < 0)
            return false;
    }
    return depth == 0;
}

// Splits RTF into keywords: control words with their parameter ("\fs20"),
// control symbols ("\'02", "\*"), braces, and runs of text. The blank that
// ends a control word and line breaks belong to no keyword.
std::vector<std::string> Keywords(const std::string &rtf)
{
    // Example: "\fs20 a\'02{\par" followed by a line break gives the keywords "\fs20", "a",
    // "\'02", "{" and "\par".
    std::vector<std::string> out;
    std::string text;
    auto flush = [&] {
        if (!text.empty())
            out.push_back(text);
        text.clear();
    };
    for (std::size_t i = 0; i < rtf.size();) {
        const char c = rtf[i];
        // Line breaks are dropped without ending the text run, so text split over a break joins
        // into one keyword.
        if (c == '\r' || c == '\n') {
            ++i;
        } else if (c == '{' || c == '}') {
            flush();
            out.emplace_back(1, c);
            ++i;
        } else if (c == '\\') {
            flush();
            std::size_t j = i + 1;
            // A control word is a run of letters, optionally followed by a sign or digits, so
            // "\picscalex-80" keeps its minus sign and number.
            if (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) {
                while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j])))
                    ++j;
                if (j < rtf.size() && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j])))) {
                    ++j;
                    while (j < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[j])))
                        ++j;
                }
                out.push_back(rtf.substr(i, j - i));
                // Only one blank is taken as the delimiter. In "\b0  \cell" the second blank stays
                // as the text keyword " ".
                if (j < rtf.size() && rtf[j] == ' ')
                    ++j;
            } else if (j < rtf.size() && rtf[j] == '\'') {
                // A hex escape takes its quote and two hex digits, for example "\'02".
                j += 3;
                out.push_back(rtf.substr(i, j - i));
            } else {
                // A control symbol such as "\*" or "\{" is the backslash plus one character.
                ++j;
                out.push_back(rtf.substr(i, j - i));
            }
            i = j;
        } else {
            // Text keeps its blanks, so a run can hold "Disclaimer " with its trailing space.
            text += c;
            ++i;
        }
    }
    flush();
    return out;
}

// True when `needle` occurs in `hay` as a contiguous run of keywords.
bool HasKeywordRun(const std::vector<std::string> &hay, const std::vector<std::string> &needle)
{
    // std::search finds the needle as one contiguous subsequence, so keywords in the right order
    // with others between them do not match.
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::size_t Count(const std::string &hay, const std::string &needle)
{
    std::size_t n = 0;
    // The search restarts one character past each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

// The picture's own size in twips, which follows the scale factors.
std::string Goal(int w, int h, int ppi)
{
    // Twips are pixels × 1440 / ppi, rounded: 50 by 20 pixels at 96 ppi give
    // "\picwgoal750\pichgoal300".
    return "\\picwgoal" + std::to_string(std::lround(w * 1440.0 / ppi)) + "\\pichgoal" +
           std::to_string(std::lround(h * 1440.0 / ppi));
}

// Upper-case hex, two digits per byte, the form the writer uses for picture data.
std::string Hex(const QByteArray &bytes) { return bytes.toHex().toUpper().toStdString(); }

// The hexadecimal lines of the first picture group of a document.
std::vector<std::string> BlipLines(const std::string &rtf)
{
    // The data starts after the line break that ends the "\pict" keyword line and stops at the
    // first "}}", which closes \pict and \shppict. Only the first picture group in the text is
    // read.
    const std::size_t start = rtf.find("\\pict ");
    const std::size_t body = rtf.find("\r\n", start) + 2;
    const std::size_t end = rtf.find("}}", body);
    std::vector<std::string> lines;
    std::size_t p = body;
    while (p < end) {
        std::size_t e = rtf.find("\r\n", p);
        // The last line has no break of its own before "}}", so it is cut at the end of the group.
        if (e == std::string::npos || e > end)
            e = end;
        lines.push_back(rtf.substr(p, e - p));
        // The + 2 skips the CR LF pair.
        p = e + 2;
    }
    return lines;
}

std::string Joined(const std::vector<std::string> &lines)
{
    // Joins the lines so that a comparison with Hex(bytes) ignores where the lines broke.
    std::string s;
    for (const auto &l : lines)
        s += l;
    return s;
}

class RTFOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // LanguageID is global. Setting it to 1033 gives the "\deflang1033" that most checks
        // expect.
        savedLang = LanguageID;
        LanguageID = 1033;
        // Word 2000 mode selects the scale-factor form for pictures. Tests that switch it off rely
        // on TearDown to switch it back on.
        CTRTFOutput::SetWord2000Compatible(true);
    }
    void TearDown() override
    {
        LanguageID = savedLang;
        CTRTFOutput::SetWord2000Compatible(true);
    }
    decltype(LanguageID) savedLang{};
};

// ---------------------------------------------------------------- frame

TEST_F(RTFOutputTest, WriterWithoutOutputGivesHeaderAndClosingBrace)
{
    Doc doc;
    const std::string rtf = doc.Finish();
    // rfind with position 0 can only match at the start, so this checks that the document begins
    // with the RTF prefix.
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252\\uc0\r\n\\deff0\\deflang1033\\deflangfe1033\r\n{\\fonttbl\r\n", 0),
              0u);
    EXPECT_NE(
        rtf.find("{\\f0\\fnil\\fcharset0\\fprq0 Arial;}\r\n{\\f1\\fnil\\fcharset0\\fprq0 Tahoma;}\r\n"
                 "{\\f2\\fnil\\fcharset0\\fprq0 Verdana;}\r\n{\\f3\\fnil\\fcharset0\\fprq0 Courier New;}\r\n"
                 "{\\f4\\fnil\\fcharset0\\fprq0 Segoe UI;}\r\n{\\f5\\fnil\\fcharset0\\fprq0 MS Sans Serif;}\r\n}\r\n"),
        std::string::npos);
    // The colour table starts with an empty entry 0. After it come black as 1, blue as 2, red as
    // 6, yellow as 7, grey 128 as 15, silver as 16 and E0E0E0 as 17, the numbers that \cf,
    // \clcbpat and \brdrcf use throughout these tests.
    EXPECT_NE(
        rtf.find("{\\colortbl;\r\n\\red0\\green0\\blue0;\r\n\\red0\\green0\\blue255;\r\n"
                 "\\red0\\green255\\blue255;\r\n\\red0\\green128\\blue0;\r\n\\red255\\green0\\blue255;\r\n"
                 "\\red255\\green0\\blue0;\r\n\\red255\\green255\\blue0;\r\n\\red255\\green255\\blue255;\r\n"
                 "\\red0\\green0\\blue128;\r\n\\red0\\green255\\blue0;\r\n\\red128\\green128\\blue0;\r\n"
                 "\\red128\\green0\\blue128;\r\n\\red128\\green0\\blue0;\r\n\\red0\\green128\\blue128;\r\n"
                 "\\red128\\green128\\blue128;\r\n\\red192\\green192\\blue192;\r\n\\red224\\green224\\blue224;\r\n"),
        std::string::npos);
    EXPECT_NE(rtf.find("{\\stylesheet\r\n{\\nowidctlpar\\widctlpar\\adjustright \\fs20\\cgrid \\snext0 Normal;}\r\n"),
              std::string::npos);
    EXPECT_NE(rtf.find("{\\*\\cs10 \\additive Default Paragraph Font;}\r\n"
                       "{\\s15\\nowidctlpar\\widctlpar \\fs20\\cgrid \\sbasedon0 \\snext15 header;}\r\n"
                       "{\\s16\\nowidctlpar\\widctlpar \\fs20\\cgrid \\sbasedon0 \\snext16 footer;}\r\n"
                       "{\\*\\cs17 \\additive \\sbasedon10 page number;}\r\n}\r\n{\\*\\listtable\r\n"),
              std::string::npos);
    EXPECT_NE(rtf.find("{\\listlevel\\levelnfc0\\leveljc0\\levelfollow0\\levelstartat1\\levelspace0\\levelindent0\r\n"
                       "{\\leveltext\\'06\\'00.\\'01.\\'02.;}\r\n"
                       "{\\levelnumbers\\'01\\'03\\'05;}\\fi-504\\li1224\\jclisttab\\tx1800 }\r\n"),
              std::string::npos);
    // Nine list levels, one for each outline level of the numbered list.
    EXPECT_EQ(Count(rtf, "{\\listlevel"), 9u);
    EXPECT_NE(rtf.find("{\\listname ;}\r\n\\listid1411465531\r\n}\r\n}\r\n"
                       "{\\*\\listoverridetable{\\listoverride\\listid1411465531\\listoverridecount0\\ls1}}\r\n"
                       "\\widowctrl\\ftnbj\\aenddoc\\formshade\\viewkind1\\viewscale100\\pgbrdrhead\\pgbrdrfoot"),
              std::string::npos);
    EXPECT_NE(rtf.find("\\deftab283 \\fet0\\sectd\r\n\\noxlattoyen\r\n\\linex0\\endnhere\\sectdefaultcl\r\n"
                       "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}\r\n"),
              std::string::npos);
    // The document ends with the ninth section numbering level and then the closing brace, with
    // nothing after it.
    const std::string tail = "{\\*\\pnseclvl9\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}\r\n}\r\n";
    ASSERT_GE(rtf.size(), tail.size());
    EXPECT_EQ(rtf.substr(rtf.size() - tail.size()), tail);
    // Without a decoration definition there is neither a header nor a footer group.
    EXPECT_EQ(rtf.find("\\header"), std::string::npos);
    EXPECT_TRUE(BracesBalanced(rtf));
}

TEST_F(RTFOutputTest, DocumentLanguageIsTheUserInterfaceLanguage)
{
    // Both the default and the far-east language follow this value, and TearDown restores it.
    LanguageID = 1031;
    Doc doc;
    const std::string rtf = doc.Finish();
    EXPECT_NE(rtf.find("\\deff0\\deflang1031\\deflangfe1031\r\n"), std::string::npos);
}

TEST_F(RTFOutputTest, PaperAndMarginsInTwips)
{
    struct Case
    {
        const char *name;
        double w, h, l, r, t, b;
        std::string words;
        bool landscape;
    };
    // Traced: 29.7 cm gives 16838 twips, 21 gives 11906, 2.0 gives 1134 and 1.5 gives 850. A zero
    // size leaves its keyword out: with zero margins the run goes from \pgbrdrfoot straight to
    // \paperw, and a zero width drops \paperw as well.
    const Case cases[] = {
        {"report", 29.7, 21.0, 2.0, 1.5, 1.5, 1.5,
         "\\paperw16838\\paperh11906\\margl1134\\margr850\\margt850\\margb850\\deftab283", true},
        {"portrait", 21.0, 29.7, 1.5, 1.5, 1.5, 1.5,
         "\\paperw11906\\paperh16838\\margl850\\margr850\\margt850\\margb850\\deftab283", false},
        {"zero margins", 21.0, 29.7, 0, 0, 0, 0, "\\pgbrdrfoot\\paperw11906\\paperh16838\\deftab283", false},
        {"zero left and width", 0, 29.7, 0, 1.5, 1.5, 1.5,
         "\\pgbrdrfoot\\paperh16838\\margr850\\margt850\\margb850\\deftab283", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc(nullptr, c.w, c.h, c.l, c.r, c.t, c.b);
        const std::string rtf = doc.Finish();
        EXPECT_NE(rtf.find(c.words), std::string::npos);
        // Only the first case, which is wider than it is high, is marked landscape.
        EXPECT_EQ(rtf.find("\\lndscpsxn\r\n") != std::string::npos, c.landscape);
    }
}

TEST_F(RTFOutputTest, StyleSheetEntriesOfTheHeadings)
{
    Doc doc;
    const std::string rtf = doc.Finish();
    // Heading 1 is style s2 at 18 pt (fs36, since RTF counts half points). It is bold and numbered
    // through list 1 at outline level 0.
    EXPECT_NE(rtf.find("{\\s2\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\tx567\\ls1\\outlinelevel0\\adjustright "
                       "\\b\\cf0\\f0\\fs36\\cgrid \\sbasedon0 \\snext0 heading 1;}\r\n"),
              std::string::npos);
    EXPECT_NE(
        rtf.find("{\\s3\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\tx567\\ls1\\ilvl1\\outlinelevel1\\adjustright "
                 "\\b\\i\\cf0\\f0\\fs32\\cgrid \\sbasedon0 \\snext0 heading 2;}\r\n"),
        std::string::npos);
    EXPECT_NE(rtf.find("{\\s4\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\tx851\\ls1\\ilvl2\\outlinelevel2"),
              std::string::npos);
    EXPECT_NE(
        rtf.find("{\\s5\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\tx1134\\ls1\\ilvl3\\outlinelevel3\\adjustright "
                 "\\b\\i\\cf0\\f0\\fs24\\cgrid \\sbasedon0 \\snext0 heading 4;}"),
        std::string::npos);
    EXPECT_NE(rtf.find("{\\s6\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\adjustright \\b\\cf0\\f0\\fs24\\cgrid "
                       "\\sbasedon0 \\snext0 heading 5;}\r\n"),
              std::string::npos);
    EXPECT_NE(rtf.find("{\\s7\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\adjustright \\b\\cf0\\f0\\fs20\\cgrid "
                       "\\sbasedon0 \\snext0 heading 6;}\r\n"),
              std::string::npos);
    // Heading0 shares Heading1's outline level: RTF has no level below 0.
    EXPECT_NE(rtf.find("{\\s1\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\tx567\\ls1\\outlinelevel0\\adjustright "
                       "\\b\\cf0\\f0\\fs40\\cgrid \\sbasedon0 \\snext0 heading 1;}\r\n"),
              std::string::npos);
    // No style anywhere has a negative outline level.
    EXPECT_EQ(rtf.find("outlinelevel-"), std::string::npos);
}

TEST_F(RTFOutputTest, FontsSetBeforeTheFirstOutputShapeTheHeader)
{
    // The header is written only at the first output, so fonts set before that still shape it.
    Doc doc;
    TFont normal;
    normal.SetName(QStringLiteral("DejaVu Sans"));
    normal.SetSize(11);
    doc.writer->SetNormalFontCharacteristics(&normal);
    TFont title;
    title.SetName(QStringLiteral("verdana"));
    title.SetSize(14);
    title.SetStyle(fsBold | fsUnderline);
    title.SetColor(clRed);
    doc.writer->SetTitleFontCharacteristics(&title);
    const std::string rtf = doc.Finish();
    // A face not among the six built-in ones is added to the font table as f6. A size of 11 pt
    // becomes fs22 in both the Normal and the header styles.
    EXPECT_NE(rtf.find("{\\f6\\fnil\\fcharset0\\fprq0 DejaVu Sans;}\r\n}\r\n"), std::string::npos);
    EXPECT_NE(rtf.find("\\adjustright \\fs22\\cgrid \\snext0 Normal;}"), std::string::npos);
    EXPECT_NE(rtf.find("{\\s15\\nowidctlpar\\widctlpar \\fs22\\cgrid"), std::string::npos);
    // The face matched "Verdana" (font 2) whatever its case; red is colour 6.
    EXPECT_NE(rtf.find("\\adjustright \\b\\ul\\cf6\\f2\\fs28\\cgrid \\sbasedon0 \\snext0 heading 5;}"),
              std::string::npos);
}

TEST_F(RTFOutputTest, FaceNamesCannotBreakTheFontTable)
{
    Doc doc;
    TFont odd;
    odd.SetName(QStringLiteral("Bad{Face};\\x}"));
    doc.writer->SetNormalFontCharacteristics(&odd);
    doc.Body().TextWrite(QStringLiteral("t"));
    const std::string rtf = doc.Finish();
    // Braces, semicolons and backslashes are dropped from the name, so "Bad{Face};\x}" is listed
    // as BadFacex and cannot close the table's group early.
    EXPECT_NE(rtf.find("{\\f6\\fnil\\fcharset0\\fprq0 BadFacex;}\r\n}\r\n"), std::string::npos);
    // Text written afterwards uses the new font number f6.
    EXPECT_NE(rtf.find("\\cf0\\f6\\fs20\\cgrid t"), std::string::npos);
    EXPECT_TRUE(BracesBalanced(rtf));
}

// ---------------------------------------------------------------- text

TEST_F(RTFOutputTest, TextOperationsWriteExactBytes)
{
    // Each case runs one call on a fresh document, then checks the bytes written after the header
    // and whether a paragraph is left open.
    struct Case
    {
        const char *name;
        std::function<void(CTRTFOutput &)> op;
        std::string expected;
        bool haveTextAfter;
    };
    // The colour 0x0000FF is colour 6, the same entry as clRed. A tab count of 2 writes two \tab
    // before the text, and every style switched on is switched off again right after the text.
    const std::vector<Case> cases = {
        {"TextWrite", [](CTRTFOutput &w) { w.TextWrite(QStringLiteral("a")); }, "\\cf0\\f0\\fs20\\cgrid a", true},
        {"TextStyle bold red two tabs", [](CTRTFOutput &w) { w.TextStyle(QStringLiteral("a"), fsBold, 0x0000FF, 2); },
         "\\b\\cf6\\f0\\fs20\\cgrid \\tab \\tab a\\b0 ", true},
        {"TextStyle all styles",
         [](CTRTFOutput &w) {
             // With a tab count of -1 no \tab is written. The four styles are switched off in the
             // same order they were switched on.
             w.TextStyle(QStringLiteral("x"), fsBold | fsItalic | fsUnderline | fsStrikeOut, clWindowText, -1);
         },
         "\\b\\i\\ul\\strike\\cf0\\f0\\fs20\\cgrid x\\b0 \\i0 \\ul0 \\strike0 ", true},
        {"TextWriteln", [](CTRTFOutput &w) { w.TextWriteln(); }, "\r\n\\par\r\n", false},
        {"TextLeft", [](CTRTFOutput &w) { w.TextLeft(QStringLiteral("L"), fsItalic, clBlue); },
         "\\i\\cf2\\f0\\fs20\\cgrid L\\i0 \\par\r\n", false},
        {"TextLeft plain", [](CTRTFOutput &w) { w.TextLeft(QStringLiteral("L"), true); },
         "\\cf0\\f0\\fs20\\cgrid L\\par\r\n", false},
        {"TextCenter", [](CTRTFOutput &w) { w.TextCenter(QStringLiteral("C"), 0, clWindowText); },
         "\\qc \\cf0\\f0\\fs20\\cgrid C\\par \\ql\r\n", false},
        {"TextRight", [](CTRTFOutput &w) { w.TextRight(QStringLiteral("R"), fsUnderline, 0xE0E0E0); },
         "\\qr \\ul\\cf17\\f0\\fs20\\cgrid R\\ul0 \\par \\ql\r\n", false},
        {"NewPage", [](CTRTFOutput &w) { w.NewPage(); }, "\r\n\\page\r\n", false},
        {"TextTitle", [](CTRTFOutput &w) { w.TextTitle(QStringLiteral("T"), true); },
         "\\pard\\plain\r\n{\r\n\\s6\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\adjustright "
         "\\b\\cf0\\f0\\fs24\\cgrid "
         "T\\par\r\n}\r\n",
         false},
        {"numbered Heading2", [](CTRTFOutput &w) { w.TextHeading2(QStringLiteral("H"), true); },
         "{\\listtext\\pard\\plain\\s3\r\n\\b\\i\\cf0\\f0\\fs32\\cgrid \\hich\\af1\\dbch\\af0\\loch\\f1 "
         "X.\\tab\r\n}\r\n"
         "\\pard\\plain\r\n{\r\n\\s3\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar\\tx567\\ls1\\ilvl1\\outlinelevel1"
         "\\adjustright \\b\\i\\cf0\\f0\\fs32\\cgrid H\\par\r\n}\r\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Doc doc;
        c.op(doc.Body());
        EXPECT_EQ(doc.Since(), c.expected);
        // Only TextWrite and TextStyle leave text open. Each call that ends in \par or \page
        // leaves no open text.
        EXPECT_EQ(doc.writer->HaveText(), c.haveTextAfter);
    }
}

TEST_F(RTFOutputTest, TextStyleLeavesTheNormalFontAsItWas)
{
    Doc doc;
    TFont normal;
    normal.SetStyle(fsItalic);
    normal.SetColor(clGreen);
    doc.writer->SetNormalFontCharacteristics(&normal);
    // The normal font is italic green, and bold red is asked for.
    doc.Body().TextStyle(QStringLiteral("a"), fsBold, clRed, 0);
    // The font's own italic joins the requested bold, and both are switched off.
    EXPECT_EQ(doc.Since(), "\\b\\i\\cf6\\f0\\fs20\\cgrid a\\b0 \\i0 ");
    TFont after;
    doc.writer->GetNormalFontCharacteristics(&after);
    // The request changed the font only for its own text: the normal font keeps its italic and its
    // green.
    EXPECT_EQ(after.Style(), TFontStyles(fsItalic));
    EXPECT_EQ(after.Color(), clGreen);
}

TEST_F(RTFOutputTest, HeadingAfterOpenTextEndsTheParagraphFirst)
{
    Doc doc;
    doc.Body().TextWrite(QStringLiteral("a"));
    // The open paragraph is ended with \par before the heading's \pard. A heading without
    // numbering has no \ls1 in its style.
    doc.writer->TextHeading1(QStringLiteral("H"), false);
    EXPECT_EQ(doc.Since(),
              "\\cf0\\f0\\fs20\\cgrid a\\par\r\n\\pard\\plain\r\n{\r\n\\s2\\sb240\\sa60\\keepn\\nowidctlpar"
              "\\widctlpar\\tx567\\adjustright \\b\\cf0\\f0\\fs36\\cgrid H\\par\r\n}\r\n");
}

TEST_F(RTFOutputTest, EscapingOfSpecialAndNonAsciiCharacters)
{
    struct Case
    {
        QString in;
        std::string out;
    };
    const Case cases[] = {
        {QString(QChar(0x20AC)), "\\u8364 "},
        {QString(QChar(0xFFFD)), "\\u-3 "},
        {QStringLiteral("\\"), "\\u92 "},
        {QStringLiteral("{"), "\\u123 "},
        {QStringLiteral("}"), "\\u125 "},
        {QStringLiteral("a\nb"), "a\\par\r\nb"},
        {QStringLiteral("a\r\nb"), "a\\par\r\nb"},
        {QStringLiteral("\r"), ""},
        {QString(QChar(0xE9)), "\xE9"},
        {QString(QChar(0xFF)), "\xFF"},
        {QString(QChar(0xA0)), "\xA0"},
        // C1 controls would read as letters of code page 1252.
        {QString(QChar(0x80)), "\\u128 "},
        {QString(QChar(0x9F)), "\\u159 "},
        {QString(QChar(0x3A9)) + QStringLiteral("x"), "\\u937 x"},
        {QStringLiteral("plain ASCII ~"), "plain ASCII ~"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        Doc doc;
        doc.Body().WriteEscaped(c.in);
        EXPECT_EQ(doc.Since(), c.out);
    }
}

TEST_F(RTFOutputTest, CharactersBeyondTheBasicPlaneAreTwoSignedUnits)
{
    Doc doc;
    doc.Body().WriteEscaped(QString::fromUcs4(U"\U0001F600"));
    // U+1F600 is the UTF-16 pair D83D DE00. Read as signed 16-bit numbers these are 55357 − 65536
    // = −10179 and 56832 − 65536 = −8704.
    EXPECT_EQ(doc.Since(), "\\u-10179 \\u-8704 ");
}

// ---------------------------------------------------------------- colours

TEST_F(RTFOutputTest, AddColorAppendsOnlyNewColours)
{
    // The colour list is static and shared by every document, and nothing here removes entries. A
    // colour added by this test stays in the list for later tests.
    const std::size_t before = CTRTFOutput::ColorList().size();
    ASSERT_GE(before, 17u);
    CTRTFOutput::AddColor(0xE0E0E0);
    CTRTFOutput::AddColor(clRed);
    // E0E0E0 and red are already listed, so adding them again leaves the size unchanged.
    EXPECT_EQ(CTRTFOutput::ColorList().size(), before);
    EXPECT_EQ(CTRTFOutput::ColorNumber(0xE0E0E0), 17);
    EXPECT_EQ(CTRTFOutput::ColorNumber(clWindowText), 0);

    const TColor fresh = RGB(0x12, 0x34, 0x56);
    // An unlisted colour gives 0, the same number as clWindowText, so a 0 cannot tell "automatic"
    // from "not listed".
    ASSERT_EQ(CTRTFOutput::ColorNumber(fresh), 0);
    CTRTFOutput::AddColor(fresh);
    CTRTFOutput::AddColor(fresh);
    EXPECT_EQ(CTRTFOutput::ColorList().size(), before + 1);
    // Entries are numbered from 1 after the automatic entry 0, so the new last entry is number
    // before + 1. Adding it twice still gives one entry.
    EXPECT_EQ(CTRTFOutput::ColorNumber(fresh), int(before) + 1);

    // A new colour is in the table of the next document and usable by number.
    Doc doc;
    // A document started after AddColor has the new entry in its table: 0x12, 0x34 and 0x56 are
    // written as \red18\green52\blue86.
    doc.Body().TextStyle(QStringLiteral("c"), 0, fresh, 0);
    const std::string rtf = doc.Finish();
    const std::string table = rtf.substr(rtf.find("{\\colortbl;"));
    EXPECT_NE(table.find("\\red192\\green192\\blue192;\r\n\\red224\\green224\\blue224;\r\n"), std::string::npos);
    EXPECT_NE(table.find("\\red18\\green52\\blue86;\r\n}"), std::string::npos);
    EXPECT_NE(rtf.find("\\cf" + std::to_string(before + 1) + "\\f0\\fs20\\cgrid c"), std::string::npos);
    // The first "}" after "{\colortbl;" closes the colour table, so the number of \red entries
    // before it equals the list size.
    EXPECT_EQ(Count(table.substr(0, table.find('}')), "\\red"), before + 1);
}

// ---------------------------------------------------------------- page decorations

TEST_F(RTFOutputTest, FooterLineAloneGivesSmallLineAndThreeEmptyCells)
{
    CTDecorationDefinition def;
    def.SetMustPrintFooterLine(true);
    def.SetFooterLine(QStringLiteral("Footer {text}"));
    Doc doc(&def, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
    const std::string rtf = doc.Finish();
    // W = 11906 - 850 - 850 = 10206; F = 20, so 66 % is 13.
    EXPECT_NE(rtf.find("{\\footer \\pard\\plain \\s16\\nowidctlpar\\widctlpar \\fs20\\cgrid\\uc0\r\n"
                       "{\\fs13 Footer \\u123 text\\u125  \\par\\par}\r\n"
                       "\\trowd \\trgaph20\\trrh200\r\n"
                       "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx3402\r\n"
                       "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx6804\r\n"
                       "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx10206\r\n"
                       "\\pard \\intbl \\ql  \\cell\r\n\\pard \\intbl \\qc  \\cell\r\n\\pard \\intbl \\qr  \\cell\r\n"
                       "\\row \\pard\r\n}\r\n{\\*\\pnseclvl1"),
              std::string::npos);
    // The header-line switch is on by default, but with an empty header line and no top zones no
    // header group is written.
    EXPECT_EQ(rtf.find("{\\header"), std::string::npos);
    EXPECT_TRUE(BracesBalanced(rtf));
}

TEST_F(RTFOutputTest, NothingWhenDecorationsAreSwitchedOffOrEmpty)
{
    CTDecorationDefinition def;
    def.SetMustPrintFooterLine(true);
    def.SetFooterLine(QStringLiteral("F"));
    def.SetHeaderLine(QStringLiteral("H"));
    def.SetMustPrintHeaderLine(false);
    {
        Doc doc(&def);
        const std::string rtf = doc.Finish();
        EXPECT_EQ(rtf.find("{\\header"), std::string::npos); // line flag off, no zones
        EXPECT_NE(rtf.find("{\\footer"), std::string::npos);
    }
    // Switching decorations off suppresses the footer as well, although its own switch and text
    // are unchanged.
    def.SetMustPrintDecorations(false);
    Doc doc(&def);
    const std::string rtf = doc.Finish();
    EXPECT_EQ(rtf.find("{\\footer"), std::string::npos);
    EXPECT_EQ(rtf.find("{\\header"), std::string::npos);
}

TEST_F(RTFOutputTest, HeaderWithTwoZonesAndLine)
{
    const int capId = 9731;
    // Registers a function that answers message ids from capId to capId with "Page ", so the
    // page-number caption is known text.
    TBaseMsg::AddObtainStringFunc([](int, QString &s) { s = QStringLiteral("Page "); }, capId, capId);
    CTDecorationDefinition def;
    TStringList lines;
    lines.Add(QStringLiteral("first"));
    lines.Add(QStringLiteral("second"));
    ASSERT_TRUE(def.AddTextZone(true, 0.0, &lines, taLeftJustify));
    ASSERT_TRUE(def.AddPageNrZone(true, 0.0, capId, 0));
    ASSERT_TRUE(def.AddPageNrZone(false, 0.0, capId, 0));
    def.SetHeaderLine(QStringLiteral("Head"));
    Doc doc(&def, 21.0, 29.7, 0, 0, 0, 0);
    // Cell ends are W × k / 3 cut to whole twips: 2770, 5541 and 8312. With two header zones, the
    // text goes to the left cell and the page number to the right cell, with the centre empty. The
    // lines of a text zone are joined by "{\par}", the page field shows 1 as its result, and the
    // header line follows the row as "{\fs16 \par\par Head}".
    const std::string rtf = doc.Finish();
    // Zero margins: W = 11906 - 2 x 1797 = 8312.
    EXPECT_NE(rtf.find("{\\header \\pard\\plain \\s15\\nowidctlpar\\widctlpar \\fs20\\cgrid\\uc0\r\n"
                       "\\trowd \\trgaph20\\trrh200\r\n"
                       "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx2770\r\n"
                       "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx5541\r\n"
                       "\\clvertalt \\clcbpat0 \\cltxlrtb \\cellx8312\r\n"
                       "\\pard \\intbl \\ql {\\cs17 first}{\\par}\r\n{\\cs17 second} \\cell\r\n"
                       "\\pard \\intbl \\qc  \\cell\r\n"
                       "\\pard \\intbl \\qr {\\cs17 Page }{\\field{\\*\\fldinst {\\cs17 PAGE }}\r\n"
                       "{\\fldrslt {\\cs17\\lang1024 1}}} \\cell\r\n"
                       "\\row \\pard\r\n{\\fs16 \\par\\par Head}\r\n}\r\n"),
              std::string::npos);
    // A page number in the footer sits at the bottom of its cell.
    const std::string footer = rtf.substr(rtf.find("{\\footer"));
    // As the footer's only zone, the page number fills the left cell.
    EXPECT_NE(footer.find("\\clvertalb \\clcbpat0 \\cltxlrtb \\cellx2770\r\n"
                          "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx5541\r\n"
                          "\\clvertalc \\clcbpat0 \\cltxlrtb \\cellx8312\r\n"
                          "\\pard \\intbl \\ql {\\cs17 Page }{\\field"),
              std::string::npos);
    EXPECT_TRUE(BracesBalanced(rtf));
}

TEST_F(RTFOutputTest, ThreeZonesFillLeftCentreRight)
{
    CTDecorationDefinition def;
    def.SetMustPrintHeaderLine(false);
    for (const char *t : {"L", "C", "R"}) {
        TStringList s;
        s.Add(QString::fromLatin1(t));
        // All three zones are added left-justified, yet they fill the cells \ql, \qc and \qr. The
        // cell follows the order in which zones were added, not the zone's own alignment.
        ASSERT_TRUE(def.AddTextZone(true, 0.0, &s, taLeftJustify));
    }
    Doc doc(&def);
    const std::string rtf = doc.Finish();
    EXPECT_NE(rtf.find("\\pard \\intbl \\ql {\\cs17 L} \\cell\r\n\\pard \\intbl \\qc {\\cs17 C} \\cell\r\n"
                       "\\pard \\intbl \\qr {\\cs17 R} \\cell\r\n\\row \\pard\r\n}\r\n"),
              std::string::npos);
}

TEST_F(RTFOutputTest, HeaderPictureZoneIsAScaledMetafileBlip)
{
    CTDecorationDefinition def;
    auto *logo = new TBitmap(50, 20);
    logo->Canvas().Brush().SetColor(clBlue);
    logo->Canvas().FillRect(TRect{0, 0, 50, 20});
    // The last argument hands the bitmap to the definition, which frees it.
    ASSERT_TRUE(def.AddPreloadedBitmapZone(true, 0.0, 50.0, 20.0, logo, true));
    Doc doc(&def);
    const std::string rtf = doc.Finish();
    const std::string header = rtf.substr(rtf.find("{\\header"));
    // Scale 0.4 at 96 pixels per inch: 0.4 / 120 x 96 = 0.32.
    EXPECT_EQ(header.find("\\pard \\intbl \\ql {\\*\\shppict {\\pict \\emfblip\\picscalex32\\picscaley32" +
                          Goal(50, 20, ScreenPixelsPerInch()) + "\r\n"),
              header.find("\\pard \\intbl \\ql "));
    // The picture group closes before the first \cell, and the centre cell stays empty.
    EXPECT_NE(header.find("}}\r\n \\cell\r\n\\pard \\intbl \\qc  \\cell"), std::string::npos);
    EXPECT_TRUE(BracesBalanced(rtf));
}

TEST_F(RTFOutputTest, PictureFileZoneLoadsTheFileOrStaysEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("logo.png"));
    QImage img(8, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(png));
    CTDecorationDefinition def;
    def.SetMustPrintHeaderLine(false);
    ASSERT_TRUE(def.AddBitmapZone(true, 0.0, 8.0, 4.0, png));
    // The first zone names a PNG that exists; the second names a file that does not.
    ASSERT_TRUE(def.AddBitmapZone(true, 0.0, 8.0, 4.0, dir.filePath(QStringLiteral("missing.png"))));
    Doc doc(&def);
    const std::string rtf = doc.Finish();
    const std::string header = rtf.substr(rtf.find("{\\header"), rtf.find("{\\*\\pnseclvl1") - rtf.find("{\\header"));
    // Only one picture is written. The PNG goes into the left cell as an EMF blip, and the missing
    // file leaves the right cell empty.
    EXPECT_EQ(Count(header, "\\emfblip"), 1u);
    EXPECT_NE(header.find("\\pard \\intbl \\ql {\\*\\shppict"), std::string::npos);
    EXPECT_NE(header.find("\\pard \\intbl \\qr  \\cell"), std::string::npos);
}

// ---------------------------------------------------------------- tables

class RTFTableTest : public RTFOutputTest
{
protected:
    // Two columns of 60 and 40 pixels, rows of 20 pixels, one title row.
    static std::unique_ptr<CTDocTable> SmallTable(int rows)
    {
        auto t = std::make_unique<CTDocTable>(2, rows, 0, 1, false);
        t->SetColumnWidth(0, 60);
        t->SetColumnWidth(1, 40);
        for (int r = 0; r < rows; ++r)
            t->SetRowHeight(r, 20);
        return t;
    }
};

TEST_F(RTFTableTest, RowsAndCellEndsInTwips)
{
    auto table = SmallTable(2);
    table->SetText(0, 0, QStringLiteral("T"));
    table->SetText(0, 1, QStringLiteral("a"));
    table->SetText(1, 1, QStringLiteral("b"));
    Doc doc;
    doc.Body().PutDocTable(table.get());
    const std::string out = doc.Since();
    // A row height of 20 pixels is 300 twips less 50, which gives \trrh250. The padding keywords
    // are the same for every row, and only the title row carries \trhdr.
    EXPECT_EQ(out.rfind("\\trowd \\trgaph20\\trrh250 \\trpaddft3\\trpaddt40\\trpaddfb3\\trpaddb10\\trpaddfl3\\trpaddl20"
                        "\\trpaddfr3\\trpaddr20 \\trhdr\r\n\\clvertalt ",
                        0),
              0u);
    EXPECT_EQ(Count(out, "\\trowd "), 2u);
    EXPECT_EQ(Count(out, "\\trhdr"), 1u);
    // Column ends are 60 × 15 = 900 and (60 + 40) × 15 = 1500, once per row.
    EXPECT_EQ(Count(out, "\\cellx900\r\n"), 2u);
    EXPECT_EQ(Count(out, "\\cellx1500\r\n"), 2u);
    // Four cells, two per row, are ended even when empty.
    EXPECT_EQ(Count(out, " \\cell\r\n"), 4u);
    EXPECT_EQ(Count(out, "\\row \\pard\r\n"), 2u);
    // SetText takes the column first: "a", set at (0, 1), is the first cell of the second row.
    EXPECT_NE(out.find("\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid a \\cell\r\n"), std::string::npos);
    EXPECT_TRUE(doc.writer->HaveText());
}

TEST_F(RTFTableTest, SpanBordersBackgroundsAndAlignment)
{
    auto table = SmallTable(2);
    table->SetNbColumns(3);
    // The third column of 100 pixels ends at 3000.
    table->SetColumnWidth(2, 100);
    table->SetRowHeight(0, 20);
    table->SetRowHeight(1, 20);
    table->SetText(0, 0, QStringLiteral("P1"), fsBold);
    // The title cell in column 0 spans two columns, so the title row has one cell ending at 1500
    // and then column 2 ending at 3000.
    table->SetColumnSpan(0, 0, 2);
    table->SetHorAlign(0, 0, taCenter);
    table->SetText(0, 1, QStringLiteral("left"));
    table->SetText(1, 1, QStringLiteral("right"));
    table->SetHorAlign(1, 1, taRightJustify);
    table->SetBgColor(2, 1, RGB(1, 2, 3)); // not in the colour table
    Doc doc;
    doc.Body().PutDocTable(table.get());
    const std::string out = doc.Since();
    const auto kw = Keywords(out);

    // Title row: the spanning cell ends after both columns, then column 2.
    const std::string row0 = out.substr(0, out.find("\\row \\pard"));
    EXPECT_EQ(Count(row0, "\\cellx"), 2u);
    EXPECT_NE(row0.find("\\cellx1500\r\n"), std::string::npos);
    EXPECT_NE(row0.find("\\cellx3000\r\n"), std::string::npos);
    EXPECT_EQ(Count(row0, " \\cell\r\n"), 2u);
    // Title background $E0E0E0 is colour 17; the title border grey colour 15.
    EXPECT_NE(row0.find("\\clcbpat17 \\cltxlrtb \\cellx1500"), std::string::npos);
    // The title row's top border is black, colour 1.
    EXPECT_TRUE(HasKeywordRun(Keywords(row0), {"\\clvertalt", "\\clbrdrt", "\\brdrs", "\\brdrw10", "\\brdrcf1"}));
    EXPECT_NE(row0.find("\\pard \\intbl \\qc \\b\\cf0\\f0\\fs20\\cgrid P1\\b0  \\cell"), std::string::npos);

    // The + 10 skips "\row \pard" itself, so row1 starts at the second \trowd.
    const std::string row1 = out.substr(out.find("\\row \\pard") + 10);
    EXPECT_EQ(Count(row1, "\\cellx"), 3u);
    // The right-justified cell gets extra right padding, \clpadfr3\clpadr40, before its end at
    // 1500.
    EXPECT_NE(row1.find("\\clcbpat0 \\cltxlrtb \\clpadfr3\\clpadr40\\cellx1500\r\n"), std::string::npos);
    // A background that is not in the colour table becomes 10 % shading (\clshdng counts
    // hundredths of a percent) over the automatic colour, instead of getting a table entry of its
    // own.
    EXPECT_NE(row1.find("\\clshdng1000\\clcbpat0 \\cltxlrtb \\cellx3000\r\n"), std::string::npos);
    EXPECT_NE(row1.find("\\pard \\intbl \\qr \\cf0\\f0\\fs20\\cgrid right \\cell"), std::string::npos);
    // Every border keyword names a colour of the table.
    for (std::size_t i = 0; i + 3 < kw.size(); ++i)
        if (kw[i].rfind("\\clbrdr", 0) == 0) {
            EXPECT_EQ(kw[i + 1], "\\brdrs");
            EXPECT_EQ(kw[i + 2], "\\brdrw10");
            EXPECT_EQ(kw[i + 3].rfind("\\brdrcf", 0), 0u);
        }
    EXPECT_TRUE(BracesBalanced(out));
}

TEST_F(RTFTableTest, CellFontLinesAndRestoredNormalFont)
{
    auto table = SmallTable(1);
    TFont face;
    face.SetName(QStringLiteral("Courier New"));
    face.SetSize(9);
    // The table's face applies to every cell. Courier New at 9 pt is written as f3 with fs18.
    table->SetFontCharacteristics(face);
    table->SetText(0, 0, QStringLiteral("one\ntwo"));
    // The cell's own size and colour override the table's: 14 pt gives fs28, and red gives cf6.
    table->SetFontSize(1, 0, 14);
    table->SetFontColor(1, 0, clRed);
    table->SetText(1, 0, QStringLiteral("x"));
    Doc doc;
    TFont before;
    doc.writer->GetNormalFontCharacteristics(&before);
    doc.Body().TextWrite(QStringLiteral("open"));
    doc.writer->PutDocTable(table.get());
    const std::string out = doc.Since();
    // An open paragraph is ended before the table.
    EXPECT_EQ(out.rfind("\\cf0\\f0\\fs20\\cgrid open\r\n\\par\r\n\\trowd ", 0), 0u);
    // Lines of one cell are paragraphs in the table's face (Courier New is font 3).
    EXPECT_NE(out.find("\\cf0\\f3\\fs18\\cgrid one\r\n\\par\r\n\\cf0\\f3\\fs18\\cgrid two \\cell"), std::string::npos);
    EXPECT_NE(out.find("\\cf6\\f3\\fs28\\cgrid x \\cell"), std::string::npos);
    TFont after;
    doc.writer->GetNormalFontCharacteristics(&after);
    EXPECT_EQ(after.Name(), before.Name());
    EXPECT_EQ(after.Size(), before.Size());
    doc.writer->TextWrite(QStringLiteral("z"));
    // Text after the table is back in f0 at fs20, the normal font.
    EXPECT_NE(doc.Since().find("\\cf0\\f0\\fs20\\cgrid z"), std::string::npos);
}

TEST_F(RTFTableTest, UnmeasuredRowsGrowWithTheirText)
{
    auto table = SmallTable(2);
    table->SetRowHeight(0, 0);
    table->SetRowHeight(1, 3); // 45 twips, below the 50 taken off
    table->SetText(0, 0, QStringLiteral("text"));
    Doc doc;
    doc.Body().PutDocTable(table.get());
    const std::string out = doc.Since();
    // Both rows get \trrh0, which lets the reader size the row to its text, and no row gets a
    // negative height.
    EXPECT_EQ(Count(out, "\\trrh0 "), 2u);
    EXPECT_EQ(out.find("\\trrh-"), std::string::npos);
}

// A whole table written byte for byte: title row and column, a cell spanning
// two columns, every border kind, own and unlisted backgrounds, the three
// alignments, several lines in one cell and cell fonts.
TEST_F(RTFTableTest, WholeTableIsWrittenByteForByte)
{
    auto table = std::make_unique<CTDocTable>(4, 3, 1, 1, false);
    const int widths[] = {50, 60, 40, 70};
    for (int c = 0; c < 4; ++c)
        table->SetColumnWidth(c, widths[c]);
    table->SetRowHeight(0, 22);
    table->SetRowHeight(1, 18);
    table->SetRowHeight(2, 30);
    // Every cell has borders. Table edges use black (1), title borders grey (15) and inner borders
    // silver (16).
    table->SetAllHasBorders(true);
    table->SetTableBorderColor(clBlack);
    table->SetTitleBorderColor(clGray);
    table->SetCellBorderColor(clSilver);
    table->SetText(1, 0, QStringLiteral("Point"), fsBold);
    table->SetColumnSpan(1, 0, 2);
    table->SetHorAlign(1, 0, taCenter);
    table->SetText(3, 0, QStringLiteral("Unit"));
    table->SetText(0, 1, QStringLiteral("t"));
    table->SetText(1, 1, QStringLiteral("21.5"));
    table->SetHorAlign(1, 1, taRightJustify);
    table->SetText(2, 1, QStringLiteral("first\nsecond"));
    table->SetFontSize(2, 1, 12);
    table->SetFontColor(2, 1, clRed);
    table->SetText(3, 1, QStringLiteral("\u00b0C"), fsItalic);
    table->SetBgColor(3, 1, RGB(1, 2, 3));
    table->SetText(0, 2, QStringLiteral("x"));
    table->SetBgColor(1, 2, clYellow);
    table->SetText(1, 2, QStringLiteral("{a}"), fsUnderline);
    Doc doc;
    doc.Body().PutDocTable(table.get());
    // Row heights of 22, 18 and 30 pixels become 330 − 50 = 280, 220 and 400 twips. The title row
    // ends its cells at 750, 2250 (the span of 60 + 40) and 3300; the other rows end at 750, 1650,
    // 2250 and 3300. Title backgrounds are 17, yellow is 7, and RGB(1, 2, 3) is shading 1000. The
    // degree sign is the raw byte B0, and "\xB0" and "C" are separate literals because "\xB0C"
    // would take C as another hex digit.
    const std::string expected =
        "\\trowd \\trgaph20\\trrh280 "
        "\\trpaddft3\\trpaddt40\\trpaddfb3\\trpaddb10\\trpaddfl3\\trpaddl20\\trpaddfr3\\trpaddr20 \\trhdr\r\n"
        "\\clvertalt \\clbrdrt\\brdrs\\brdrw10\\brdrcf1 \\clbrdrb\\brdrs\\brdrw10\\brdrcf15 "
        "\\clbrdrl\\brdrs\\brdrw10\\brdrcf1 \\clbrdrr\\brdrs\\brdrw10\\brdrcf15 \\clcbpat17 \\cltxlrtb \\cellx750\r\n"
        "\\clvertalt \\clbrdrt\\brdrs\\brdrw10\\brdrcf1 \\clbrdrb\\brdrs\\brdrw10\\brdrcf15 "
        "\\clbrdrr\\brdrs\\brdrw10\\brdrcf15 \\clcbpat17 \\cltxlrtb \\cellx2250\r\n"
        "\\clvertalt \\clbrdrt\\brdrs\\brdrw10\\brdrcf1 \\clbrdrb\\brdrs\\brdrw10\\brdrcf15 "
        "\\clbrdrr\\brdrs\\brdrw10\\brdrcf1 \\clcbpat17 \\cltxlrtb \\cellx3300\r\n"
        "\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid  \\cell\r\n"
        "\\pard \\intbl \\qc \\b\\cf0\\f0\\fs20\\cgrid Point\\b0  \\cell\r\n"
        "\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid Unit \\cell\r\n"
        "\\row \\pard\r\n"
        "\\trowd \\trgaph20\\trrh220 "
        "\\trpaddft3\\trpaddt40\\trpaddfb3\\trpaddb10\\trpaddfl3\\trpaddl20\\trpaddfr3\\trpaddr20 \r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf15 \\clbrdrl\\brdrs\\brdrw10\\brdrcf1 "
        "\\clbrdrr\\brdrs\\brdrw10\\brdrcf15 \\clcbpat17 \\cltxlrtb \\cellx750\r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf16 \\clbrdrr\\brdrs\\brdrw10\\brdrcf16 \\clcbpat0 \\cltxlrtb "
        "\\clpadfr3\\clpadr40\\cellx1650\r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf16 \\clbrdrr\\brdrs\\brdrw10\\brdrcf16 \\clcbpat0 \\cltxlrtb "
        "\\cellx2250\r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf16 \\clbrdrr\\brdrs\\brdrw10\\brdrcf1 \\clshdng1000\\clcbpat0 "
        "\\cltxlrtb \\cellx3300\r\n"
        "\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid t \\cell\r\n"
        "\\pard \\intbl \\qr \\cf0\\f0\\fs20\\cgrid 21.5 \\cell\r\n"
        "\\pard \\intbl \\ql \\cf6\\f0\\fs24\\cgrid first\r\n"
        "\\par\r\n"
        "\\cf6\\f0\\fs24\\cgrid second \\cell\r\n"
        "\\pard \\intbl \\ql \\i\\cf0\\f0\\fs20\\cgrid \xB0"
        "C\\i0  \\cell\r\n"
        "\\row \\pard\r\n"
        "\\trowd \\trgaph20\\trrh400 "
        "\\trpaddft3\\trpaddt40\\trpaddfb3\\trpaddb10\\trpaddfl3\\trpaddl20\\trpaddfr3\\trpaddr20 \r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf1 \\clbrdrl\\brdrs\\brdrw10\\brdrcf1 "
        "\\clbrdrr\\brdrs\\brdrw10\\brdrcf15 \\clcbpat17 \\cltxlrtb \\cellx750\r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf1 \\clbrdrr\\brdrs\\brdrw10\\brdrcf16 \\clcbpat7 \\cltxlrtb "
        "\\cellx1650\r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf1 \\clbrdrr\\brdrs\\brdrw10\\brdrcf16 \\clcbpat0 \\cltxlrtb "
        "\\cellx2250\r\n"
        "\\clvertalt \\clbrdrb\\brdrs\\brdrw10\\brdrcf1 \\clbrdrr\\brdrs\\brdrw10\\brdrcf1 \\clcbpat0 \\cltxlrtb "
        "\\cellx3300\r\n"
        "\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid x \\cell\r\n"
        "\\pard \\intbl \\ql \\ul\\cf0\\f0\\fs20\\cgrid \\u123 a\\u125 \\ul0  \\cell\r\n"
        "\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid  \\cell\r\n"
        "\\pard \\intbl \\ql \\cf0\\f0\\fs20\\cgrid  \\cell\r\n"
        "\\row \\pard\r\n";
    // The whole table body must match to the byte.
    EXPECT_EQ(doc.Since(), expected);
}

// A picture that fails while it is drawn.
class FailingGraphic : public TGraphic
{
public:
    int Width() const override { return 4; }
    int Height() const override { return 4; }
    // Draw throws std::runtime_error, so a test can see what the writer does when drawing fails
    // partway through a table.
    void Draw(TCanvas &, const TRect &) const override { throw std::runtime_error("draw failed"); }
};

TEST_F(RTFTableTest, FailureInsideTheTableRestoresTheNormalFont)
{
    auto table = SmallTable(1);
    TFont face;
    face.SetName(QStringLiteral("Verdana"));
    face.SetSize(15);
    table->SetFontCharacteristics(face);
    FailingGraphic failing;
    // The picture goes into column 1 of the title row, while the table's face is Verdana at 15 pt.
    ASSERT_TRUE(table->SetGraphic(1, 0, &failing, 1.0, false));
    Doc doc;
    // The exception passes out of PutDocTable as a std::runtime_error.
    EXPECT_THROW(doc.Body().PutDocTable(table.get()), std::runtime_error);
    TFont after;
    doc.writer->GetNormalFontCharacteristics(&after);
    // The normal font is back at its default, Arial 10, although the table's face was in use when
    // the exception was thrown.
    EXPECT_EQ(after.Name(), QStringLiteral("Arial"));
    EXPECT_EQ(after.Size(), 10);
}

TEST_F(RTFTableTest, CellPictureGoesBeforeItsText)
{
    auto table = SmallTable(1);
    auto *bmp = new TBitmap(10, 10);
    // A 10-by-10 bitmap at scale 1 goes into the first cell, and the table takes ownership of it.
    ASSERT_TRUE(table->SetGraphic(0, 0, bmp, 1.0, true));
    table->SetText(0, 0, QStringLiteral("pic"));
    Doc doc;
    doc.Body().PutDocTable(table.get());
    const std::string out = doc.Since();
    const std::size_t pict = out.find("\\pard \\intbl \\ql {\\*\\shppict {\\pict \\emfblip\\picscalex80\\picscaley80" +
                                      Goal(10, 10, ScreenPixelsPerInch()) + "\r\n");
    ASSERT_NE(pict, std::string::npos);
    // The picture opens the cell, a \par follows it, and the cell's text comes after that.
    EXPECT_NE(out.find("}}\r\n\\par\r\n\\cf0\\f0\\fs20\\cgrid pic \\cell", pict), std::string::npos);
}

// ---------------------------------------------------------------- pictures

// A metafile with a few strokes recorded on it.
std::unique_ptr<TMetafile> Picture(int w, int h)
{
    auto mf = std::make_unique<TMetafile>(w, h);
    TMetafileCanvas canvas(mf.get(), nullptr);
    canvas.MoveTo(0, 0);
    canvas.LineTo(w, h);
    canvas.Rectangle(2, 2, w / 2, h / 2);
    canvas.TextOut(5, 5, QStringLiteral("chart"));
    // Close ends the recording before the metafile is handed back, so Bytes() sees every stroke.
    canvas.Close();
    return mf;
}

TEST_F(RTFOutputTest, PictureScaleFormsAndHexData)
{
    auto mf = Picture(1200, 520);
    const QByteArray bytes = mf->Bytes();
    ASSERT_GT(bytes.size(), 64);
    {
        Doc doc;
        // Word 2000 mode writes scale factors of 80 (scale 1 × 80) plus a goal size taken from the
        // metafile's own pixels per inch. The last argument true ends the paragraph with \par.
        doc.Body().PutGraphic(1.0, mf.get(), true);
        const std::string out = doc.Since();
        EXPECT_EQ(out.rfind("{\\*\\shppict {\\pict \\emfblip\\picscalex80\\picscaley80" +
                                Goal(1200, 520, mf->PixelsPerInch()) + "\r\n",
                            0),
                  0u);
        EXPECT_EQ(out.substr(out.size() - 10), "}}\r\n\\par\r\n");
        // The hex lines, joined, are exactly the metafile's bytes.
        EXPECT_EQ(Joined(BlipLines(out)), Hex(bytes));
        // The \par after the picture leaves no open text.
        EXPECT_FALSE(doc.writer->HaveText());
    }
    CTRTFOutput::SetWord2000Compatible(false);
    Doc doc;
    // With the switch off, the factors are 100 and the goal size carries the scale; the last
    // argument false writes no \par.
    doc.Body().PutGraphic(1.0, mf.get(), false);
    const std::string out = doc.Since();
    // 1200 x 0.8 x 1440 / 120 and 520 x 0.8 x 1440 / 120.
    EXPECT_EQ(
        out.rfind("{\\*\\shppict {\\pict \\emfblip\\picscalex100\\picscaley100\\picwgoal11520\\pichgoal4992\r\n", 0),
        0u);
    EXPECT_EQ(out.substr(out.size() - 4), "}}\r\n");
}

TEST_F(RTFOutputTest, PicturesLeaveAnOpenParagraphOpen)
{
    auto mf = Picture(40, 20);
    Doc doc;
    doc.Body().TextWrite(QStringLiteral("before"));
    doc.writer->PutGraphic(1.0, mf.get(), true);
    // Text was already open before the picture, and it is still reported open after the picture
    // and its \par. After TextWriteln, a picture without \par leaves none open.
    EXPECT_TRUE(doc.writer->HaveText());
    doc.writer->TextWriteln();
    doc.writer->PutGraphic(1.0, mf.get(), false);
    EXPECT_FALSE(doc.writer->HaveText());
}

TEST_F(RTFOutputTest, HexLinesHoldSixtyFourBytes)
{
    auto mf = Picture(300, 200);
    const QByteArray bytes = mf->Bytes();
    Doc doc;
    doc.Body().PutGraphic(1.0, mf.get(), false);
    const auto lines = BlipLines(doc.Since());
    ASSERT_FALSE(lines.empty());
    // Each full line holds 64 bytes, which is 128 hex digits.
    const std::size_t full = std::size_t(bytes.size()) / 64;
    for (std::size_t i = 0; i < full; ++i)
        EXPECT_EQ(lines[i].size(), 128u) << "line " << i;
    const std::size_t rest = std::size_t(bytes.size()) % 64;
    // The last line is shorter, or, after a multiple of 64, empty.
    ASSERT_EQ(lines.size(), full + 1);
    EXPECT_EQ(lines.back().size(), rest * 2);
}

TEST_F(RTFOutputTest, BitmapIsRedrawnIntoAMetafile)
{
    TBitmap bmp(30, 12);
    bmp.Canvas().Brush().SetColor(clRed);
    // Only the left half is filled red, so the redrawn picture has content.
    bmp.Canvas().FillRect(TRect{0, 0, 15, 12});
    Doc doc;
    doc.Body().PutGraphic(1.0, &bmp, true);
    const std::string out = doc.Since();
    ASSERT_EQ(out.rfind("{\\*\\shppict {\\pict \\emfblip", 0), 0u);
    const QByteArray data = QByteArray::fromHex(QByteArray::fromStdString(Joined(BlipLines(out))));
    // 88 bytes are needed to reach the header fields checked below.
    ASSERT_GE(data.size(), 88);
    // An EMF header record (type 1) with the " EMF" signature at offset 40.
    EXPECT_EQ(data.left(4), QByteArray::fromHex("01000000"));
    EXPECT_EQ(data.mid(40, 4), QByteArray(" EMF"));
    // Same picture as the caller's own redrawing into a metafile.
    TMetafile expected(30, 12);
    {
        TMetafileCanvas canvas(&expected, nullptr);
        bmp.Draw(canvas, TRect{0, 0, 30, 12});
    }
    // The blip has the same size as the metafile from the test's own redraw of the bitmap.
    EXPECT_EQ(data.size(), expected.Bytes().size());
}

TEST_F(RTFOutputTest, EmptyPicturesWriteNothing)
{
    TBitmap empty;
    TMetafile none;
    TBitmap flat(10, 0);
    Doc doc;
    // An empty bitmap, an empty metafile, a zero-height bitmap and a null pointer each write
    // nothing, not even a paragraph end.
    doc.Body().PutGraphic(1.0, &empty, true);
    doc.writer->PutGraphic(1.0, &none, true);
    doc.writer->PutGraphic(1.0, &flat, true);
    doc.writer->PutGraphic(1.0, nullptr, true);
    EXPECT_EQ(doc.Since(), "");
}

// At 96 pixels per inch s = 0.8 x scale: \picscalex is 80 x scale, and a
// metafile 1200 pixels wide is 11520 x scale twips wide.
TEST_F(RTFOutputTest, ScalesWithoutASizeAReaderCanTakeWriteNoPicture)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto mf = Picture(1200, 520);
    TBitmap bmp(30, 12);
    struct Case
    {
        const char *what;
        double scale;
        bool factors; // the scale-factor form (true) or the goal-size form
    };
    // Factor-form cases overflow when 80 × scale leaves the 32-bit range: 26843546 × 80 =
    // 2147483680, which is above 2147483647. Goal-form cases overflow when the width goes past it:
    // 1200 pixels are 11520 twips per unit of scale, and 186414 × 11520 = 2147489280. Non-finite
    // and huge scales are refused in both forms.
    const Case refused[] = {
        {"NaN, factors", nan, true},
        {"-NaN, goal size", -nan, false},
        {"+inf, factors", inf, true},
        {"-inf, goal size", -inf, false},
        {"largest double, factors", std::numeric_limits<double>::max(), true},
        {"lowest double, goal size", std::numeric_limits<double>::lowest(), false},
        {"1e300, goal size", 1e300, false},
        {"factor just past 2^31 - 1", 26843546.0, true},
        {"factor just below -2^31", -26843546.0, true},
        {"width just past 2^31 - 1", 186414.0, false},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        CTRTFOutput::SetWord2000Compatible(c.factors);
        Doc doc;
        doc.Body().TextWrite(QStringLiteral("before"));
        doc.writer->TextWriteln();
        // The size is taken after a closed paragraph, so a refused picture must add no byte at
        // all.
        const qsizetype before = doc.buffer.data().size();
        doc.writer->PutGraphic(c.scale, mf.get(), true);
        if (!std::isfinite(c.scale))
            doc.writer->PutGraphic(c.scale, &bmp, false); // refused before it is redrawn
        EXPECT_EQ(doc.buffer.data().size(), before);
        // The document goes on and ends as a valid one.
        doc.writer->PutGraphic(1.0, mf.get(), true);
        doc.writer->TextWrite(QStringLiteral("after"));
        const std::string rtf = doc.Finish();
        EXPECT_TRUE(BracesBalanced(rtf));
        EXPECT_EQ(Count(rtf, "\\pict "), 1u);
        QTextDocument read;
        // Parsing the output with ReadRichText and finding both texts in order shows the document
        // stayed readable after the refusal.
        ASSERT_TRUE(ReadRichText(QByteArray::fromStdString(rtf), &read));
        const QString text = read.toPlainText();
        EXPECT_TRUE(text.contains(QStringLiteral("before")));
        EXPECT_GT(text.indexOf(QStringLiteral("after")), text.indexOf(QStringLiteral("before")));
    }

    // The largest sizes that fit, zero and negative scales are written as given.
    const std::pair<Case, std::string> written[] = {
        {{"largest factor", 26843545.0, true}, "\\picscalex2147483600\\picscaley2147483600"},
        {{"lowest factor", -26843545.0, true}, "\\picscalex-2147483600\\picscaley-2147483600"},
        {{"zero, factors", 0.0, true}, "\\picscalex0\\picscaley0"},
        {{"negative, factors", -1.0, true}, "\\picscalex-80\\picscaley-80"},
        {{"largest width", 186413.0, false}, "\\picwgoal2147477760\\pichgoal930573696"},
        {{"zero, goal size", 0.0, false}, "\\picwgoal0\\pichgoal0"},
        {{"negative, goal size", -1.0, false}, "\\picwgoal-11520\\pichgoal-4992"},
    };
    // Traced: 26843545 × 80 = 2147483600 fits, and 186413 × 11520 = 2147477760 and 186413 × 4992 =
    // 930573696 fit too. Zero and negative scales are written as given, for example −1 gives −80
    // or −11520 and −4992.
    for (const auto &[c, expected] : written) {
        SCOPED_TRACE(c.what);
        CTRTFOutput::SetWord2000Compatible(c.factors);
        Doc doc;
        doc.Body().PutGraphic(c.scale, mf.get(), true);
        const std::string out = doc.Since();
        EXPECT_NE(out.find(expected), std::string::npos) << out.substr(0, out.find("\r\n"));
        // Each written picture still ends with its \par.
        EXPECT_EQ(out.substr(out.size() - 10), "}}\r\n\\par\r\n");
    }
}

TEST_F(RTFOutputTest, PictureFilesWithScalesWithoutASizeAreLeftOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString emf = dir.filePath(QStringLiteral("p.emf"));
    auto mf = Picture(100, 50);
    ASSERT_TRUE(mf->SaveToFile(emf));
    for (const double scale : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, 26843546.0}) {
        SCOPED_TRACE(scale);
        Doc doc;
        // A refused scale writes nothing. A later call with scale 1 still writes one picture, and
        // the document stays balanced.
        doc.Body().PutGraphicFromFile(scale, emf, 1, 100, 50);
        EXPECT_EQ(doc.Since(), "");
        doc.writer->PutGraphicFromFile(1.0, emf, 1, 100, 50);
        const std::string rtf = doc.Finish();
        EXPECT_EQ(Count(rtf, "\\pict "), 1u);
        EXPECT_TRUE(BracesBalanced(rtf));
    }
}

TEST_F(RTFOutputTest, PictureFilesAreCopiedAsBlips)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString jpg = dir.filePath(QStringLiteral("p.jpg"));
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    ASSERT_TRUE(img.save(jpg, "JPEG"));
    QFile f(jpg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray jpgBytes = f.readAll();
    f.close();
    const QString emf = dir.filePath(QStringLiteral("p.emf"));
    auto mf = Picture(100, 50);
    ASSERT_TRUE(mf->SaveToFile(emf));

    // A missing file is retried; these tests need not sleep through that.
    const auto savedSleep = CTMyFileStream::SetSleepProc([](std::int32_t) {});
    CTRTFOutput::SetWord2000Compatible(false); // the file form ignores the switch
    {
        Doc doc;
        // Type 2 with a JPEG gives a \jpegblip with factors only and no goal size, and the file's
        // bytes are copied as hex.
        doc.Body().PutGraphicFromFile(1.0, jpg, 2, 40, 30);
        const std::string out = doc.Since();
        EXPECT_EQ(out.rfind("{\\*\\shppict {\\pict \\jpegblip\\picscalex80\\picscaley80\r\n", 0),
                  0u);
        EXPECT_EQ(Joined(BlipLines(out)), Hex(jpgBytes));
        EXPECT_EQ(out.substr(out.size() - 10), "}}\r\n\\par\r\n");
    }
    {
        Doc doc;
        // Type 1 with an EMF at scale 0.6 gives factors 0.6 × 80 = 48. The goal size is the given
        // 100 by 50 pixels at 15 twips each, 1500 by 750, and it is not scaled.
        doc.Body().PutGraphicFromFile(0.6, emf, 1, 100, 50);
        const std::string out = doc.Since();
        EXPECT_EQ(
            out.rfind("{\\*\\shppict {\\pict \\emfblip\\picscalex48\\picscaley48\\picwgoal1500\\pichgoal750\r\n", 0),
            0u);
        EXPECT_EQ(Joined(BlipLines(out)), Hex(mf->Bytes()));
    }
    struct Refused
    {
        const char *name;
        QString file;
        int type, w, h;
    };
    // A missing file, a zero width or height, and type 3 are each refused without writing
    // anything.
    const Refused refused[] = {
        {"missing file", dir.filePath(QStringLiteral("none.jpg")), 2, 40, 30},
        {"zero width", jpg, 2, 0, 30},
        {"zero height", jpg, 2, 40, 0},
        {"unknown type", jpg, 3, 40, 30},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        Doc doc;
        doc.Body().PutGraphicFromFile(1.0, r.file, r.type, r.w, r.h);
        EXPECT_EQ(doc.Since(), "");
    }
    CTMyFileStream::SetSleepProc(savedSleep);
}

// ---------------------------------------------------------------- whole documents

TEST_F(RTFOutputTest, StreamStaysTheCallersAndOpen)
{
    QBuffer kept;
    kept.open(QIODevice::WriteOnly);
    {
        // This constructor has no ownership flag. Destroying the writer completes the document and
        // leaves the caller's stream open.
        CTRTFOutput writer(&kept, QStringLiteral("N"), nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
    }
    EXPECT_TRUE(kept.isOpen());
    // The last three bytes are the closing brace and CR LF.
    EXPECT_EQ(kept.data().right(3), QByteArray("}\r\n"));
}

TEST_F(RTFOutputTest, OwnedStreamIsFreedOnceTheDocumentIsComplete)
{
    QByteArray ownedBytes;
    auto *owned = new QBuffer(&ownedBytes);
    owned->open(QIODevice::WriteOnly);
    bool freed = false;
    QByteArray atFree;
    // Records that the owned buffer was freed and what it held at that moment.
    QObject::connect(owned, &QObject::destroyed, [&] {
        freed = true;
        atFree = ownedBytes;
    });
    QBuffer kept;
    kept.open(QIODevice::WriteOnly);
    {
        // True hands the stream to the writer, and false leaves it with the caller.
        CTRTFOutput owner(owned, true, QStringLiteral("N"), nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        CTRTFOutput borrower(&kept, false, QStringLiteral("N"), nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5);
        owner.TextWrite(QStringLiteral("a"));
        // Destruction runs in reverse order: the borrower completes its document first, then the
        // owner completes its own and frees the stream.
        borrower.TextWrite(QStringLiteral("a"));
    }
    ASSERT_TRUE(freed);
    EXPECT_TRUE(kept.isOpen());
    // Both hold the whole document when the owner lets go of its stream.
    EXPECT_EQ(atFree, kept.data());
    EXPECT_EQ(atFree.right(3), QByteArray("}\r\n"));
}

TEST_F(RTFOutputTest, FullDocumentKeywordSequence)
{
    CTDecorationDefinition def;
    def.SetMustPrintFooterLine(true);
    def.SetFooterLine(QStringLiteral("Disclaimer"));
    auto *logo = new TBitmap(50, 20);
    ASSERT_TRUE(def.AddPreloadedBitmapZone(true, 0.0, 50.0, 20.0, logo, true));
    // Landscape A4 with a 2 cm left margin, a footer line and a logo in the header.
    Doc doc(&def, 29.7, 21.0, 2.0, 1.5, 1.5, 1.5);
    TestRTF &w = *doc.writer;
    w.TextTitle(QStringLiteral("Report"), false);
    w.TextHeading1(QStringLiteral("States"), true);
    w.TextLeft(QStringLiteral("Left"), fsBold, clWindowText);
    w.TextCenter(QStringLiteral("Centre"), 0, clWindowText);
    w.TextRight(QStringLiteral("Right"), 0, clWindowText);
    w.TextStyle(QStringLiteral("caf\u00E9 \u20AC"), fsItalic, clBlue, 1);
    auto table = std::make_unique<CTDocTable>(2, 2, 0, 1, false);
    table->SetText(0, 0, QStringLiteral("A"));
    table->SetText(1, 1, QStringLiteral("B"));
    table->SetColumnWidth(0, 60);
    table->SetColumnWidth(1, 60);
    table->SetRowHeight(0, 20);
    table->SetRowHeight(1, 20);
    w.PutDocTable(table.get());
    auto mf = Picture(120, 60);
    w.PutGraphic(1.0, mf.get(), true);
    w.NewPage();
    const std::string rtf = doc.Finish();
    EXPECT_TRUE(BracesBalanced(rtf));

    const auto kw = Keywords(rtf);
    // The header group opens with the header style and then the zone row.
    EXPECT_TRUE(HasKeywordRun(kw, {"{", "\\header", "\\pard", "\\plain", "\\s15", "\\nowidctlpar", "\\widctlpar",
                                   "\\fs20", "\\cgrid", "\\uc0", "\\trowd", "\\trgaph20", "\\trrh200"}));
    // The footer line is written at fs13 and followed by two paragraph ends.
    EXPECT_TRUE(HasKeywordRun(kw, {"{", "\\footer", "\\pard", "\\plain", "\\s16", "\\nowidctlpar", "\\widctlpar",
                                   "\\fs20", "\\cgrid", "\\uc0", "{", "\\fs13", "Disclaimer ", "\\par", "\\par", "}"}));
    EXPECT_TRUE(HasKeywordRun(kw, {"\\pard", "\\plain", "{", "\\s6", "\\sb240", "\\sa60", "\\keepn", "\\nowidctlpar",
                                   "\\widctlpar", "\\adjustright", "\\b", "\\cf0", "\\f0", "\\fs24", "\\cgrid",
                                   "Report", "\\par", "}"}));
    // The numbered heading 1 writes a \listtext group with the placeholder "X." before its
    // paragraph.
    EXPECT_TRUE(HasKeywordRun(kw, {"{", "\\listtext", "\\pard", "\\plain", "\\s2", "\\b", "\\cf0", "\\f0", "\\fs36",
                                   "\\cgrid", "\\hich", "\\af1", "\\dbch", "\\af0", "\\loch", "\\f1", "X.", "\\tab",
                                   "}"}));
    EXPECT_TRUE(HasKeywordRun(kw, {"\\i", "\\cf2", "\\f0", "\\fs20", "\\cgrid", "\\tab", "caf\xE9 ", "\\u8364",
                                   "\\i0"}));
    EXPECT_TRUE(HasKeywordRun(kw, {"\\qc", "\\cf0", "\\f0", "\\fs20", "\\cgrid", "Centre", "\\par", "\\ql"}));
    EXPECT_TRUE(HasKeywordRun(kw, {"\\trowd", "\\trgaph20", "\\trrh250", "\\trpaddft3", "\\trpaddt40", "\\trpaddfb3",
                                   "\\trpaddb10", "\\trpaddfl3", "\\trpaddl20", "\\trpaddfr3", "\\trpaddr20",
                                   "\\trhdr", "\\clvertalt"}));
    EXPECT_TRUE(HasKeywordRun(kw, {"{", "\\*", "\\shppict", "{", "\\pict", "\\emfblip", "\\picscalex80",
                                   "\\picscaley80"}));
    // The document closes right after the page break, with nothing written between them.
    EXPECT_TRUE(HasKeywordRun(kw, {"\\page", "}"}));
    EXPECT_EQ(kw.back(), "}");
    // Two pictures are written: the header logo and the chart.
    EXPECT_EQ(Count(rtf, "\\emfblip"), 2u); // logo and chart
}

} // namespace
