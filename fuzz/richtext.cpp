// The rich-text reader. Any bytes: the reader ends, replaces what the
// document held, and loads text that is not RTF as plain text. The same
// bytes read as text: written by the report's RTF writer and read back,
// the text comes back unchanged (escaping loses nothing).

#include "FuzzSupport.h"
#include "platform/RichText.h"
#include "report/RTFOutput.h"

#include <QBuffer>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class Writer : public CTRTFOutput
{
public:
    explicit Writer(QIODevice *stream)
        : CTRTFOutput(stream, QStringLiteral("Nimbrel"), nullptr, 21.0, 29.7, 1.5, 1.5, 1.5, 1.5)
    {
    }
    using CTRTFOutput::WriteEscaped;
};

// What a text box can show of the text: no carriage returns (the writer
// drops them), no other control characters, no non-characters; the
// document's own separators read back as line ends and a no-break space as
// a space.
QString Showable(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t c = text.at(i).unicode();
        if (c == u'\n' || c == u'\t') {
            out += QChar(c);
        } else if (c == 0x2028 || c == 0x2029) {
            out += QLatin1Char('\n');
        } else if (c == 0xA0) {
            out += QLatin1Char(' ');
        } else if (c >= 32 && c != 0x7F && !(c >= 0xFDD0 && c <= 0xFDEF) && c != 0xFFFE && c != 0xFFFF) {
            out += text.at(i);
        }
    }
    return out;
}

QByteArray WriteRtf(const QString &text)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        Writer w(&buffer);
        w.WriteEscaped(text);
    } // the destructor completes the document
    return buffer.data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::Bytes(data, size);

    QTextDocument fresh;
    const bool isRtf = platform::ReadRichText(input, &fresh);
    // Blanks before the opening brace are allowed.
    if (input.startsWith("{\\rtf"))
        fuzz::Require(isRtf, "text starting with {\\rtf is read as RTF");
    if (isRtf)
        fuzz::Require(input.trimmed().startsWith("{\\rtf"), "only text starting with {\\rtf is read as RTF");
    QTextDocument used;
    used.setPlainText(QStringLiteral("what the box held before"));
    platform::ReadRichText(input, &used);
    fuzz::Require(used.toPlainText() == fresh.toPlainText(), "reading replaces what the document held");

    const QString text = Showable(QString::fromUtf8(input));
    const QByteArray rtf = WriteRtf(text);
    QTextDocument back;
    fuzz::Require(platform::ReadRichText(rtf, &back), "the writer's output is RTF");
    QString got = back.toPlainText();
    // The writer ends the document with a paragraph of its own.
    while (got.endsWith(QLatin1Char('\n')) && got.size() > text.size())
        got.chop(1);
    if (got != text) {
        std::fprintf(stderr, "wrote: %s\nread:  %s\n", qPrintable(text), qPrintable(got));
        fuzz::Require(false, "text survives RTF escaping");
    }
    return 0;
}
