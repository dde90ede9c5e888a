// The version list at its bounds:
// - the reply of the robustness report (one element naming a language per
//   five bytes, 16 MiB) is refused at the first token beyond the limit;
// - the largest reply accepted (as many elements as the entries allow, each
//   with as many languages and countries as allowed and a description that
//   fills the rest of the 16 MiB) is parsed and shown, filtered by country
//   and language as the frame does when a choice changes. "peak_MB" is how
//   much the process grew meanwhile.
//
//   build-<name>/bench/bench_service

#include "service/AutoUpgrade.h"

#include "OffscreenMain.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QFile>
#include <QTreeWidget>

#include <algorithm>

#include <unistd.h>

namespace {

class ParseFrame : public TFrmAutoUpgrade
{
public:
    using TFrmAutoUpgrade::ClearVersions;
    using TFrmAutoUpgrade::FillVersionList;
    using TFrmAutoUpgrade::ParseVersionReply;

    // Makes nObject the only, selected item of a combo box.
    void Choose(const char *szCombo, std::uint32_t nObject)
    {
        auto *cmb = findChild<QComboBox *>(QString::fromLatin1(szCombo));
        cmb->clear();
        cmb->addItem(QString::number(nObject), QVariant::fromValue(nObject));
        cmb->setCurrentIndex(0);
    }
    int ListedCount() const { return findChild<QTreeWidget *>(QStringLiteral("Lvw_Available"))->topLevelItemCount(); }
};

QString HugeLanguagesReply(qsizetype nBytes)
{
    const QString head = QStringLiteral(
        "<?xml version=\"1.0\"?><versions><version key=\"nimbrel.exe\" nr=\"2.3.0\" countries=\"\" config=\"\" "
        "isdft=\"1\" centraldb=\"\" companydb=\"\" path=\"Nimbrel\\230\\nimbrel.bin\" size=\"1234567\" "
        "descr=\"Nimbrel 2.3&#10;All languages\" languages=\"");
    const QString tail = QStringLiteral("1031\" /></versions>");
    QString reply = head;
    reply.reserve(nBytes);
    static const char *const kIds[] = {"1031 ", "1036 ", "3082 ", "1040 ", "2070 "};
    for (int i = 0; reply.size() + tail.size() + 5 < nBytes; ++i)
        reply += QLatin1String(kIds[i % 5]);
    return reply + tail;
}

void BM_RefuseVersionListHugeLanguages(benchmark::State &state)
{
    const QString reply = HugeLanguagesReply(state.range(0));
    ParseFrame frame;
    for (auto _ : state) {
        const bool ok = frame.ParseVersionReply(reply);
        benchmark::DoNotOptimize(ok);
        if (ok || frame.v_versions->Count() != 0)
            state.SkipWithError("the reply was not refused");
    }
}
BENCHMARK(BM_RefuseVersionListHugeLanguages)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kChosenCountry = 49;
constexpr std::uint32_t kChosenLanguage = 1036;

// Resident size of the process in bytes (0 when unknown).
std::int64_t ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// The largest accepted reply, in nBytes at most. The chosen country closes
// every country list when bListed (else no element lists it), the chosen
// language is offered when bOffered (else every entry is listed). Without
// bDefault the elements are a configuration the running default build is
// not, so no entry is the best match and every listed one is looked at.
QString LargestAcceptedReply(qsizetype nBytes, bool bListed, bool bOffered, bool bDefault)
{
    const int nLangs = TFrmAutoUpgrade::MaxLanguagesPerVersion;
    const int nElements = TFrmAutoUpgrade::MaxVersionEntries / (nLangs + 1);
    static const char *const kLangs[] = {"1031", "3082", "1040", "2070", "1043"};
    QString languages;
    for (int i = 0; i < nLangs; ++i)
        languages += (i ? QStringLiteral(" ") : QString())
                     + (i == nLangs - 1 && bOffered ? QString::number(kChosenLanguage) : QLatin1String(kLangs[i % 5]));
    QString countries;
    for (int i = 0; i < TFrmAutoUpgrade::MaxCountriesPerVersion; ++i)
        countries += (i ? QStringLiteral(" ") : QString())
                     + QString::number(i == 0 ? (bListed ? kChosenCountry : 41) : 1000 + i);
    const QString head =
        QStringLiteral("<version key=\"nimbrel.exe\" nr=\"2.3.0\" ")
        + (bDefault ? QStringLiteral("config=\"\" isdft=\"1\"") : QStringLiteral("config=\"Lab\" isdft=\"0\""))
        + QStringLiteral(" centraldb=\"\" companydb=\"\" path=\"Nimbrel\\230\\nimbrel.bin\" "
                         "size=\"1234567\" languages=\"")
        + languages + QStringLiteral("\" countries=\"") + countries + QStringLiteral("\" descr=\"");
    const QString tail = QStringLiteral("&#10;Details\" />");
    const qsizetype descr = (nBytes - 64) / nElements - head.size() - tail.size();
    // A first line that takes what is left: the list shows only its start.
    const QString element = head + QString(std::max<qsizetype>(descr, 1), QLatin1Char('d')) + tail;
    QString reply = QStringLiteral("<versions>");
    for (int i = 0; i < nElements; ++i)
        reply += element;
    return reply + QStringLiteral("</versions>");
}

void BM_FillLargestAcceptedVersionList(benchmark::State &state)
{
    const bool listed = state.range(1) != 0;
    const bool offered = state.range(2) != 0;
    const bool matched = state.range(3) != 0;
    const QString reply = LargestAcceptedReply(state.range(0), listed, offered, matched);
    std::int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t before = ResidentBytes();
        {
            ParseFrame frame;
            frame.Choose("Cmb_Country", kChosenCountry);
            frame.Choose("Cmb_Language", kChosenLanguage);
            state.ResumeTiming();
            const bool ok = frame.ParseVersionReply(reply);
            frame.FillVersionList();
            state.PauseTiming();
            peak = std::max(peak, ResidentBytes() - before);
            const int entries = frame.v_versions->Count();
            const int perElement = TFrmAutoUpgrade::MaxLanguagesPerVersion + 1;
            const int expected = !listed ? 0 : offered ? entries / perElement : entries;
            if (!ok || entries != TFrmAutoUpgrade::MaxVersionEntries / perElement * perElement
                || frame.ListedCount() != expected || ((listed && matched) != (frame.BestMatchItem() != nullptr)))
                state.SkipWithError("the reply was not parsed and filtered whole");
        }
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = double(peak) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_FillLargestAcceptedVersionList)
    ->ArgNames({"bytes", "listed", "offered", "matched"})
    ->ArgsProduct({{64 << 10, 16 << 20}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
