// Replies of the online service: the version list's <version .../>
// elements, the attribute lookup every reply goes through, and the
// structure-version text. A refused element adds nothing, an accepted one
// adds entries that hold what the element said, within the limits of a
// reply, an attribute value is the text between its quotes, and escaped text
// decodes to itself.

#include "FuzzSupport.h"
#include "dialogs/ExcelXMLGlossaryIO.h"
#include "service/AutoUpgrade.h"
#include "service/TesseloIntegration.h"

#include <cstddef>
#include <cstdint>

namespace {

// Opens up the frame's protected ClearVersions and ParseVersionElement so the harness can feed it
// one element at a time.
class Frame : public TFrmAutoUpgrade
{
public:
    using TFrmAutoUpgrade::ClearVersions;
    using TFrmAutoUpgrade::ParseVersionElement;
};

// Built on the first call and reused by every later input; the ClearVersions calls before and
// after each parse keep one input's entries and updater from reaching the next.
Frame *TheFrame()
{
    static Frame *frame = new Frame; // lives as long as the application
    return frame;
}

// `found` reports whether the lookup succeeded; the value is returned either way, and
// CheckAttribute requires it empty when nothing was found.
QString Attribute(const QString &element, const char *key, bool &found)
{
    QString value;
    found = CTTesseloIntegration::GetXMLAttributeValue(element, QString::fromLatin1(key), value);
    return value;
}

// Checks the lookup against a plain search for the first `key="`. Example: for `nr="2.3"` and key
// "nr", the needle `nr="` is at 0, the value is "2.3", and the four characters after the needle
// are `2.3"`.
void CheckAttribute(const QString &reply, const char *key)
{
    bool found = false;
    const QString value = Attribute(reply, key, found);
    const QString needle = QString::fromLatin1(key) + QStringLiteral("=\"");
    const qsizetype at = reply.indexOf(needle);
    if (!found) {
        fuzz::Require(value.isEmpty(), "a missing attribute gives the empty value");
        // A miss is allowed only if the needle is absent or no quote follows its first occurrence.
        fuzz::Require(at < 0 || reply.indexOf(QLatin1Char('"'), at + needle.size()) < 0,
                      "an attribute is found when it is there and closed");
        return;
    }
    fuzz::Require(at >= 0, "a found attribute is in the reply");
    fuzz::Require(!value.contains(QLatin1Char('"')), "an attribute value holds no quote");
    // The value must start right after the first needle, so the lookup may not pick a later
    // occurrence of the key.
    fuzz::Require(reply.mid(at + needle.size(), value.size() + 1) == value + QLatin1Char('"'),
                  "the value is the text up to the closing quote");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::Bytes(data, size);
    const QString reply = QString::fromUtf8(input);

    for (const char *key : {"key", "nr", "languages", "countries", "config", "isdft", "centraldb", "companydb",
                            "path", "size", "descr"})
        CheckAttribute(reply, key);

    Frame *frame = TheFrame();
    frame->ClearVersions();
    // Entries are counted from this point, so the checks below cover only what this element added.
    const int before = frame->v_versions->Count();
    // A refused element must leave the list and the updater as they were.
    if (!frame->ParseVersionElement(reply)) {
        fuzz::Require(frame->v_versions->Count() == before, "a refused element adds no entry");
        fuzz::Require(frame->v_updateHelper == nullptr, "a refused element adds no updater");
    } else {
        bool found = false;
        const QString path = Attribute(reply, "path", found);
        // One element may add one entry per allowed language plus one more.
        fuzz::Require(frame->v_versions->Count() - before <= TFrmAutoUpgrade::MaxLanguagesPerVersion + 1,
                      "an element adds at most one entry per language allowed and one more");
        for (int i = before; i < frame->v_versions->Count(); ++i) {
            const auto *e = static_cast<const LTVersionEntry *>(frame->v_versions->Get(i));
            fuzz::Require(e->v_fileSize > 0, "an entry has a positive size");
            fuzz::Require(e->v_fileSize <= CTTesseloIntegration::Limits().UnannouncedDownloadBytes,
                          "an entry is no larger than a download may grow");
            fuzz::Require(e->v_version > 0, "an entry has a version");
            fuzz::Require(e->v_fileName == path, "an entry keeps its path");
            fuzz::Require(e->v_countries.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()
                              <= TFrmAutoUpgrade::MaxCountriesPerVersion,
                          "an entry lists no more countries than allowed");
        }
        // An accepted element need not set an updater; its size is checked only when one is set.
        if (frame->v_updateHelper)
        {
            fuzz::Require(frame->v_updateHelper->v_fileSize > 0, "the updater has a positive size");
            fuzz::Require(frame->v_updateHelper->v_fileSize <= CTTesseloIntegration::Limits().UnannouncedDownloadBytes,
                          "the updater is no larger than a download may grow");
        }
    }
    frame->ClearVersions();

    const QString structure = CTTesseloIntegration::StructureVersionFromData(input);
    // Input longer than 200 bytes must give no structure version, and any version given holds no
    // blank.
    fuzz::Require(input.size() <= 200 || structure.isEmpty(), "a long structure text gives no version");
    fuzz::Require(!structure.contains(QLatin1Char(' ')), "the version follows the last blank");

    // Same escaping property as the glossary harness, here for the reply text: the escaped text is
    // printable ASCII without markup and decodes back to the reply.
    const QString escaped = CTTesseloIntegration::XMLSafeString(reply);
    fuzz::RequireEscapedAscii(escaped);
    CTExcelXMLGlossaryIO decoder;
    fuzz::Require(decoder.ReplaceCharacterRefs(escaped) == reply, "text survives XML escaping");
    return 0;
}
