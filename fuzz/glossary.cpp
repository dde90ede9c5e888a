// The glossary readers (one entry point, every layout it accepts). A read
// glossary written, read and written again gives the same bytes and the
// same terms; any text survives the XML escaping of its cells.

#include "FuzzSupport.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/ObjList.h"
#include "dialogs/UnicodeGlossary.h"

#include <QBuffer>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

QStringList Entries(const CTUnicodeGlossary &g)
{
    QStringList out;
    const ObjectList &buckets = g.AllLetterEntries();
    for (int b = 0; b < buckets.Count(); ++b) {
        const auto *bucket = static_cast<const ObjectList *>(buckets.Get(b));
        for (int i = 0; i < bucket->Count(); ++i) {
            const auto *t = static_cast<const CTUnicodeGlosTerm *>(bucket->Get(i));
            out << t->TermText() + QLatin1Char('\x1f') + t->TranslationText();
        }
    }
    return out;
}

QByteArray Save(CTUnicodeGlossary &g)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    CTExcelXMLGlossaryIO io;
    io.SaveGlossary(&buf, &g);
    return buf.data();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    CTExcelXMLGlossaryIO io;

    CTUnicodeGlossary first;
    if (io.LoadGlossaryFromBytes(input, &first)) {
        const QByteArray written = Save(first);
        CTUnicodeGlossary second;
        fuzz::Require(io.LoadGlossaryFromBytes(written, &second), "what the writer wrote reads");
        fuzz::Require(second.TargetLanguage() == first.TargetLanguage(), "the target language survives");
        fuzz::Require(Entries(second) == Entries(first), "every term and translation survives");
        fuzz::Require(Save(second) == written, "write-read-write gives the same bytes");
    }

    const QString text = QString::fromUtf8(input);
    const QString escaped = CTXMLGlossaryIO::XMLSafeString(text);
    for (const QChar c : escaped)
        fuzz::Require(c.unicode() >= 32 && c.unicode() <= 126 && c != u'<' && c != u'"',
                      "escaped text is plain ASCII without markup");
    fuzz::Require(io.ReplaceCharacterRefs(escaped) == text, "text survives XML escaping");
    return 0;
}
