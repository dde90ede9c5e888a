/*
 * Writes a report as an RTF document to a QIODevice. Nothing is written until the first output
 * call; through EnsureHeader, that call emits the font, colour, style and list tables, the page
 * size and margins and, when the decoration definition asks for them, the header and footer. The
 * destructor closes the document through WriteTrailer. Text, headings, tables and pictures are
 * appended in call order, and v_haveText records whether a paragraph is still open, so the next
 * block can end it first. Colours live in one list shared by every instance for the whole run, and
 * a colour's number is its position in that list plus one.
 */
#include "report/RTFOutput.h"

#include "dialogs/BaseMsgMan.h"
#include "dialogs/LangSupport.h"
#include "dialogs/MyFileStream.h"
#include "platform/Metafile.h"
#include "platform/QtCanvas.h"
#include "platform/Round.h"
#include "platform/ScopeExit.h"
#include "report/DocTable.h"
#include "report/Log.h"
#include "report/PageDecorations.h"

#include <QIODevice>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

using namespace platform;

namespace {

// Shared by all documents of the run: it starts with the fixed colours set in InitColorList and
// only grows through AddColor.
std::optional<std::vector<TColor>> g_colorList;

// Fills the list on the first call from any colour method; later calls keep whatever AddColor has
// appended since.
void InitColorList()
{
    if (g_colorList)
        return;
    g_colorList.emplace(std::vector<TColor>{0x000000, 0xFF0000, 0xFFFF00, 0x008000, 0xFF00FF, 0x0000FF,
                                            0x00FFFF, 0xFFFFFF, 0x800000, 0x00FF00, 0x008080, 0x800080,
                                            0x000080, 0x808000, 0x808080, 0xC0C0C0, 0xE0E0E0});
}

QByteArray Num(long long n) { return QByteArray::number(n); }

// A number derived from a picture scale, rounded, or nothing when it does not
// fit the 32-bit parameter a reader takes for a control word: the scale is
// not a number, infinite, or so large that the size overflows.
std::optional<long long> ScaledNumber(long double v)
{
    const long long n = RoundHalfEven<long long>(v);
    if (n < INT32_MIN || n > INT32_MAX)
        return std::nullopt;
    return n;
}

void LogRefusedScale(double nScale)
{
    qCDebug(lcReport).noquote() << "Picture left out: its scale" << nScale << "gives no size a reader can take";
}

// Upper-case hex digits for WriteBlipData, indexed by a four-bit value.
constexpr char kHex[] = "0123456789ABCDEF";

// One entry per list level 0 to 8, written in this order by WriteHeader together with the
// kLevelNumbers entry of the same index.
const char *const kLevelText[9] = {
    R"({\leveltext\'02\'00.;})",
    R"({\leveltext\'04\'00.\'01.;})",
    R"({\leveltext\'06\'00.\'01.\'02.;})",
    R"({\leveltext\'08\'00.\'01.\'02.\'03.;})",
    R"({\leveltext\'0a\'00.\'01.\'02.\'03.\'04.;})",
    R"({\leveltext\'0c\'00.\'01.\'02.\'03.\'04.\'05.;})",
    R"({\leveltext\'0e\'00.\'01.\'02.\'03.\'04.\'05.\'06.;})",
    R"({\leveltext\'10\'00.\'01.\'02.\'03.\'04.\'05.\'06.\'07.;})",
    R"({\leveltext\'12\'00.\'01.\'02.\'03.\'04.\'05.\'06.\'07.\'08.;})",
};

const char *const kLevelNumbers[9] = {
    R"({\levelnumbers\'01;}\fi-360\li360\jclisttab\tx360 })",
    R"({\levelnumbers\'01\'03;}\fi-432\li792\jclisttab\tx1080 })",
    R"({\levelnumbers\'01\'03\'05;}\fi-504\li1224\jclisttab\tx1800 })",
    R"({\levelnumbers\'01\'03\'05\'07;}\fi-648\li1728\jclisttab\tx2160 })",
    R"({\levelnumbers\'01\'03\'05\'07\'09;}\fi-792\li2232\jclisttab\tx2880 })",
    R"({\levelnumbers\'01\'03\'05\'07\'09\'0b;}\fi-936\li2736\jclisttab\tx3600 })",
    R"({\levelnumbers\'01\'03\'05\'07\'09\'0b\'0d;}\fi-1080\li3240\jclisttab\tx4320 })",
    R"({\levelnumbers\'01\'03\'05\'07\'09\'0b\'0d\'0f;}\fi-1224\li3744\jclisttab\tx4680 })",
    R"({\levelnumbers\'01\'03\'05\'07\'09\'0b\'0d\'0f\'11;}\fi-1440\li4320\jclisttab\tx5400 })",
};

// Written line by line after the header and footer, at the end of the section definition.
const char *const kSectionNumbering[9] = {
    R"({\*\pnseclvl1\pnucrm\pnstart1\pnindent720\pnhang{\pntxta .}})",
    R"({\*\pnseclvl2\pnucltr\pnstart1\pnindent720\pnhang{\pntxta .}})",
    R"({\*\pnseclvl3\pndec\pnstart1\pnindent720\pnhang{\pntxta .}})",
    R"({\*\pnseclvl4\pnlcltr\pnstart1\pnindent720\pnhang{\pntxta )}})",
    R"({\*\pnseclvl5\pndec\pnstart1\pnindent720\pnhang{\pntxtb (}{\pntxta )}})",
    R"({\*\pnseclvl6\pnlcltr\pnstart1\pnindent720\pnhang{\pntxtb (}{\pntxta )}})",
    R"({\*\pnseclvl7\pnlcrm\pnstart1\pnindent720\pnhang{\pntxtb (}{\pntxta )}})",
    R"({\*\pnseclvl8\pnlcltr\pnstart1\pnindent720\pnhang{\pntxtb (}{\pntxta )}})",
    R"({\*\pnseclvl9\pnlcrm\pnstart1\pnindent720\pnhang{\pntxtb (}{\pntxta )}})",
};

// A picture loaded from a file for a header or footer zone.
class TImageGraphic : public TGraphic
{
public:
    // The image is moved in and held by value, so the graphic does not depend on the caller's
    // QImage afterwards.
    explicit TImageGraphic(QImage image) : v_image(std::move(image)) {}
    int Width() const override { return v_image.width(); }
    int Height() const override { return v_image.height(); }
    // Stretches the image to rect; PutGraphic calls this once, at the picture's own size, while
    // recording it into a metafile.
    void Draw(TCanvas &canvas, const TRect &rect) const override
    {
        canvas.StretchDraw(rect.Left, rect.Top, rect.Width(), rect.Height(), v_image, SRCCOPY);
    }

private:
    QImage v_image;
};

// The picture's own size in twips. Some readers show a blip that carries
// only scale factors at no size at all; with the size given, the scale
// factors apply to it as they would to the picture's own frame.
QByteArray NaturalSize(int nWidth, int nHeight, int nPixelsPerInch)
{
    // A non-positive size gives an empty result, and the caller then writes only the scale words.
    // Example: 200 pixels at 96 per inch give 200 × 1440 / 96 = 3000 twips; a non-positive ppi is
    // taken as 96.
    if (nWidth <= 0 || nHeight <= 0)
        return {};
    const int ppi = nPixelsPerInch > 0 ? nPixelsPerInch : 96;
    return "\\picwgoal" + Num(RoundHalfEven<long long>(nWidth * 1440.0 / ppi)) + "\\pichgoal" +
           Num(RoundHalfEven<long long>(nHeight * 1440.0 / ppi));
}

} // namespace

// Leaves the stream with the caller; the destructor will not delete it.
CTRTFOutput::CTRTFOutput(QIODevice *pStream, const QString &szApplName, CTDecorationDefinition *pDecorationDef,
                         double nPaperWCm, double nPaperHCm, double nMarginsCmL, double nMarginsCmR, double nMarginsCmT,
                         double nMarginsCmB)
    : CTRTFOutput(pStream, false, szApplName, pDecorationDef, nPaperWCm, nPaperHCm, nMarginsCmL, nMarginsCmR,
                  nMarginsCmT, nMarginsCmB)
{}

// Every length is converted to twips once, here. v_ppi is read from the screen and used for every
// later pixel-to-twip conversion and picture scale.
CTRTFOutput::CTRTFOutput(QIODevice *pStream, bool bOwnsStream, const QString &szApplName,
                         CTDecorationDefinition *pDecorationDef, double nPaperWCm, double nPaperHCm, double nMarginsCmL,
                         double nMarginsCmR, double nMarginsCmT, double nMarginsCmB)
    : CTDocOutput(szApplName, pDecorationDef), v_stream(pStream), v_ownsStream(bOwnsStream),
      v_paperW(CmToTwips(nPaperWCm)), v_paperH(CmToTwips(nPaperHCm)), v_marginL(CmToTwips(nMarginsCmL)),
      v_marginR(CmToTwips(nMarginsCmR)), v_marginT(CmToTwips(nMarginsCmT)), v_marginB(CmToTwips(nMarginsCmB)),
      v_ppi(ScreenPixelsPerInch())
{
}

CTRTFOutput::~CTRTFOutput()
{
    try {
        // WriteTrailer first writes the header if nothing has been written yet, so even an empty
        // document ends up complete.
        WriteTrailer();
    } catch (...) {
        // A destructor must not throw; the stream's own error state tells.
        qCDebug(lcReport).noquote() << "Document end not written:" << CurrentExceptionText();
    }
    // Only a stream handed over with bOwnsStream is deleted.
    if (v_ownsStream)
        delete v_stream;
}

std::int32_t CTRTFOutput::CmToTwips(double nCm)
{
    // A non-finite length becomes 0, and WriteHeader treats 0 as not given and leaves that control
    // word out.
    if (!std::isfinite(nCm))
        return 0;
    // Example: 2.5 cm gives 1417.32, rounded to 1417 twips.
    return RoundHalfEven<std::int32_t>(nCm * 566.9291338582677);
}

void CTRTFOutput::SetWord2000Compatible(bool b) { Word2000Compatible = b; }
bool CTRTFOutput::GetWord2000Compatible() { return Word2000Compatible; }

void CTRTFOutput::AddColor(TColor nColor)
{
    InitColorList();
    // A colour already in the list is not added twice. The colour table is written only once, with
    // the header, so a colour must be added before the first output to appear in that document's
    // table.
    if (ColorNumber(nColor) == 0)
        g_colorList->push_back(nColor);
}

int CTRTFOutput::ColorNumber(TColor nColor)
{
    InitColorList();
    const auto &list = *g_colorList;
    // A linear search returns the position plus one, which matches the table WriteColorTable
    // writes after its empty first entry; 0 means unlisted, which \cf0 and \brdrcf0 take as the
    // default colour.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == nColor)
            return int(i) + 1;
    return 0;
}

const std::vector<TColor> &CTRTFOutput::ColorList()
{
    InitColorList();
    return *g_colorList;
}

// ---- low-level output ----

void CTRTFOutput::Write(const QByteArray &szBytes)
{
    // Without a stream, or for empty input, nothing is written.
    if (v_stream && !szBytes.isEmpty())
        v_stream->write(szBytes);
}

void CTRTFOutput::Write(const QString &szStr)
{
    // Each UTF-16 unit keeps only its low byte, so this path is meant for control words and text
    // that is already escaped; text that may hold other characters goes through WriteEscaped.
    QByteArray bytes(szStr.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < szStr.size(); ++i)
        bytes[i] = static_cast<char>(szStr[i].unicode() & 0xFF);
    Write(bytes);
}

void CTRTFOutput::WriteLn(const QString &szStr) { Write(szStr + QStringLiteral("\r\n")); }

// Characters 128-159 are C1 controls in Unicode but printable letters in the
// reader's code page 1252, so they are escaped like those above 255.
void CTRTFOutput::WriteEscaped(const QString &szStr)
{
    // Calls EnsureHeader because text can be the first thing written; EnsureHeader's flag keeps
    // the header's own calls here from starting a second header.
    EnsureHeader();
    QByteArray out;
    out.reserve(szStr.size());
    for (const QChar ch : szStr) {
        const char16_t c = ch.unicode();
        if (c >= 256 || (c >= 128 && c < 160) || c == u'\\' || c == u'{' || c == u'}') {
            out += "\\u";
            out += Num(static_cast<std::int16_t>(c));
            out += ' ';
        } else if (c == u'\n') {
            out += "\\par\r\n";
        } else if (c != u'\r') {
            out += static_cast<char>(c);
        }
    }
    Write(out);
}

// RTF font sizes count half points: a Normal size of 12 gives 24.
int CTRTFOutput::NormalHalfPoints() const { return 2 * v_normalFont->Size(); }

// A null font writes nothing, so the running character properties stay as they are.
void CTRTFOutput::WriteFontProps(const TFont *pFont)
{
    if (!pFont)
        return;
    QByteArray out;
    const TFontStyles st = pFont->Style();
    if (st & fsBold)
        out += "\\b";
    if (st & fsItalic)
        out += "\\i";
    if (st & fsUnderline)
        out += "\\ul";
    if (st & fsStrikeOut)
        out += "\\strike";
    // A face missing from the list (never set through a setter) falls back to
    // the document's default font rather than an invalid number.
    const int fontNr = std::max(0, FontNumber(pFont->Name()));
    // An unlisted colour gives \cf0, the default colour; the size is doubled into half points.
    out += "\\cf" + Num(ColorNumber(pFont->Color())) + "\\f" + Num(fontNr) + "\\fs" + Num(2 * pFont->Size()) +
           "\\cgrid ";
    Write(out);
}

void CTRTFOutput::WriteParagraphStyle(const TFont *pFont, bool bNumbered)
{
    // The style number is the font's index among the document fonts; a font that is not one of
    // them maps to style 0, Normal.
    const int pos = std::max(0, FontIndexOf(pFont));
    QByteArray out = "\\s" + Num(pos) + "\\sb240\\sa60\\keepn\\nowidctlpar\\widctlpar";
    // The heading fonts get tab stops that widen with depth; other fonts get none.
    if (pos == fiHeading0 || pos == fiHeading1 || pos == fiHeading2)
        out += "\\tx567";
    else if (pos == fiHeading3)
        out += "\\tx851";
    else if (pos == fiHeading4)
        out += "\\tx1134";
    if (bNumbered) {
        // Heading0 sits one above Heading1; outline levels start at 0, so it
        // shares Heading1's level.
        const int k = std::max(0, pos - fiHeading1);
        out += "\\ls1";
        if (k > 0)
            out += "\\ilvl" + Num(k);
        out += "\\outlinelevel" + Num(k);
    }
    out += "\\adjustright ";
    Write(out);
    WriteFontProps(pFont);
}

// ---- document frame ----

void CTRTFOutput::EnsureHeader()
{
    InitColorList();
    // The flag is set before WriteHeader runs, so the WriteEscaped calls made while writing the
    // header and footer do not start the header again.
    if (!v_initialized) {
        v_initialized = true;
        WriteHeader();
    }
}

void CTRTFOutput::WriteFontTable()
{
    WriteLn(QStringLiteral("{\\fonttbl"));
    for (int i = 0; i < v_fontNames.size(); ++i) {
        // Braces, backslashes or a semicolon in a face name would end the
        // entry or the table early and corrupt the document.
        QString name = v_fontNames[i];
        name.remove(QRegularExpression(QStringLiteral("[{}\\\\;]")));
        // Each face is numbered by its position in v_fontNames, which is the number WriteFontProps
        // writes after \f.
        WriteLn(QStringLiteral("{\\f%1\\fnil\\fcharset0\\fprq0 %2;}").arg(i).arg(name));
    }
    WriteLn(QStringLiteral("}"));
}

void CTRTFOutput::WriteColorTable()
{
    // The lone semicolon is entry 0, so list position i becomes colour i + 1, as ColorNumber
    // counts.
    WriteLn(QStringLiteral("{\\colortbl;"));
    for (const TColor c : ColorList()) {
        const TColor rgb = ColorToRGB(c);
        WriteLn(
            QStringLiteral("\\red%1\\green%2\\blue%3;").arg(GetRValue(rgb)).arg(GetGValue(rgb)).arg(GetBValue(rgb)));
    }
    WriteLn(QStringLiteral("}"));
}

void CTRTFOutput::WriteHeader()
{
    // The tables reflect the fonts and colours as they are at the first output; F is Normal's size
    // in half points for the plain styles.
    const QString F = QString::number(NormalHalfPoints());
    const QString L = QString::number(LanguageID);
    WriteLn(QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\uc0"));
    WriteLn(QStringLiteral("\\deff0\\deflang") + L + QStringLiteral("\\deflangfe") + L);
    WriteFontTable();
    WriteColorTable();

    WriteLn(QStringLiteral("{\\stylesheet"));
    WriteLn(QStringLiteral("{\\nowidctlpar\\widctlpar\\adjustright \\fs") + F +
            QStringLiteral("\\cgrid \\snext0 Normal;}"));
    struct StyleEntry
    {
        const TFont *font;
        bool numbered;
        const char *name;
    };
    // The array sets the order of the stylesheet entries only; each entry's \s number comes from
    // its font's index in WriteParagraphStyle.
    const StyleEntry styles[] = {
        {v_heading0Font.get(), true, "heading 1"}, {v_heading1Font.get(), true, "heading 1"},
        {v_heading2Font.get(), true, "heading 2"}, {v_heading3Font.get(), true, "heading 3"},
        {v_heading4Font.get(), true, "heading 4"}, {v_titleFont.get(), false, "heading 5"},
        {v_subTitleFont.get(), false, "heading 6"},
    };
    for (const StyleEntry &e : styles) {
        Write(QByteArray("{"));
        WriteParagraphStyle(e.font, e.numbered);
        WriteLn(QStringLiteral("\\sbasedon0 \\snext0 ") + QLatin1String(e.name) + QStringLiteral(";}"));
    }
    WriteLn(QStringLiteral("{\\*\\cs10 \\additive Default Paragraph Font;}"));
    WriteLn(QStringLiteral("{\\s15\\nowidctlpar\\widctlpar \\fs") + F +
            QStringLiteral("\\cgrid \\sbasedon0 \\snext15 header;}"));
    WriteLn(QStringLiteral("{\\s16\\nowidctlpar\\widctlpar \\fs") + F +
            QStringLiteral("\\cgrid \\sbasedon0 \\snext16 footer;}"));
    WriteLn(QStringLiteral("{\\*\\cs17 \\additive \\sbasedon10 page number;}"));
    WriteLn(QStringLiteral("}"));

    WriteLn(QStringLiteral("{\\*\\listtable"));
    WriteLn(QStringLiteral("{\\list\\listtemplateid67698719"));
    // Nine list levels, 0 to 8, each taking the entries of the same index from both level tables.
    for (int k = 0; k < 9; ++k) {
        WriteLn(QStringLiteral(
            "{\\listlevel\\levelnfc0\\leveljc0\\levelfollow0\\levelstartat1\\levelspace0\\levelindent0"));
        WriteLn(QLatin1String(kLevelText[k]));
        WriteLn(QLatin1String(kLevelNumbers[k]));
    }
    WriteLn(QStringLiteral("{\\listname ;}"));
    WriteLn(QStringLiteral("\\listid1411465531"));
    WriteLn(QStringLiteral("}"));
    WriteLn(QStringLiteral("}"));
    WriteLn(QStringLiteral("{\\*\\listoverridetable{\\listoverride\\listid1411465531\\listoverridecount0\\ls1}}"));

    QByteArray page = "\\widowctrl\\ftnbj\\aenddoc\\formshade\\viewkind1\\viewscale100\\pgbrdrhead\\pgbrdrfoot";
    const std::pair<const char *, std::int32_t> lengths[] = {
        {"\\paperw", v_paperW}, {"\\paperh", v_paperH}, {"\\margl", v_marginL},
        {"\\margr", v_marginR}, {"\\margt", v_marginT}, {"\\margb", v_marginB},
    };
    // A zero length, whether unset or non-finite, is left out, so the reader uses its own default.
    for (const auto &[word, value] : lengths)
        if (value != 0)
            page += word + Num(value);
    page += "\\deftab" + Num(283);
    Write(page);
    WriteLn(QStringLiteral(" \\fet0\\sectd"));
    WriteLn(QStringLiteral("\\noxlattoyen"));
    // Landscape is flagged only when the paper is wider than high; a square page stays portrait.
    if (v_paperW > v_paperH)
        WriteLn(QStringLiteral("\\lndscpsxn"));
    WriteLn(QStringLiteral("\\linex0\\endnhere\\sectdefaultcl"));

    // The header and footer go into the section definition before any body text, and only when a
    // definition is set and its switch is on.
    if (v_decorationDef && v_decorationDef->GetMustPrintDecorations()) {
        WriteHeaderFooter(true);
        WriteHeaderFooter(false);
    }
    for (const char *line : kSectionNumbering)
        WriteLn(QLatin1String(line));
    // The header leaves no paragraph open, so the first text block does not write a \par first.
    v_haveText = false;
}

void CTRTFOutput::WriteTrailer()
{
    EnsureHeader();
    WriteLn(QStringLiteral("}"));
}

void CTRTFOutput::WriteHeaderFooter(bool bTop)
{
    // Called only from WriteHeader, which has already checked that v_decorationDef is set.
    const CTDecorationDefinition *def = v_decorationDef;
    const ObjectList *zones = def->DecorationListFor(bTop);
    const QString &line = bTop ? def->GetHeaderLine() : def->GetFooterLine();
    // The line is printed only when its switch is on and the text is not empty.
    const bool withLine = (bTop ? def->GetMustPrintHeaderLine() : def->GetMustPrintFooterLine()) && !line.isEmpty();
    const int nZones = zones ? zones->Count() : 0;
    // With no zones and no line, no group is written, so the reader shows no header or footer at
    // all.
    if (nZones == 0 && !withLine)
        return;

    const int F = NormalHalfPoints();
    // A margin of 0 counts as 1797 twips. Example: 21 cm of paper (11906 twips) with unset margins
    // gives W = 11906 - 3594 = 8312, so the cells end at 2770, 5541 and 8312.
    const long long W = static_cast<long long>(v_paperW) - (v_marginL != 0 ? v_marginL : 1797) -
                        (v_marginR != 0 ? v_marginR : 1797);
    // Left, centre, right.
    const CTPageDecoration *cells[3] = {nullptr, nullptr, nullptr};
    // List entries are TObjects; any entry that is not a zone casts to null, which leaves its cell
    // empty.
    auto zoneAt = [&](int i) { return dynamic_cast<const CTPageDecoration *>(zones->Get(i)); };
    // One zone goes left; with two, the last goes right and the centre stays empty; with three,
    // the middle one is centred.
    if (nZones >= 1)
        cells[0] = zoneAt(0);
    if (nZones >= 2)
        cells[2] = zoneAt(nZones - 1);
    if (nZones >= 3)
        cells[1] = zoneAt(1);

    // Readers parse a header or footer on its own, starting from the default
    // of one fallback character per \u; this group writes none either.
    WriteLn(QStringLiteral("{\\%1 \\pard\\plain \\%2\\nowidctlpar\\widctlpar \\fs%3\\cgrid\\uc0")
                .arg(bTop ? QStringLiteral("header") : QStringLiteral("footer"),
                     bTop ? QStringLiteral("s15") : QStringLiteral("s16"))
                .arg(F));
    // The footer's line goes above the zone row at about two thirds of Normal: F 24 gives 15.84,
    // which rounds to 16.
    if (!bTop && withLine) {
        Write("{\\fs" + Num(RoundHalfEven(F * 0.66)) + " ");
        WriteEscaped(line);
        WriteLn(QStringLiteral(" \\par\\par}"));
    }
    // The zones sit in one borderless three-cell table row of equal widths.
    WriteLn(QStringLiteral("\\trowd \\trgaph20\\trrh200"));
    const long long ends[3] = {W / 3, (2 * W) / 3, W};
    for (int i = 0; i < 3; ++i) {
        QByteArray cell;
        // A page-number cell is aligned to the page edge, at the top in a header and at the bottom
        // in a footer; other cells are centred vertically.
        if (dynamic_cast<const CTPageNrDecoration *>(cells[i]))
            cell = bTop ? "\\clvertalt " : "\\clvertalb ";
        else
            cell = "\\clvertalc ";
        cell += "\\clcbpat0 \\cltxlrtb ";
        Write(cell);
        WriteLn(QStringLiteral("\\cellx") + QString::number(ends[i]));
    }
    const char *const aligns[3] = {"\\ql ", "\\qc ", "\\qr "};
    for (int i = 0; i < 3; ++i) {
        Write(QByteArray("\\pard \\intbl ") + aligns[i]);
        WriteZoneContent(cells[i]);
        WriteLn(QStringLiteral(" \\cell"));
    }
    WriteLn(QStringLiteral("\\row \\pard"));
    // The header's line goes below the zone row, after two empty paragraphs, at four fifths of
    // Normal: F 24 gives 19.
    if (bTop && withLine) {
        Write("{\\fs" + Num(RoundHalfEven(F * 0.8)) + " \\par\\par ");
        WriteEscaped(line);
        WriteLn(QStringLiteral("}"));
    }
    WriteLn(QStringLiteral("}"));
}

void CTRTFOutput::WriteZoneContent(const CTPageDecoration *pZone)
{
    if (!pZone)
        return;
    // The order of the tests matters: a CTPageNrDecoration is also a CTTextDecoration, and a
    // CTPreloadedGraphicDecoration is also a CTGraphicDecoration, so each derived type is tested
    // before its base.
    if (const auto *nr = dynamic_cast<const CTPageNrDecoration *>(pZone)) {
        Write(QByteArray("{\\cs17 "));
        WriteEscaped(TBaseMsg::GetUnicodeString(nr->v_capMsgNr, nullptr));
        Write(QByteArray("}"));
        // A PAGE field after the caption; the stored result 1 is shown until the reader computes
        // the field.
        WriteLn(QStringLiteral("{\\field{\\*\\fldinst {\\cs17 PAGE }}"));
        Write(QByteArray("{\\fldrslt {\\cs17\\lang1024 1}}}"));
    } else if (const auto *text = dynamic_cast<const CTTextDecoration *>(pZone)) {
        const int n = text->v_strs.Count();
        for (int i = 0; i < n; ++i) {
            Write(QByteArray("{\\cs17 "));
            WriteEscaped(text->v_strs.Strings(i));
            Write(QByteArray("}"));
            // Lines are separated by paragraph breaks inside the cell, with none after the last
            // line.
            if (i + 1 < n)
                WriteLn(QStringLiteral("{\\par}"));
        }
    } else if (const auto *pre = dynamic_cast<const CTPreloadedGraphicDecoration *>(pZone)) {
        // Zone pictures are written at scale 0.4 and without a trailing \par, because they sit
        // inside a table cell.
        PutGraphic(0.4, pre->GetGraphic(), false);
    } else if (const auto *file = dynamic_cast<const CTGraphicDecoration *>(pZone)) {
        QImage image;
        // An empty name or a file that fails to load leaves the cell empty, and no error is
        // raised.
        if (!file->v_fileName.isEmpty() && image.load(file->v_fileName)) {
            const TImageGraphic graphic(std::move(image));
            PutGraphic(0.4, &graphic, false);
        }
    }
}

// ---- text ----

void CTRTFOutput::TextStyle(const QString &szStr, TFontStyles pStyle, TColor nColor, int nTabIndex)
{
    EnsureHeader();
    const TFontStyles savedStyle = v_normalFont->Style();
    const TColor savedColor = v_normalFont->Color();
    // The ScopeExit restores Normal's style and colour even if writing throws, so the shared font
    // never keeps this text's settings.
    const ScopeExit restoreFont([&] {
        v_normalFont->SetStyle(savedStyle);
        v_normalFont->SetColor(savedColor);
    });
    // The requested styles are added to Normal's own; they cannot switch off a style that Normal
    // already has.
    const TFontStyles style = pStyle | savedStyle;
    v_normalFont->SetStyle(style);
    v_normalFont->SetColor(nColor);
    WriteFontProps(v_normalFont.get());
    QByteArray tabs;
    // One \tab per index; zero or a negative index writes none.
    for (int i = 0; i < nTabIndex; ++i)
        tabs += "\\tab ";
    Write(tabs);
    WriteEscaped(szStr);
    v_haveText = true;
    // Each style that was switched on is switched off again, so the following text is plain; the
    // colour stays until the next WriteFontProps.
    QByteArray off;
    if (style & fsBold)
        off += "\\b0 ";
    if (style & fsItalic)
        off += "\\i0 ";
    if (style & fsUnderline)
        off += "\\ul0 ";
    if (style & fsStrikeOut)
        off += "\\strike0 ";
    Write(off);
}

void CTRTFOutput::TextWriteln()
{
    EnsureHeader();
    // An empty line for readability, then \par ends the paragraph.
    WriteLn(QString());
    WriteLn(QStringLiteral("\\par"));
    v_haveText = false;
}

void CTRTFOutput::TextLeft(const QString &szStr, TFontStyles pStyle, TColor nColor)
{
    EnsureHeader();
    TextStyle(szStr, pStyle, nColor, 0);
    WriteLn(QStringLiteral("\\par"));
    v_haveText = false;
}

void CTRTFOutput::TextCenter(const QString &szStr, TFontStyles pStyle, TColor nColor)
{
    EnsureHeader();
    // EnsureHeader comes first because Write does not call it, so the \qc would otherwise come
    // before the document header. The \ql after \par returns the next paragraph to left alignment.
    Write(QByteArray("\\qc "));
    TextStyle(szStr, pStyle, nColor, 0);
    WriteLn(QStringLiteral("\\par \\ql"));
    v_haveText = false;
}

void CTRTFOutput::TextRight(const QString &szStr, TFontStyles pStyle, TColor nColor)
{
    EnsureHeader();
    Write(QByteArray("\\qr "));
    TextStyle(szStr, pStyle, nColor, 0);
    WriteLn(QStringLiteral("\\par \\ql"));
    v_haveText = false;
}

void CTRTFOutput::NewPage()
{
    // Ends the line first so the \page control word stands on its own line.
    EnsureHeader();
    WriteLn(QString());
    WriteLn(QStringLiteral("\\page"));
    v_haveText = false;
}

void CTRTFOutput::TextWithFont(const TFont *pFont, const QString &szStr, bool bNumbered)
{
    EnsureHeader();
    // A font that is not one of the eight document fonts is written as Normal.
    if (FontIndexOf(pFont) < 0)
        pFont = v_normalFont.get();
    // A paragraph left open by TextStyle calls is ended before the styled paragraph starts.
    if (v_haveText)
        WriteLn(QStringLiteral("\\par"));
    // A numbered paragraph is preceded by a listtext group that carries its label, written with
    // the paragraph's style and font.
    if (bNumbered) {
        Write(QByteArray("{\\listtext\\pard\\plain\\s"));
        WriteLn(QString::number(FontIndexOf(pFont)));
        WriteFontProps(pFont);
        WriteLn(QStringLiteral("\\hich\\af1\\dbch\\af0\\loch\\f1 X.\\tab"));
        WriteLn(QStringLiteral("}"));
    }
    WriteLn(QStringLiteral("\\pard\\plain"));
    WriteLn(QStringLiteral("{"));
    // The braces keep this paragraph's style and font properties from reaching the text that
    // follows.
    WriteParagraphStyle(pFont, bNumbered);
    WriteEscaped(szStr);
    WriteLn(QStringLiteral("\\par"));
    WriteLn(QStringLiteral("}"));
    v_haveText = false;
}

// ---- tables ----

void CTRTFOutput::WriteCellLines(CTDocTable *pTable, int nColumn, int nRow)
{
    // A cell with no lines writes nothing, leaving the cell empty.
    const TStringList *lines = pTable->GetStrings(nColumn, nRow);
    if (!lines)
        return;
    const TFontStyles styles = pTable->GetStyles(nColumn, nRow);
    const TColor color = pTable->GetFontColor(nColumn, nRow);
    for (int i = 0; i < lines->Count(); ++i) {
        // Every line after the first starts a new paragraph within the same cell.
        if (i > 0)
            TextWriteln();
        TextStyle(lines->Strings(i), styles, color, 0);
    }
}

void CTRTFOutput::WriteRowDefinition(CTDocTable *pTable, int nRow)
{
    const int ppi = v_ppi > 0 ? v_ppi : 96;
    // Converts pixels to twips with integer division, which truncates; an unknown ppi is taken as
    // 96.
    auto twips = [ppi](long long pixels) { return pixels * 1440 / ppi; };
    // A negative height would make the row exactly that high and cut its
    // text off (a row too low to measure); 0 lets it grow.
    const long long height = std::max(0LL, twips(pTable->GetRowHeight(nRow)) - 50);
    QByteArray row = "\\trowd \\trgaph20\\trrh" + Num(height) + " ";
    row += "\\trpaddft3\\trpaddt40\\trpaddfb3\\trpaddb10\\trpaddfl3\\trpaddl20\\trpaddfr3\\trpaddr20 ";
    // Title rows are marked as header rows, which readers repeat at the top of each page the table
    // spans.
    if (nRow < pTable->GetNbTitleRows())
        row += "\\trhdr";
    Write(row);
    WriteLn(QString());

    const int nbColumns = pTable->GetNbColumns();
    long long x = 0;
    for (int c = 0; c < nbColumns;) {
        // A spanned cell becomes one cell whose right edge includes the widths of all the columns
        // it covers.
        const int last = c + pTable->GetColumnSpan(c, nRow) - 1;
        for (int k = c; k <= last; ++k)
            x += pTable->GetColumnWidth(k);
        QByteArray def = "\\clvertalt ";
        // k receives the border colour when the matching Has call reports a border.
        TColor k;
        if (pTable->HasTopBorderColor(c, nRow, k))
            def += "\\clbrdrt\\brdrs\\brdrw10\\brdrcf" + Num(ColorNumber(k)) + " ";
        if (pTable->HasBottomBorderColor(c, nRow, k))
            def += "\\clbrdrb\\brdrs\\brdrw10\\brdrcf" + Num(ColorNumber(k)) + " ";
        if (pTable->HasLeftBorderColor(c, nRow, k))
            def += "\\clbrdrl\\brdrs\\brdrw10\\brdrcf" + Num(ColorNumber(k)) + " ";
        if (pTable->HasRightBorderColor(c, nRow, k))
            def += "\\clbrdrr\\brdrs\\brdrw10\\brdrcf" + Num(ColorNumber(k)) + " ";
        const TColor bg = pTable->GetBgColor(c, nRow);
        // White gets no background colour, a listed colour gets its number, and any other colour
        // is written as shading over colour 0.
        if (ColorToRGB(bg) == 0xFFFFFF)
            def += "\\clcbpat0";
        else if (const int n = ColorNumber(bg); n > 0)
            def += "\\clcbpat" + Num(n);
        else
            def += "\\clshdng1000\\clcbpat0";
        def += " \\cltxlrtb ";
        // Right-aligned cells get extra right padding, so their text does not touch the border.
        if (pTable->GetHorAlign(c, nRow) == taRightJustify)
            def += "\\clpadfr3\\clpadr40";
        Write(def);
        // \cellx is the cumulative right edge. Converting the summed pixels once keeps truncation
        // from adding up: widths 100 and 50 at 96 per inch give edges at 1500 and 2250 twips.
        WriteLn(QStringLiteral("\\cellx") + QString::number(twips(x)));
        c = last + 1;
    }
}

void CTRTFOutput::WriteRowCells(CTDocTable *pTable, int nRow)
{
    const int nbColumns = pTable->GetNbColumns();
    // Columns must be stepped exactly as in WriteRowDefinition, so the count of \cell words
    // matches the count of \cellx words.
    for (int c = 0; c < nbColumns;) {
        QByteArray content = "\\pard \\intbl ";
        switch (pTable->GetHorAlign(c, nRow)) {
        case taRightJustify:
            content += "\\qr ";
            break;
        case taCenter:
            content += "\\qc ";
            break;
        default:
            content += "\\ql ";
            break;
        }
        Write(content);
        TGraphic *graphic = nullptr;
        double scale = 1.0;
        // A cell's picture goes before its text and is followed by a \par.
        if (pTable->GetGraphic(c, nRow, graphic, scale) && graphic && !graphic->Empty())
            PutGraphic(scale, graphic, true);
        {
            // The cell's font size applies only to its own text; the ScopeExit puts Normal's size
            // back, even if writing throws.
            const int savedSize = v_normalFont->Size();
            const ScopeExit restoreSize([&] { v_normalFont->SetSize(savedSize); });
            v_normalFont->SetSize(pTable->GetFontSize(c, nRow));
            WriteCellLines(pTable, c, nRow);
        }
        WriteLn(QStringLiteral(" \\cell"));
        c += pTable->GetColumnSpan(c, nRow);
    }
}

void CTRTFOutput::PutDocTable(CTDocTable *pTable)
{
    // The header is written even when the table is null.
    EnsureHeader();
    if (!pTable)
        return;
    // An open paragraph is closed so the table starts on its own line.
    if (v_haveText)
        TextWriteln();

    TFont tableFont;
    TFont savedFont;
    // The table's characteristics are applied to a copy of Normal, and a second copy restores
    // Normal once the table is written.
    CopyFont(v_normalFont.get(), &tableFont);
    CopyFont(v_normalFont.get(), &savedFont);
    pTable->GetFontCharacteristics(tableFont);
    SetNormalFontCharacteristics(&tableFont);
    // The table's face is the Normal font only while the table is written.
    const ScopeExit restoreFont([&] { SetNormalFontCharacteristics(&savedFont); });

    const int nbRows = pTable->GetNbRows();
    for (int r = 0; r < nbRows; ++r) {
        // Each row is its definition, then its cell contents, then \row, which closes it.
        WriteRowDefinition(pTable, r);
        WriteRowCells(pTable, r);
        WriteLn(QStringLiteral("\\row \\pard"));
    }
}

// ---- pictures ----

void CTRTFOutput::WriteBlipData(const QByteArray &data)
{
    QByteArray out;
    // Two hex digits per byte, two more for every 64 bytes for the line break (size / 32), plus
    // two spare.
    out.reserve(data.size() * 2 + data.size() / 32 + 2);
    for (qsizetype i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
        // A line break after every 64 input bytes, that is 128 hex digits.
        if ((i + 1) % 64 == 0)
            out += "\r\n";
    }
    Write(out);
}

void CTRTFOutput::PutGraphic(double nScale, const TGraphic *pGraphic, bool bAddNewLine)
{
    EnsureHeader();
    // A missing picture or one with no size writes nothing, not even the \par.
    if (!pGraphic || pGraphic->Width() <= 0 || pGraphic->Height() <= 0)
        return;
    if (!std::isfinite(nScale)) {
        LogRefusedScale(nScale);
        return;
    }
    const auto *metafile = dynamic_cast<const TMetafile *>(pGraphic);
    // Anything that is not a metafile is drawn once into a metafile of the same pixel size; the
    // recursive call then takes the metafile branch, so it recurses only one level.
    if (!metafile) {
        TMetafile redrawn(pGraphic->Width(), pGraphic->Height());
        {
            TMetafileCanvas canvas(&redrawn, nullptr);
            pGraphic->Draw(canvas, TRect{0, 0, pGraphic->Width(), pGraphic->Height()});
        }
        PutGraphic(nScale, &redrawn, bAddNewLine);
        return;
    }
    // Example: nScale 1 at 96 pixels per inch gives s = 1 / 120 × 96 = 0.8.
    const double s = nScale / 120.0 * v_ppi;
    QByteArray head;
    if (Word2000Compatible) {
        // In this mode the scale is a percentage plus the natural size: s 0.8 gives
        // \picscalex80\picscaley80.
        const std::optional<long long> P = ScaledNumber(s * 100.0);
        if (!P) {
            LogRefusedScale(nScale);
            return;
        }
        head = "{\\*\\shppict {\\pict \\emfblip\\picscalex" + Num(*P) + "\\picscaley" + Num(*P) +
               NaturalSize(metafile->Width(), metafile->Height(), metafile->PixelsPerInch());
    } else {
        // Otherwise the goal size is given directly at 100 percent: a 100-pixel-wide picture with
        // s 0.8 gives 100 × 0.8 × 12 = 960 twips.
        const std::optional<long long> W = ScaledNumber(metafile->Width() * s * 1440.0 / 120.0);
        const std::optional<long long> H = ScaledNumber(metafile->Height() * s * 1440.0 / 120.0);
        if (!W || !H) {
            LogRefusedScale(nScale);
            return;
        }
        head =
            "{\\*\\shppict {\\pict \\emfblip\\picscalex100\\picscaley100\\picwgoal" + Num(*W) + "\\pichgoal" + Num(*H);
    }
    // The head, then the hex data, then the closing of the pict and shppict groups.
    Write(head + "\r\n");
    WriteBlipData(metafile->Bytes());
    WriteLn(QStringLiteral("}}"));
    if (bAddNewLine)
        WriteLn(QStringLiteral("\\par"));
}

void CTRTFOutput::PutGraphicFromFile(double nScale, const QString &szFileName, int nImageType, int nImageW,
                                     int nImageH)
{
    EnsureHeader();
    // Only type 1 or type 2 with non-zero sizes is written; any other call writes nothing.
    if (nImageW == 0 || nImageH == 0 || (nImageType != 1 && nImageType != 2))
        return;
    const char *keyword = nImageType == 1 ? "emfblip" : "jpegblip";
    const double s = nScale / 120.0 * v_ppi;
    // The scale is checked before the file is read, so a refused scale never opens the file.
    const std::optional<long long> P = ScaledNumber(s * 100.0);
    if (!P) {
        LogRefusedScale(nScale);
        return;
    }
    QByteArray data;
    try {
        // Anything thrown while opening or reading the file is caught below, and the picture is
        // left out.
        CTMyFileStream file(szFileName, 0x20);
        data = file.readAll();
    } catch (...) {
        // an unreadable file leaves the picture out
        qCDebug(lcReport).noquote() << "Picture left out: reading" << szFileName << "failed:" << CurrentExceptionText();
        return;
    }
    // A JPEG carries its own size, which readers use; an EMF blip needs it
    // given, as in PutGraphic.
    Write(QByteArray("{\\*\\shppict {\\pict \\") + keyword + "\\picscalex" + Num(*P) + "\\picscaley" + Num(*P) +
          (nImageType == 1 ? NaturalSize(nImageW, nImageH, v_ppi) : QByteArray()) + "\r\n");
    WriteBlipData(data);
    WriteLn(QStringLiteral("}}"));
    // Unlike PutGraphic, a picture from a file always ends its paragraph.
    WriteLn(QStringLiteral("\\par"));
}
