#pragma once
// Reading and writing a glossary as a text file of lines: the escaping and
// decoding of character references, byte-wise line output, and the file
// operations. The layout itself is a subclass's (CTExcelXMLGlossaryIO).
//
// Lines are written one byte per UTF-16 unit (its low 8 bits) and end in
// CR LF; all variable text is escaped to printable ASCII first, so what is
// written is plain ASCII.

#include <QByteArray>
#include <QString>

#include <stdexcept>

class QIODevice;
class CTUnicodeGlossary;

// A glossary could not be written (a failed write, no stream, no glossary).
class EGlossaryIOError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CTXMLGlossaryIO
{
public:
    CTXMLGlossaryIO() = default;
    virtual ~CTXMLGlossaryIO() = default;
    CTXMLGlossaryIO(const CTXMLGlossaryIO &) = delete;
    CTXMLGlossaryIO &operator=(const CTXMLGlossaryIO &) = delete;

    // Every unit below 32, above 126, or one of < " & becomes "&#<decimal>;";
    // > and ' stay as they are.
    static QString XMLSafeString(const QString &szStr);

    // Decodes, left to right and without rescanning what was decoded, the
    // references &amp; &lt; &gt; &quot; &apos; and &#n; (decimal, or
    // hexadecimal after an x). A number that is no valid code point gives the
    // unit 0 in place of the reference; one above FFFF hex gives its
    // surrogate pair. "&#" without a later ";" becomes the unit 0 and the
    // rest stays as text; any other "&" stays.
    virtual QString ReplaceCharacterRefs(const QString &szStr) const;

    // One byte per unit; throws EGlossaryIOError when the stream refuses.
    static void WriteString(QIODevice *pStream, const QString &szStr);
    // The text followed by CR LF.
    static void WriteStringAndNewLine(QIODevice *pStream, const QString &szStr);

    // Writes the glossary at the stream's position; throws EGlossaryIOError
    // when writing fails.
    virtual void SaveGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary) = 0;
    // Reads from the stream's position, adding to the glossary (it is not
    // emptied first); true when a complete glossary was read.
    virtual bool LoadGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary) = 0;

    // Writes the glossary to a temporary file beside szFileName and renames
    // it over the name once all of it is written, so a failed save leaves
    // the file that was there as it was. A link at the name is replaced, not
    // followed; a glossary held by another program is waited for as an open
    // is (CTMyFileStream). True when the file was replaced, and only then
    // does the glossary's FileName become szFileName.
    bool SaveGlossaryToFile(const QString &szFileName, CTUnicodeGlossary *pGlossary);
    // Reads the whole file into memory and loads the glossary from there;
    // the glossary's FileName becomes szFileName once the file was read,
    // whatever the load gave. False when the file cannot be read, is larger
    // than MaxGlossaryFileSize, or does not load.
    bool LoadGlossaryFromFile(const QString &szFileName, CTUnicodeGlossary *pGlossary);
    // Loads from bytes held in memory, such as an embedded resource.
    bool LoadGlossaryFromBytes(const QByteArray &Bytes, CTUnicodeGlossary *pGlossary);

    // A glossary of a program's texts is well under a megabyte; a bigger
    // file than this is taken as not a glossary rather than read whole.
    static constexpr qint64 MaxGlossaryFileSize = qint64(256) * 1024 * 1024;
};
