// Parsing a version-list reply as large as the online-service client accepts
// (16 MiB) whose one element lists a language per few bytes: every token
// becomes an entry. Then the same with a country list as long as the
// language list, parsed and filtered by country and language as the frame
// does when a choice changes.
//
//   build-<name>/bench/bench_service

#include "service/AutoUpgrade.h"

#include "OffscreenMain.h"

#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QTreeWidget>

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

void BM_ParseVersionListHugeLanguages(benchmark::State &state)
{
    const QString reply = HugeLanguagesReply(state.range(0));
    ParseFrame frame;
    for (auto _ : state) {
        const bool ok = frame.ParseVersionReply(reply);
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        if (!ok || frame.v_versions->Count() < reply.size() / 6)
            state.SkipWithError("the reply did not parse whole");
        frame.ClearVersions();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_ParseVersionListHugeLanguages)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

constexpr std::uint32_t kChosenCountry = 49;
constexpr std::uint32_t kChosenLanguage = 1036;

// One element whose languages and countries attributes each take half of
// nBytes. The chosen country closes the country list when bListed (every
// fifth entry, the chosen language's, is then listed) and is missing
// otherwise (nothing is listed, every entry is asked). Without bDefault the
// element is a configuration the running default build is not, so no entry
// is the best match and every listed one is looked at for it.
QString HugeLanguagesAndCountriesReply(qsizetype nBytes, bool bListed, bool bDefault)
{
    static const char *const kLangs[] = {"1031 ", "1036 ", "3082 ", "1040 ", "2070 "};
    static const char *const kCountries[] = {"31 ", "33 ", "34 ", "39 ", "44 "};
    QString reply = QStringLiteral(
        "<?xml version=\"1.0\"?><versions><version key=\"nimbrel.exe\" nr=\"2.3.0\" ");
    reply += bDefault ? QStringLiteral("config=\"\" isdft=\"1\"") : QStringLiteral("config=\"Lab\" isdft=\"0\"");
    reply += QStringLiteral(
        " centraldb=\"\" companydb=\"\" path=\"Nimbrel\\230\\nimbrel.bin\" size=\"1234567\" "
        "descr=\"Nimbrel 2.3&#10;All languages\" languages=\"");
    reply.reserve(nBytes + 64);
    const qsizetype half = nBytes / 2;
    for (int i = 0; reply.size() + 5 < half; ++i)
        reply += QLatin1String(kLangs[i % 5]);
    reply += QStringLiteral("1031\" countries=\"");
    for (int i = 0; reply.size() + 32 < nBytes; ++i)
        reply += QLatin1String(kCountries[i % 5]);
    reply += bListed ? QString::number(kChosenCountry) : QStringLiteral("41");
    return reply + QStringLiteral("\" /></versions>");
}

void BM_FilterVersionListHugeCountries(benchmark::State &state)
{
    const bool listed = state.range(1) != 0;
    const bool matched = state.range(2) != 0;
    const QString reply = HugeLanguagesAndCountriesReply(state.range(0), listed, matched);
    ParseFrame frame;
    frame.Choose("Cmb_Country", kChosenCountry);
    frame.Choose("Cmb_Language", kChosenLanguage);
    for (auto _ : state) {
        const bool ok = frame.ParseVersionReply(reply);
        frame.FillVersionList();
        state.PauseTiming();
        const int entries = frame.v_versions->Count();
        int expected = 0;
        for (int i = 0; listed && i < entries; ++i)
            expected += frame.v_versions->At<const LTVersionEntry>(i)->v_languageID == kChosenLanguage;
        if (!ok || entries < reply.size() / 12 || frame.ListedCount() != expected
            || ((listed && matched) != (frame.BestMatchItem() != nullptr)))
            state.SkipWithError("the reply was not parsed and filtered whole");
        frame.ClearVersions();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_FilterVersionListHugeCountries)
    ->ArgNames({"bytes", "listed", "matched"})
    ->ArgsProduct({{64 << 10, 256 << 10, 16 << 20}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return RunOffscreenBenchmarks(argc, argv);
}
