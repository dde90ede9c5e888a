#pragma once
// Rich-text (RTF) reader for the read-only text boxes: it understands what
// our own RTF writer produces (report/RTFOutput.h) and the common core of
// the format, and builds a QTextDocument from it.
//
// Read: text, paragraphs, alignment (\ql \qc \qr \qj), bold, italic,
// underline, strike-out, sizes (\fs), colours (\colortbl, \cf), faces
// (\fonttbl, \f), \uN with its fallback characters (\uc), \'hh in code page
// 1252, tabs and line breaks, field results. Table cells become tab-separated
// text on one paragraph per row. Pictures, page headers and footers, style
// and list tables, \* destinations and other known non-text destinations are
// skipped.
//
// Malformed input never crashes nor loops: extra closing braces are
// ignored, unclosed groups end with the text, nesting deeper than a fixed
// limit is skipped, numbers are clamped. Text that does not start with
// "{\rtf" is loaded as plain text.

#include <QByteArray>
#include <QString>

class QTextDocument;
class QTextEdit;

namespace platform {

// Replaces the content of pDoc with the document in szRtf. Returns false
// when szRtf is not RTF (it is then loaded as plain text).
bool ReadRichText(const QByteArray &szRtf, QTextDocument *pDoc);

// Loads szRtf into the text box (as ReadRichText) and puts the cursor at
// the start.
bool LoadRichText(QTextEdit *pEdit, const QByteArray &szRtf);

// Replaces every szFind in the document's text by szReplace, each keeping
// the character format of the text it replaces. Returns the number of
// replacements.
int ReplaceInDocument(QTextDocument *pDoc, const QString &szFind, const QString &szReplace);

} // namespace platform
