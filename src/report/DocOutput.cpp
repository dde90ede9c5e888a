/*
 * Holds what every document writer shares: eight document fonts, set up from a size and style
 * table in a face chosen by the UI language, and a list of face names that each font setter
 * extends. The heading, title and plain-text calls forward to the abstract TextWithFont and
 * TextStyle family that a concrete writer implements. PutRichText walks an edit control's
 * paragraphs and turns them into those calls. PutStringGrid goes out through a temporary
 * CTDocTable built from the grid. SplitStringInLines wraps text to a pixel width by measuring it
 * on the canvas of a 1×1 bitmap.
 */
#include "report/DocOutput.h"

#include "dialogs/LangSupport.h"
#include "platform/QtCanvas.h"
#include "report/DocTable.h"

#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>

using namespace platform;

namespace {

// Starting size and style of one document font; the table below holds one per FontIndex so the
// constructor can set all fonts in one loop.
struct FontDefault
{
    int size;
    TFontStyles style;
};

// Sizes and styles in FontIndex order.
constexpr FontDefault kFontDefaults[CTDocOutput::fiCount] = {
    {10, 0},                  // Normal
    {20, fsBold},             // Heading0
    {18, fsBold},             // Heading1
    {16, fsBold | fsItalic},  // Heading2
    {14, fsBold},             // Heading3
    {12, fsBold | fsItalic},  // Heading4
    {12, fsBold},             // Title
    {10, fsBold},             // SubTitle
};

// Maps a Qt character format onto the four style flags. Any weight at or above QFont::Bold counts
// as bold; a lighter weight such as DemiBold does not.
TFontStyles StylesOf(const QTextCharFormat &fmt)
{
    TFontStyles s = 0;
    if (fmt.fontWeight() >= QFont::Bold)
        s |= fsBold;
    if (fmt.fontItalic())
        s |= fsItalic;
    if (fmt.fontUnderline())
        s |= fsUnderline;
    if (fmt.fontStrikeOut())
        s |= fsStrikeOut;
    return s;
}

// A run without an explicit colour is in the control's text colour, which a
// document shows in its automatic colour.
TColor ColorOf(const QTextCharFormat &fmt)
{
    if (fmt.foreground().style() == Qt::NoBrush)
        return clWindowText;
    // Only red, green and blue reach the TColor; the alpha channel of the brush colour is dropped.
    const QColor c = fmt.foreground().color();
    return RGB(c.red(), c.green(), c.blue());
}

// Takes the first name of the run's family list. A run naming no family gives an empty string,
// which compares equal only to another such run.
QString FamilyOf(const QTextCharFormat &fmt)
{
    const QStringList families = fmt.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

// Decides whether a paragraph can go out as one run: styles, colour, first family and point size
// must agree. Runs that differ in anything else, such as background, compare as equal.
bool SameAttributes(const QTextCharFormat &a, const QTextCharFormat &b)
{
    return StylesOf(a) == StylesOf(b) && ColorOf(a) == ColorOf(b) && FamilyOf(a) == FamilyOf(b) &&
           a.fontPointSize() == b.fontPointSize();
}

// True only for disc, circle and square markers. Paragraphs of numbered lists (decimal, alpha,
// roman) return false and go out as plain text, without a marker.
bool IsBulletList(const QTextBlock &block)
{
    const QTextList *list = block.textList();
    if (!list)
        return false;
    const auto style = list->format().style();
    return style == QTextListFormat::ListDisc || style == QTextListFormat::ListCircle ||
           style == QTextListFormat::ListSquare;
}

// Character format at a position of the block's text (0-based).
QTextCharFormat FormatAt(const QTextBlock &block, int nPos)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        const int from = frag.position() - block.position();
        if (nPos >= from && nPos < from + frag.length())
            return frag.charFormat();
    }
    // Reached when no fragment covers the position, for example in an empty block; the block's own
    // character format is used then.
    return block.charFormat();
}

// Compares each fragment with the first one. A block without fragments, such as an empty
// paragraph, counts as uniform.
bool UniformFormat(const QTextBlock &block)
{
    bool first = true;
    QTextCharFormat ref;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat fmt = it.fragment().charFormat();
        if (first) {
            ref = fmt;
            first = false;
        } else if (!SameAttributes(ref, fmt)) {
            return false;
        }
    }
    return true;
}

// Only space and tab separate words; other white space, such as a non-breaking space, stays inside
// a word.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

} // namespace

CTDocOutput::CTDocOutput(const QString &szApplName, CTDecorationDefinition *pDecorationDef)
    : v_applName(szApplName),
      v_fontNames{QStringLiteral("Arial"),       QStringLiteral("Tahoma"),   QStringLiteral("Verdana"),
                  QStringLiteral("Courier New"), QStringLiteral("Segoe UI"), QStringLiteral("MS Sans Serif")},
      v_normalFont(std::make_unique<TFont>()), v_titleFont(std::make_unique<TFont>()),
      v_subTitleFont(std::make_unique<TFont>()), v_heading0Font(std::make_unique<TFont>()),
      v_heading1Font(std::make_unique<TFont>()), v_heading2Font(std::make_unique<TFont>()),
      v_heading3Font(std::make_unique<TFont>()), v_heading4Font(std::make_unique<TFont>()),
      v_decorationDef(pDecorationDef)
{
    // v_fonts must follow FontIndex order, because kFontDefaults and Font() index by the same
    // position. The pointers refer to fonts owned by the unique_ptr members, so they stay valid
    // exactly as long as the writer.
    v_fonts = {v_normalFont.get(),    v_heading0Font.get(), v_heading1Font.get(), v_heading2Font.get(),
               v_heading3Font.get(),  v_heading4Font.get(), v_titleFont.get(),    v_subTitleFont.get()};
    // Both possible faces are already among the six names v_fontNames starts with, so no
    // AddFontName is needed here. Colours are not set and keep TFont's default.
    const QString face =
        CTLangSupport::UseUnicodeFont(LanguageID) ? QStringLiteral("Tahoma") : QStringLiteral("Arial");
    for (int i = 0; i < fiCount; ++i) {
        v_fonts[i]->SetName(face);
        v_fonts[i]->SetSize(kFontDefaults[i].size);
        v_fonts[i]->SetStyle(kFontDefaults[i].style);
    }
}

CTDocOutput::~CTDocOutput() = default;

void CTDocOutput::CopyFont(const TFont *pFrom, TFont *pTo)
{
    if (!pFrom || !pTo)
        return;
    pTo->SetName(pFrom->Name());
    pTo->SetSize(pFrom->Size());
    pTo->SetStyle(pFrom->Style());
    pTo->SetColor(pFrom->Color());
}

// A null pFrom changes nothing and records no face. Otherwise the face now in pTo is appended to
// v_fontNames unless that list already holds it, letter case ignored.
void CTDocOutput::SetFontCharacteristics(TFont *pTo, const TFont *pFrom)
{
    CopyFont(pFrom, pTo);
    if (pFrom)
        AddFontName(pTo->Name());
}

void CTDocOutput::SetNormalFontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_normalFont.get(), pFont);
}
void CTDocOutput::SetTitleFontCharacteristics(const TFont *pFont) { SetFontCharacteristics(v_titleFont.get(), pFont); }
void CTDocOutput::SetSubTitleFontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_subTitleFont.get(), pFont);
}
void CTDocOutput::SetHeading0FontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_heading0Font.get(), pFont);
}
void CTDocOutput::SetHeading1FontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_heading1Font.get(), pFont);
}
void CTDocOutput::SetHeading2FontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_heading2Font.get(), pFont);
}
void CTDocOutput::SetHeading3FontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_heading3Font.get(), pFont);
}
void CTDocOutput::SetHeading4FontCharacteristics(const TFont *pFont)
{
    SetFontCharacteristics(v_heading4Font.get(), pFont);
}

// Each getter copies a document font out; a null pFont leaves everything unchanged.
void CTDocOutput::GetNormalFontCharacteristics(TFont *pFont) const { CopyFont(v_normalFont.get(), pFont); }
void CTDocOutput::GetTitleFontCharacteristics(TFont *pFont) const { CopyFont(v_titleFont.get(), pFont); }
void CTDocOutput::GetSubTitleFontCharacteristics(TFont *pFont) const { CopyFont(v_subTitleFont.get(), pFont); }
void CTDocOutput::GetHeading0FontCharacteristics(TFont *pFont) const { CopyFont(v_heading0Font.get(), pFont); }
void CTDocOutput::GetHeading1FontCharacteristics(TFont *pFont) const { CopyFont(v_heading1Font.get(), pFont); }
void CTDocOutput::GetHeading2FontCharacteristics(TFont *pFont) const { CopyFont(v_heading2Font.get(), pFont); }
void CTDocOutput::GetHeading3FontCharacteristics(TFont *pFont) const { CopyFont(v_heading3Font.get(), pFont); }
void CTDocOutput::GetHeading4FontCharacteristics(TFont *pFont) const { CopyFont(v_heading4Font.get(), pFont); }

// A name already present in another letter case is not added again, so a face keeps the number of
// its first spelling.
void CTDocOutput::AddFontName(const QString &szName)
{
    if (FontNumber(szName) < 0)
        v_fontNames.append(szName);
}

int CTDocOutput::FontNumber(const QString &szName) const
{
    for (int i = 0; i < v_fontNames.size(); ++i)
        if (v_fontNames[i].compare(szName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Compares pointers, not attributes: a copy of a document font with identical settings still gives
// -1.
int CTDocOutput::FontIndexOf(const TFont *pFont) const
{
    for (int i = 0; i < fiCount; ++i)
        if (v_fonts[i] == pFont)
            return i;
    return -1;
}

// Bits 20, 21 and 22 are the same positions UseDataFromStringGrid reads as bold, italic and
// underline in a grid item's flags.
TFontStyles CTDocOutput::GetFontStyle(int Attrs)
{
    if (Attrs & (1 << 20))
        return fsBold;
    if (Attrs & (1 << 21))
        return fsItalic;
    if (Attrs & (1 << 22))
        return fsUnderline;
    return 0;
}

// Plain text in the Normal font, with no extra style, the control text colour and no tab stop.
void CTDocOutput::TextWrite(const QString &szStr) { TextStyle(szStr, 0, clWindowText, 0); }

// The flag is ignored; the text goes out left-aligned in the control text colour.
void CTDocOutput::TextLeft(const QString &szStr, bool /*bDummy*/) { TextLeft(szStr, 0, clWindowText); }

// bIndexEntry is passed on as TextWithFont's bNumbered, so an index entry goes out as an outline
// item; titles and subtitles never do.
void CTDocOutput::TextHeading0(const QString &szStr, bool bIndexEntry)
{
    TextWithFont(v_heading0Font.get(), szStr, bIndexEntry);
}
void CTDocOutput::TextHeading1(const QString &szStr, bool bIndexEntry)
{
    TextWithFont(v_heading1Font.get(), szStr, bIndexEntry);
}
void CTDocOutput::TextHeading2(const QString &szStr, bool bIndexEntry)
{
    TextWithFont(v_heading2Font.get(), szStr, bIndexEntry);
}
void CTDocOutput::TextHeading3(const QString &szStr, bool bIndexEntry)
{
    TextWithFont(v_heading3Font.get(), szStr, bIndexEntry);
}
void CTDocOutput::TextHeading4(const QString &szStr, bool bIndexEntry)
{
    TextWithFont(v_heading4Font.get(), szStr, bIndexEntry);
}
void CTDocOutput::TextTitle(const QString &szStr, bool /*bDummy*/) { TextWithFont(v_titleFont.get(), szStr, false); }
void CTDocOutput::TextSubTitle(const QString &szStr, bool /*bDummy*/)
{
    TextWithFont(v_subTitleFont.get(), szStr, false);
}

void CTDocOutput::PutGraphicFromFile(double, const QString &, int, int, int) {}

// The table copies text, styles, spans, sizes and borders from the grid. It is destroyed when this
// call returns, so the writer may use the pointer only during PutDocTable.
void CTDocOutput::PutStringGrid(QTableWidget *pGrid)
{
    if (!pGrid)
        return;
    CTDocTable table(pGrid);
    PutDocTable(&table);
}

// Both loops stop at the smaller of the grid's and the table's counts, because the table clamps to
// at least one and at most MaxDimension. For example, a grid with no rows becomes a one-row table,
// and no row height is written.
void CTDocOutput::CalcStringGridDimensions(QTableWidget *pGrid, int nApplExtraWidth)
{
    if (!pGrid)
        return;
    CTDocTable table(pGrid);
    table.CalculatePixelSizes(nApplExtraWidth);
    for (int r = 0; r < pGrid->rowCount() && r < table.GetNbRows(); ++r)
        pGrid->setRowHeight(r, table.GetRowHeight(r));
    for (int c = 0; c < pGrid->columnCount() && c < table.GetNbColumns(); ++c)
        pGrid->setColumnWidth(c, table.GetColumnWidth(c));
}

// Each paragraph of the control is one run. A run whose character attributes
// agree throughout goes out in one piece with its paragraph's alignment;
// otherwise word by word, each word in the attributes of its first letter.
// Paragraph ends become TextWriteln; an empty paragraph adds only its end.
void CTDocOutput::PutRichText(QTextEdit *pRichText)
{
    if (!pRichText)
        return;
    // The control's font replaces the Normal font, so every TextStyle call below uses it. This
    // overwrites any Normal font set earlier and records its face.
    TFont font;
    AssignQFont(font, pRichText->font());
    SetNormalFontCharacteristics(&font);

    const QTextDocument *doc = pRichText->document();
    // Breaks are held back. Each paragraph after the first owes one TextWriteln, and an empty
    // paragraph only adds to the count. For paragraphs "a", "" and "b", the calls are a,
    // TextWriteln, TextWriteln, b.
    int pendingBreaks = 0;
    bool first = true;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (!first)
            ++pendingBreaks;
        const QString text = block.text();
        // The first paragraph is never skipped, so an empty first paragraph still sends an empty
        // string through TextStyle in the block's own format.
        if (!first && text.isEmpty())
            continue;
        first = false;
        for (; pendingBreaks > 0; --pendingBreaks)
            TextWriteln();

        if (UniformFormat(block)) {
            const QTextCharFormat fmt = FormatAt(block, 0);
            const TFontStyles s = StylesOf(fmt);
            const TColor c = ColorOf(fmt);
            // Right alignment is checked before centring and before lists. A right-aligned or
            // centred list item therefore loses its bullet, and justified text falls through to
            // the left-aligned branch.
            const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
            if (align & (Qt::AlignRight | Qt::AlignTrailing)) {
                TextRight(text, s, c);
            } else if (align & Qt::AlignHCenter) {
                TextCenter(text, s, c);
            } else if (IsBulletList(block)) {
                // The bullet goes out as its own run, then the paragraph text after one tab stop.
                TextStyle(QString(QChar(0x2022)), s, c, 0);
                TextStyle(text, s, c, 1);
            } else {
                TextStyle(text, s, c, 0);
            }
            continue;
        }

        // Leading blanks and tabs of a word go out as blanks, the word as is.
        int j = 0;
        // A mixed-format paragraph loses its alignment and bullet; each word is its leading
        // blanks, as spaces, plus the non-blank characters after them. For example, "ab\tcd" goes
        // out as "ab" and " cd".
        while (j < text.size()) {
            QString word;
            for (; j < text.size() && IsBlank(text[j]); ++j)
                word += u' ';
            const int wordStart = j;
            for (; j < text.size() && !IsBlank(text[j]); ++j)
                word += text[j];
            // A last word made only of trailing blanks has wordStart equal to the text length, so
            // the format of the final blank is used instead.
            const QTextCharFormat fmt = FormatAt(block, wordStart < text.size() ? wordStart : j - 1);
            TextStyle(word, StylesOf(fmt), ColorOf(fmt), 0);
        }
    }
    // Writes the breaks still owed by empty paragraphs at the end of the control.
    for (; pendingBreaks > 0; --pendingBreaks)
        TextWriteln();
}

// Greedy fill: each piece is a word with its trailing space, and the loop ends after the last
// piece, which has none. For example, if "aa bb " fits but "aa bb cc" does not, "aa bb cc" becomes
// "aa bb " followed by " \r\n", then "cc".
QString CTDocOutput::WrapLineToWidth(QString szLine, TCanvas &canvas, int nMaxPixelWidth)
{
    QString out;
    QString current;
    int q;
    do {
        q = szLine.indexOf(u' ') + 1;
        QString word;
        if (q > 0) {
            word = szLine.left(q);
            szLine.remove(0, q);
        } else {
            word = szLine;
            szLine.clear();
        }
        const QString candidate = current + word;
        if (canvas.TextWidth(candidate) > nMaxPixelWidth) {
            if (!current.isEmpty()) {
                out += current + QStringLiteral(" \r\n");
                current = word;
            } else {
                out += word;
                current.clear();
            }
        } else {
            current = candidate;
        }
    } while (q != 0);
    return out + current;
}

QString CTDocOutput::SplitStringInLines(const QString &szStr, const TFont *pFont, int nMaxPixelWidth)
{
    // Text is measured on the canvas of a 1×1 bitmap in pFont, or in the canvas's own font when
    // pFont is null.
    TBitmap scratch(1, 1);
    QtCanvas &canvas = scratch.Canvas();
    if (pFont)
        canvas.Font().Assign(*pFont);
    QString result;
    QString rest = szStr;
    int p;
    do {
        // p is one past the CR, so p-1 is the line's length and removing p+1 characters drops the
        // line, its CR and its LF. For "ab\r\ncd": p is 3, "ab" is wrapped, and "cd" remains. A
        // lone CR or LF is not a line break.
        p = rest.indexOf(QStringLiteral("\r\n")) + 1;
        if (p == 0) {
            result += WrapLineToWidth(rest, canvas, nMaxPixelWidth);
        } else {
            result += WrapLineToWidth(rest.left(p - 1), canvas, nMaxPixelWidth) + QStringLiteral("\r\n");
            rest.remove(0, p + 1);
        }
    } while (p != 0);
    return result;
}
