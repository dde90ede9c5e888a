#pragma once
// The table model that document writers render: a grid of cells with lines
// of text, an optional picture and formatting of their own, title rows and
// columns with their own defaults, border rules, horizontal spans and pixel
// sizes measured once before writing. It knows nothing of output formats.

#include "dialogs/ObjList.h"
#include "platform/Canvas.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QTableWidget;

// Horizontal alignment of text (values as stored in documents).
enum TAlignment : std::int32_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

// Lines of text, each with an optional attached object. A list that owns
// its objects frees them when a line is replaced, removed or the list dies.
class TStringList : public TObject
{
public:
    explicit TStringList(bool bOwnsObjects = false) : v_ownsObjects(bOwnsObjects) {}
    ~TStringList() override;
    TStringList(const TStringList &) = delete;
    TStringList &operator=(const TStringList &) = delete;

    bool OwnsObjects() const { return v_ownsObjects; }
    int Count() const { return int(v_items.size()); }
    bool IsEmpty() const { return v_items.empty(); }

    // Index-checked: a bad index throws std::out_of_range.
    const QString &Strings(int nIndex) const;
    void SetStrings(int nIndex, const QString &szStr);
    TObject *Objects(int nIndex) const;
    // Replaces the attached object; the old one is freed when owned.
    void SetObjects(int nIndex, TObject *pObj);
    // Detaches the object of a line without freeing it (the line keeps null).
    TObject *ExtractObject(int nIndex);

    int Add(const QString &szStr) { return AddObject(szStr, nullptr); }
    int AddObject(const QString &szStr, TObject *pObj);
    void Delete(int nIndex);
    void Clear();

    // The lines alone, and the lines joined with CR LF (no trailing break).
    QStringList ToStringList() const;
    QString JoinedText() const;

private:
    struct Item
    {
        QString str;
        TObject *obj = nullptr;
    };
    void CheckIndex(int nIndex) const;

    std::vector<Item> v_items;
    bool v_ownsObjects;
};

class CTDocTableCell : public TObject
{
public:
    CTDocTableCell();
    ~CTDocTableCell() override;
    CTDocTableCell(const CTDocTableCell &) = delete;
    CTDocTableCell &operator=(const CTDocTableCell &) = delete;

    // Back to the state of a new cell; line objects and an owned picture
    // are freed.
    void Reset();
    // Frees the picture when v_ownsGraphic and forgets it.
    void ReleaseGraphic();

    TStringList v_strings{true}; // never empty
    platform::TFontStyles v_styles = 0;
    bool v_stylesSet = false;
    TAlignment v_horAlign = taLeftJustify;
    bool v_horAlignSet = false;
    std::int32_t v_fontSize = 10;
    bool v_fontSizeSet = false;
    platform::TColor v_fontColor = platform::clWindowText;
    bool v_fontColorSet = false;
    platform::TColor v_bgColor = 0xFFFFFF;
    bool v_bgColorSet = false;
    bool v_isMultiline = false;
    platform::TGraphic *v_graphic = nullptr;
    double v_graphicScale = 0.0;
    bool v_ownsGraphic = false; // the cell frees v_graphic
    bool v_isMerged = false;
    std::int32_t v_columnSpan = 1;
    std::int32_t v_pixelWidth = 0;
    std::int32_t v_pixelHeight = 0;
};

// One column or one row of cells: top to bottom for a column, left to right
// for a row. A row's list owns its cells; a column's only refers to them.
class CTDocTableArray : public TObject
{
public:
    explicit CTDocTableArray(bool bOwnsCells) : v_ownsCells(bOwnsCells) {}
    // Frees the cells when the list owns them.
    ~CTDocTableArray() override;
    CTDocTableArray(const CTDocTableArray &) = delete;
    CTDocTableArray &operator=(const CTDocTableArray &) = delete;

    bool OwnsCells() const { return v_ownsCells; }
    // Cells dropped at the end are freed when owned; new places are null.
    void SetCellCount(int n);

    std::vector<CTDocTableCell *> v_cells;
    std::int32_t v_pixelDim = 0; // column width or row height, pixels

private:
    bool v_ownsCells;
};

class CTDocTableColumn : public CTDocTableArray
{
public:
    CTDocTableColumn() : CTDocTableArray(false) {}
};

class CTDocTableRow : public CTDocTableArray
{
public:
    CTDocTableRow() : CTDocTableArray(true) {}
};

// Upper bound on the number of columns and of rows of every table; 0 lifts
// the limit. Set once at start-up.
extern std::int32_t MaxDimension;

class CTDocTable : public TObject
{
public:
    CTDocTable(int nNbColumns, int nNbRows, int nNbTitleColumns, int nNbTitleRows, bool bAutoExpand);
    // Content, sizes and look of a grid widget (see UseDataFromStringGrid).
    explicit CTDocTable(const QTableWidget *pFromGrid);
    ~CTDocTable() override;
    CTDocTable(const CTDocTable &) = delete;
    CTDocTable &operator=(const CTDocTable &) = delete;

    // ---- dimensions ----
    void InitDimensions(int nNbColumns, int nNbRows, int nNbTitleColumns, int nNbTitleRows, bool bAutoExpand);
    void SetNbColumns(int n);
    void SetNbRows(int n);
    int GetNbColumns() const { return int(v_columns.size()); }
    int GetNbRows() const { return int(v_rows.size()); }
    void SetNbTitleColumns(int n);
    void SetNbTitleRows(int n);
    int GetNbTitleColumns() const { return v_nbTitleColumns; }
    int GetNbTitleRows() const { return v_nbTitleRows; }
    bool GetAutoExpand() const { return v_autoExpand; }
    // Every cell back to one empty line without overrides, span 1; every
    // pixel size 0.
    void ClearCells();

    // ---- content ----
    // CR LF, CR and LF all break lines; "" gives one empty line and a
    // trailing break gives a last empty line. The multi-line flag is kept.
    void SetText(int nColumn, int nRow, const QString &szStr);
    void SetText(int nColumn, int nRow, const QString &szStr, platform::TFontStyles stStyles);
    QString GetText(int nColumn, int nRow) const;
    // Copies the lines; their attached objects move to the cell (they are
    // detached from pStrings). The cell is multi-line when given more than
    // one line.
    void SetStrings(int nColumn, int nRow, TStringList *pStrings);
    // The cell's own list (still the cell's); null outside the table.
    TStringList *GetStrings(int nColumn, int nRow) const;
    void SetIsMultiLine(int nColumn, int nRow, bool bIsMulti);
    bool GetIsMultiLine(int nColumn, int nRow) const;
    // The cell frees pGraphic when bMustFree. A refused position leaves the
    // picture with the caller: the result says whether the cell took it.
    bool SetGraphic(int nColumn, int nRow, platform::TGraphic *pGraphic, double nScale, bool bMustFree);
    // True when the cell holds a picture; outside: null, 1.0 and false.
    bool GetGraphic(int nColumn, int nRow, platform::TGraphic *&pGraphic, double &nScale) const;
    // -1 reaches to the last column; other spans below 1 are refused.
    void SetColumnSpan(int nColumn, int nRow, int nColumnSpan);
    // Never below 1; a span reaching past the last column is cut (and kept cut).
    int GetColumnSpan(int nColumn, int nRow) const;
    bool GetIsMerged(int nColumn, int nRow) const;

    // ---- per-cell formatting (cell, row, title rows, column, title columns) ----
    void SetFontSize(int nColumn, int nRow, int nSize);
    void SetFontSizeForRow(int nRow, int nSize);
    void SetFontSizeForTitleRows(int nSize);
    void SetFontSizeForColumn(int nColumn, int nSize);
    void SetFontSizeForTitleColumns(int nSize);
    int GetFontSize(int nColumn, int nRow) const;

    void SetFontColor(int nColumn, int nRow, platform::TColor nColor);
    void SetFontColorForRow(int nRow, platform::TColor nColor);
    void SetFontColorForTitleRows(platform::TColor nColor);
    void SetFontColorForColumn(int nColumn, platform::TColor nColor);
    void SetFontColorForTitleColumns(platform::TColor nColor);
    platform::TColor GetFontColor(int nColumn, int nRow) const;

    void SetBgColor(int nColumn, int nRow, platform::TColor nColor);
    void SetBgColorForRow(int nRow, platform::TColor nColor);
    void SetBgColorForTitleRows(platform::TColor nColor);
    void SetBgColorForColumn(int nColumn, platform::TColor nColor);
    void SetBgColorForTitleColumns(platform::TColor nColor);
    platform::TColor GetBgColor(int nColumn, int nRow) const;

    void SetStyles(int nColumn, int nRow, platform::TFontStyles stStyles);
    void SetStylesForRow(int nRow, platform::TFontStyles stStyles);
    void SetStylesForTitleRows(platform::TFontStyles stStyles);
    void SetStylesForColumn(int nColumn, platform::TFontStyles stStyles);
    void SetStylesForTitleColumns(platform::TFontStyles stStyles);
    platform::TFontStyles GetStyles(int nColumn, int nRow) const;

    void SetHorAlign(int nColumn, int nRow, TAlignment nAlign);
    void SetHorAlignForRow(int nRow, TAlignment nAlign);
    void SetHorAlignForTitleRows(TAlignment nAlign);
    void SetHorAlignForColumn(int nColumn, TAlignment nAlign);
    void SetHorAlignForTitleColumns(TAlignment nAlign);
    TAlignment GetHorAlign(int nColumn, int nRow) const;

    // ---- defaults ----
    void SetDefaultCellFontSize(int nSize) { v_cellFontSize = nSize; }
    void SetDefaultTitleRowFontSize(int nSize) { v_titleRowFontSize = nSize; }
    void SetDefaultTitleColumnFontSize(int nSize) { v_titleColumnFontSize = nSize; }
    void SetAllDefaultFontSize(int nSize);
    int GetDefaultCellFontSize() const { return v_cellFontSize; }
    int GetDefaultTitleRowFontSize() const { return v_titleRowFontSize; }
    int GetDefaultTitleColumnFontSize() const { return v_titleColumnFontSize; }

    void SetDefaultCellBgColor(platform::TColor nColor) { v_cellBgColor = nColor; }
    void SetDefaultTitleRowBgColor(platform::TColor nColor) { v_titleRowBgColor = nColor; }
    void SetDefaultTitleColumnBgColor(platform::TColor nColor) { v_titleColumnBgColor = nColor; }
    platform::TColor GetDefaultCellBgColor() const { return v_cellBgColor; }
    platform::TColor GetDefaultTitleRowBgColor() const { return v_titleRowBgColor; }
    platform::TColor GetDefaultTitleColumnBgColor() const { return v_titleColumnBgColor; }

    void SetDefaultCellFontColor(platform::TColor nColor) { v_cellFontColor = nColor; }
    void SetDefaultTitleRowFontColor(platform::TColor nColor) { v_titleRowFontColor = nColor; }
    void SetDefaultTitleColumnFontColor(platform::TColor nColor) { v_titleColumnFontColor = nColor; }
    platform::TColor GetDefaultCellFontColor() const { return v_cellFontColor; }
    platform::TColor GetDefaultTitleRowFontColor() const { return v_titleRowFontColor; }
    platform::TColor GetDefaultTitleColumnFontColor() const { return v_titleColumnFontColor; }

    void SetDefaultCellStyles(platform::TFontStyles stStyles) { v_cellStyles = stStyles; }
    void SetDefaultTitleRowStyles(platform::TFontStyles stStyles) { v_titleRowStyles = stStyles; }
    void SetDefaultTitleColumnStyles(platform::TFontStyles stStyles) { v_titleColumnStyles = stStyles; }
    platform::TFontStyles GetDefaultCellStyles() const { return v_cellStyles; }
    platform::TFontStyles GetDefaultTitleRowStyles() const { return v_titleRowStyles; }
    platform::TFontStyles GetDefaultTitleColumnStyles() const { return v_titleColumnStyles; }

    void SetDefaultCellHorAlign(TAlignment nAlign) { v_cellHorAlign = nAlign; }
    void SetDefaultTitleRowHorAlign(TAlignment nAlign) { v_titleRowHorAlign = nAlign; }
    void SetDefaultTitleColumnHorAlign(TAlignment nAlign) { v_titleColumnHorAlign = nAlign; }
    TAlignment GetDefaultCellHorAlign() const { return v_cellHorAlign; }
    TAlignment GetDefaultTitleRowHorAlign() const { return v_titleRowHorAlign; }
    TAlignment GetDefaultTitleColumnHorAlign() const { return v_titleColumnHorAlign; }

    void SetTableBorderColor(platform::TColor nColor) { v_tableBorderColor = nColor; }
    void SetTitleBorderColor(platform::TColor nColor) { v_titleBorderColor = nColor; }
    void SetCellBorderColor(platform::TColor nColor) { v_cellBorderColor = nColor; }
    platform::TColor GetTableBorderColor() const { return v_tableBorderColor; }
    platform::TColor GetTitleBorderColor() const { return v_titleBorderColor; }
    platform::TColor GetCellBorderColor() const { return v_cellBorderColor; }

    // Face := the font's name; all three default sizes := its size.
    void SetFontCharacteristics(const platform::TFont &pFont);
    // The font gets the table's face and the default cell size.
    void GetFontCharacteristics(platform::TFont &pFont) const;
    const QString &GetFontName() const { return v_fontName; }

    // ---- borders ----
    void SetHasTableBorders(bool b) { v_hasTableBorders = b; }
    void SetHasHorzTitleBorders(bool b) { v_hasHorzTitleBorders = b; }
    void SetHasVertTitleBorders(bool b) { v_hasVertTitleBorders = b; }
    void SetSuppressTitleBordersAboveEmptyCells(bool b) { v_suppressTitleBordersAboveEmptyCells = b; }
    void SetHasHorzCellBorders(bool b) { v_hasHorzCellBorders = b; }
    void SetHasVertCellBorders(bool b) { v_hasVertCellBorders = b; }
    bool GetHasTableBorders() const { return v_hasTableBorders; }
    bool GetHasHorzTitleBorders() const { return v_hasHorzTitleBorders; }
    bool GetHasVertTitleBorders() const { return v_hasVertTitleBorders; }
    bool GetSuppressTitleBordersAboveEmptyCells() const { return v_suppressTitleBordersAboveEmptyCells; }
    bool GetHasHorzCellBorders() const { return v_hasHorzCellBorders; }
    bool GetHasVertCellBorders() const { return v_hasVertCellBorders; }
    // The five Has... switches; the suppression rule stays.
    void SetAllHasBorders(bool b);

    // True when that edge of the cell gets a border, its colour in nColor;
    // when false nColor holds the default cell background.
    bool HasLeftBorderColor(int nColumn, int nRow, platform::TColor &nColor) const;
    bool HasRightBorderColor(int nColumn, int nRow, platform::TColor &nColor) const;
    bool HasTopBorderColor(int nColumn, int nRow, platform::TColor &nColor) const;
    bool HasBottomBorderColor(int nColumn, int nRow, platform::TColor &nColor) const;

    // ---- sizes (pixels) ----
    // These address row 0 / column 0 of the other dimension as a change
    // does, so on an auto-expanding table they grow it; 0 when refused.
    void SetColumnWidth(int nColumn, int nPixels);
    int GetColumnWidth(int nColumn);
    void SetRowHeight(int nRow, int nPixels);
    int GetRowHeight(int nRow);
    // 0 outside or for a merged cell; else the widths of the columns covered.
    int GetCellWidth(int nColumn, int nRow) const;
    // Measures every cell in screen pixels with the cell fonts and sets the
    // row heights and column widths; nApplExtraWidth is added to every cell.
    void CalculatePixelSizes(int nApplExtraWidth);

    // ---- import ----
    // Grid conventions: item data Qt::UserRole holds the cell's 32-bit flag
    // set; the integer properties "FixedCols" and "FixedRows" give the title
    // columns and rows (0 when absent) and "FixedColor" the title background
    // (clBtnFace when absent); the frame is the single-line border and the
    // grid lines are every kind of line.
    void UseDataFromStringGrid(const QTableWidget *pGrid);

    // Cell object for the writer and tests; null outside the table.
    CTDocTableCell *Cell(int nColumn, int nRow) const;

    std::vector<std::unique_ptr<CTDocTableColumn>> v_columns;
    std::vector<std::unique_ptr<CTDocTableRow>> v_rows;
    std::int32_t v_nbTitleColumns = 0;
    std::int32_t v_nbTitleRows = 0;
    bool v_autoExpand = true;
    QString v_fontName = QStringLiteral("Arial");
    bool v_hasTableBorders = true;
    bool v_hasHorzTitleBorders = true;
    bool v_hasVertTitleBorders = true;
    bool v_suppressTitleBordersAboveEmptyCells = true;
    bool v_hasHorzCellBorders = true;
    bool v_hasVertCellBorders = true;
    std::int32_t v_titleRowFontSize = 10;
    std::int32_t v_titleColumnFontSize = 10;
    std::int32_t v_cellFontSize = 10;
    platform::TColor v_titleRowBgColor = 0xE0E0E0;
    platform::TColor v_titleColumnBgColor = 0xE0E0E0;
    platform::TColor v_cellBgColor = 0xFFFFFF;
    platform::TColor v_titleRowFontColor = platform::clWindowText;
    platform::TColor v_titleColumnFontColor = platform::clWindowText;
    platform::TColor v_cellFontColor = platform::clWindowText;
    platform::TColor v_tableBorderColor = 0x000000;
    platform::TColor v_titleBorderColor = 0x808080;
    platform::TColor v_cellBorderColor = 0x808080;
    platform::TFontStyles v_titleRowStyles = 0;
    platform::TFontStyles v_titleColumnStyles = 0;
    platform::TFontStyles v_cellStyles = 0;
    TAlignment v_titleRowHorAlign = taLeftJustify;
    TAlignment v_titleColumnHorAlign = taLeftJustify;
    TAlignment v_cellHorAlign = taLeftJustify;

private:
    // Validates a position for a change, growing an auto-expanding table.
    bool CheckCell(int nColumn, int nRow);
    bool Inside(int nColumn, int nRow) const;
    void ResetPixelSizes();
    // Measured size of one cell with the canvas, in the cell's font.
    void MeasureCell(platform::TCanvas &canvas, int nColumn, int nRow, int nDigitWidth, int nMarginWidth,
                     int nApplExtraWidth, int &nWidth, int &nHeight) const;

    template <class Apply> void ForRow(int nRow, Apply &&apply);
    template <class Apply> void ForColumn(int nColumn, Apply &&apply);
    template <class T, class Pick> T Resolve(int nColumn, int nRow, Pick &&pick, T cellDefault,
                                             T titleRowDefault, T titleColumnDefault) const;
};
