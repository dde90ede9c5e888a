#pragma once
// The glossary as an XML Spreadsheet 2003 workbook, so that translators can
// edit it with a spreadsheet program: one worksheet, two text columns; the
// first row holds the target language id and its English name, every further
// row a term and its translation.
//
// The writer puts every element on a line of its own. The reader goes line
// by line and relies on that layout, so that it also reads what a
// spreadsheet program saves as long as rows and cells stay one per line:
//   - reading starts at the line opening the worksheet and ends at an empty
//     line, at a second worksheet opening, or at "</Worksheet>", which makes
//     the result true when at least one row was read;
//   - a line containing "<Row" starts a row, a line that is "</Row>" ends it;
//   - a line with "<Data", ">" and "</Data>" gives one cell: the first
//     non-empty cell text of a row is the term, a later one the translation
//     (a third overrides the second);
//   - the first row's first cell must be a decimal integer, the target
//     language; every other row is added with AddTermNoNonsense;
//   - lines are LF or CR LF ended UTF-8; TABs are dropped, and blanks and
//     control characters trimmed at both ends; tags match ignoring case.
// A workbook that does not keep that layout (a spreadsheet program's save
// on one line, or with prefixed element names; a cell's text that is not
// whole on its line: over several lines, holding a TAB, a CR or markup; a
// Data tag over two lines; a row that does not end on a line of its own
// before the next starts) is read as XML instead, with namespaces: the first Worksheet, its Table, the Table's Rows,
// each Row's Cells and each Cell's Data, under the same rules for cells, rows, the language and duplicates; references
// are then those of XML. Columns a Cell's ss:Index skips give no text, as they give no line. A document type
// declaration, a malformed ss:Index, a cell's text nested more than 32
// elements deep or XML that is not well-formed ends the reading with false.
// What was added before the reading ended stays in the glossary; why and at
// which line it ended goes to the log ("nimbrel.dialogs").

#include "dialogs/XMLGlossaryIO.h"

class CTExcelXMLGlossaryIO : public CTXMLGlossaryIO
{
public:
    CTExcelXMLGlossaryIO() = default;

    void SaveGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary) override;
    bool LoadGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary) override;
};
