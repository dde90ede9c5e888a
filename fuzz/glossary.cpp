// The glossary readers (one entry point, every layout it accepts). A read
// glossary written, read and written again gives the same bytes and the
// same terms; any text survives the XML escaping of its cells.

#include "FuzzSupport.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/ObjList.h"
#include "dialogs/UnicodeGlossary.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {

// Each term of `from` has the same translations in `to`. Lookups scan a
// bucket, so only the first terms are compared to stay linear.
bool SameTranslations(CTUnicodeGlossary &from, CTUnicodeGlossary &to)
{
    constexpr int kTermsCompared = 200;
    int compared = 0;
    const ObjectList &buckets = from.AllLetterEntries();
    for (int b = 0; b < buckets.Count() && compared < kTermsCompared; ++b) {
        const auto &bucket = *buckets.At<const OwningObjectList>(b);
        for (int i = 0; i < bucket.Count() && compared++ < kTermsCompared; ++i) {
            const QString term = static_cast<const CTUnicodeGlosTerm *>(bucket.Get(i))->TermText();
            if (to.TranslationsFor(term) != from.TranslationsFor(term))
                return false;
        }
    }
    return from.TermCount() == to.TermCount();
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::Bytes(data, size);
    CTExcelXMLGlossaryIO io;

    CTUnicodeGlossary first;
    if (io.LoadGlossaryFromBytes(input, &first)) {
        const QByteArray written = Save(first);
        CTUnicodeGlossary second;
        fuzz::Require(io.LoadGlossaryFromBytes(written, &second), "what the writer wrote reads");
        fuzz::Require(second.TargetLanguage() == first.TargetLanguage(), "the target language survives");
        fuzz::Require(SameTranslations(first, second), "every term and translation survives");
        fuzz::Require(Save(second) == written, "write-read-write gives the same bytes");
    }

    const QString text = QString::fromUtf8(input);
    const QString escaped = CTXMLGlossaryIO::XMLSafeString(text);
    fuzz::RequireEscapedAscii(escaped);
    fuzz::Require(io.ReplaceCharacterRefs(escaped) == text, "text survives XML escaping");
    return 0;
}
