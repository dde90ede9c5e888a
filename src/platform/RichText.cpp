/*
 * Turns RTF bytes into a QTextDocument and replaces text in a document. Reader walks the bytes
 * once in Run. A brace pushes or pops a State, a control word or symbol changes the format or
 * destination, and each plain or escaped byte reaches Text. Text sends the character to the
 * pending body text, the font-table name or the colour-table entry, depending on the destination.
 * Body text collects in m_pending, and Flush inserts it with the format of the current State, so
 * m_st must not change while text is pending. ReadRichText runs a Reader inside one edit block,
 * LoadRichText wraps it for a QTextEdit, and ReplaceInDocument swaps every case-sensitive match.
 */
#include "platform/RichText.h"

#include <QColor>
#include <QMap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {

namespace {

// Deeper nesting than this is skipped rather than followed.
constexpr int kMaxDepth = 512;

// Code page 1252 for the bytes 0x80..0x9F; the rest of the page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Callers pass only bytes that std::isxdigit accepted; letters of either case fold to lower case,
// so 'C' gives 'c' - 'a' + 10 = 12.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// Bytes outside 0x80..0x9F become the code point of the same number, so 0xE9 gives U+00E9; bytes
// inside it take the table entry at b - 0x80.
QChar Cp1252(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0)
        return QChar(kCp1252High[b - 0x80]);
    return QChar(char16_t(b));
}

// Where characters and control words go. FontEntry is the font table after a \f word has named the
// font now being read.
enum class Dest { Text, FontTable, FontEntry, ColorTable, Skip };

// Copied onto m_stack at '{' and restored at '}', so every property or destination change inside a
// group ends with that group.
struct State
{
    Dest dest = Dest::Text;
    // Character properties.
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    // In half-points: 24 is 12 pt, the size used until \fs sets another.
    int halfPoints = 24;
    // Index into m_colors as set by \cf.
    int colorIx = 0;
    // -1 means no \f has been seen since the last \plain, and CharFormat then falls back to
    // m_defFont.
    int fontIx = -1;
    // Paragraph properties.
    Qt::Alignment align = Qt::AlignLeft;
    // Fallback characters after \uN.
    int uc = 1;
    // Font-table entry being read.
    int entryFont = -1;
};

// One colour-table entry; a component the entry never set stays 0.
struct Color
{
    int r = 0, g = 0, b = 0;
};

// Holds m_data by reference, so the bytes must outlive the Reader. The cursor starts at position 0
// of the document, and ReadRichText has already cleared it.
class Reader
{
public:
    Reader(const QByteArray &data, QTextDocument *doc) : m_data(data), m_doc(doc), m_cursor(doc) {}

    void Run();

private:
    void ControlWord(const QByteArray &word, bool hasParam, long long param);
    void ControlSymbol(char c);
    void Text(QChar ch);
    void Flush();
    void EndParagraph();
    void SkipFallback(int n);
    void StartGroupSkip(); // current group becomes a skipped destination

    QTextCharFormat CharFormat() const;

    const QByteArray &m_data;
    qsizetype m_pos = 0;
    QTextDocument *m_doc;
    QTextCursor m_cursor;
    std::vector<State> m_stack;
    State m_st;
    int m_overflow = 0; // groups opened beyond kMaxDepth, still unclosed
    // Set by \* and used up by the next control word; a brace clears it too, so it only marks the
    // first word of a group.
    bool m_starDest = false;
    // Body text not yet in the document; it is inserted by Flush.
    QString m_pending;
    // Set by \cell: a tab goes in before the next body character, so the last cell of a row, which
    // \row closes, gets no trailing tab.
    bool m_cellPending = false;
    // Font and colour tables.
    QMap<int, QString> m_fonts;
    QString m_entryName;
    // In file order, so the \cf number is the vector index.
    std::vector<Color> m_colors;
    Color m_curColor;
    // False while the entry being read has no \red, \green or \blue; a bare ';' then adds a
    // Color{} entry.
    bool m_colorSet = false;
    // Set by \deff.
    int m_defFont = 0;
};

// Built from m_st at the moment of the call, which is why format changes flush first.
QTextCharFormat Reader::CharFormat() const
{
    QTextCharFormat f;
    f.setFontWeight(m_st.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(m_st.italic);
    f.setFontUnderline(m_st.underline);
    f.setFontStrikeOut(m_st.strike);
    // \fs can hold at most 3276 here: 3276 becomes 1638 pt, and \fs1 is raised to 2, which is 1
    // pt.
    f.setFontPointSize(std::clamp(m_st.halfPoints, 2, 3276) / 2.0);
    const int fontIx = m_st.fontIx >= 0 ? m_st.fontIx : m_defFont;
    // A number that is missing from the table or has an empty name leaves the document's default
    // family.
    if (auto it = m_fonts.constFind(fontIx); it != m_fonts.constEnd() && !it->isEmpty())
        f.setFontFamilies({*it});
    // Colour 0 is "automatic": the box's own text colour.
    if (m_st.colorIx > 0 && m_st.colorIx < int(m_colors.size())) {
        const Color &c = m_colors[std::size_t(m_st.colorIx)];
        f.setForeground(QColor(c.r, c.g, c.b));
    }
    return f;
}

// Sets the alignment of the current block only when it differs, then inserts the whole run in one
// call.
void Reader::Flush()
{
    if (m_pending.isEmpty())
        return;
    QTextBlockFormat bf = m_cursor.blockFormat();
    if (bf.alignment() != m_st.align) {
        bf.setAlignment(m_st.align);
        m_cursor.setBlockFormat(bf);
    }
    m_cursor.insertText(m_pending, CharFormat());
    m_pending.clear();
}

void Reader::Text(QChar ch)
{
    // Control characters other than the tab have no place in the text.
    if (ch.unicode() < 0x20 && ch != QLatin1Char('\t'))
        return;
    // Body text only grows when the destination is Text, so m_pending stays empty in every other
    // destination.
    switch (m_st.dest) {
    case Dest::Text:
        if (m_cellPending) {
            m_cellPending = false;
            m_pending += QLatin1Char('\t');
        }
        m_pending += ch;
        break;
    case Dest::FontEntry:
    case Dest::FontTable:
        // A ';' ends a font entry; a name read before any \f number is thrown away.
        if (ch == QLatin1Char(';')) {
            if (m_st.entryFont >= 0)
                m_fonts.insert(m_st.entryFont, m_entryName.trimmed());
            m_entryName.clear();
        } else {
            m_entryName += ch;
        }
        break;
    case Dest::ColorTable:
        // Only ';' matters in the colour table: the components come from control words, and spaces
        // between entries are ignored.
        if (ch == QLatin1Char(';')) {
            m_colors.push_back(m_colorSet ? m_curColor : Color{});
            m_curColor = Color{};
            m_colorSet = false;
        }
        break;
    case Dest::Skip:
        break;
    }
}

// Outside body text this does nothing, so a \par inside the font table or a skipped group adds no
// paragraph.
void Reader::EndParagraph()
{
    if (m_st.dest != Dest::Text)
        return;
    Flush();
    // An empty paragraph still takes its alignment.
    QTextBlockFormat bf = m_cursor.blockFormat();
    bf.setAlignment(m_st.align);
    m_cursor.setBlockFormat(bf);
    // The new block copies the block format, so the following paragraph keeps the alignment until
    // a \pard or \q word changes it.
    m_cursor.insertBlock(bf, CharFormat());
    m_cellPending = false;
}

void Reader::SkipFallback(int n)
{
    // Each fallback is one character, one \'hh or one control word; a group
    // boundary ends the fallback early.
    for (int k = 0; k < n && m_pos < m_data.size(); ++k) {
        const char c = m_data[m_pos];
        if (c == '{' || c == '}')
            return;
        // Raw line breaks are not part of the fallback, so --k keeps them from counting towards n.
        if (c == '\r' || c == '\n') {
            ++m_pos;
            --k;
            continue;
        }
        if (c != '\\') {
            ++m_pos;
            continue;
        }
        ++m_pos;
        if (m_pos >= m_data.size())
            return;
        const char d = m_data[m_pos];
        if (d == '\'') {
            m_pos = std::min(m_data.size(), m_pos + 3);
        } else if (std::isalpha(static_cast<unsigned char>(d))) {
            while (m_pos < m_data.size() && std::isalpha(static_cast<unsigned char>(m_data[m_pos])))
                ++m_pos;
            if (m_pos < m_data.size() && m_data[m_pos] == '-')
                ++m_pos;
            while (m_pos < m_data.size() && std::isdigit(static_cast<unsigned char>(m_data[m_pos])))
                ++m_pos;
            if (m_pos < m_data.size() && m_data[m_pos] == ' ')
                ++m_pos;
        } else {
            ++m_pos;
        }
    }
}

// The Skip destination lives in m_st, so it ends at the group's '}' when the saved State is
// restored.
void Reader::StartGroupSkip()
{
    if (m_st.dest == Dest::Text)
        Flush();
    m_st.dest = Dest::Skip;
}

// An escaped backslash or brace is literal text, \~ is a no-break space and \_ a non-breaking
// hyphen. A backslash before a raw line break is a paragraph break.
void Reader::ControlSymbol(char c)
{
    switch (c) {
    case '\\':
    case '{':
    case '}':
        Text(QLatin1Char(c));
        break;
    case '~':
        Text(QChar(0x00A0));
        break;
    case '_':
        Text(QChar(0x2011));
        break;
    case '-': // optional hyphen
        break;
    case '*':
        m_starDest = true;
        break;
    case '\r':
    case '\n':
        EndParagraph();
        break;
    case '\t':
        Text(QLatin1Char('\t'));
        break;
    default:
        break;
    }
}

void Reader::ControlWord(const QByteArray &w, bool hasParam, long long param)
{
    // Clamped so it fits an int: \fs99999999 gives p = 1000000, which \fs then caps at 3276.
    const int p = int(std::clamp<long long>(param, -1000000, 1000000));
    // A word with no parameter or a non-zero one switches a property on, so \b turns bold on and
    // \b0 turns it off.
    const bool on = !hasParam || param != 0;

    // Destinations: the first word of a group.
    static const char *const kSkipped[] = {
        "stylesheet", "info",      "pict",     "header",   "headerl",   "headerr", "headerf",
        "footer",     "footerl",   "footerr",  "footerf",  "listtable", "listoverridetable",
        "listtext",   "pntext",    "pn",       "fldinst",  "object",    "themedata",
        "colorschememapping",      "rsidtbl",  "generator", "xmlnstbl", "latentstyles",
        "datastore",  "filetbl",   "revtbl",   "footnote", "annotation", "pgdsctbl",
        "nonshppict", "shp",       "shpinst",  "bkmkstart", "bkmkend",  "template",
        "author",     "operator",  "title",    "subject",  "comment",   "keywords",
        "doccomm",    "company",   "creatim",  "revtim",   "printim",   "buptim",
        "falt",       "panose",    "fname",    "leveltext", "levelnumbers", "listname",
        "ftnsep",     "ftnsepc",   "aftnsep",  "aftnsepc", "mmathPr",   "wgrffmtfilter"};
    // Flushing first puts text already read into the document before the destination stops
    // collecting body text.
    if (w == "fonttbl") {
        if (m_st.dest == Dest::Text)
            Flush();
        m_st.dest = Dest::FontTable;
        m_starDest = false;
        return;
    }
    if (w == "colortbl") {
        if (m_st.dest == Dest::Text)
            Flush();
        m_st.dest = Dest::ColorTable;
        m_starDest = false;
        return;
    }
    // A linear search of the list for every control word that reaches this point.
    for (const char *s : kSkipped) {
        if (w == s) {
            StartGroupSkip();
            m_starDest = false;
            return;
        }
    }
    // After \* an unknown word starts a skipped group, except \fldrslt, whose text is read as body
    // text.
    if (m_starDest) {
        // An unknown destination marked as ignorable.
        m_starDest = false;
        if (w != "fldrslt") {
            StartGroupSkip();
            return;
        }
    }

    // In a skipped destination every further word is ignored, formatting included, until the group
    // closes.
    if (m_st.dest == Dest::Skip)
        return;

    // Only \f is used in the font table; the other words of an entry are ignored.
    if (m_st.dest == Dest::FontTable || m_st.dest == Dest::FontEntry) {
        if (w == "f") {
            m_st.entryFont = p;
            m_st.dest = Dest::FontEntry;
            m_entryName.clear();
        }
        return;
    }
    if (m_st.dest == Dest::ColorTable) {
        // Components are clamped, so \red300 stores 255.
        const int v = std::clamp(p, 0, 255);
        if (w == "red") {
            m_curColor.r = v;
            m_colorSet = true;
        } else if (w == "green") {
            m_curColor.g = v;
            m_colorSet = true;
        } else if (w == "blue") {
            m_curColor.b = v;
            m_colorSet = true;
        }
        return;
    }

    // Body text.
    if (w == "par" || w == "sect" || w == "page") {
        EndParagraph();
    } else if (w == "row") {
        EndParagraph();
    } else if (w == "cell" || w == "nestcell") {
        m_cellPending = true;
    } else if (w == "line") {
        Text(QChar(QChar::LineSeparator));
    } else if (w == "tab") {
        Text(QLatin1Char('\t'));
    } else if (w == "u") {
        // A signed 16-bit code; anything else is not a character.
        if (hasParam && param >= -32768 && param <= 65535)
            Text(QChar(char16_t(static_cast<unsigned short>(param & 0xFFFF))));
        SkipFallback(m_st.uc);
    } else if (w == "uc") {
        // Applies only to the current group, since uc is part of State.
        m_st.uc = std::clamp(p, 0, 16);
    } else if (w == "emdash") {
        Text(QChar(0x2014));
    } else if (w == "endash") {
        Text(QChar(0x2013));
    } else if (w == "bullet") {
        Text(QChar(0x2022));
    } else if (w == "lquote") {
        Text(QChar(0x2018));
    } else if (w == "rquote") {
        Text(QChar(0x2019));
    } else if (w == "ldblquote") {
        Text(QChar(0x201C));
    } else if (w == "rdblquote") {
        Text(QChar(0x201D));
    } else {
        // Formatting: flush the text so far in the old format first.
        Flush();
        if (w == "b")
            m_st.bold = on;
        else if (w == "i")
            m_st.italic = on;
        else if (w == "ul")
            m_st.underline = on;
        else if (w == "ulnone")
            m_st.underline = false;
        else if (w == "strike")
            m_st.strike = on;
        else if (w == "fs")
            m_st.halfPoints = hasParam && p > 0 ? std::min(p, 3276) : 24;
        else if (w == "cf")
            m_st.colorIx = std::max(0, p);
        else if (w == "f")
            m_st.fontIx = p;
        else if (w == "deff")
            m_defFont = p;
        else if (w == "plain") {
            m_st.bold = m_st.italic = m_st.underline = m_st.strike = false;
            m_st.halfPoints = 24;
            m_st.colorIx = 0;
            m_st.fontIx = -1;
        } else if (w == "pard")
            m_st.align = Qt::AlignLeft;
        else if (w == "ql")
            m_st.align = Qt::AlignLeft;
        else if (w == "qc")
            m_st.align = Qt::AlignHCenter;
        else if (w == "qr")
            m_st.align = Qt::AlignRight;
        else if (w == "qj")
            m_st.align = Qt::AlignJustify;
    }
}

// Reads the data once; every branch advances m_pos, so the loop always ends.
void Reader::Run()
{
    const qsizetype n = m_data.size();
    while (m_pos < n) {
        const char c = m_data[m_pos];
        // The extra increment for a backslash steps over the escaped character, so \{ and \} do
        // not change the count.
        if (m_overflow > 0) {
            // Inside groups too deep to follow: count braces only.
            if (c == '{')
                ++m_overflow;
            else if (c == '}')
                --m_overflow;
            else if (c == '\\')
                ++m_pos; // an escaped brace does not count
            ++m_pos;
            continue;
        }
        if (c == '{') {
            ++m_pos;
            // At 512 saved States, the next '{' starts overflow. Its matching '}' brings
            // m_overflow back to 0 and leaves m_st as it was before the brace.
            if (int(m_stack.size()) >= kMaxDepth) {
                m_overflow = 1;
                continue;
            }
            if (m_st.dest == Dest::Text)
                Flush();
            // A copy of the current State, which the matching '}' restores.
            m_stack.push_back(m_st);
            m_starDest = false;
            // The table reads one entry per group.
            if (m_st.dest == Dest::FontEntry)
                m_st.dest = Dest::FontTable;
            continue;
        }
        if (c == '}') {
            ++m_pos;
            if (m_stack.empty())
                continue; // a closing brace too many
            if (m_st.dest == Dest::Text)
                Flush();
            // A font entry without its ';' still counts.
            if (m_st.dest == Dest::FontEntry && m_st.entryFont >= 0 && !m_entryName.trimmed().isEmpty() &&
                !m_fonts.contains(m_st.entryFont))
                m_fonts.insert(m_st.entryFont, m_entryName.trimmed());
            if (m_st.dest == Dest::FontEntry)
                m_entryName.clear();
            // Restores everything that changed inside the group, the destination and uc included.
            m_st = m_stack.back();
            m_stack.pop_back();
            m_starDest = false;
            continue;
        }
        // In RTF, raw line breaks are not text.
        if (c == '\r' || c == '\n') {
            ++m_pos;
            continue;
        }
        if (c != '\\') {
            ++m_pos;
            // Every byte outside control words is read as code page 1252.
            Text(Cp1252(static_cast<unsigned char>(c)));
            continue;
        }
        // Control word or symbol.
        ++m_pos;
        if (m_pos >= n)
            break;
        const char d = m_data[m_pos];
        // With fewer than two hex digits the escape adds nothing, and the digits it did read are
        // still consumed.
        if (d == '\'') {
            ++m_pos;
            int value = 0;
            int digits = 0;
            while (digits < 2 && m_pos < n && std::isxdigit(static_cast<unsigned char>(m_data[m_pos]))) {
                value = value * 16 + HexValue(m_data[m_pos]);
                ++m_pos;
                ++digits;
            }
            if (digits == 2)
                Text(Cp1252(static_cast<unsigned char>(value)));
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(d))) {
            ++m_pos;
            ControlSymbol(d);
            continue;
        }
        // The word is capped at 32 letters.
        QByteArray word;
        while (m_pos < n && std::isalpha(static_cast<unsigned char>(m_data[m_pos])) && word.size() < 32)
            word += m_data[m_pos++];
        // Letters beyond the longest word RTF allows are dropped.
        while (m_pos < n && std::isalpha(static_cast<unsigned char>(m_data[m_pos])))
            ++m_pos;
        bool neg = false;
        bool hasParam = false;
        long long param = 0;
        // A '-' is a sign only when a digit follows; otherwise it stays in the data.
        if (m_pos < n && m_data[m_pos] == '-' && m_pos + 1 < n &&
            std::isdigit(static_cast<unsigned char>(m_data[m_pos + 1]))) {
            neg = true;
            ++m_pos;
        }
        while (m_pos < n && std::isdigit(static_cast<unsigned char>(m_data[m_pos]))) {
            hasParam = true;
            // Digits past 100000000000 are consumed but no longer added, so the value cannot
            // overflow.
            if (param < 100000000000LL)
                param = param * 10 + (m_data[m_pos] - '0');
            ++m_pos;
        }
        if (neg)
            param = -param;
        // One space ends a control word and is part of it; a second space is text.
        if (m_pos < n && m_data[m_pos] == ' ')
            ++m_pos;
        if (word == "bin") {
            // Binary data of the given length follows.
            const long long skip = std::max(0LL, param);
            // A negative length skips nothing, and the skip stops at the end of the data.
            m_pos = std::min<qsizetype>(n, m_pos + static_cast<qsizetype>(std::min<long long>(skip, n)));
            continue;
        }
        ControlWord(word, hasParam, param);
    }
    // Text of groups left open by truncated input.
    if (m_st.dest == Dest::Text)
        Flush();
}

} // namespace

// The document is always cleared. Input that does not start with {\rtf goes in as UTF-8 plain text
// and the result is false. The marker is looked for in the first 16 bytes after trimming, so
// "\n{\\rtf1" passes.
bool ReadRichText(const QByteArray &szRtf, QTextDocument *pDoc)
{
    if (!pDoc)
        return false;
    pDoc->clear();
    const QByteArray head = szRtf.left(16).trimmed();
    if (!head.startsWith("{\\rtf")) {
        QTextCursor cursor(pDoc);
        cursor.insertText(QString::fromUtf8(szRtf));
        return false;
    }
    // One edit block for the whole text: the document is laid out once at its
    // end instead of again after every format change, which made long
    // paragraphs with many runs quadratic.
    Reader reader(szRtf, pDoc);
    QTextCursor block(pDoc);
    block.beginEditBlock();
    reader.Run();
    block.endEditBlock();
    return true;
}

// The cursor moves to the start whether or not the text was RTF, and the result is ReadRichText's.
bool LoadRichText(QTextEdit *pEdit, const QByteArray &szRtf)
{
    if (!pEdit)
        return false;
    const bool ok = ReadRichText(szRtf, pEdit->document());
    pEdit->moveCursor(QTextCursor::Start);
    return ok;
}

// Returns the number of case-sensitive matches replaced; an empty search string returns 0 at once.
int ReplaceInDocument(QTextDocument *pDoc, const QString &szFind, const QString &szReplace)
{
    if (!pDoc || szFind.isEmpty())
        return 0;
    int count = 0;
    QTextCursor from(pDoc);
    for (;;) {
        QTextCursor hit = pDoc->find(szFind, from, QTextDocument::FindCaseSensitively);
        if (hit.isNull())
            break;
        // The replacement takes the format of the first replaced character.
        QTextCursor probe(pDoc);
        // A cursor's char format is the format of the character before its position, so one past
        // the match start gives the first replaced character's format.
        probe.setPosition(hit.selectionStart() + 1);
        const QTextCharFormat fmt = probe.charFormat();
        hit.insertText(szReplace, fmt);
        // After insertText, hit has no selection and sits at the end of the new text, so a
        // replacement that contains szFind is not searched again.
        from = hit; // continue after the inserted text
        ++count;
    }
    return count;
}

} // namespace platform
