/*
 * Holds the table model a document writer prints: a grid of cells, each with lines of text, an
 * optional picture, formatting values with "set" flags, and a column span. Each cell is held by
 * its row and also listed in its column. SetNbColumns and SetNbRows keep both views in step, while
 * Cell() and the destructor go through the rows. Formatting getters fall back from the cell's own
 * value to title-row, title-column and table defaults. CalculatePixelSizes measures the cells to
 * size rows and columns, and UseDataFromStringGrid fills a table from a grid widget and its items'
 * flag bits.
 */
#include "report/DocTable.h"

#include "platform/QtCanvas.h"
#include "platform/Round.h"

#include <QTableWidget>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

using platform::TColor;
using platform::TFontStyles;

// Limit on column and row counts and on the indices CheckCell accepts; zero or below turns the
// limit off. The variable is global, so a change affects every table on its next resize or check.
std::int32_t MaxDimension = 1000;

namespace {

// Keeps a table at least one cell wide and high. A request of 0 or below gives 1, and 1500 gives
// 1000 while MaxDimension is 1000.
int ClampDimension(int n)
{
    if (n < 1)
        n = 1;
    if (MaxDimension > 0 && n > MaxDimension)
        n = MaxDimension;
    return n;
}

// Adds in 64 bits and clamps to the int range, so INT_MAX + 5 gives INT_MAX instead of wrapping to
// a negative number.
int SaturatingAdd(int a, int b)
{
    const long long s = static_cast<long long>(a) + b;
    return int(std::clamp<long long>(s, INT_MIN, INT_MAX));
}

} // namespace

// ---------------------------------------------------------------- TStringList

TStringList::~TStringList()
{
    // Frees the objects the list owns before the items go.
    Clear();
}

void TStringList::CheckIndex(int nIndex) const
{
    // Every indexed accessor goes through this check, so an index outside 0 to Count()-1 throws
    // std::out_of_range instead of reading past the vector.
    if (nIndex < 0 || nIndex >= Count())
        throw std::out_of_range("TStringList: line index out of range");
}

const QString &TStringList::Strings(int nIndex) const
{
    CheckIndex(nIndex);
    return v_items[size_t(nIndex)].str;
}

void TStringList::SetStrings(int nIndex, const QString &szStr)
{
    CheckIndex(nIndex);
    v_items[size_t(nIndex)].str = szStr;
}

TObject *TStringList::Objects(int nIndex) const
{
    CheckIndex(nIndex);
    return v_items[size_t(nIndex)].obj;
}

void TStringList::SetObjects(int nIndex, TObject *pObj)
{
    CheckIndex(nIndex);
    TObject *&slot = v_items[size_t(nIndex)].obj;
    // Storing the object already in the slot returns early. Without this, an owning list would
    // delete the object it is about to keep.
    if (slot == pObj)
        return;
    if (v_ownsObjects)
        delete slot;
    slot = pObj;
}

TObject *TStringList::ExtractObject(int nIndex)
{
    CheckIndex(nIndex);
    // The string stays, but the slot becomes null, so a later Delete or Clear of an owning list no
    // longer frees the object handed out.
    return std::exchange(v_items[size_t(nIndex)].obj, nullptr);
}

int TStringList::AddObject(const QString &szStr, TObject *pObj)
{
    // Equal strings are not merged; the new item always goes to the end, and its index is
    // returned.
    v_items.push_back({szStr, pObj});
    return Count() - 1;
}

void TStringList::Delete(int nIndex)
{
    CheckIndex(nIndex);
    if (v_ownsObjects)
        delete v_items[size_t(nIndex)].obj;
    v_items.erase(v_items.begin() + nIndex);
}

void TStringList::Clear()
{
    if (v_ownsObjects) {
        // Each slot is nulled as its object is deleted, so no freed pointer remains in the list.
        for (Item &it : v_items)
            delete std::exchange(it.obj, nullptr);
    }
    v_items.clear();
}

QStringList TStringList::ToStringList() const
{
    QStringList out;
    out.reserve(Count());
    for (const Item &it : v_items)
        out.append(it.str);
    return out;
}

QString TStringList::JoinedText() const
{
    // Lines are joined with CR LF and no trailing break: ["a", "b"] gives "a\r\nb", and a single
    // empty line gives "".
    return ToStringList().join(QStringLiteral("\r\n"));
}

// ------------------------------------------------------------- CTDocTableCell

CTDocTableCell::CTDocTableCell()
{
    // A cell starts with one empty line; MeasureCell relies on that when it reads Strings(0).
    v_strings.Add(QString());
}

CTDocTableCell::~CTDocTableCell()
{
    ReleaseGraphic();
}

void CTDocTableCell::ReleaseGraphic()
{
    // Deletes the picture only when the cell owns it; the pointer and the ownership flag are
    // cleared either way.
    if (v_ownsGraphic)
        delete v_graphic;
    v_graphic = nullptr;
    v_ownsGraphic = false;
}

void CTDocTableCell::Reset()
{
    // Returns the cell to one empty line and clears every "set" flag, so the getters fall back to
    // the table's defaults. The values stored next to the cleared flags are not read while their
    // flag is false.
    v_strings.Clear();
    v_strings.Add(QString());
    v_styles = 0;
    v_stylesSet = false;
    v_horAlign = taLeftJustify;
    v_horAlignSet = false;
    v_fontSize = 10;
    v_fontSizeSet = false;
    v_fontColor = platform::clWindowText;
    v_fontColorSet = false;
    v_bgColor = 0xFFFFFF;
    v_bgColorSet = false;
    v_isMultiline = false;
    ReleaseGraphic();
    v_graphicScale = 0.0;
    v_isMerged = false;
    v_columnSpan = 1;
    v_pixelWidth = 0;
    v_pixelHeight = 0;
}

// ------------------------------------------------------------ CTDocTableArray

CTDocTableArray::~CTDocTableArray() { SetCellCount(0); }

void CTDocTableArray::SetCellCount(int n)
{
    // A negative count is taken as 0. Shrinking deletes the dropped cells only when the array owns
    // them; growing adds null slots that the table fills at once.
    const size_t count = size_t(std::max(n, 0));
    if (v_ownsCells) {
        for (size_t i = count; i < v_cells.size(); ++i)
            delete std::exchange(v_cells[i], nullptr);
    }
    v_cells.resize(count, nullptr);
}

// ----------------------------------------------------------------- CTDocTable

CTDocTable::CTDocTable(int nNbColumns, int nNbRows, int nNbTitleColumns, int nNbTitleRows, bool bAutoExpand)
{
    InitDimensions(nNbColumns, nNbRows, nNbTitleColumns, nNbTitleRows, bAutoExpand);
}

CTDocTable::CTDocTable(const QTableWidget *pFromGrid)
{
    UseDataFromStringGrid(pFromGrid);
}

CTDocTable::~CTDocTable()
{
    // Columns only refer to cells; the rows free them.
    v_columns.clear();
    v_rows.clear();
}

void CTDocTable::InitDimensions(int nNbColumns, int nNbRows, int nNbTitleColumns, int nNbTitleRows,
                                bool bAutoExpand)
{
    // Columns and rows are sized before the title counts, so the titles clamp to the new sizes.
    // ClearCells then resets every cell, including cells kept from an earlier size.
    SetNbColumns(nNbColumns);
    SetNbRows(nNbRows);
    SetNbTitleColumns(nNbTitleColumns);
    SetNbTitleRows(nNbTitleRows);
    v_autoExpand = bAutoExpand;
    ClearCells();
}

void CTDocTable::SetNbColumns(int n)
{
    n = ClampDimension(n);
    const int old = GetNbColumns();
    if (n == old)
        return;
    // Dropped columns only refer to cells; the rows free those cells on the next line.
    v_columns.resize(size_t(n));
    for (auto &row : v_rows)
        row->SetCellCount(n); // the row frees the cells it drops
    // Each new cell is created once, and the same pointer goes into the row and into the new
    // column. Growing a 3-row table from 2 to 4 columns creates 6 cells, and each new column lists
    // 3 of them.
    for (int c = old; c < n; ++c) {
        auto col = std::make_unique<CTDocTableColumn>();
        col->v_cells.reserve(v_rows.size());
        for (auto &row : v_rows) {
            row->v_cells[size_t(c)] = new CTDocTableCell;
            col->v_cells.push_back(row->v_cells[size_t(c)]);
        }
        v_columns[size_t(c)] = std::move(col);
    }
    // Title columns never exceed the column count.
    if (n < v_nbTitleColumns)
        v_nbTitleColumns = n;
}

void CTDocTable::SetNbRows(int n)
{
    n = ClampDimension(n);
    const int old = GetNbRows();
    if (n == old)
        return;
    // Columns are resized first: shrinking drops only references, and growing leaves null slots
    // that the loop below fills with the new rows' cells.
    for (auto &col : v_columns)
        col->SetCellCount(n);
    v_rows.resize(size_t(n)); // the rows dropped free their cells
    for (int r = old; r < n; ++r) {
        auto row = std::make_unique<CTDocTableRow>();
        row->SetCellCount(GetNbColumns());
        for (size_t c = 0; c < v_columns.size(); ++c) {
            row->v_cells[c] = new CTDocTableCell;
            v_columns[c]->v_cells[size_t(r)] = row->v_cells[c];
        }
        v_rows[size_t(r)] = std::move(row);
    }
    if (n < v_nbTitleRows)
        v_nbTitleRows = n;
}

// The title count stays within 0 and the column count.
void CTDocTable::SetNbTitleColumns(int n)
{
    v_nbTitleColumns = std::clamp(n, 0, GetNbColumns());
}

void CTDocTable::SetNbTitleRows(int n)
{
    v_nbTitleRows = std::clamp(n, 0, GetNbRows());
}

// Dimensions, title counts, borders and table defaults stay; only the cells and measured sizes are
// reset.
void CTDocTable::ClearCells()
{
    for (auto &row : v_rows)
        for (auto &cell : row->v_cells)
            cell->Reset();
    ResetPixelSizes();
}

void CTDocTable::ResetPixelSizes()
{
    for (auto &row : v_rows) {
        row->v_pixelDim = 0;
        for (auto &cell : row->v_cells) {
            cell->v_pixelWidth = 0;
            cell->v_pixelHeight = 0;
        }
    }
    for (auto &col : v_columns)
        col->v_pixelDim = 0;
}

bool CTDocTable::Inside(int nColumn, int nRow) const
{
    return nColumn >= 0 && nRow >= 0 && nColumn < GetNbColumns() && nRow < GetNbRows();
}

CTDocTableCell *CTDocTable::Cell(int nColumn, int nRow) const
{
    // Cells are reached through the rows; a position outside the table gives null.
    return Inside(nColumn, nRow) ? v_rows[size_t(nRow)]->v_cells[size_t(nColumn)] : nullptr;
}

// All setters check through here. A negative index, or one at or past MaxDimension, is refused.
// With auto-expand, a 2×2 table asked for column 5 grows to 6 columns. Without it, a cell outside
// is simply refused.
bool CTDocTable::CheckCell(int nColumn, int nRow)
{
    if (nColumn < 0 || nRow < 0)
        return false;
    if (MaxDimension > 0 && (nColumn >= MaxDimension || nRow >= MaxDimension))
        return false;
    if (v_autoExpand) {
        if (nColumn >= GetNbColumns() && nColumn < INT_MAX)
            SetNbColumns(nColumn + 1);
        if (nRow >= GetNbRows() && nRow < INT_MAX)
            SetNbRows(nRow + 1);
    }
    return Inside(nColumn, nRow);
}

// ---- content

void CTDocTable::SetText(int nColumn, int nRow, const QString &szStr)
{
    if (!CheckCell(nColumn, nRow))
        return;
    CTDocTableCell *cell = Cell(nColumn, nRow);
    cell->v_strings.Clear();
    QString text = szStr;
    // CR LF, then any lone CR, become LF before splitting, so "a\r\nb\rc" gives three lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    // Split keeps empty parts, so a trailing break gives a last empty line
    // and "" gives one empty line.
    for (const QString &line : text.split(QChar(u'\n')))
        cell->v_strings.Add(line);
}

void CTDocTable::SetText(int nColumn, int nRow, const QString &szStr, TFontStyles stStyles)
{
    SetText(nColumn, nRow, szStr);
    SetStyles(nColumn, nRow, stStyles);
}

// Lines joined with CR LF; a cell outside the table gives an empty string.
QString CTDocTable::GetText(int nColumn, int nRow) const
{
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    return cell ? cell->v_strings.JoinedText() : QString();
}

void CTDocTable::SetStrings(int nColumn, int nRow, TStringList *pStrings)
{
    if (!CheckCell(nColumn, nRow))
        return;
    CTDocTableCell *cell = Cell(nColumn, nRow);
    // Passing the cell's own list changes nothing; without this check, Clear would empty the
    // source before it is copied.
    if (pStrings == &cell->v_strings)
        return;
    cell->v_strings.Clear();
    // Strings are copied and objects moved, so pStrings keeps its strings with null objects. A
    // null or empty list leaves one empty line, and more than one line marks the cell multiline.
    const int n = pStrings ? pStrings->Count() : 0;
    for (int i = 0; i < n; ++i) {
        // The object moves: a list that owns its objects must not free it too.
        TObject *obj = pStrings->ExtractObject(i);
        cell->v_strings.AddObject(pStrings->Strings(i), obj);
    }
    if (n == 0)
        cell->v_strings.Add(QString());
    cell->v_isMultiline = n > 1;
}

TStringList *CTDocTable::GetStrings(int nColumn, int nRow) const
{
    // Returns the cell's own list, which a caller edits in place; null outside the table.
    CTDocTableCell *cell = Cell(nColumn, nRow);
    return cell ? &cell->v_strings : nullptr;
}

void CTDocTable::SetIsMultiLine(int nColumn, int nRow, bool bIsMulti)
{
    if (CheckCell(nColumn, nRow))
        Cell(nColumn, nRow)->v_isMultiline = bIsMulti;
}

bool CTDocTable::GetIsMultiLine(int nColumn, int nRow) const
{
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    return cell && cell->v_isMultiline;
}

bool CTDocTable::SetGraphic(int nColumn, int nRow, platform::TGraphic *pGraphic, double nScale, bool bMustFree)
{
    if (!CheckCell(nColumn, nRow))
        return false;
    CTDocTableCell *cell = Cell(nColumn, nRow);
    // The same picture given again is not freed: only whose it is changes.
    if (cell->v_graphic != pGraphic)
        cell->ReleaseGraphic();
    cell->v_graphic = pGraphic;
    cell->v_graphicScale = nScale;
    // The cell owns the picture only when bMustFree is set and the picture is not null, so a null
    // picture never leaves ownership behind.
    cell->v_ownsGraphic = bMustFree && pGraphic;
    return true;
}

bool CTDocTable::GetGraphic(int nColumn, int nRow, platform::TGraphic *&pGraphic, double &nScale) const
{
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    // Outside the table: null picture, scale 1.0, false. A cell without a picture also returns
    // false, with its stored scale.
    if (!cell) {
        pGraphic = nullptr;
        nScale = 1.0;
        return false;
    }
    pGraphic = cell->v_graphic;
    nScale = cell->v_graphicScale;
    return pGraphic != nullptr;
}

void CTDocTable::SetColumnSpan(int nColumn, int nRow, int nColumnSpan)
{
    // A span of 0 or below would stall every walk that steps by spans.
    if (nColumnSpan < 1 && nColumnSpan != -1)
        return;
    if (!CheckCell(nColumn, nRow))
        return;
    // With auto-expand, the last spanned column is created first: a span of 3 at column 4 grows
    // the table to 7 columns. When that fails, nothing changes.
    if (v_autoExpand && nColumnSpan != -1) {
        const long long last = static_cast<long long>(nColumn) + nColumnSpan - 1;
        if (last > INT_MAX || !CheckCell(int(last), nRow))
            return;
    }
    // -1 means up to the last column, and any span is cut to the columns left in the row. The
    // cells it covers get span 1 and are marked merged.
    int span = nColumnSpan == -1 ? GetNbColumns() : nColumnSpan;
    span = std::min(span, GetNbColumns() - nColumn);
    CTDocTableRow &row = *v_rows[size_t(nRow)];
    row.v_cells[size_t(nColumn)]->v_columnSpan = span;
    for (int c = nColumn + 1; c < nColumn + span; ++c) {
        row.v_cells[size_t(c)]->v_columnSpan = 1;
        row.v_cells[size_t(c)]->v_isMerged = true;
    }
}

int CTDocTable::GetColumnSpan(int nColumn, int nRow) const
{
    CTDocTableCell *cell = Cell(nColumn, nRow);
    if (!cell)
        return 1;
    // Although const, this writes the clamped span back into the cell. For example, after the
    // table shrinks from 5 to 3 columns, a stored span of 4 at column 1 becomes 2.
    const int room = GetNbColumns() - nColumn;
    if (cell->v_columnSpan > room)
        cell->v_columnSpan = room;
    if (cell->v_columnSpan < 1)
        cell->v_columnSpan = 1;
    return cell->v_columnSpan;
}

bool CTDocTable::GetIsMerged(int nColumn, int nRow) const
{
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    return cell && cell->v_isMerged;
}

// ---- formatting

template <class Apply> void CTDocTable::ForRow(int nRow, Apply &&apply)
{
    // Applies to the existing columns of an existing row only, so the row and column forms never
    // grow an auto-expanding table.
    if (nRow < 0 || nRow >= GetNbRows())
        return;
    for (int c = 0; c < GetNbColumns(); ++c)
        apply(c, nRow);
}

template <class Apply> void CTDocTable::ForColumn(int nColumn, Apply &&apply)
{
    if (nColumn < 0 || nColumn >= GetNbColumns())
        return;
    for (int r = 0; r < GetNbRows(); ++r)
        apply(nColumn, r);
}

template <class T, class Pick>
T CTDocTable::Resolve(int nColumn, int nRow, Pick &&pick, T cellDefault, T titleRowDefault,
                      T titleColumnDefault) const
{
    // Lookup order: the cell's own value, then the title-row default, then the title-column
    // default, then the cell default. A corner cell in both a title row and a title column gets
    // the title-row value; a position outside gets the cell default.
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    if (!cell)
        return cellDefault;
    T value{};
    if (pick(*cell, value))
        return value;
    if (nRow < v_nbTitleRows)
        return titleRowDefault;
    if (nColumn < v_nbTitleColumns)
        return titleColumnDefault;
    return cellDefault;
}

// The five families share one shape: a one-cell setter, row and column
// forms over existing cells, title forms over the title rows or columns.
#define NIMBREL_DOCTABLE_FAMILY(Name, Type, field, flag)                                                      \
    void CTDocTable::Set##Name(int nColumn, int nRow, Type value)                                            \
    {                                                                                                         \
        if (!CheckCell(nColumn, nRow))                                                                        \
            return;                                                                                           \
        CTDocTableCell *cell = Cell(nColumn, nRow);                                                           \
        cell->field = value;                                                                                  \
        cell->flag = true;                                                                                    \
    }                                                                                                         \
    void CTDocTable::Set##Name##ForRow(int nRow, Type value)                                                  \
    {                                                                                                         \
        ForRow(nRow, [&](int c, int r) { Set##Name(c, r, value); });                                          \
    }                                                                                                         \
    void CTDocTable::Set##Name##ForColumn(int nColumn, Type value)                                            \
    {                                                                                                         \
        ForColumn(nColumn, [&](int c, int r) { Set##Name(c, r, value); });                                    \
    }                                                                                                         \
    void CTDocTable::Set##Name##ForTitleRows(Type value)                                                      \
    {                                                                                                         \
        for (int r = 0; r < v_nbTitleRows; ++r)                                                               \
            Set##Name##ForRow(r, value);                                                                      \
    }                                                                                                         \
    void CTDocTable::Set##Name##ForTitleColumns(Type value)                                                   \
    {                                                                                                         \
        for (int c = 0; c < v_nbTitleColumns; ++c)                                                            \
            Set##Name##ForColumn(c, value);                                                                   \
    }

// Each line defines the one-cell setter and its row, column, title-row and title-column forms. The
// title forms use the title counts at the time of the call, so rows or columns made titles later
// keep their values.
NIMBREL_DOCTABLE_FAMILY(FontSize, int, v_fontSize, v_fontSizeSet)
NIMBREL_DOCTABLE_FAMILY(FontColor, TColor, v_fontColor, v_fontColorSet)
NIMBREL_DOCTABLE_FAMILY(BgColor, TColor, v_bgColor, v_bgColorSet)
NIMBREL_DOCTABLE_FAMILY(Styles, TFontStyles, v_styles, v_stylesSet)
NIMBREL_DOCTABLE_FAMILY(HorAlign, TAlignment, v_horAlign, v_horAlignSet)

#undef NIMBREL_DOCTABLE_FAMILY

int CTDocTable::GetFontSize(int nColumn, int nRow) const
{
    // The lambda copies the cell's size and returns true only when its flag is set, so Resolve
    // falls back otherwise; the other getters follow the same pattern.
    return Resolve<int>(
        nColumn, nRow,
        [](const CTDocTableCell &c, int &v) { return c.v_fontSizeSet ? (v = c.v_fontSize, true) : false; },
        v_cellFontSize, v_titleRowFontSize, v_titleColumnFontSize);
}

TColor CTDocTable::GetFontColor(int nColumn, int nRow) const
{
    return Resolve<TColor>(
        nColumn, nRow,
        [](const CTDocTableCell &c, TColor &v) { return c.v_fontColorSet ? (v = c.v_fontColor, true) : false; },
        v_cellFontColor, v_titleRowFontColor, v_titleColumnFontColor);
}

TColor CTDocTable::GetBgColor(int nColumn, int nRow) const
{
    return Resolve<TColor>(
        nColumn, nRow,
        [](const CTDocTableCell &c, TColor &v) { return c.v_bgColorSet ? (v = c.v_bgColor, true) : false; },
        v_cellBgColor, v_titleRowBgColor, v_titleColumnBgColor);
}

TFontStyles CTDocTable::GetStyles(int nColumn, int nRow) const
{
    return Resolve<TFontStyles>(
        nColumn, nRow,
        [](const CTDocTableCell &c, TFontStyles &v) { return c.v_stylesSet ? (v = c.v_styles, true) : false; },
        v_cellStyles, v_titleRowStyles, v_titleColumnStyles);
}

TAlignment CTDocTable::GetHorAlign(int nColumn, int nRow) const
{
    return Resolve<TAlignment>(
        nColumn, nRow,
        [](const CTDocTableCell &c, TAlignment &v) { return c.v_horAlignSet ? (v = c.v_horAlign, true) : false; },
        v_cellHorAlign, v_titleRowHorAlign, v_titleColumnHorAlign);
}

void CTDocTable::SetAllDefaultFontSize(int nSize)
{
    // Sets the cell, title-row and title-column defaults alike; a size set on a cell still wins
    // over them.
    v_cellFontSize = nSize;
    v_titleRowFontSize = nSize;
    v_titleColumnFontSize = nSize;
}

void CTDocTable::SetFontCharacteristics(const platform::TFont &pFont)
{
    // Only the face and size are taken; the font's style and colour do not affect the table.
    v_fontName = pFont.Name();
    SetAllDefaultFontSize(pFont.Size());
}

void CTDocTable::GetFontCharacteristics(platform::TFont &pFont) const
{
    pFont.SetName(v_fontName);
    // Reports the table's face with the default cell size, not the title sizes.
    pFont.SetSize(v_cellFontSize);
}

// ---- borders

void CTDocTable::SetAllHasBorders(bool b)
{
    // Sets every border flag at once; the colours stay as they are.
    v_hasTableBorders = b;
    v_hasHorzTitleBorders = b;
    v_hasVertTitleBorders = b;
    v_hasHorzCellBorders = b;
    v_hasVertCellBorders = b;
}

bool CTDocTable::HasLeftBorderColor(int nColumn, int nRow, TColor &nColor) const
{
    // When there is no border, nColor is the cell background. Only column 0 can have a left
    // border, and only the table border.
    nColor = v_cellBgColor;
    if (!Inside(nColumn, nRow) || nColumn != 0 || !v_hasTableBorders)
        return false;
    nColor = v_tableBorderColor;
    return true;
}

bool CTDocTable::HasTopBorderColor(int nColumn, int nRow, TColor &nColor) const
{
    // Only row 0 can have a top border, and only the table border.
    nColor = v_cellBgColor;
    if (!Inside(nColumn, nRow) || nRow != 0 || !v_hasTableBorders)
        return false;
    nColor = v_tableBorderColor;
    return true;
}

bool CTDocTable::HasRightBorderColor(int nColumn, int nRow, TColor &nColor) const
{
    nColor = v_cellBgColor;
    if (!Inside(nColumn, nRow))
        return false;
    if (!v_hasTableBorders && !v_hasVertTitleBorders && !v_hasVertCellBorders)
        return false;
    // The right edge of a spanning cell is that of its last spanned column: column 1 with span 2
    // is checked at column 2. The table edge comes first, then the last title column or any title
    // row, then the inner cell lines.
    const int last = std::min(nColumn + GetColumnSpan(nColumn, nRow) - 1, GetNbColumns() - 1);
    bool on;
    TColor color;
    if (last == GetNbColumns() - 1) {
        on = v_hasTableBorders;
        color = v_tableBorderColor;
    } else if (last == v_nbTitleColumns - 1 || nRow < v_nbTitleRows) {
        on = v_hasVertTitleBorders;
        color = v_titleBorderColor;
    } else {
        on = v_hasVertCellBorders;
        color = v_cellBorderColor;
    }
    if (on)
        nColor = color;
    return on;
}

bool CTDocTable::HasBottomBorderColor(int nColumn, int nRow, TColor &nColor) const
{
    nColor = v_cellBgColor;
    if (!Inside(nColumn, nRow))
        return false;
    if (!v_hasTableBorders && !v_hasHorzTitleBorders && !v_hasHorzCellBorders)
        return false;
    bool on;
    TColor color;
    // The last row takes the table border. Inside the title rows, when suppression is on, a bottom
    // line is drawn only if the cell below has text; the last title row always keeps its line.
    if (nRow == GetNbRows() - 1) {
        on = v_hasTableBorders;
        color = v_tableBorderColor;
    } else if (nRow < v_nbTitleRows) {
        color = v_titleBorderColor;
        on = v_hasHorzTitleBorders
             && (nRow == v_nbTitleRows - 1 || !v_suppressTitleBordersAboveEmptyCells
                 || !GetText(nColumn, nRow + 1).isEmpty());
    } else if (nColumn < v_nbTitleColumns) {
        on = v_hasHorzTitleBorders;
        color = v_titleBorderColor;
    } else {
        on = v_hasHorzCellBorders;
        color = v_cellBorderColor;
    }
    if (on)
        nColor = color;
    return on;
}

// ---- sizes

void CTDocTable::SetColumnWidth(int nColumn, int nPixels)
{
    // Checks through CheckCell on row 0, so setting or reading a width can grow an auto-expanding
    // table; that is why the getter is not const.
    if (CheckCell(nColumn, 0))
        v_columns[size_t(nColumn)]->v_pixelDim = nPixels;
}

int CTDocTable::GetColumnWidth(int nColumn)
{
    return CheckCell(nColumn, 0) ? v_columns[size_t(nColumn)]->v_pixelDim : 0;
}

void CTDocTable::SetRowHeight(int nRow, int nPixels)
{
    if (CheckCell(0, nRow))
        v_rows[size_t(nRow)]->v_pixelDim = nPixels;
}

int CTDocTable::GetRowHeight(int nRow)
{
    return CheckCell(0, nRow) ? v_rows[size_t(nRow)]->v_pixelDim : 0;
}

int CTDocTable::GetCellWidth(int nColumn, int nRow) const
{
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    if (!cell || cell->v_isMerged)
        return 0;
    // Adds the widths of all columns the cell spans, saturating; a span of 3 over columns of 40,
    // 50 and 60 gives 150. A merged cell gives 0.
    const int last = std::min(nColumn + std::max(cell->v_columnSpan, 1) - 1, GetNbColumns() - 1);
    int width = 0;
    for (int c = nColumn; c <= last; ++c)
        width = SaturatingAdd(width, v_columns[size_t(c)]->v_pixelDim);
    return width;
}

void CTDocTable::MeasureCell(platform::TCanvas &canvas, int nColumn, int nRow, int nDigitWidth, int nMarginWidth,
                             int nApplExtraWidth, int &nWidth, int &nHeight) const
{
    // The cell must exist, since it is used without a null check. The canvas font takes the
    // table's face with the cell's resolved style and size.
    const CTDocTableCell *cell = Cell(nColumn, nRow);
    platform::TFont &font = canvas.Font();
    font.SetName(v_fontName);
    font.SetStyle(GetStyles(nColumn, nRow));
    font.SetSize(GetFontSize(nColumn, nRow));

    const TStringList &lines = cell->v_strings;
    // Height is the number of lines times the height of "A", plus 2, capped at INT_MAX. Three
    // lines of 16-pixel text give 50.
    nHeight =
        SaturatingAdd(int(std::min<long long>(
                          static_cast<long long>(lines.Count()) * canvas.TextHeight(QStringLiteral("A")), INT_MAX)),
                      2);
    nWidth = 0;
    for (int i = 0; i < lines.Count(); ++i)
        nWidth = std::max(nWidth, canvas.TextWidth(lines.Strings(i)));

    platform::TGraphic *graphic = nullptr;
    double scale = 0.0;
    if (GetGraphic(nColumn, nRow, graphic, scale)) {
        // A huge scale saturates; a size that is not a number (a NaN scale,
        // or an infinite one times an empty side) measures as nothing
        // rather than as the lowest int, which would make the row negative.
        auto scaled = [scale](int nSide) {
            const double v = nSide * scale;
            return std::isnan(v) ? 0 : platform::RoundHalfEven(v);
        };
        const int ph = scaled(graphic->Height());
        const int pw = scaled(graphic->Width());
        // A cell with only one empty line counts as having no text. The picture is then not
        // stacked under the text; the cell becomes at least the picture's height plus 4.
        const bool hasText = lines.Count() > 1 || !lines.Strings(0).isEmpty();
        if (hasText)
            nHeight = SaturatingAdd(nHeight, ph);
        else
            nHeight = std::max(nHeight, SaturatingAdd(ph, 4));
        nWidth = std::max(nWidth, pw);
    }
    // Right-aligned cells get one digit's width more. Every cell adds the margin and the width the
    // application adds.
    if (GetHorAlign(nColumn, nRow) == taRightJustify)
        nWidth = SaturatingAdd(nWidth, nDigitWidth);
    nWidth = SaturatingAdd(nWidth, SaturatingAdd(nMarginWidth, nApplExtraWidth));
}

void CTDocTable::CalculatePixelSizes(int nApplExtraWidth)
{
    ResetPixelSizes();

    // One screen-compatible canvas for the whole table.
    platform::TBitmap bitmap(1, 1);
    platform::TCanvas &canvas = bitmap.Canvas();
    canvas.Font().SetName(v_fontName);
    canvas.Font().SetStyle(0);
    canvas.Font().SetSize(v_cellFontSize);
    // Digit width, margin and minimum row height are measured once, in the default cell font with
    // no style, and shared by all cells.
    const int digitWidth = canvas.TextWidth(QStringLiteral("1"));
    const int marginWidth = canvas.TextWidth(QStringLiteral("W")) + 2;
    const int minHeight = canvas.TextHeight(QStringLiteral("A")) + 2;

    const int nbColumns = GetNbColumns();
    for (int r = 0; r < GetNbRows(); ++r) {
        CTDocTableRow &row = *v_rows[size_t(r)];
        // Every row gets at least the height of one line, including rows with only merged or
        // spanning cells.
        row.v_pixelDim = std::max(row.v_pixelDim, minHeight);
        for (int c = 0; c < nbColumns; ++c) {
            CTDocTableCell *cell = row.v_cells[size_t(c)];
            // The first pass sizes columns only from cells that span one column; spanning and
            // merged cells wait for the second pass.
            if (cell->v_isMerged || GetColumnSpan(c, r) != 1)
                continue;
            int w = 0, h = 0;
            MeasureCell(canvas, c, r, digitWidth, marginWidth, nApplExtraWidth, w, h);
            cell->v_pixelWidth = w;
            cell->v_pixelHeight = h;
            row.v_pixelDim = std::max(row.v_pixelDim, h);
            v_columns[size_t(c)]->v_pixelDim = std::max(v_columns[size_t(c)]->v_pixelDim, w);
        }
    }
    // Spanning cells subtract the widths the single cells gave the columns.
    std::vector<int> firstPassWidths(static_cast<size_t>(nbColumns));
    for (int c = 0; c < nbColumns; ++c)
        firstPassWidths[size_t(c)] = v_columns[size_t(c)]->v_pixelDim;
    for (int r = 0; r < GetNbRows(); ++r) {
        CTDocTableRow &row = *v_rows[size_t(r)];
        for (int c = 0; c < nbColumns; ++c) {
            CTDocTableCell *cell = row.v_cells[size_t(c)];
            const int span = GetColumnSpan(c, r);
            if (cell->v_isMerged || span < 2)
                continue;
            int w = 0, h = 0;
            MeasureCell(canvas, c, r, digitWidth, marginWidth, nApplExtraWidth, w, h);
            cell->v_pixelWidth = w;
            cell->v_pixelHeight = h;
            row.v_pixelDim = std::max(row.v_pixelDim, h);
            // Only the first spanned column grows. A cell of 300 spanning columns 2 to 4, whose
            // first-pass widths are 80 and 90 for columns 3 and 4, needs 130 in column 2. The
            // snapshot keeps increases made by other spanning cells out of this subtraction.
            int needed = w;
            for (int k = c + 1; k < c + span; ++k)
                needed = SaturatingAdd(needed, -firstPassWidths[size_t(k)]);
            v_columns[size_t(c)]->v_pixelDim = std::max(v_columns[size_t(c)]->v_pixelDim, needed);
        }
    }
}

// ---- import

void CTDocTable::UseDataFromStringGrid(const QTableWidget *pGrid)
{
    if (!pGrid) {
        // No grid reads as an empty one: the table keeps at least one cell.
        SetNbColumns(0);
        SetNbRows(0);
        return;
    }
    // Counts are clamped as usual. The title counts come from the "FixedCols" and "FixedRows"
    // properties, and a missing property reads as 0.
    SetNbColumns(pGrid->columnCount());
    SetNbRows(pGrid->rowCount());
    SetNbTitleColumns(pGrid->property("FixedCols").toInt());
    SetNbTitleRows(pGrid->property("FixedRows").toInt());

    // A grid larger than the limit is read as far as the table reaches.
    const int nbColumns = std::min(GetNbColumns(), pGrid->columnCount());
    const int nbRows = std::min(GetNbRows(), pGrid->rowCount());
    // Bits in each item's UserRole data. Bit 19 enables the bold, italic and underline bits, and
    // bit 23 enables alignment, where left wins over centre and centre over right. Bit 27 on a
    // cell merges the next cell to its right into it.
    constexpr std::uint32_t bitMultiline = 1u << 17, bitStyles = 1u << 19, bitBold = 1u << 20,
                            bitItalic = 1u << 21, bitUnderline = 1u << 22, bitAlign = 1u << 23,
                            bitLeft = 1u << 24, bitCentre = 1u << 25, bitRight = 1u << 26, bitMergeNext = 1u << 27;
    for (int r = 0; r < nbRows; ++r) {
        std::uint32_t leftFlags = 0;
        for (int c = 0; c < nbColumns; ++c) {
            const QTableWidgetItem *item = pGrid->item(r, c);
            // A missing item reads as no flags and an empty text.
            const std::uint32_t flags = item ? item->data(Qt::UserRole).toUInt() : 0u;
            SetText(c, r, item ? item->text() : QString());
            CTDocTableCell *cell = Cell(c, r);
            if (flags & bitStyles) {
                TFontStyles st = 0;
                if (flags & bitBold)
                    st |= platform::fsBold;
                if (flags & bitItalic)
                    st |= platform::fsItalic;
                if (flags & bitUnderline)
                    st |= platform::fsUnderline;
                SetStyles(c, r, st);
            }
            if (flags & bitAlign) {
                if (flags & bitLeft)
                    SetHorAlign(c, r, taLeftJustify);
                else if (flags & bitCentre)
                    SetHorAlign(c, r, taCenter);
                else if (flags & bitRight)
                    SetHorAlign(c, r, taRightJustify);
            }
            // The multiline flag comes from the item's bit alone, whatever number of lines SetText
            // produced.
            cell->v_isMultiline = (flags & bitMultiline) != 0;
            cell->v_isMerged = c > 0 && (leftFlags & bitMergeNext) != 0;
            leftFlags = flags;
        }
        // Spans are rebuilt from right to left: merged cells add to a counter that the next
        // unmerged cell to their left takes. With columns 1 and 2 merged, column 0 gets span 3 and
        // columns 1 to 3 get span 1.
        int counter = 1;
        for (int c = GetNbColumns() - 1; c >= 0; --c) {
            CTDocTableCell *cell = Cell(c, r);
            if (cell->v_isMerged) {
                cell->v_columnSpan = 1;
                ++counter;
            } else {
                cell->v_columnSpan = counter;
                counter = 1;
            }
        }
    }
    for (int c = 0; c < nbColumns; ++c) {
        const int w = pGrid->columnWidth(c);
        // Each column's grid width also becomes the measured width of all its cells, spanning ones
        // included; rows below do the same for heights.
        v_columns[size_t(c)]->v_pixelDim = w;
        for (CTDocTableCell *cell : v_columns[size_t(c)]->v_cells)
            cell->v_pixelWidth = w;
    }
    for (int r = 0; r < nbRows; ++r) {
        const int h = pGrid->rowHeight(r);
        v_rows[size_t(r)]->v_pixelDim = h;
        for (auto &cell : v_rows[size_t(r)]->v_cells)
            cell->v_pixelHeight = h;
    }

    // A framed grid has table borders, and all inner title and cell lines follow the grid's
    // showGrid setting.
    v_hasTableBorders = pGrid->frameShape() != QFrame::NoFrame;
    const bool lines = pGrid->showGrid();
    v_hasHorzCellBorders = lines;
    v_hasVertCellBorders = lines;
    v_hasHorzTitleBorders = lines;
    v_hasVertTitleBorders = lines;

    const QVariant fixedColor = pGrid->property("FixedColor");
    // The title background comes from the "FixedColor" property, or clBtnFace when the property is
    // missing.
    const TColor fixed = fixedColor.isValid() ? TColor(fixedColor.toInt()) : platform::clBtnFace;
    v_titleRowBgColor = fixed;
    v_titleColumnBgColor = fixed;
    // The grid's font supplies the table's face and all three default sizes.
    platform::TFont font;
    platform::AssignQFont(font, pGrid->font());
    SetFontCharacteristics(font);
}
