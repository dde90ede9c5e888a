/*
 * Unit tests for CTDocTable, a grid of cells held in two cross-linked lists: rows own their cells
 * and columns point to the same cells. The tests cover the size limit MaxDimension, growth on
 * writes when auto-expand is on, line splitting of text, and ownership of line objects and
 * pictures. They also cover layered formatting defaults with per-cell overrides, column spans,
 * border queries, pixel measuring and import from a QTableWidget. Helpers in the anonymous
 * namespaces track destruction, check a new cell's attributes and the row/column invariant, and
 * restore MaxDimension. The measuring tests compare against Arial metrics taken on a separate
 * bitmap canvas.
 */
#include "report/DocTable.h"

#include "platform/QtCanvas.h"

#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <limits>
#include <memory>

using namespace platform;

namespace {

// Records its own destruction so ownership rules can be checked.
struct TrackedObject : TObject
{
    // Stores the flag address; the caller's bool must outlive this object, since the destructor
    // writes through it.
    explicit TrackedObject(bool *pDestroyed) : destroyed(pDestroyed) {}
    // Setting the flag on destruction lets a test tell whether the table, or a source list,
    // deleted the object.
    ~TrackedObject() override { *destroyed = true; }
    bool *destroyed;
};

// A picture of a given size that records its destruction.
class TrackedGraphic : public TGraphic
{
public:
    // A null flag pointer means destruction is not tracked, which suits pictures the test keeps on
    // its own stack.
    TrackedGraphic(int w, int h, bool *pDestroyed = nullptr) : m_w(w), m_h(h), m_destroyed(pDestroyed) {}
    ~TrackedGraphic() override
    {
        // Writes the flag only when one was given.
        if (m_destroyed)
            *m_destroyed = true;
    }
    // Width and Height report the fixed size that the measuring tests scale, e.g. 101x81 at scale
    // 0.5 in the picture test.
    int Width() const override { return m_w; }
    int Height() const override { return m_h; }
    // Drawing does nothing; these tests only measure pictures and track their ownership.
    void Draw(TCanvas &, const TRect &) const override {}

private:
    int m_w, m_h;
    bool *m_destroyed;
};

// Returns the cell's lines, or a single "<null>" entry when GetStrings gives null, so a missing
// list and a list holding one empty line compare differently.
QStringList Lines(const CTDocTable &t, int c, int r)
{
    const TStringList *s = t.GetStrings(c, r);
    return s ? s->ToStringList() : QStringList{QStringLiteral("<null>")};
}

// Every attribute of a cell as a new cell has it.
void ExpectPristine(const CTDocTableCell &cell)
{
    // ASSERT ends the helper before Strings(0) is read if the list does not hold exactly one line;
    // a new cell holds one empty line, not zero lines.
    ASSERT_EQ(cell.v_strings.Count(), 1);
    EXPECT_EQ(cell.v_strings.Strings(0), QString());
    EXPECT_EQ(cell.v_strings.Objects(0), nullptr);
    // Each value is paired with its Set flag; a new cell has no per-cell override, so its
    // formatting comes from the table defaults.
    EXPECT_EQ(cell.v_styles, 0u);
    EXPECT_FALSE(cell.v_stylesSet);
    EXPECT_EQ(cell.v_horAlign, taLeftJustify);
    EXPECT_FALSE(cell.v_horAlignSet);
    EXPECT_EQ(cell.v_fontSize, 10);
    EXPECT_FALSE(cell.v_fontSizeSet);
    EXPECT_EQ(cell.v_fontColor, clWindowText);
    EXPECT_FALSE(cell.v_fontColorSet);
    EXPECT_EQ(cell.v_bgColor, 0xFFFFFF);
    EXPECT_FALSE(cell.v_bgColorSet);
    EXPECT_FALSE(cell.v_isMultiline);
    EXPECT_EQ(cell.v_graphic, nullptr);
    // A cell with no picture reports scale 0, which GetGraphic also returns for an existing cell
    // without a picture.
    EXPECT_EQ(cell.v_graphicScale, 0.0);
    EXPECT_FALSE(cell.v_ownsGraphic);
    EXPECT_FALSE(cell.v_isMerged);
    // Span 1 means the cell covers only its own column.
    EXPECT_EQ(cell.v_columnSpan, 1);
    // Pixel sizes stay 0 until CalculatePixelSizes runs.
    EXPECT_EQ(cell.v_pixelWidth, 0);
    EXPECT_EQ(cell.v_pixelHeight, 0);
}

// Both lists hold the same cell object at every position; the rows own
// the cells, the columns only refer to them.
void ExpectConsistent(const CTDocTable &t)
{
    // Vector sizes must match the reported counts; a failing ASSERT here ends only this helper,
    // not the calling test.
    ASSERT_EQ(int(t.v_columns.size()), t.GetNbColumns());
    ASSERT_EQ(int(t.v_rows.size()), t.GetNbRows());
    for (const auto &col : t.v_columns)
        EXPECT_FALSE(col->OwnsCells());
    for (int r = 0; r < t.GetNbRows(); ++r) {
        EXPECT_TRUE(t.v_rows[r]->OwnsCells());
        ASSERT_EQ(int(t.v_rows[r]->v_cells.size()), t.GetNbColumns());
        for (int c = 0; c < t.GetNbColumns(); ++c) {
            ASSERT_EQ(int(t.v_columns[c]->v_cells.size()), t.GetNbRows());
            ASSERT_NE(t.v_rows[r]->v_cells[c], nullptr);
            // The cell at (c, r) must be the same pointer through its row and through its column;
            // the stream prints the failing position.
            EXPECT_EQ(t.v_rows[r]->v_cells[c], t.v_columns[c]->v_cells[r]) << c << "," << r;
        }
    }
}

// Restores the process-wide limit after a test changes it.
struct MaxDimensionGuard
{
    // Captures the current limit when the guard is built, so the guard must be declared before
    // MaxDimension is changed.
    std::int32_t saved = MaxDimension;
    // Runs even when an ASSERT returns early from the test, so later tests see the starting limit
    // of 1000 again.
    ~MaxDimensionGuard() { MaxDimension = saved; }
};

} // namespace

// ---------------------------------------------------------------- dimensions

TEST(DocTable, LimitIsSetAtStartAndCapsEveryDimension)
{
    // The limit starts at 1000 before any test changes it.
    EXPECT_EQ(MaxDimension, 1000);
    // Zero columns and rows are raised to the one-cell minimum.
    CTDocTable t(0, 0, 0, 0, false);
    EXPECT_EQ(t.GetNbColumns(), 1);
    EXPECT_EQ(t.GetNbRows(), 1);
    // 5000 columns are capped to 1000, and -3 rows are raised to 1.
    t.SetNbColumns(5000);
    t.SetNbRows(-3);
    EXPECT_EQ(t.GetNbColumns(), 1000);
    EXPECT_EQ(t.GetNbRows(), 1);
    ExpectConsistent(t);
}

TEST(DocTable, LimitZeroLiftsTheCap)
{
    MaxDimensionGuard guard;
    // 0 disables the cap, so 1500 rows are accepted.
    MaxDimension = 0;
    CTDocTable t(1, 1, 0, 0, true);
    t.SetNbRows(1500);
    EXPECT_EQ(t.GetNbRows(), 1500);
    // Writing row 1700 on an auto-expanding table grows it to 1701 rows, past the usual limit.
    t.SetText(0, 1700, QStringLiteral("x"));
    EXPECT_EQ(t.GetNbRows(), 1701);
    EXPECT_EQ(t.GetText(0, 1700), QStringLiteral("x"));
}

TEST(DocTable, NewTableHasItsDocumentedDefaults)
{
    // Arguments are columns, rows, title columns, title rows and auto-expand; this is a 3x2 table
    // with no titles.
    CTDocTable t(3, 2, 0, 0, true);
    EXPECT_TRUE(t.v_autoExpand);
    EXPECT_EQ(t.v_fontName, QStringLiteral("Arial"));
    EXPECT_TRUE(t.v_hasTableBorders);
    EXPECT_TRUE(t.v_hasHorzTitleBorders);
    EXPECT_TRUE(t.v_hasVertTitleBorders);
    EXPECT_TRUE(t.v_suppressTitleBordersAboveEmptyCells);
    EXPECT_TRUE(t.v_hasHorzCellBorders);
    EXPECT_TRUE(t.v_hasVertCellBorders);
    EXPECT_EQ(t.v_titleRowFontSize, 10);
    EXPECT_EQ(t.v_titleColumnFontSize, 10);
    EXPECT_EQ(t.v_cellFontSize, 10);
    // Title rows and title columns share one background default, different from the ordinary cell
    // background.
    EXPECT_EQ(t.v_titleRowBgColor, 0xE0E0E0);
    EXPECT_EQ(t.v_titleColumnBgColor, 0xE0E0E0);
    EXPECT_EQ(t.v_cellBgColor, 0xFFFFFF);
    EXPECT_EQ(t.v_titleRowFontColor, clWindowText);
    EXPECT_EQ(t.v_titleColumnFontColor, clWindowText);
    EXPECT_EQ(t.v_cellFontColor, clWindowText);
    EXPECT_EQ(t.v_tableBorderColor, 0x000000);
    EXPECT_EQ(t.v_titleBorderColor, 0x808080);
    EXPECT_EQ(t.v_cellBorderColor, 0x808080);
    EXPECT_EQ(t.v_titleRowStyles, 0u);
    EXPECT_EQ(t.v_titleColumnStyles, 0u);
    EXPECT_EQ(t.v_cellStyles, 0u);
    EXPECT_EQ(t.v_titleRowHorAlign, taLeftJustify);
    EXPECT_EQ(t.v_titleColumnHorAlign, taLeftJustify);
    EXPECT_EQ(t.v_cellHorAlign, taLeftJustify);
    // Every row height starts at 0 and every cell starts with no content and no override.
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(t.GetRowHeight(r), 0);
        for (int c = 0; c < 3; ++c)
            ExpectPristine(*t.Cell(c, r));
    }
    // Column 2 lies inside the 3 columns, so reading its width grows nothing.
    EXPECT_EQ(t.GetColumnWidth(2), 0);
    ExpectConsistent(t);
}

TEST(DocTable, TitleCountsAreClampedAndFollowShrinking)
{
    CTDocTable t(4, 3, 0, 0, true);
    // 5 title rows are clamped to the 3 existing rows.
    t.SetNbTitleRows(5);
    EXPECT_EQ(t.GetNbTitleRows(), 3);
    // Shrinking to 2 rows pulls the title row count down to 2.
    t.SetNbRows(2);
    EXPECT_EQ(t.GetNbTitleRows(), 2);
    // Negative title counts become 0.
    t.SetNbTitleColumns(-1);
    EXPECT_EQ(t.GetNbTitleColumns(), 0);
    t.SetNbTitleColumns(3);
    // With 1 column left, the 3 title columns drop to 1.
    t.SetNbColumns(1);
    EXPECT_EQ(t.GetNbTitleColumns(), 1);
    // Growing again does not bring the cut title rows back.
    t.SetNbRows(5);
    EXPECT_EQ(t.GetNbTitleRows(), 2);
}

TEST(DocTable, InitDimensionsAppliesAllAndClearsCells)
{
    CTDocTable t(1, 1, 0, 0, true);
    t.SetText(0, 0, QStringLiteral("old"));
    t.SetColumnWidth(0, 40);
    // InitDimensions rebuilds the table: text and column widths set earlier are gone, and
    // auto-expand takes the new value.
    t.InitDimensions(2, 10, 0, 1, false);
    EXPECT_EQ(t.GetNbColumns(), 2);
    EXPECT_EQ(t.GetNbRows(), 10);
    EXPECT_EQ(t.GetNbTitleColumns(), 0);
    EXPECT_EQ(t.GetNbTitleRows(), 1);
    EXPECT_FALSE(t.GetAutoExpand());
    EXPECT_EQ(t.GetText(0, 0), QString());
    EXPECT_EQ(t.GetColumnWidth(0), 0);
}

TEST(DocTable, ResizingKeepsExistingCellsAndFreesRemovedOnes)
{
    CTDocTable t(3, 3, 0, 0, false);
    t.SetText(1, 1, QStringLiteral("kept"));
    bool freedPicture = false;
    // The last argument true gives the picture to the table, so dropping its column must free it.
    t.SetGraphic(2, 2, new TrackedGraphic(5, 5, &freedPicture), 1.0, true);
    // The pointer is kept to show that resizing moves no existing cell.
    CTDocTableCell *kept = t.Cell(1, 1);

    // Column 2 goes away, and with it cell (2,2) and its owned picture.
    t.SetNbColumns(2);
    EXPECT_TRUE(freedPicture);
    t.SetNbRows(5);
    // Growing again creates new cells, so (2,2) returns without the picture and (3,4) is new.
    t.SetNbColumns(4);
    ExpectConsistent(t);
    EXPECT_EQ(t.Cell(1, 1), kept);
    EXPECT_EQ(t.GetText(1, 1), QStringLiteral("kept"));
    ExpectPristine(*t.Cell(3, 4));
    ExpectPristine(*t.Cell(2, 2));
}

// ---------------------------------------------------------------- addressing

TEST(DocTable, WritingBeyondTheTableGrowsOnlyWhenAutoExpanding)
{
    CTDocTable grow(2, 10, 0, 0, true);
    grow.SetText(0, 0, QStringLiteral("a"));
    // Writing at column 3, row 12 grows the 2x10 table to 4 columns and 13 rows; the new cells all
    // hold the initial attributes.
    grow.SetText(3, 12, QStringLiteral("x"));
    EXPECT_EQ(grow.GetNbColumns(), 4);
    EXPECT_EQ(grow.GetNbRows(), 13);
    EXPECT_EQ(grow.GetText(3, 12), QStringLiteral("x"));
    EXPECT_EQ(grow.GetText(0, 0), QStringLiteral("a"));
    for (int c = 0; c < 4; ++c)
        ExpectPristine(*grow.Cell(c, 11));
    ExpectPristine(*grow.Cell(2, 0));
    ExpectConsistent(grow);

    CTDocTable fixed(2, 10, 0, 0, false);
    // Without auto-expand the write outside the table is dropped and the size stays 2x10.
    fixed.SetText(3, 12, QStringLiteral("x"));
    EXPECT_EQ(fixed.GetNbColumns(), 2);
    EXPECT_EQ(fixed.GetNbRows(), 10);

    // Both tables refuse these writes: column or row 1000 would need 1001 entries, past the limit
    // of 1000, and a negative index is refused.
    for (CTDocTable *t : {&grow, &fixed}) {
        const int cols = t->GetNbColumns(), rows = t->GetNbRows();
        t->SetText(1000, 0, QStringLiteral("x"));
        t->SetText(0, 1000, QStringLiteral("x"));
        t->SetText(-1, 0, QStringLiteral("x"));
        // Formatting setters are refused the same way as text.
        t->SetFontSize(0, -1, 20);
        EXPECT_EQ(t->GetNbColumns(), cols);
        EXPECT_EQ(t->GetNbRows(), rows);
    }
    // Index 999 is still inside the limit.
    grow.SetText(999, 0, QStringLiteral("edge"));
    // Column index 999 needs exactly 1000 columns, the most allowed.
    EXPECT_EQ(grow.GetNbColumns(), 1000);
}

TEST(DocTable, SizeGettersGrowButReadsDoNot)
{
    CTDocTable t(2, 1, 0, 0, true);
    // Reads of a single cell outside the table return defaults (empty text, null strings, size 10,
    // span 1, width 0) and do not grow it.
    EXPECT_EQ(t.GetText(7, 0), QString());
    EXPECT_EQ(t.GetStrings(7, 0), nullptr);
    EXPECT_EQ(t.GetFontSize(7, 0), 10);
    EXPECT_FALSE(t.GetIsMultiLine(7, 0));
    EXPECT_FALSE(t.GetIsMerged(7, 0));
    EXPECT_EQ(t.GetColumnSpan(7, 0), 1);
    EXPECT_EQ(t.GetCellWidth(7, 0), 0);
    EXPECT_EQ(t.GetNbColumns(), 2);

    // GetColumnWidth and GetRowHeight do grow an auto-expanding table: column 7 gives 8 columns
    // and row 4 gives 5 rows.
    EXPECT_EQ(t.GetColumnWidth(7), 0);
    EXPECT_EQ(t.GetNbColumns(), 8);
    EXPECT_EQ(t.GetRowHeight(4), 0);
    EXPECT_EQ(t.GetNbRows(), 5);
    ExpectConsistent(t);

    CTDocTable fixed(2, 1, 0, 0, false);
    // Without auto-expand, a width set outside the table is ignored, and reading it back gives 0
    // with no growth.
    fixed.SetColumnWidth(5, 30);
    EXPECT_EQ(fixed.GetColumnWidth(5), 0);
    EXPECT_EQ(fixed.GetNbColumns(), 2);
    fixed.SetRowHeight(0, 17);
    EXPECT_EQ(fixed.GetRowHeight(0), 17);
}

// ---------------------------------------------------------------- content

TEST(DocTable, TextIsSplitIntoLinesAtEveryKindOfBreak)
{
    // Each case gives the input text, the lines it must split into, and the text GetText joins
    // back with \r\n.
    struct Case
    {
        QString text;
        QStringList lines;
        QString joined;
    };
    // \r\n counts as one break and a lone \r or \n as one each, so "\n\r" gives three empty lines
    // and a trailing break gives a trailing empty line.
    const Case cases[] = {
        {QStringLiteral("a\r\nb"), {"a", "b"}, QStringLiteral("a\r\nb")},
        {QStringLiteral("a\n"), {"a", ""}, QStringLiteral("a\r\n")},
        {QString(), {""}, QString()},
        {QStringLiteral("a\rb\nc"), {"a", "b", "c"}, QStringLiteral("a\r\nb\r\nc")},
        {QStringLiteral("a\r\n\r\nb"), {"a", "", "b"}, QStringLiteral("a\r\n\r\nb")},
        {QStringLiteral("\n\r"), {"", "", ""}, QStringLiteral("\r\n\r\n")},
    };
    CTDocTable t(1, 1, 0, 0, true);
    // One cell is reused; each SetText replaces the previous content entirely.
    for (const Case &k : cases) {
        t.SetText(0, 0, k.text);
        EXPECT_EQ(Lines(t, 0, 0), k.lines) << k.text.toStdString();
        EXPECT_EQ(t.GetText(0, 0), k.joined) << k.text.toStdString();
    }
}

TEST(DocTable, SetTextKeepsMultiLineFlagAndCanSetStyles)
{
    CTDocTable t(1, 1, 0, 0, true);
    // SetText leaves the multi-line flag alone: a single line keeps it set, and two lines do not
    // set it.
    t.SetIsMultiLine(0, 0, true);
    t.SetText(0, 0, QStringLiteral("one line"));
    EXPECT_TRUE(t.GetIsMultiLine(0, 0));
    t.SetIsMultiLine(0, 0, false);
    t.SetText(0, 0, QStringLiteral("a\nb"));
    EXPECT_FALSE(t.GetIsMultiLine(0, 0));

    // Writing at column 2 grows the one-column auto-expanding table; the styles argument also
    // marks the styles as overridden.
    t.SetText(2, 0, QStringLiteral("P1"), fsBold | fsItalic);
    EXPECT_EQ(t.GetStyles(2, 0), TFontStyles(fsBold | fsItalic));
    EXPECT_TRUE(t.Cell(2, 0)->v_stylesSet);
}

TEST(DocTable, SetStringsMovesLineObjectsToTheCell)
{
    CTDocTable t(1, 1, 0, 0, true);
    bool firstFreed = false, secondFreed = false;
    {
        TStringList src(true);
        // The object on line one is tracked; line two carries none.
        src.AddObject(QStringLiteral("one"), new TrackedObject(&firstFreed));
        src.Add(QStringLiteral("two"));
        // SetStrings takes the objects out of the source, leaving null in it, so the source's
        // destruction at the end of this block frees nothing the cell holds.
        t.SetStrings(0, 0, &src);
        EXPECT_EQ(src.Objects(0), nullptr);
    }
    // The source list died without freeing what the cell now owns.
    EXPECT_FALSE(firstFreed);
    EXPECT_EQ(Lines(t, 0, 0), (QStringList{"one", "two"}));
    // Two lines make the cell multi-line; the single line set below clears the flag again.
    EXPECT_TRUE(t.GetIsMultiLine(0, 0));
    ASSERT_NE(t.GetStrings(0, 0)->Objects(0), nullptr);

    // Replacing the content frees the old line objects.
    TStringList single;
    single.AddObject(QStringLiteral("only"), new TrackedObject(&secondFreed));
    // Replacing the lines frees the object that came with the earlier content.
    t.SetStrings(0, 0, &single);
    EXPECT_TRUE(firstFreed);
    EXPECT_FALSE(t.GetIsMultiLine(0, 0));

    // SetText also frees the object that SetStrings put into the cell.
    t.SetText(0, 0, QStringLiteral("plain"));
    EXPECT_TRUE(secondFreed);

    TStringList empty;
    // An empty list and a null list both leave one empty line, as in a new cell.
    t.SetStrings(0, 0, &empty);
    EXPECT_EQ(Lines(t, 0, 0), QStringList{""});
    t.SetStrings(0, 0, nullptr);
    EXPECT_EQ(Lines(t, 0, 0), QStringList{""});
}

TEST(DocTable, LineObjectsAndOwnedPicturesAreFreedWithTheTable)
{
    bool objFreed = false, ownedFreed = false, borrowedFreed = false;
    // The borrowed picture outlives the table and must not be deleted by it.
    TrackedGraphic borrowed(4, 4, &borrowedFreed);
    {
        CTDocTable t(2, 2, 0, 0, true);
        TStringList src;
        src.AddObject(QStringLiteral("x"), new TrackedObject(&objFreed));
        t.SetStrings(1, 1, &src);
        // Ownership flag true: the table deletes this picture when it is destroyed.
        t.SetGraphic(0, 0, new TrackedGraphic(4, 4, &ownedFreed), 1.0, true);
        // Ownership flag false: the table only points to the picture.
        t.SetGraphic(1, 0, &borrowed, 1.0, false);
    }
    EXPECT_TRUE(objFreed);
    EXPECT_TRUE(ownedFreed);
    EXPECT_FALSE(borrowedFreed);
}

TEST(DocTable, GraphicsReplaceAndReportTheirScale)
{
    CTDocTable t(1, 1, 0, 0, false);
    bool firstFreed = false, secondFreed = false;
    TGraphic *g = nullptr;
    double scale = -1;

    // Inside the table with no picture: false, a null picture and scale 0.
    EXPECT_FALSE(t.GetGraphic(0, 0, g, scale));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(scale, 0.0);

    auto *first = new TrackedGraphic(10, 10, &firstFreed);
    // SetGraphic returns true when the cell exists.
    EXPECT_TRUE(t.SetGraphic(0, 0, first, 0.5, true));
    EXPECT_TRUE(t.GetGraphic(0, 0, g, scale));
    EXPECT_EQ(g, first);
    EXPECT_EQ(scale, 0.5);

    auto second = std::make_unique<TrackedGraphic>(10, 10, &secondFreed);
    // Replacing an owned picture frees it, even when the new one is borrowed.
    t.SetGraphic(0, 0, second.get(), 2.0, false);
    EXPECT_TRUE(firstFreed);
    // Clearing a borrowed picture leaves it alive; the unique_ptr frees it at the end of the test.
    t.SetGraphic(0, 0, nullptr, 1.0, false);
    EXPECT_FALSE(secondFreed);

    // Outside the table: no picture, scale 1; a refused picture stays ours.
    EXPECT_FALSE(t.GetGraphic(4, 0, g, scale));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(scale, 1.0);
    // Refused because column 4 lies outside a fixed table; the test keeps ownership, so nothing is
    // freed.
    EXPECT_FALSE(t.SetGraphic(4, 0, second.get(), 1.0, true));
    EXPECT_FALSE(secondFreed);
}

TEST(DocTable, PictureGivenAgainIsOwnedAsTheLastCallSays)
{
    struct Case
    {
        const char *name;
        bool firstMustFree, againMustFree;
    };
    // Each case gives the ownership flag of the first and of the second SetGraphic call with the
    // same pointer.
    const Case cases[] = {
        {"owned, then owned", true, true},
        {"owned, then kept by the caller", true, false},
        {"kept by the caller, then owned", false, true},
        {"kept by the caller twice", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool freed = false;
        auto *picture = new TrackedGraphic(4, 4, &freed);
        {
            CTDocTable t(1, 1, 0, 0, false);
            ASSERT_TRUE(t.SetGraphic(0, 0, picture, 1.0, c.firstMustFree));
            // Giving the same picture again must not free it in between, whatever the first flag
            // was.
            ASSERT_TRUE(t.SetGraphic(0, 0, picture, 2.0, c.againMustFree));
            EXPECT_FALSE(freed);
            const CTDocTableCell *cell = t.Cell(0, 0);
            EXPECT_EQ(cell->v_graphic, picture);
            EXPECT_EQ(cell->v_graphicScale, 2.0);
            // Ownership and scale follow the second call only.
            EXPECT_EQ(cell->v_ownsGraphic, c.againMustFree);
        }
        // Leaving the block destroys the table, which frees the picture only when the second call
        // gave it away.
        EXPECT_EQ(freed, c.againMustFree);
        // Otherwise the test still owns the picture and deletes it here.
        if (!freed)
            delete picture;
    }
}

TEST(DocTable, ClearCellsResetsContentOverridesSpansAndSizes)
{
    // 3x2 table with one title column and one title row; each kind of override is set before
    // clearing.
    CTDocTable t(3, 2, 1, 1, true);
    bool freed = false;
    t.SetText(0, 0, QStringLiteral("a\nb"));
    t.SetIsMultiLine(0, 0, true);
    t.SetFontSize(1, 1, 14);
    t.SetFontColor(1, 1, clRed);
    t.SetBgColor(1, 1, clYellow);
    t.SetStyles(1, 1, fsBold);
    t.SetHorAlign(1, 1, taCenter);
    t.SetGraphic(2, 1, new TrackedGraphic(3, 3, &freed), 1.0, true);
    // Span -1 runs from column 0 to the end of row 1.
    t.SetColumnSpan(0, 1, -1);
    // Measuring sets the column widths that ClearCells must reset to 0.
    t.CalculatePixelSizes(0);
    ASSERT_GT(t.GetColumnWidth(0), 0);

    // ClearCells resets every cell, frees owned pictures, and zeroes row heights and column
    // widths, but keeps the dimensions and title counts.
    t.ClearCells();
    EXPECT_TRUE(freed);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(t.GetRowHeight(r), 0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(t.GetColumnWidth(c), 0);
            ExpectPristine(*t.Cell(c, r));
        }
    }
    // Dimensions and title counts stay.
    EXPECT_EQ(t.GetNbColumns(), 3);
    EXPECT_EQ(t.GetNbTitleRows(), 1);
}

// ---------------------------------------------------------------- formatting

namespace {

// One formatting family seen through plain integers.
struct Family
{
    // SCOPED_TRACE shows this name so a failure tells which formatting family broke.
    const char *name;
    // Sets one cell's override at (column, row) to an int value.
    std::function<void(CTDocTable &, int, int, int)> set;
    // The row and column forms set every cell of one row or one column.
    std::function<void(CTDocTable &, int, int)> setRow, setColumn;
    // The title forms set all title rows or all title columns.
    std::function<void(CTDocTable &, int)> setTitleRows, setTitleColumns;
    std::function<int(const CTDocTable &, int, int)> get;
    // Sets the cell, title-row and title-column defaults, in that order of arguments.
    std::function<void(CTDocTable &, int cell, int titleRow, int titleColumn)> setDefaults;
    int a, b, c, d; // four distinct values
};

// Builds the five families (font size, font colour, background, styles, alignment); the last four
// ints of each are a, b, c and d.
std::vector<Family> Families()
{
    return {
        {"font size", [](CTDocTable &t, int c, int r, int v) { t.SetFontSize(c, r, v); },
         [](CTDocTable &t, int r, int v) { t.SetFontSizeForRow(r, v); },
         [](CTDocTable &t, int c, int v) { t.SetFontSizeForColumn(c, v); },
         [](CTDocTable &t, int v) { t.SetFontSizeForTitleRows(v); },
         [](CTDocTable &t, int v) { t.SetFontSizeForTitleColumns(v); },
         [](const CTDocTable &t, int c, int r) { return t.GetFontSize(c, r); },
         [](CTDocTable &t, int cell, int tr, int tc) {
             t.SetDefaultCellFontSize(cell);
             t.SetDefaultTitleRowFontSize(tr);
             t.SetDefaultTitleColumnFontSize(tc);
         },
         8, 12, 14, 20},
        {"font colour", [](CTDocTable &t, int c, int r, int v) { t.SetFontColor(c, r, v); },
         [](CTDocTable &t, int r, int v) { t.SetFontColorForRow(r, v); },
         [](CTDocTable &t, int c, int v) { t.SetFontColorForColumn(c, v); },
         [](CTDocTable &t, int v) { t.SetFontColorForTitleRows(v); },
         [](CTDocTable &t, int v) { t.SetFontColorForTitleColumns(v); },
         [](const CTDocTable &t, int c, int r) { return int(t.GetFontColor(c, r)); },
         [](CTDocTable &t, int cell, int tr, int tc) {
             t.SetDefaultCellFontColor(cell);
             t.SetDefaultTitleRowFontColor(tr);
             t.SetDefaultTitleColumnFontColor(tc);
         },
         clRed, clBlue, clGreen, clNavy},
        {"background", [](CTDocTable &t, int c, int r, int v) { t.SetBgColor(c, r, v); },
         [](CTDocTable &t, int r, int v) { t.SetBgColorForRow(r, v); },
         [](CTDocTable &t, int c, int v) { t.SetBgColorForColumn(c, v); },
         [](CTDocTable &t, int v) { t.SetBgColorForTitleRows(v); },
         [](CTDocTable &t, int v) { t.SetBgColorForTitleColumns(v); },
         [](const CTDocTable &t, int c, int r) { return int(t.GetBgColor(c, r)); },
         [](CTDocTable &t, int cell, int tr, int tc) {
             t.SetDefaultCellBgColor(cell);
             t.SetDefaultTitleRowBgColor(tr);
             t.SetDefaultTitleColumnBgColor(tc);
         },
         0x112233, 0x445566, 0x778899, 0xAABBCC},
        {"styles", [](CTDocTable &t, int c, int r, int v) { t.SetStyles(c, r, TFontStyles(v)); },
         [](CTDocTable &t, int r, int v) { t.SetStylesForRow(r, TFontStyles(v)); },
         [](CTDocTable &t, int c, int v) { t.SetStylesForColumn(c, TFontStyles(v)); },
         [](CTDocTable &t, int v) { t.SetStylesForTitleRows(TFontStyles(v)); },
         [](CTDocTable &t, int v) { t.SetStylesForTitleColumns(TFontStyles(v)); },
         [](const CTDocTable &t, int c, int r) { return int(t.GetStyles(c, r)); },
         [](CTDocTable &t, int cell, int tr, int tc) {
             // Styles travel as int and are cast back to TFontStyles at each call.
             t.SetDefaultCellStyles(TFontStyles(cell));
             t.SetDefaultTitleRowStyles(TFontStyles(tr));
             t.SetDefaultTitleColumnStyles(TFontStyles(tc));
         },
         fsBold, fsItalic, fsUnderline, fsStrikeOut},
        {"alignment", [](CTDocTable &t, int c, int r, int v) { t.SetHorAlign(c, r, TAlignment(v)); },
         [](CTDocTable &t, int r, int v) { t.SetHorAlignForRow(r, TAlignment(v)); },
         [](CTDocTable &t, int c, int v) { t.SetHorAlignForColumn(c, TAlignment(v)); },
         [](CTDocTable &t, int v) { t.SetHorAlignForTitleRows(TAlignment(v)); },
         [](CTDocTable &t, int v) { t.SetHorAlignForTitleColumns(TAlignment(v)); },
         [](const CTDocTable &t, int c, int r) { return int(t.GetHorAlign(c, r)); },
         [](CTDocTable &t, int cell, int tr, int tc) {
             // Alignment values are cast to TAlignment the same way.
             t.SetDefaultCellHorAlign(TAlignment(cell));
             t.SetDefaultTitleRowHorAlign(TAlignment(tr));
             t.SetDefaultTitleColumnHorAlign(TAlignment(tc));
         },
         // Alignment has three values only: the override reuses the cell default.
         taRightJustify, taCenter, taLeftJustify, taRightJustify},
    };
}

} // namespace

TEST(DocTable, FormattingResolvesOverrideThenTitleRowThenTitleColumnThenCell)
{
    // Defaults are set to a for cells, b for title rows and c for title columns, in a 3x3 table
    // with one title row and one title column.
    for (const Family &f : Families()) {
        SCOPED_TRACE(f.name);
        CTDocTable t(3, 3, 1, 1, true);
        f.setDefaults(t, f.a, f.b, f.c);
        // Corner (0,0) lies in both a title row and a title column and takes b, so the title row
        // wins.
        EXPECT_EQ(f.get(t, 0, 0), f.b); // corner: title row wins
        EXPECT_EQ(f.get(t, 2, 0), f.b);
        // (0,1) is only in the title column, and (1,1) is an ordinary cell.
        EXPECT_EQ(f.get(t, 0, 1), f.c);
        EXPECT_EQ(f.get(t, 1, 1), f.a);
        // Outside the table: the ordinary-cell default, without growing.
        EXPECT_EQ(f.get(t, -1, 0), f.a);
        EXPECT_EQ(f.get(t, 0, 9), f.a);
        // The out-of-table reads above did not grow the auto-expanding table.
        EXPECT_EQ(t.GetNbRows(), 3);

        // One-cell overrides with d; for alignment d equals a, so (2,2) looks unchanged until the
        // defaults move.
        f.set(t, 0, 0, f.d);
        f.set(t, 2, 2, f.d);
        EXPECT_EQ(f.get(t, 0, 0), f.d);
        EXPECT_EQ(f.get(t, 2, 2), f.d);
        // A later default change does not reach an overridden cell.
        f.setDefaults(t, f.c, f.c, f.c);
        EXPECT_EQ(f.get(t, 2, 2), f.d);
        EXPECT_EQ(f.get(t, 1, 1), f.c);
    }
}

TEST(DocTable, RowColumnAndTitleFormsOverrideExistingCellsOnly)
{
    for (const Family &f : Families()) {
        SCOPED_TRACE(f.name);
        // 4x4 table with one title column and two title rows; all defaults are a.
        CTDocTable t(4, 4, 1, 2, true);
        f.setDefaults(t, f.a, f.a, f.a);

        f.setRow(t, 3, f.b);
        // The column call comes second, so (3,3) ends with c rather than b.
        f.setColumn(t, 3, f.c);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(f.get(t, c, 3), f.b);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(f.get(t, 3, r), f.c);
        // (1,2) is in neither row 3 nor column 3 and keeps the default.
        EXPECT_EQ(f.get(t, 1, 2), f.a);

        // Rows 0 and 1 are the two title rows.
        f.setTitleRows(t, f.d);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(f.get(t, c, 0), f.d);
            EXPECT_EQ(f.get(t, c, 1), f.d);
        }
        EXPECT_EQ(f.get(t, 1, 2), f.a);

        // A second table with two title columns and no title rows checks the title-column form.
        CTDocTable u(4, 4, 2, 0, true);
        f.setDefaults(u, f.a, f.a, f.a);
        f.setTitleColumns(u, f.b);
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(f.get(u, 0, r), f.b);
            EXPECT_EQ(f.get(u, 1, r), f.b);
            EXPECT_EQ(f.get(u, 2, r), f.a);
        }

        // A row or column outside the table is not created.
        f.setRow(t, 9, f.b);
        f.setColumn(t, 9, f.b);
        f.setRow(t, -1, f.b);
        // Sizes stay 4x4 even though the table auto-expands.
        EXPECT_EQ(t.GetNbRows(), 4);
        EXPECT_EQ(t.GetNbColumns(), 4);
    }
}

TEST(DocTable, OverrideFlagsAreSetByTheOneCellSetters)
{
    CTDocTable t(1, 1, 0, 0, false);
    // Each setter is given the value the cell already has; the override flag is still set.
    t.SetFontSize(0, 0, 10);
    t.SetFontColor(0, 0, clWindowText);
    t.SetBgColor(0, 0, 0xFFFFFF);
    t.SetStyles(0, 0, 0);
    t.SetHorAlign(0, 0, taLeftJustify);
    const CTDocTableCell &cell = *t.Cell(0, 0);
    EXPECT_TRUE(cell.v_fontSizeSet);
    EXPECT_TRUE(cell.v_fontColorSet);
    EXPECT_TRUE(cell.v_bgColorSet);
    EXPECT_TRUE(cell.v_stylesSet);
    EXPECT_TRUE(cell.v_horAlignSet);
    // An explicit "plain" override still beats a bold title row.
    t.SetNbTitleRows(1);
    t.SetDefaultTitleRowStyles(fsBold);
    EXPECT_EQ(t.GetStyles(0, 0), 0u);
}

TEST(DocTable, FontCharacteristicsAndDefaultSizes)
{
    CTDocTable t(1, 1, 0, 0, false);
    TFont font;
    font.SetName(QStringLiteral("DejaVu Sans"));
    font.SetSize(13);
    // SetFontCharacteristics copies the font name and sets all three default font sizes to the
    // font's size.
    t.SetFontCharacteristics(font);
    EXPECT_EQ(t.GetFontName(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(t.GetDefaultCellFontSize(), 13);
    EXPECT_EQ(t.GetDefaultTitleRowFontSize(), 13);
    EXPECT_EQ(t.GetDefaultTitleColumnFontSize(), 13);

    t.SetDefaultCellFontSize(9);
    TFont out;
    // GetFontCharacteristics reports the cell default size, 9, not the title sizes still at 13.
    t.GetFontCharacteristics(out);
    EXPECT_EQ(out.Name(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(out.Size(), 9);

    // Sets the three default sizes at once.
    t.SetAllDefaultFontSize(16);
    EXPECT_EQ(t.GetDefaultCellFontSize(), 16);
    EXPECT_EQ(t.GetDefaultTitleRowFontSize(), 16);
    EXPECT_EQ(t.GetDefaultTitleColumnFontSize(), 16);
}

// ---------------------------------------------------------------- spans

TEST(DocTable, SpanToTheEndMergesTheRestOfTheRow)
{
    // 3x2 fixed table with column widths 10, 20 and 40.
    CTDocTable t(3, 2, 0, 0, false);
    t.SetColumnWidth(0, 10);
    t.SetColumnWidth(1, 20);
    t.SetColumnWidth(2, 40);
    // Span -1 from column 0 becomes 3, the number of columns left in the row.
    t.SetColumnSpan(0, 1, -1);
    EXPECT_EQ(t.GetColumnSpan(0, 1), 3);
    EXPECT_FALSE(t.GetIsMerged(0, 1));
    EXPECT_TRUE(t.GetIsMerged(1, 1));
    EXPECT_TRUE(t.GetIsMerged(2, 1));
    // Merged cells report span 1 and width 0, and the spanning cell's width is 10 + 20 + 40 = 70.
    EXPECT_EQ(t.GetColumnSpan(1, 1), 1);
    EXPECT_EQ(t.GetCellWidth(1, 1), 0);
    EXPECT_EQ(t.GetCellWidth(0, 1), 70);
    // The other row is untouched.
    EXPECT_FALSE(t.GetIsMerged(1, 0));
    EXPECT_EQ(t.GetCellWidth(1, 0), 20);
}

TEST(DocTable, SpansGrowCutAndStayMerged)
{
    CTDocTable grow(2, 1, 0, 0, true);
    // Span 3 from column 1 needs columns 1 to 3, so the 2-column table grows to 4.
    grow.SetColumnSpan(1, 0, 3);
    EXPECT_EQ(grow.GetNbColumns(), 4);
    EXPECT_EQ(grow.GetColumnSpan(1, 0), 3);
    EXPECT_TRUE(grow.GetIsMerged(3, 0));

    CTDocTable fixed(3, 1, 0, 0, false);
    // Without auto-expand, span 5 from column 1 is cut to the 2 columns left.
    fixed.SetColumnSpan(1, 0, 5);
    EXPECT_EQ(fixed.GetNbColumns(), 3);
    EXPECT_EQ(fixed.GetColumnSpan(1, 0), 2);

    // A smaller span later leaves earlier merged cells merged.
    CTDocTable t(4, 1, 0, 0, false);
    t.SetColumnSpan(0, 0, 4);
    // Shrinking the span to 2 does not clear the merged mark on columns 2 and 3; column 3 is
    // checked.
    t.SetColumnSpan(0, 0, 2);
    EXPECT_EQ(t.GetColumnSpan(0, 0), 2);
    EXPECT_TRUE(t.GetIsMerged(3, 0));

    // Shrinking the table cuts a span when it is next read, for good.
    CTDocTable s(4, 1, 0, 0, false);
    s.SetColumnSpan(1, 0, 3);
    // Columns 2 and 3 go away; reading the span cuts 3 down to 1, and the stored field shows the
    // cut is kept.
    s.SetNbColumns(2);
    EXPECT_EQ(s.GetColumnSpan(1, 0), 1);
    EXPECT_EQ(s.Cell(1, 0)->v_columnSpan, 1);
}

TEST(DocTable, SpansThatCannotBeHonouredAreRefused)
{
    // A span reaching past the limit on a growing table: nothing happens.
    CTDocTable grow(2, 1, 0, 0, true);
    // Column 998 plus span 5 would reach column 1002, beyond 1000: the span is not set, while the
    // table ends with 999 columns, enough to hold column 998.
    grow.SetColumnSpan(998, 0, 5);
    EXPECT_EQ(grow.GetColumnSpan(998, 0), 1);
    EXPECT_EQ(grow.GetNbColumns(), 999);

    // Spans of 0 or below (other than -1) would make a writer's walk by
    // spans stand still: they are refused and the cell keeps its span.
    CTDocTable t(3, 1, 0, 0, true);
    t.SetColumnSpan(0, 0, 2);
    for (int bad : {0, -2, -100}) {
        // Each bad value leaves the span of 2 set just before.
        t.SetColumnSpan(0, 0, bad);
        EXPECT_EQ(t.GetColumnSpan(0, 0), 2) << bad;
    }
    // Span 0 on a cell of span 1 also changes nothing and does not grow the table.
    t.SetColumnSpan(2, 0, 0);
    EXPECT_EQ(t.GetColumnSpan(2, 0), 1);
    EXPECT_EQ(t.GetNbColumns(), 3);
}

// ---------------------------------------------------------------- borders

TEST(DocTable, LeftAndTopBordersAreTheTableFrameOnly)
{
    // 3x3 fixed table with one title column and one title row.
    CTDocTable t(3, 3, 1, 1, false);
    t.SetTableBorderColor(clNavy);
    TColor k = 0;
    // Column 0 has a left border and row 0 a top border, both in the table frame colour.
    EXPECT_TRUE(t.HasLeftBorderColor(0, 2, k));
    EXPECT_EQ(k, clNavy);
    EXPECT_TRUE(t.HasTopBorderColor(2, 0, k));
    EXPECT_EQ(k, clNavy);
    for (int c = 1; c < 3; ++c) {
        k = 0;
        // Inner left edges have none; when the answer is false, the colour argument gets the
        // default cell background, here its initial 0xFFFFFF.
        EXPECT_FALSE(t.HasLeftBorderColor(c, 0, k));
        EXPECT_EQ(k, 0xFFFFFF);
    }
    EXPECT_FALSE(t.HasTopBorderColor(0, 1, k));

    // Changing the cell background confirms where the no-border colour comes from.
    t.SetDefaultCellBgColor(clSilver);
    // Without the table frame, no cell has a left or top border.
    t.SetHasTableBorders(false);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            k = 0;
            EXPECT_FALSE(t.HasLeftBorderColor(c, r, k));
            EXPECT_EQ(k, clSilver);
            k = 0;
            EXPECT_FALSE(t.HasTopBorderColor(c, r, k));
            EXPECT_EQ(k, clSilver);
        }
}

TEST(DocTable, RightBorderRules)
{
    // 4x3 table with one title column and one title row; the frame, title and cell border colours
    // differ so each case shows which rule applied.
    CTDocTable t(4, 3, 1, 1, false);
    t.SetTableBorderColor(clBlack);
    t.SetTitleBorderColor(clRed);
    t.SetCellBorderColor(clBlue);
    struct Case
    {
        int c, r;
        bool has;
        TColor color;
    };
    // (3,0) is both in the title row and in the last column and gets the frame colour, so the
    // frame rule wins over the title rule; the title column and title row take the title colour
    // and body cells the cell colour.
    const Case cases[] = {
        {3, 0, true, clBlack}, // last column: the frame
        {3, 2, true, clBlack},
        {0, 2, true, clRed},   // last title column, any row
        {1, 0, true, clRed},   // title row
        {1, 2, true, clBlue},  // body
        {2, 1, true, clBlue},
    };
    for (const Case &k : cases) {
        TColor got = 0;
        EXPECT_EQ(t.HasRightBorderColor(k.c, k.r, got), k.has) << k.c << "," << k.r;
        EXPECT_EQ(got, k.color) << k.c << "," << k.r;
    }

    // A cell spanning to the last column takes the frame.
    t.SetColumnSpan(1, 2, 3);
    TColor got = 0;
    EXPECT_TRUE(t.HasRightBorderColor(1, 2, got));
    EXPECT_EQ(got, clBlack);

    // Without vertical cell borders, body cells lose theirs while the title column cell (0,1)
    // keeps its title border.
    t.SetHasVertCellBorders(false);
    EXPECT_FALSE(t.HasRightBorderColor(2, 1, got));
    EXPECT_TRUE(t.HasRightBorderColor(0, 1, got));
    // Without vertical title borders, the title column and title row lose theirs too; the last
    // column keeps the frame.
    t.SetHasVertTitleBorders(false);
    EXPECT_FALSE(t.HasRightBorderColor(0, 1, got));
    EXPECT_FALSE(t.HasRightBorderColor(1, 0, got));
    EXPECT_TRUE(t.HasRightBorderColor(3, 1, got));
    // With the frame off as well, no cell has a right border and the colour argument gets the cell
    // background.
    t.SetHasTableBorders(false);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            got = 0;
            EXPECT_FALSE(t.HasRightBorderColor(c, r, got));
            EXPECT_EQ(got, 0xFFFFFF);
        }
}

TEST(DocTable, BottomBorderRulesWithTitleSuppression)
{
    // 3x4 table with one title column and two title rows (rows 0 and 1).
    CTDocTable t(3, 4, 1, 2, false);
    t.SetTableBorderColor(clBlack);
    t.SetTitleBorderColor(clRed);
    t.SetCellBorderColor(clBlue);
    // Text at (1,1) makes it the only non-empty cell below title row 0.
    t.SetText(1, 1, QStringLiteral("below 1,0"));
    TColor k = 0;

    // Title row 0: only where the cell below has text.
    EXPECT_FALSE(t.HasBottomBorderColor(0, 0, k));
    EXPECT_EQ(k, 0xFFFFFF);
    // (1,0) has text below it, so the title border appears there.
    EXPECT_TRUE(t.HasBottomBorderColor(1, 0, k));
    EXPECT_EQ(k, clRed);
    EXPECT_FALSE(t.HasBottomBorderColor(2, 0, k));
    // The last title row always.
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(t.HasBottomBorderColor(c, 1, k));
        EXPECT_EQ(k, clRed);
    }
    // Body: title column and ordinary cells, and the frame on the last row.
    EXPECT_TRUE(t.HasBottomBorderColor(0, 2, k));
    EXPECT_EQ(k, clRed);
    EXPECT_TRUE(t.HasBottomBorderColor(1, 2, k));
    EXPECT_EQ(k, clBlue);
    // Row 3 is the last row, so its bottom border is the frame.
    EXPECT_TRUE(t.HasBottomBorderColor(1, 3, k));
    EXPECT_EQ(k, clBlack);

    // With suppression off, title row 0 gets its border even above the empty cell.
    t.SetSuppressTitleBordersAboveEmptyCells(false);
    EXPECT_TRUE(t.HasBottomBorderColor(0, 0, k));
    EXPECT_EQ(k, clRed);

    // With horizontal title borders off, the title rows and the title column lose their bottom
    // borders, while body cell (1,2) keeps the cell border.
    t.SetHasHorzTitleBorders(false);
    EXPECT_FALSE(t.HasBottomBorderColor(1, 0, k));
    EXPECT_FALSE(t.HasBottomBorderColor(1, 1, k));
    EXPECT_FALSE(t.HasBottomBorderColor(0, 2, k));
    EXPECT_TRUE(t.HasBottomBorderColor(1, 2, k));

    // SetAllHasBorders leaves the suppression switch alone.
    t.SetSuppressTitleBordersAboveEmptyCells(true);
    t.SetAllHasBorders(false);
    EXPECT_TRUE(t.GetSuppressTitleBordersAboveEmptyCells());
    EXPECT_FALSE(t.GetHasTableBorders() || t.GetHasHorzTitleBorders() || t.GetHasVertTitleBorders()
                 || t.GetHasHorzCellBorders() || t.GetHasVertCellBorders());
    // With all borders off, no row of column 1 has a bottom border.
    for (int r = 0; r < 4; ++r)
        EXPECT_FALSE(t.HasBottomBorderColor(1, r, k));
    t.SetAllHasBorders(true);
    EXPECT_TRUE(t.GetHasTableBorders() && t.GetHasHorzTitleBorders() && t.GetHasVertTitleBorders()
                && t.GetHasHorzCellBorders() && t.GetHasVertCellBorders());
}

TEST(DocTable, BorderQueriesOutsideTheTableAnswerFalse)
{
    CTDocTable t(2, 2, 0, 0, false);
    // Setting the cell background shows the colour reported when the answer is false.
    t.SetDefaultCellBgColor(clAqua);
    TColor k = 0;
    // Row 5, column -1, the right edge of column 2 and the bottom of row 2 all lie outside the 2x2
    // table.
    EXPECT_FALSE(t.HasLeftBorderColor(0, 5, k));
    EXPECT_EQ(k, clAqua);
    EXPECT_FALSE(t.HasTopBorderColor(-1, 0, k));
    EXPECT_FALSE(t.HasRightBorderColor(2, 0, k));
    EXPECT_FALSE(t.HasBottomBorderColor(0, 2, k));
}

// ---------------------------------------------------------------- measuring

namespace {

// Reference metrics taken on a canvas of our own in the same font.
struct Metrics
{
    // Text width of s in Arial at the given size and styles, measured on the helper's own bitmap
    // canvas.
    int width(const QString &s, int size = 10, TFontStyles st = 0)
    {
        Set(size, st);
        return bmp.Canvas().TextWidth(s);
    }
    // The line height is taken as the height of "A".
    int height(int size = 10, TFontStyles st = 0)
    {
        Set(size, st);
        return bmp.Canvas().TextHeight(QStringLiteral("A"));
    }
    // Sets the name, size and style before each measurement, so no setting carries over from an
    // earlier call.
    void Set(int size, TFontStyles st)
    {
        TFont &f = bmp.Canvas().Font();
        f.SetName(QStringLiteral("Arial"));
        f.SetSize(size);
        f.SetStyle(st);
    }
    // The margin the tests expect on every cell width: the width of "W" at size 10, plus 2.
    int margin() { return width(QStringLiteral("W")) + 2; }
    // A 1x1 bitmap serves only to provide a canvas to measure on.
    TBitmap bmp{1, 1};
};

} // namespace

TEST(DocTableMeasure, TextCellsAreMeasuredInTheirOwnFont)
{
    Metrics m;
    // Makes sure the canvas measures something; with zero metrics the equalities below would tell
    // nothing.
    ASSERT_GT(m.height(), 0);
    ASSERT_GT(m.width(QStringLiteral("1")), 0);

    // 3x3 fixed table with one title row, whose default styles are made bold.
    CTDocTable t(3, 3, 0, 1, false);
    t.SetDefaultTitleRowStyles(fsBold);
    t.SetText(0, 0, QStringLiteral("Heading"));
    t.SetText(0, 1, QStringLiteral("short\nmuch longer line\nmid"));
    t.SetText(1, 1, QStringLiteral("42.5"));
    t.SetHorAlign(1, 1, taRightJustify);
    t.SetText(2, 1, QStringLiteral("42.5"));
    t.SetText(2, 2, QStringLiteral("Big"));
    t.SetFontSize(2, 2, 18);
    t.CalculatePixelSizes(0);

    const int margin = m.margin();
    const CTDocTableCell &head = *t.Cell(0, 0);
    // The title cell is measured in bold: bold text width plus margin, and bold line height plus
    // 2.
    EXPECT_EQ(head.v_pixelWidth, m.width(QStringLiteral("Heading"), 10, fsBold) + margin);
    EXPECT_EQ(head.v_pixelHeight, m.height(10, fsBold) + 2);

    const CTDocTableCell &multi = *t.Cell(0, 1);
    EXPECT_EQ(multi.v_pixelWidth, m.width(QStringLiteral("much longer line")) + margin);
    // Three lines: the widest line sets the width, and the height is 3 line heights plus 2.
    EXPECT_EQ(multi.v_pixelHeight, 3 * m.height() + 2);

    // Right alignment leaves room for one more digit.
    EXPECT_EQ(t.Cell(1, 1)->v_pixelWidth - t.Cell(2, 1)->v_pixelWidth, m.width(QStringLiteral("1")));

    const CTDocTableCell &big = *t.Cell(2, 2);
    // The 18-point override measures the text at size 18.
    EXPECT_EQ(big.v_pixelWidth, m.width(QStringLiteral("Big"), 18) + margin);
    EXPECT_EQ(big.v_pixelHeight, m.height(18) + 2);

    // Rows and columns take the largest of their cells; an empty row still
    // gets the minimum height of the default font.
    EXPECT_EQ(t.GetRowHeight(1), multi.v_pixelHeight);
    // Column 0 takes the wider of its title cell and its multi-line cell.
    EXPECT_EQ(t.GetColumnWidth(0), std::max(head.v_pixelWidth, multi.v_pixelWidth));
    EXPECT_EQ(t.GetColumnWidth(2), std::max(t.Cell(2, 1)->v_pixelWidth, big.v_pixelWidth));
    EXPECT_EQ(t.GetRowHeight(2), big.v_pixelHeight);
    CTDocTable empty(1, 1, 0, 0, false);
    // An empty cell still gets one default line height plus 2 as height and the bare margin as
    // width.
    empty.CalculatePixelSizes(0);
    EXPECT_EQ(empty.GetRowHeight(0), m.height() + 2);
    EXPECT_EQ(empty.GetColumnWidth(0), margin);
}

TEST(DocTableMeasure, ExtraWidthIsAddedToEveryCell)
{
    CTDocTable t(2, 1, 0, 0, false);
    t.SetText(0, 0, QStringLiteral("abc"));
    t.CalculatePixelSizes(0);
    const int w0 = t.Cell(0, 0)->v_pixelWidth, e0 = t.Cell(1, 0)->v_pixelWidth;
    // Extra width 7 is added to every cell's width, including the empty cell.
    t.CalculatePixelSizes(7);
    EXPECT_EQ(t.Cell(0, 0)->v_pixelWidth, w0 + 7);
    EXPECT_EQ(t.Cell(1, 0)->v_pixelWidth, e0 + 7);
}

TEST(DocTableMeasure, PicturesAddToTheCellSize)
{
    Metrics m;
    const int lineH = m.height();
    CTDocTable t(3, 1, 0, 0, false);
    TrackedGraphic tall(101, 81); // scaled by 0.5: 50.5 -> 50, 40.5 -> 40 (halves to even)
    TrackedGraphic flat(10, 1);
    // The same borrowed picture goes into two cells; scale 0.5 gives 50x40.
    t.SetGraphic(0, 0, &tall, 0.5, false);
    t.SetGraphic(1, 0, &tall, 0.5, false);
    t.SetText(1, 0, QStringLiteral("x"));
    t.SetGraphic(2, 0, &flat, 1.0, false);
    t.CalculatePixelSizes(0);

    const int margin = m.margin();
    // Picture alone: the greater of a text line and the picture + 4.
    EXPECT_EQ(t.Cell(0, 0)->v_pixelHeight, std::max(lineH + 2, 40 + 4));
    // The width is the scaled picture width 50 plus the margin.
    EXPECT_EQ(t.Cell(0, 0)->v_pixelWidth, 50 + margin);
    // Text and picture: both heights together.
    EXPECT_EQ(t.Cell(1, 0)->v_pixelHeight, lineH + 2 + 40);
    // The width takes the wider of text "x" and the picture's 50, plus the margin.
    EXPECT_EQ(t.Cell(1, 0)->v_pixelWidth, std::max(m.width(QStringLiteral("x")), 50) + margin);
    // A picture lower than a text line leaves the line height.
    EXPECT_EQ(t.Cell(2, 0)->v_pixelHeight, lineH + 2);
}

TEST(DocTableMeasure, PictureSizesThatAreNoNumberMeasureAsNothing)
{
    Metrics m;
    const int lineH = m.height();
    // These scales make the scaled size infinite or not a number.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *what;
        int w, h;
        double scale;
        int width, height; // beyond the text line and the margin
    };
    // NaN gives 0 extra size, and infinity times a zero side is NaN and also gives 0; infinity or
    // 1e300 times a positive side caps at INT_MAX.
    const Case cases[] = {
        {"NaN scale", 30, 20, nan, 0, 0},
        {"infinite scale, no height", 30, 0, inf, INT_MAX, 0},
        {"infinite scale, no width", 0, 20, inf, 0, INT_MAX},
        {"huge scale", 30, 20, 1e300, INT_MAX, INT_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CTDocTable t(1, 1, 0, 0, false);
        TrackedGraphic picture(c.w, c.h);
        t.SetText(0, 0, QStringLiteral("x"));
        t.SetGraphic(0, 0, &picture, c.scale, false);
        t.CalculatePixelSizes(0);
        const CTDocTableCell &cell = *t.Cell(0, 0);
        // long long keeps the expected sums from overflowing before they are capped at INT_MAX.
        const long long textWidth = m.width(QStringLiteral("x"));
        // The height is the text line plus 2 plus the picture part, capped at INT_MAX.
        EXPECT_EQ(cell.v_pixelHeight, std::min<long long>(lineH + 2LL + c.height, INT_MAX));
        // The width is the wider of text and picture plus the margin, capped the same way.
        EXPECT_EQ(cell.v_pixelWidth,
                  std::min<long long>(std::max<long long>(textWidth, c.width) + m.margin(), INT_MAX));
    }
}

TEST(DocTableMeasure, SpanningCellsWidenOnlyTheirFirstColumn)
{
    Metrics m;
    const QString wide = QStringLiteral("A rather long spanning title");
    // Cell (0,0) spans columns 0 and 1; row 1 has one short text in each column.
    CTDocTable t(3, 2, 0, 0, false);
    t.SetText(0, 0, wide);
    t.SetColumnSpan(0, 0, 2);
    t.SetText(0, 1, QStringLiteral("a"));
    t.SetText(1, 1, QStringLiteral("b"));
    t.SetText(2, 1, QStringLiteral("c"));
    t.CalculatePixelSizes(0);

    const int spanW = m.width(wide) + m.margin();
    EXPECT_EQ(t.Cell(0, 0)->v_pixelWidth, spanW);
    EXPECT_EQ(t.Cell(1, 0)->v_pixelWidth, 0); // merged: not measured
    // Column 1's width comes only from its single cell "b".
    const int col1 = t.GetColumnWidth(1);
    EXPECT_EQ(col1, m.width(QStringLiteral("b")) + m.margin());
    // Column 0 takes what the spanning text needs beyond column 1, spanW minus col1, which is more
    // than "a" needs here.
    EXPECT_EQ(t.GetColumnWidth(0), spanW - col1);
    EXPECT_EQ(t.GetColumnWidth(2), m.width(QStringLiteral("c")) + m.margin());
    // GetCellWidth of the spanning cell gives its full measured width.
    EXPECT_EQ(t.GetCellWidth(0, 0), spanW);

    // A short spanning text leaves the columns as the first pass made them.
    t.SetText(0, 0, QStringLiteral("i"));
    t.CalculatePixelSizes(0);
    // When spanW minus col1 is below the single-cell width, column 0 keeps the width of "a" plus
    // the margin.
    EXPECT_EQ(t.GetColumnWidth(0), m.width(QStringLiteral("a")) + m.margin());
}

TEST(DocTableMeasure, OverlappingSpansSubtractTheSingleCellWidths)
{
    Metrics m;
    const QString upper = QStringLiteral("An upper spanning text that is long");
    const QString lower = QStringLiteral("Lower spanning text");
    // The upper span covers columns 1 and 2 in row 0; the lower span covers columns 0 and 1 in row
    // 1.
    CTDocTable t(3, 3, 0, 0, false);
    t.SetText(1, 0, upper); // widens column 1
    t.SetColumnSpan(1, 0, 2);
    t.SetText(0, 1, lower); // covers column 1 as its other column
    t.SetColumnSpan(0, 1, 2);
    t.SetText(1, 2, QStringLiteral("b"));
    t.CalculatePixelSizes(0);

    // single1 is column 1's width from its single cell "b" alone, since the upper cell spans and
    // the lower one is merged.
    const int single1 = m.width(QStringLiteral("b")) + m.margin();
    // Column 2 holds only empty or merged cells, so its width is the bare margin.
    const int empty = m.margin();
    // Column 1 gets the upper span's width minus column 2's margin-only width, while column 0 is
    // sized against single1, column 1's width before the upper span widened it.
    EXPECT_EQ(t.GetColumnWidth(1), m.width(upper) + m.margin() - empty);
    // Column 0 is sized against column 1 as the single cells left it.
    EXPECT_EQ(t.GetColumnWidth(0), m.width(lower) + m.margin() - single1);
}

TEST(DocTableMeasure, MeasuringAgainStartsFromZero)
{
    CTDocTable t(1, 1, 0, 0, false);
    t.SetText(0, 0, QStringLiteral("a long first text"));
    t.CalculatePixelSizes(0);
    const int first = t.GetColumnWidth(0);
    t.SetText(0, 0, QStringLiteral("a"));
    // A second measurement starts every width from 0, so a shorter text narrows the column to
    // exactly the cell width.
    t.CalculatePixelSizes(0);
    EXPECT_LT(t.GetColumnWidth(0), first);
    EXPECT_EQ(t.GetColumnWidth(0), t.Cell(0, 0)->v_pixelWidth);
}

// ---------------------------------------------------------------- import

TEST(DocTableGrid, ImportsTextFlagsSpansSizesAndLook)
{
    // 2 rows by 4 columns; the dynamic properties FixedRows, FixedCols and FixedColor supply the
    // title counts and the title background.
    QTableWidget grid(2, 4);
    grid.setProperty("FixedRows", 1);
    grid.setProperty("FixedCols", 1);
    grid.setProperty("FixedColor", int(clSilver));
    // No grid lines and no frame; the checks at the end expect the table, cell and title borders
    // to be off.
    grid.setShowGrid(false);
    grid.setFrameShape(QFrame::NoFrame);
    grid.setColumnWidth(0, 50);
    grid.setColumnWidth(2, 70);
    grid.setRowHeight(1, 33);
    // Stores each item's flag word under Qt::UserRole, where the import reads per-cell formatting.
    auto put = [&](int r, int c, const QString &text, std::uint32_t flags) {
        auto *item = new QTableWidgetItem(text);
        item->setData(Qt::UserRole, flags);
        grid.setItem(r, c, item);
    };
    // Row 0: cell 0 merges the next two cells, cell 3 alone.
    put(0, 0, QStringLiteral("Title"), (1u << 27) | (1u << 19) | (1u << 20) | (1u << 23) | (1u << 25));
    put(0, 1, QString(), 1u << 27);
    put(0, 3, QStringLiteral("Unit"), (1u << 19) | (1u << 21) | (1u << 22));
    // Row 1: multi-line, right alignment, styles given but none set.
    put(1, 0, QStringLiteral("a\r\nb"), 1u << 17);
    put(1, 1, QStringLiteral("1.5"), (1u << 23) | (1u << 26));
    put(1, 2, QStringLiteral("x"), (1u << 19));
    put(1, 3, QStringLiteral("y"), (1u << 23)); // no alignment bit: unchanged

    // Constructing from the grid reads its size, title counts, items, sizes, borders and font.
    CTDocTable t(&grid);
    EXPECT_EQ(t.GetNbColumns(), 4);
    EXPECT_EQ(t.GetNbRows(), 2);
    EXPECT_EQ(t.GetNbTitleRows(), 1);
    EXPECT_EQ(t.GetNbTitleColumns(), 1);

    // (0,0) spans 3 columns, and the two cells after it are merged.
    EXPECT_EQ(t.GetColumnSpan(0, 0), 3);
    EXPECT_TRUE(t.GetIsMerged(1, 0));
    EXPECT_TRUE(t.GetIsMerged(2, 0));
    EXPECT_EQ(t.GetColumnSpan(3, 0), 1);
    EXPECT_FALSE(t.GetIsMerged(3, 0));
    EXPECT_EQ(t.GetStyles(0, 0), TFontStyles(fsBold));
    EXPECT_EQ(t.GetHorAlign(0, 0), taCenter);
    EXPECT_EQ(t.GetStyles(3, 0), TFontStyles(fsItalic | fsUnderline));

    EXPECT_EQ(Lines(t, 0, 1), (QStringList{"a", "b"}));
    EXPECT_TRUE(t.GetIsMultiLine(0, 1));
    EXPECT_FALSE(t.GetIsMultiLine(1, 1));
    EXPECT_EQ(t.GetHorAlign(1, 1), taRightJustify);
    // (2,1) ends with a styles override whose value is 0.
    EXPECT_TRUE(t.Cell(2, 1)->v_stylesSet);
    EXPECT_EQ(t.GetStyles(2, 1), 0u);
    EXPECT_FALSE(t.Cell(3, 1)->v_horAlignSet);

    // Sizes come from the grid, for the columns and rows and their cells.
    EXPECT_EQ(t.GetColumnWidth(0), 50);
    EXPECT_EQ(t.GetColumnWidth(2), 70);
    // Cells take the grid's column width and row height as their pixel sizes.
    EXPECT_EQ(t.Cell(2, 1)->v_pixelWidth, 70);
    EXPECT_EQ(t.GetRowHeight(1), 33);
    EXPECT_EQ(t.Cell(3, 1)->v_pixelHeight, 33);

    EXPECT_FALSE(t.GetHasTableBorders());
    EXPECT_FALSE(t.GetHasHorzCellBorders());
    EXPECT_FALSE(t.GetHasVertTitleBorders());
    EXPECT_EQ(t.GetDefaultTitleRowBgColor(), clSilver);
    EXPECT_EQ(t.GetDefaultTitleColumnBgColor(), clSilver);
    TFont gridFont;
    // AssignQFont converts the grid's font the same way, so the name and size can be compared.
    AssignQFont(gridFont, grid.font());
    EXPECT_EQ(t.GetFontName(), gridFont.Name());
    EXPECT_EQ(t.GetDefaultCellFontSize(), gridFont.Size());
}

TEST(DocTableGrid, PlainGridGivesBordersAndNoTitles)
{
    // A default grid has no FixedRows, FixedCols or FixedColor properties, and its grid lines are
    // shown.
    QTableWidget grid(1, 2);
    CTDocTable t(&grid);
    EXPECT_EQ(t.GetNbTitleRows(), 0);
    EXPECT_EQ(t.GetNbTitleColumns(), 0);
    EXPECT_TRUE(t.GetHasTableBorders());
    EXPECT_TRUE(t.GetHasHorzCellBorders());
    EXPECT_TRUE(t.GetHasVertCellBorders());
    // Without FixedColor, the title rows take clBtnFace.
    EXPECT_EQ(t.GetDefaultTitleRowBgColor(), clBtnFace);
    // A cell with no item reads as empty text.
    EXPECT_EQ(t.GetText(1, 0), QString());
    EXPECT_EQ(t.GetColumnSpan(0, 0), 1);

    // An empty grid still gives the smallest table.
    QTableWidget none(0, 0);
    CTDocTable u(&none);
    EXPECT_EQ(u.GetNbColumns(), 1);
    EXPECT_EQ(u.GetNbRows(), 1);
    // A null grid also gives a 1x1 table whose lists stay consistent.
    CTDocTable v(static_cast<const QTableWidget *>(nullptr));
    EXPECT_EQ(v.GetNbColumns(), 1);
    EXPECT_EQ(v.GetNbRows(), 1);
    ExpectConsistent(v);

    // A grid beyond the size limit is read as far as the table reaches.
    QTableWidget huge(1, 1005);
    // Column 999 is the last one inside the limit of 1000; column 1004 is beyond it and is not
    // read.
    huge.setItem(0, 999, new QTableWidgetItem(QStringLiteral("last kept")));
    huge.setItem(0, 1004, new QTableWidgetItem(QStringLiteral("dropped")));
    CTDocTable w(&huge);
    EXPECT_EQ(w.GetNbColumns(), 1000);
    EXPECT_EQ(w.GetText(999, 0), QStringLiteral("last kept"));
}
