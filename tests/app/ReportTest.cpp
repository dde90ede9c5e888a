// The report command driven through the real main window offscreen: the
// report folder and file name, the document written, the table of states,
// the chart picture, the opener and the failures.

#include "air/Air.h"
#include "air/SI_Units.h"
#include "app/Diagram.h"
#include "app/Frame_UnitTextScroll.h"
#include "app/Report.h"
#include "app/ReportTestFixture.h"
#include "app/StartupTestUtil.h"
#include "common/EnvGuard.h"
#include "chart/PaintBox.h"
#include "chart/RedizazGraph.h"
#include "dialogs/BaseMsgMan.h"
#include "platform/EmfTestRecords.h"
#include "platform/Metafile.h"
#include "report/DocTable.h"
#include "report/DocOutput.h"

#include "common/TranslatedTexts.h"
#include "common/UserInput.h"

#include "ui_Diagram.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using uitest::ClickEnabledButton;
using uitest::EnterValue;

// What the report content writes into a document: the picture and the
// table as they are at the moment they are handed over.
struct TableSnapshot
{
    int columns = 0;
    int rows = 0;
    int titleRows = 0;
    int titleColumns = 0;
    // Column-major order: cell (c, r) sits at index c * rows + r. With 10 rows, for example,
    // column 1, row 5 is entry 15.
    QStringList text;                // column-major, columns x rows
    std::vector<TAlignment> align;   // likewise
    std::vector<platform::TFontStyles> styles;
    std::vector<int> spans;
    // Sum of all column widths. It is positive only if the table measured its columns before it
    // was handed over.
    int widthSum = 0;
    QString fontName;
    QString Text(int c, int r) const { return text.at(c * rows + r); }
    TAlignment Align(int c, int r) const { return align.at(size_t(c * rows + r)); }
    platform::TFontStyles Styles(int c, int r) const { return styles.at(size_t(c * rows + r)); }
    int Span(int c, int r) const { return spans.at(size_t(c * rows + r)); }
};

// Document output that records what the report content hands it instead of writing anything.
// Pictures and tables are captured in full, every text call is only counted in order, and order
// shows the sequence of all calls.
class ContentRecorder : public CTDocOutput
{
public:
    // The constructor receives the text "test" and a null second argument; no file is involved.
    ContentRecorder() : CTDocOutput(QStringLiteral("test"), nullptr) {}

    std::vector<std::pair<int, int>> pictureSizes;
    std::vector<QByteArray> pictureBytes;
    std::vector<double> pictureScales;
    std::vector<TableSnapshot> tables;
    std::vector<int> order; // every operation in turn: 1 picture, 2 table, 0 other

    void TextStyle(const QString &, platform::TFontStyles, platform::TColor, int) override { order.push_back(0); }
    void TextWriteln() override { order.push_back(0); }
    void TextCenter(const QString &, platform::TFontStyles, platform::TColor) override { order.push_back(0); }
    using CTDocOutput::TextLeft;
    void TextLeft(const QString &, platform::TFontStyles, platform::TColor) override { order.push_back(0); }
    void TextRight(const QString &, platform::TFontStyles, platform::TColor) override { order.push_back(0); }
    void NewPage() override { order.push_back(0); }
    void TextWithFont(const platform::TFont *, const QString &, bool) override { order.push_back(0); }
    // Expects every picture to be followed by a new line. It records scale, size and bytes. A
    // picture that is not a metafile fails the expectation and records empty bytes, so the three
    // vectors stay the same length.
    void PutGraphic(double nScale, const platform::TGraphic *pGraphic, bool bAddNewLine) override
    {
        order.push_back(1);
        EXPECT_TRUE(bAddNewLine);
        pictureScales.push_back(nScale);
        pictureSizes.emplace_back(pGraphic->Width(), pGraphic->Height());
        const auto *mf = dynamic_cast<const platform::TMetafile *>(pGraphic);
        EXPECT_NE(mf, nullptr) << "the chart picture is a metafile";
        pictureBytes.push_back(mf ? mf->Bytes() : QByteArray());
    }
    // Copies the table when it is handed over, reading every cell column by column in the order
    // the TableSnapshot accessors expect.
    void PutDocTable(CTDocTable *t) override
    {
        order.push_back(2);
        TableSnapshot s;
        s.columns = t->GetNbColumns();
        s.rows = t->GetNbRows();
        s.titleRows = t->GetNbTitleRows();
        s.titleColumns = t->GetNbTitleColumns();
        s.fontName = t->GetFontName();
        for (int c = 0; c < s.columns; ++c) {
            s.widthSum += t->GetColumnWidth(c);
            for (int r = 0; r < s.rows; ++r) {
                s.text << t->GetText(c, r);
                s.align.push_back(t->GetHorAlign(c, r));
                s.styles.push_back(t->GetStyles(c, r));
                s.spans.push_back(t->GetColumnSpan(c, r));
            }
        }
        tables.push_back(std::move(s));
    }
};

// Header figures of an enhanced metafile.
struct EmfHeader
{
    quint32 type = 0;
    qint32 bounds[4] = {};
    quint32 signature = 0;
    quint32 nBytes = 0;
};

// Reads fields of the standard EMF header: the record type at offset 0, the four bounds values at
// 8 to 23, the signature at 40 and the file's total size at 48. memcpy avoids unaligned reads.
// Fewer than 52 bytes leaves every field zero, and zero fails the type and signature checks.
EmfHeader ReadEmfHeader(const QByteArray &bytes)
{
    EmfHeader h;
    if (bytes.size() < 52)
        return h;
    auto u32 = [&](int off) {
        quint32 v;
        std::memcpy(&v, bytes.constData() + off, 4);
        return v;
    };
    h.type = u32(0);
    for (int i = 0; i < 4; ++i)
        h.bounds[i] = qint32(u32(8 + 4 * i));
    h.signature = u32(40);
    h.nBytes = u32(48);
    return h;
}

// The balanced group that opens at rtf[start] == '{', escapes respected.
QByteArray Group(const QByteArray &rtf, qsizetype start)
{
    int depth = 0;
    for (qsizetype i = start; i < rtf.size(); ++i) {
        const char ch = rtf[i];
        if (ch == '\\') {
            ++i;
            continue;
        }
        if (ch == '{')
            ++depth;
        else if (ch == '}' && --depth == 0)
            return rtf.mid(start, i - start + 1);
    }
    return {};
}

// A picture of an RTF document: the numbers of its control words and its
// data decoded from hex.
struct RtfPicture
{
    QByteArray head;
    QByteArray data;
    // Returns the number after the first \word in head, or -1 when the word is absent. For
    // example, a head of "\pict\picwgoal18000" gives 18000 for "picwgoal".
    long long Word(const char *word) const
    {
        const QRegularExpression re(QStringLiteral("\\\\%1(-?\\d+)").arg(QLatin1String(word)));
        const auto m = re.match(QString::fromLatin1(head));
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
};

// Takes the first \pict group. Its control words are expected on the first line, and the picture's
// hex digits on the lines after it. Every hex digit after that line is collected and decoded into
// data. Without a \pict group, both head and data stay empty.
RtfPicture PictureOf(const QByteArray &group)
{
    RtfPicture p;
    const qsizetype at = group.indexOf("{\\pict");
    if (at < 0)
        return p;
    const QByteArray pict = Group(group, at);
    const qsizetype eol = pict.indexOf('\n');
    p.head = pict.left(eol);
    QByteArray hex;
    for (qsizetype i = eol; i < pict.size(); ++i)
        if (std::isxdigit(static_cast<unsigned char>(pict[i])))
            hex += pict[i];
    p.data = QByteArray::fromHex(hex);
    return p;
}

class ReportTest : public windowtest::ReportFixture<>
{
protected:
    // The opener only notes the files it is given.
    ReportTest() : ReportFixture([this](const QString &f) { m_opened << f; }, true) {}

    // The main window's form, which gives the tests its widgets and actions.
    Ui::TDlgDiagram &F() { return *m_window->Form(); }

    // "Report..." from the tool bar, as the user starts it.
    void RunReport()
    {
        // Clicks the toolbar's own button for the report action, as a user would. The assertions
        // make a missing or disabled action fail loudly instead of the click doing nothing.
        QWidget *button = F().Ctl_Toolbar->widgetForAction(F().ACF_Report);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(F().ACF_Report->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
        // For a look in a word processor: NIMBREL_SAVE_REPORT=<file> keeps
        // the last report written.
        const QString keep = qEnvironmentVariable("NIMBREL_SAVE_REPORT");
        if (!keep.isEmpty() && QFileInfo::exists(ReportPath())) {
            QFile::remove(keep);
            QFile::copy(ReportPath(), keep);
        }
    }

    // Runs the report while message boxes are answered with OK; gives their texts.
    QStringList RunReportCollectingMessages() { return CollectingMessages([this] { RunReport(); }, mtError); }

    // The reader is created before act runs, so the message boxes that act raises are answered and
    // their texts kept. dlgType selects which kind of box is collected.
    QStringList CollectingMessages(const std::function<void()> &act, int dlgType)
    {
        const windowtest::MessageBoxReader boxes(dlgType, 20);
        act();
        return boxes.Texts();
    }

    // The report folder is "nimbrel" under the fixture's runtime folder.
    QString Folder() const { return m_runtime.path() + QStringLiteral("/nimbrel"); }
    static QString TodaysName()
    {
        const QDate d = QDate::currentDate();
        // Day, month and four-digit year, zero-padded. For example, 7 March 2026 gives the suffix
        // _07032026.rtf.
        return QString::asprintf("Nimbrel_%02d%02d%04d.rtf", d.day(), d.month(), d.year());
    }
    QString ReportPath() const { return Folder() + QLatin1Char('/') + TodaysName(); }

    // The document's body: what follows the page footer group.
    static QByteArray Body(const QByteArray &rtf)
    {
        // Without a footer group, the whole document is returned.
        const qsizetype at = rtf.indexOf("{\\footer");
        if (at < 0)
            return rtf;
        return rtf.mid(at + Group(rtf, at).size());
    }

    // Calls the window's content writer directly into a recorder, with no folder, file or opener
    // involved.
    void Content(ContentRecorder &rec) { m_window->WriteReportContent(&rec); }

    // The failure messages as a glossary translates them.
    void TranslateFailureTexts()
    {
        TranslateLabels(m_window.get(), {F().Lbl_ErrReportFolder, F().Lbl_ErrReportCreate, F().Lbl_ErrReportWrite});
    }

    QStringList m_opened;
};

// ---------------------------------------------------------------------------
// Folder and name

TEST_F(ReportTest, FileNameIsTheDateAsDayMonthYear)
{
    // The day comes first: 7 March gives 0703, not 0307.
    EXPECT_EQ(CTReportFile::FileName(QDate(2026, 3, 7)), QStringLiteral("Nimbrel_07032026.rtf"));
    EXPECT_EQ(CTReportFile::FileName(QDate(1999, 12, 31)), QStringLiteral("Nimbrel_31121999.rtf"));
}

// The folder is created with mode 0700. When its mode is widened to 0755, a second call to Folder
// narrows it back to 0700.
TEST_F(ReportTest, FolderIsAPrivateSubfolderOfTheRuntimeFolder)
{
    QString error;
    const QString folder = CTReportFile::Folder(error);
    EXPECT_EQ(folder, Folder());
    EXPECT_TRUE(error.isEmpty());
    struct stat st{};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder of ours that others could enter is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_EQ(CTReportFile::Folder(error), folder);
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each runtime value is refused here: unset, a relative path, and a folder others can enter (mode
// 0755). In each case the cache folder's subfolder is used, with mode 0700. The refused shared
// folder gets no subfolder. The world-writable nimbrel-<euid> folder under TMPDIR is neither used
// nor filled.
TEST_F(ReportTest, WithoutAPrivateRuntimeFolderTheUsersCacheFolderIsUsed)
{
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    const QString own = cache.path() + QStringLiteral("/nimbrel");
    EnvGuard cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // Another user took the old shared name first: it does not matter.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString taken = tmp.path() + QStringLiteral("/nimbrel-") + QString::number(::geteuid());
    ASSERT_EQ(::mkdir(QFile::encodeName(taken).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
    EnvGuard tmpdir("TMPDIR", QFile::encodeName(tmp.path()));

    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
    const std::optional<QByteArray> runtimes[] = {std::nullopt, QByteArray("relative/run"),
                                                  QFile::encodeName(shared.path())};
    for (const auto &runtime : runtimes) {
        SCOPED_TRACE(runtime ? runtime->constData() : "(unset)");
        EnvGuard xdg("XDG_RUNTIME_DIR", runtime);
        QString error;
        EXPECT_EQ(CTReportFile::Folder(error), own);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    }
    struct stat st{};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(shared.path() + QStringLiteral("/nimbrel")));
    EXPECT_TRUE(QDir(taken).isEmpty());
}

// A symbolic link at the cache folder's name makes Folder return an empty path and an error that
// names the link. The report command shows exactly that one message, writes nothing into the
// link's target, and opens nothing.
TEST_F(ReportTest, ALinkAtThePrivateFoldersNameIsRefused)
{
    QTemporaryDir cache;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(cache.isValid());
    ASSERT_TRUE(elsewhere.isValid());
    const QString own = cache.path() + QStringLiteral("/nimbrel");
    ASSERT_TRUE(QFile::link(elsewhere.path(), own));
    EnvGuard cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    EnvGuard xdg("XDG_RUNTIME_DIR", std::nullopt);

    QString error;
    EXPECT_TRUE(CTReportFile::Folder(error).isEmpty());
    EXPECT_TRUE(error.contains(own)) << error.toStdString();

    // The command says so and writes nothing through the link.
    Start();
    const QStringList messages = RunReportCollectingMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().contains(own)) << messages.front().toStdString();
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(m_opened.isEmpty());
}

// ---------------------------------------------------------------------------
// The written document

TEST_F(ReportTest, ReportIsWrittenToTodaysFileAndOpened)
{
    // Writes the report through the toolbar, then checks the file: opened once at today's path,
    // and one complete RTF group from the first brace to the last.
    Start();
    RunReport();
    ASSERT_EQ(m_opened, QStringList{ReportPath()});
    const QByteArray rtf = ReadAll(ReportPath());
    ASSERT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.left(40).constData();
    EXPECT_TRUE(rtf.trimmed().endsWith('}'));
    EXPECT_EQ(Group(rtf, 0).size(), rtf.trimmed().size()) << "the document is one complete group";

    // A4 landscape with the report's margins (twips).
    for (const char *word : {"\\paperw16838", "\\paperh11906", "\\margl1134", "\\margr850", "\\margt850",
                             "\\margb850", "\\lndscpsxn"})
        EXPECT_TRUE(rtf.contains(word)) << word;

    // The page decorations: the logo in the header, the disclaimer in the footer.
    const qsizetype header = rtf.indexOf("{\\header");
    const qsizetype footer = rtf.indexOf("{\\footer");
    ASSERT_GE(header, 0);
    ASSERT_GE(footer, 0);
    EXPECT_TRUE(Group(rtf, header).contains("\\pict"));
    const QString disclaimer = TBaseMsg::GetUnicodeString(1, nullptr);
    ASSERT_FALSE(disclaimer.isEmpty());
    EXPECT_TRUE(Group(rtf, footer).contains(disclaimer.toLatin1())) << disclaimer.toStdString();

    // No point set: the picture alone, no table.
    const QByteArray body = Body(rtf);
    // \emfblip marks the chart picture and \trowd starts a table row, so the body holds a picture
    // and no table.
    EXPECT_TRUE(body.contains("\\emfblip"));
    EXPECT_FALSE(body.contains("\\trowd"));
    // Nothing but the report in the folder.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{TodaysName()});
}

// The first report has no table and no P1. Setting point 1 and reporting again overwrites the same
// file with a table that names P1. The opener gets the same path twice, and the folder still holds
// only one file.
TEST_F(ReportTest, SecondReportOfTheDayReplacesTheFirst)
{
    Start();
    RunReport();
    const QByteArray first = ReadAll(ReportPath());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_FALSE(Body(first).contains("P1"));

    ClickEnabledButton(F().Btn_Point1Set);
    RunReport();
    const QByteArray second = ReadAll(ReportPath());
    EXPECT_TRUE(Body(second).contains("\\trowd"));
    EXPECT_TRUE(Body(second).contains("P1"));
    EXPECT_EQ(m_opened, (QStringList{ReportPath(), ReportPath()}));
    EXPECT_EQ(QDir(Folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{TodaysName()});
}

// A symbolic link planted at today's name, pointing to a file elsewhere, is replaced by a regular
// report file. The linked file keeps "keep me". Hidden entries are listed too, so a left-over dot
// file would also fail the last check.
TEST_F(ReportTest, ALinkPlantedAtTheReportsNameIsReplacedNotWrittenThrough)
{
    // Whoever planted it pointed it at a file of the user's: the report takes
    // the link's place as a file of its own and the file keeps its content.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    Start();
    QString error;
    ASSERT_EQ(CTReportFile::Folder(error), Folder()) << error.toStdString();
    ASSERT_TRUE(QFile::link(victim, ReportPath()));

    RunReport();
    EXPECT_EQ(m_opened, QStringList{ReportPath()});
    EXPECT_FALSE(QFileInfo(ReportPath()).isSymLink());
    EXPECT_TRUE(ReadAll(ReportPath()).startsWith("{\\rtf1"));
    EXPECT_EQ(ReadAll(victim), QByteArray("keep me"));
    EXPECT_EQ(QDir(Folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{TodaysName()});
}

// Expected picture goals are pixel sizes converted to twips: 1200 px at 96 ppi gives 1200 × 1440 /
// 96 = 18000. The height is 770 px without a table and 520 px once point 2 is set. The setting
// carries over to the second case, so the order of the cases matters.
TEST_F(ReportTest, PictureGroupCarriesTheChartSize)
{
    Start();
    const int ppi = F().PB_Diagram->Canvas().PixelsPerInch();
    struct Case
    {
        bool setPoint;
        int height;
    };
    for (const Case c : {Case{false, 770}, Case{true, 520}}) {
        SCOPED_TRACE(c.height);
        if (c.setPoint)
            ClickEnabledButton(F().Btn_Point2Set);
        RunReport();
        const QByteArray body = Body(ReadAll(ReportPath()));
        const RtfPicture pict = PictureOf(body);
        ASSERT_FALSE(pict.head.isEmpty());
        EXPECT_TRUE(pict.head.contains("\\emfblip"));
        EXPECT_EQ(pict.Word("picwgoal"), std::llround(1200 * 1440.0 / ppi));
        EXPECT_EQ(pict.Word("pichgoal"), std::llround(c.height * 1440.0 / ppi));

        // Shown on the page, the picture leaves room for the header and
        // footer (about 2.6 cm together) and for the table's ten rows
        // (about 0.5 cm each) on the landscape page's body of 29.7 - 3.5 by
        // 21.0 - 3.0 cm.
        const long long shownW = pict.Word("picwgoal") * pict.Word("picscalex") / 100;
        const long long shownH = pict.Word("pichgoal") * pict.Word("picscaley") / 100;
        // Ten table rows at 290 twips each; no room is needed when no point is set.
        const long long tableH = c.setPoint ? 10 * 290 : 0;
        EXPECT_LE(shownW, 16838 - 1134 - 850);
        // The page height less the top and bottom margins and 1500 for header and footer leaves
        // 11906 − 1700 − 1500 = 8706 twips for picture and table.
        EXPECT_LE(shownH + tableH, 11906 - 850 - 850 - 1500) << shownH;

        const EmfHeader emf = ReadEmfHeader(pict.data);
        EXPECT_EQ(emf.type, 1u);
        EXPECT_EQ(emf.signature, 0x464D4520u); // " EMF"
        EXPECT_EQ(emf.nBytes, quint32(pict.data.size()));
        // The corner marks make the picture span its whole size (the
        // bounds take in the pen's width too).
        EXPECT_LE(emf.bounds[0], 0);
        EXPECT_LE(emf.bounds[1], 0);
        EXPECT_EQ(emf.bounds[2], 1200);
        EXPECT_EQ(emf.bounds[3], c.height);
    }
}

// A word processor shows the picture's frame and cuts what lies outside it
// ("140" at the Mollier diagram's left edge read ".40"): every text of the
// picture, as far as its advances reach, lies inside the frame and inside
// the header's bounds, in both charts and both unit systems, with and
// without points.
TEST_F(ReportTest, EveryTextOfThePictureLiesInsideItsFrame)
{
    // For each combination of chart type, unit system and points, every EXTTEXTOUTW record in the
    // picture is checked. Its top-left reference point plus the sum of its character advances,
    // with the height taken from its bounds, must fit inside the frame and inside the header's
    // bounds.
    Start();
    const int ppi = F().PB_Diagram->Canvas().PixelsPerInch();
    const int enthalpyUnits = TU_Form::DimensionCount(U_Enthalpy);
    const int humidityUnits = TU_Form::DimensionCount(U_Humidity);
    for (const bool withPoints : {false, true}) {
        if (withPoints) {
            ClickEnabledButton(F().Btn_Point1Set);
            ClickEnabledButton(F().Btn_Point2Set);
            ClickEnabledButton(F().Btn_MixAir);
        }
        for (const bool mollier : {false, true})
            for (const bool imperial : {false, true}) {
                SCOPED_TRACE(std::string(mollier ? "Mollier" : "redizazmetric") + (imperial ? " imperial" : " SI") +
                             (withPoints ? " with points" : ""));
                // DiagramType true selects the chart called redizazmetric in the trace, false the
                // Mollier chart. Imperial units take the last index of the humidity and enthalpy
                // lists.
                DiagramType = !mollier;
                TU_Form::SetNewIndex(U_Temperature, imperial ? 1 : 0, false);
                TU_Form::SetNewIndex(U_Humidity, imperial ? humidityUnits - 1 : 0, false);
                TU_Form::SetNewIndex(U_Enthalpy, imperial ? enthalpyUnits - 1 : 0, false);
                ASSERT_EQ(TU_Form::GetCurrentString(U_Temperature),
                          imperial ? QStringLiteral("°F") : QStringLiteral("°C"));
                RunReport();
                const QByteArray emf = PictureOf(Body(ReadAll(ReportPath()))).data;
                bool ok = false;
                const std::vector<emftest::Record> records = emftest::Split(emf, &ok);
                ASSERT_TRUE(ok);
                ASSERT_FALSE(records.empty());
                const emftest::Record &header = records.front();
                ASSERT_EQ(header.type, emftest::HEADER);
                // The frame is in hundredths of a millimetre at the reference
                // device's resolution.
                EXPECT_EQ(header.I32(24), 0);
                EXPECT_EQ(header.I32(28), 0);
                // The frame's hundredths of a millimetre are converted to pixels through 2540 per
                // inch. At 96 ppi, a frame of 31750 gives 31750 × 96 / 2540 = 1200.
                const long long frameW = std::llround(header.I32(32) * ppi / 2540.0);
                const long long frameH = std::llround(header.I32(36) * ppi / 2540.0);
                EXPECT_EQ(frameW, 1200);
                EXPECT_EQ(frameH, withPoints ? 520 : 770);
                const int bounds[4] = {header.I32(8), header.I32(12), header.I32(16), header.I32(20)};

                int texts = 0;
                for (const emftest::Record &r : records) {
                    if (r.type != emftest::EXTTEXTOUTW)
                        continue;
                    ++texts;
                    const QString text = emftest::Text(r);
                    // Reference point (text placed by its top-left corner),
                    // advances, and the cell height the record's bounds give.
                    const long long x = r.I32(36), y = r.I32(40);
                    const std::uint32_t n = r.U32(44), offDx = r.U32(72);
                    long long advance = 0;
                    for (std::uint32_t i = 0; i < n; ++i)
                        advance += r.I32(static_cast<int>(offDx + 4 * i));
                    // The record's bounds are inclusive, hence the +1. A height of 5 or less would
                    // mean empty bounds and make the checks below meaningless.
                    const long long height = static_cast<long long>(r.I32(20)) - r.I32(12) + 1;
                    ASSERT_GT(height, 5) << text.toStdString();
                    // Inclusive right and bottom edges. For example, x = 10 with an advance of 30
                    // covers columns 10 to 39.
                    const long long right = x + advance - 1, bottom = y + height - 1; // inclusive
                    EXPECT_TRUE(x >= 0 && y >= 0 && right < frameW && bottom < frameH)
                        << '"' << text.toStdString() << "\" spans " << x << ',' << y << " to " << right << ',' << bottom
                        << ", outside the " << frameW << " x " << frameH << " frame";
                    EXPECT_TRUE(x >= bounds[0] && y >= bounds[1] && right <= bounds[2] && bottom <= bounds[3])
                        << '"' << text.toStdString() << "\" outside the header's bounds";
                    EXPECT_TRUE(r.I32(8) >= 0 && r.I32(12) >= 0 && r.I32(16) < frameW && r.I32(20) < frameH)
                        << '"' << text.toStdString() << "\": its record's bounds lie outside the frame";
                }
                // More than 50 texts shows that the chart's labels were actually drawn and
                // checked, not just a few records.
                EXPECT_GT(texts, 50);
            }
    }
}

// ---------------------------------------------------------------------------
// The table of states

TEST_F(ReportTest, NoPointGivesTheTallPictureAndNoTable)
{
    // With no point set, the content is a single picture of 1200 × 770 at a scale within (0, 1],
    // and no table.
    Start();
    ContentRecorder rec;
    Content(rec);
    ASSERT_EQ(rec.pictureSizes.size(), 1u);
    EXPECT_EQ(rec.pictureSizes[0], std::make_pair(1200, 770));
    EXPECT_GT(rec.pictureScales[0], 0.0);
    EXPECT_LE(rec.pictureScales[0], 1.0);
    EXPECT_TRUE(rec.tables.empty());
}

// The cases run in order, each building on the one before: point 1 gives one column pair, both
// points give two, mixing adds a third, and clearing point 1 leaves its pair empty but keeps 4
// columns. Every pair has a bold, centred name spanning two columns in row 0, then nine labelled
// values. Labels are left-aligned and values right-aligned.
TEST_F(ReportTest, TableHasAColumnPairPerState)
{
    Start();
    EnterValue(F().Frm_Point2Airflow, QStringLiteral("200"));
    ASSERT_DOUBLE_EQ(F().Frm_Point2Airflow->GetVal(), 200.0);

    struct Case
    {
        const char *what;
        std::function<void()> act;
        int columns;
        QStringList names; // per pair, empty for an empty pair
    };
    const Case cases[] = {
        {"point 1", [&] { ClickEnabledButton(F().Btn_Point1Set); }, 2, {QStringLiteral("P1")}},
        {"both points",
         [&] { ClickEnabledButton(F().Btn_Point2Set); },
         4,
         {QStringLiteral("P1"), QStringLiteral("P2")}},
        {"mixed",
         [&] { ClickEnabledButton(F().Btn_MixAir); },
         6,
         {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")}},
        {"point 2 alone", [&] { ClickEnabledButton(F().Btn_Point1Clear); }, 4, {QString(), QStringLiteral("P2")}},
    };

    // Expected values are computed with the same air model the window uses.
    const TAir air(0.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        ContentRecorder rec;
        Content(rec);
        ASSERT_EQ(rec.pictureSizes.size(), 1u);
        EXPECT_EQ(rec.pictureSizes[0], std::make_pair(1200, 520));
        ASSERT_EQ(rec.tables.size(), 1u);
        EXPECT_EQ(rec.order, (std::vector<int>{1, 2})) << "picture first, then the table";
        const TableSnapshot &t = rec.tables[0];
        EXPECT_EQ(t.columns, c.columns);
        EXPECT_EQ(t.rows, 10);
        EXPECT_EQ(t.titleRows, 1);
        EXPECT_EQ(t.titleColumns, 0);
        EXPECT_EQ(t.fontName, F().Lbl_Altitude->font().family());
        EXPECT_GT(t.widthSum, 0) << "sizes measured before writing";

        for (int pair = 0; pair < c.names.size(); ++pair) {
            const int col = 2 * pair;
            SCOPED_TRACE(col);
            if (c.names[pair].isEmpty()) {
                for (int r = 0; r < t.rows; ++r) {
                    EXPECT_TRUE(t.Text(col, r).isEmpty());
                    EXPECT_TRUE(t.Text(col + 1, r).isEmpty());
                }
                continue;
            }
            EXPECT_EQ(t.Text(col, 0), c.names[pair]);
            EXPECT_TRUE(t.Styles(col, 0) & platform::fsBold);
            EXPECT_EQ(t.Span(col, 0), 2);
            EXPECT_EQ(t.Align(col, 0), taCenter);

            // The state from the entry (or the mixture) and its airflow.
            double T, RH, W, flow;
            if (pair < 2) {
                m_window->GetPointSpec(pair == 0 ? TMainPoint::P1 : TMainPoint::P2, T, RH, W);
                flow = pair == 0 ? F().Frm_Point1Airflow->GetVal() : F().Frm_Point2Airflow->GetVal();
            } else {
                m_window->ComputeMixPoint(T, W);
                // The mixture's airflow: point 1's 110 plus point 2's 200, which was entered
                // above.
                flow = 310.0;
            }
            const double h = air.Enthalpy(W, T);
            const double rh = air.RelativeHumidity(W, T);
            const QString expected[9][2] = {
                {QStringLiteral("t (dry bulb)"), TDlgDiagram::FmtTemperature(T)},
                {QStringLiteral("t (wet bulb)"), TDlgDiagram::FmtTemperature(air.WetBulbTemp(T, h))},
                {QStringLiteral("t (dew point)"), TDlgDiagram::FmtTemperature(air.DewPoint(W))},
                {QStringLiteral("Pressure"), TDlgDiagram::FmtPressure(air.GetTotalPressure())},
                {QStringLiteral("RH"), TBaseMsg::Number2FmtStr(rh, 1, 1) + QStringLiteral("%")},
                {QStringLiteral("g"), TDlgDiagram::FmtAbsHumidity(W)},
                {QStringLiteral("Enthalpy"), TDlgDiagram::FmtEnthalpy(h)},
                {QStringLiteral("Density"), TDlgDiagram::FmtDensity(air.AirDensity(rh, T))},
                {QStringLiteral("Airflow"), TDlgDiagram::FmtAirflow(flow)},
            };
            for (int r = 1; r <= 9; ++r) {
                SCOPED_TRACE(r);
                EXPECT_EQ(t.Text(col, r), expected[r - 1][0]);
                EXPECT_EQ(t.Text(col + 1, r), expected[r - 1][1]);
                EXPECT_FALSE(t.Text(col + 1, r).isEmpty());
                EXPECT_EQ(t.Align(col + 1, r), taRightJustify);
                EXPECT_EQ(t.Align(col, r), taLeftJustify);
            }
        }
    }
}

// A mixture far into the fog region is reported as the read-out shows it:
// air saturated at 21.7 C with the water above saturation as liquid.
TEST_F(ReportTest, FogMixtureIsReportedAsTheReadOutShowsIt)
{
    // Mixes 40 °C and −10 °C, both at 90 % and with equal flows of 1000. The mixture lies past
    // saturation. ShowPointData fills the read-out labels, and rows 1 to 8 of P3's value column
    // must match them one by one: a dry bulb of 21.7 and 100 % RH. Row 9, the airflow, has no
    // read-out label and is not compared.
    Start();
    uitest::SetAndMixPoints(F(), {QStringLiteral("40"), QStringLiteral("90"), QStringLiteral("1000")},
                            {QStringLiteral("-10"), QStringLiteral("90"), QStringLiteral("1000")});
    double T, W;
    m_window->ComputeMixPoint(T, W);
    m_window->ShowPointData(QStringLiteral("P3"), T, W);

    ContentRecorder rec;
    Content(rec);
    ASSERT_EQ(rec.tables.size(), 1u);
    const TableSnapshot &t = rec.tables[0];
    ASSERT_EQ(t.columns, 6);
    ASSERT_EQ(t.Text(4, 0), QStringLiteral("P3"));
    EXPECT_EQ(t.Text(5, 1), TDlgDiagram::FmtTemperature(21.7));
    EXPECT_EQ(t.Text(5, 5), TBaseMsg::Number2FmtStr(100.0, 1, 1) + QStringLiteral("%"));
    const QLabel *readOut[] = {F().Txt_DryBulb, F().Txt_WetBulb, F().Txt_DewPoint, F().Txt_Pressure,
                               F().Txt_RH,      F().Txt_AH,      F().Txt_e,        F().Txt_Rho};
    for (int r = 1; r <= 8; ++r)
        EXPECT_EQ(t.Text(5, r), readOut[r - 1]->text()) << r;
}

// The cell text is parsed back to a number, because its decimals and separator come from
// TBaseMsg's own formatting.
TEST_F(ReportTest, ValuesFollowTheUnitsInEffect)
{
    Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ContentRecorder rec;
    Content(rec);
    ASSERT_EQ(rec.tables.size(), 1u);
    const TableSnapshot &t = rec.tables[0];
    // Defaults: degrees C, l/s; 25 degrees and 110 l/s as entered.
    EXPECT_TRUE(t.Text(1, 1).startsWith(QStringLiteral("25.0"))) << t.Text(1, 1).toStdString();
    EXPECT_TRUE(t.Text(1, 9).startsWith(QStringLiteral("110"))) << t.Text(1, 9).toStdString();
    EXPECT_TRUE(t.Text(1, 5).endsWith(QStringLiteral("%")));
    EXPECT_NEAR(TBaseMsg::Str2Number(t.Text(1, 5).chopped(1)), 50.0, 0.05);
}

// In the written file, the picture group (\shppict) comes before the first table row, every
// state's name follows the table's start, and the airflow 220, formatted as the table formats it,
// appears. \qr marks right-aligned paragraphs.
TEST_F(ReportTest, WrittenTableHoldsTheStatesValues)
{
    Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);
    RunReport();
    const QByteArray body = Body(ReadAll(ReportPath()));
    const qsizetype pict = body.indexOf("{\\*\\shppict");
    ASSERT_GE(pict, 0);
    const qsizetype table = body.indexOf("\\trowd");
    EXPECT_GT(table, pict) << "the table follows the picture";
    for (const char *name : {"P1", "P2", "P3"})
        EXPECT_TRUE(body.mid(table).contains(name)) << name;
    EXPECT_TRUE(body.contains(TDlgDiagram::FmtAirflow(220.0).toLatin1()));
    EXPECT_TRUE(body.contains("\\qr"));
}

TEST_F(ReportTest, BoneDryEntryRefusedBySetIsNotReported)
{
    Start();
    // A wet bulb far below the dry bulb, refused on entry, gives a bone-dry
    // state: Set refuses it as well, so the report has no point to show.
    EnterValue(F().Frm_Point1DBT, QStringLiteral("60"));
    F().Txt_Point1Select2->setFocus();
    QTest::keyClick(F().Txt_Point1Select2, Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(F().Txt_Point1Select2->currentIndex(), 1);
    const QStringList messages = CollectingMessages(
        [&] {
            EnterValue(F().Frm_Point1Select2, QStringLiteral("-40"));
            ClickEnabledButton(F().Btn_Point1Set);
        },
        mtError);
    // One error for the refused entry and one for the refused Set; W stays 0 and point 1 stays
    // unset.
    EXPECT_EQ(messages.size(), 2);
    double T, RH, W;
    m_window->GetPointSpec(TMainPoint::P1, T, RH, W);
    ASSERT_EQ(W, 0.0);
    EXPECT_FALSE(m_window->PointIsSet(TMainPoint::P1));

    ContentRecorder rec;
    Content(rec);
    EXPECT_TRUE(rec.tables.empty());
    ASSERT_EQ(rec.pictureBytes.size(), 1u);
}

// An entry refused with message 9 is neither in the table nor in the
// picture: the report shows the states on the chart.
TEST_F(ReportTest, RefusedEntryIsNotReported)
{
    // The content is recorded before and after a wet bulb of 5 that is refused with one message,
    // although the field shows "5.0". Table text and picture bytes must be identical, so the
    // report uses the last accepted state, not the field's text.
    Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);
    F().Txt_Point1Select2->setFocus();
    QTest::keyClick(F().Txt_Point1Select2, Qt::Key_Down);
    QApplication::processEvents();
    ASSERT_EQ(F().Txt_Point1Select2->currentIndex(), 1);
    const double wetBulb = F().Frm_Point1Select2->GetVal();
    ContentRecorder accepted;
    Content(accepted);

    const QStringList messages =
        CollectingMessages([&] { EnterValue(F().Frm_Point1Select2, QStringLiteral("5")); }, mtError);
    ASSERT_EQ(messages.size(), 1);
    ASSERT_EQ(F().Frm_Point1Select2->Txt_Value()->text(), QStringLiteral("5.0"));
    ContentRecorder refused;
    Content(refused);

    ASSERT_EQ(accepted.tables.size(), 1u);
    ASSERT_EQ(refused.tables.size(), 1u);
    EXPECT_EQ(refused.tables[0].text, accepted.tables[0].text);
    ASSERT_EQ(accepted.pictureBytes.size(), 1u);
    ASSERT_EQ(refused.pictureBytes.size(), 1u);
    EXPECT_EQ(refused.pictureBytes[0], accepted.pictureBytes[0]);
    // The wet bulb the switch made of 50 %, not the refused one.
    const TableSnapshot &t = refused.tables[0];
    // RH sits at row 5 of the value column; the 0.5 tolerance allows for the rounded wet bulb.
    EXPECT_NEAR(TBaseMsg::Str2Number(t.Text(1, 5).chopped(1)), 50.0, 0.5);
    EXPECT_EQ(t.Text(1, 2), TDlgDiagram::FmtTemperature(wetBulb));

    // The file written holds the same.
    RunReport();
    ASSERT_EQ(m_opened.size(), 1);
    const QByteArray body = Body(ReadAll(ReportPath()));
    EXPECT_TRUE(body.contains(t.Text(1, 5).toLatin1()));
}

TEST_F(ReportTest, PictureShowsTheReportsPointsOnly)
{
    TDlgDiagram &w = Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ClickEnabledButton(F().Btn_Point2Set);
    ClickEnabledButton(F().Btn_MixAir);
    // A user point placed by a click on an empty spot of the window's chart.
    QApplication::processEvents();
    TAirPropDiagram &chart = *w.Diagram();
    // A click on an empty spot of the window's chart places a user point, which must exist before
    // the report runs.
    const QPoint spot(chart.MapX(5.0 + 40.0), chart.MapY(0.0451 - 0.003));
    QTest::mouseClick(F().PB_Diagram, Qt::LeftButton, Qt::NoModifier, spot);
    QApplication::processEvents();
    ASSERT_NE(w.UserPointDbt(), NoAirState);

    ContentRecorder rec;
    Content(rec);
    ASSERT_EQ(rec.pictureBytes.size(), 1u);
    // Texts of a metafile are UTF-16.
    auto holds = [&](const char *text) {
        const QString t = QString::fromLatin1(text);
        return rec.pictureBytes[0].contains(
            QByteArray(reinterpret_cast<const char *>(t.utf16()), t.size() * 2));
    };
    for (const char *name : {"P1", "P2", "P3"})
        EXPECT_TRUE(holds(name)) << name;
    // The picture holds P1 to P3 but not UP. The window's chart object and its user point stay as
    // they were, so the report draws its picture separately.
    EXPECT_FALSE(holds("UP"));
    // The window's own chart is left as it was.
    EXPECT_EQ(w.Diagram(), &chart);
    EXPECT_NE(w.UserPointDbt(), NoAirState);
}

TEST_F(ReportTest, PictureFollowsTheChartTypeSetting)
{
    Start();
    ClickEnabledButton(F().Btn_Point1Set);
    ContentRecorder redizaz;
    Content(redizaz);
    // Switching the global chart type keeps the picture size but changes its bytes. Drawing the
    // same chart again must give identical bytes, so the output depends only on the state.
    DiagramType = false;
    ContentRecorder mollier;
    Content(mollier);
    ASSERT_EQ(redizaz.pictureBytes.size(), 1u);
    ASSERT_EQ(mollier.pictureBytes.size(), 1u);
    EXPECT_EQ(mollier.pictureSizes[0], redizaz.pictureSizes[0]);
    EXPECT_NE(mollier.pictureBytes[0], redizaz.pictureBytes[0]);
    // The same chart drawn twice gives the same picture.
    ContentRecorder again;
    Content(again);
    EXPECT_EQ(again.pictureBytes[0], mollier.pictureBytes[0]);
    RunReport();
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(ReportTest, UnusableFolderGivesAMessageAndOpensNothing)
{
    // Files sit where the report folder would go, both in the runtime folder and in the cache
    // folder. The command must show one translated message naming both paths, open nothing, and
    // keep the window shown.
    Start();
    // Where the report folder should be lies a file, in the runtime folder
    // and in the cache folder alike.
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    EnvGuard cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const QString cacheFolder = cache.path() + QStringLiteral("/nimbrel");
    for (const QString &blocked : {Folder(), cacheFolder}) {
        QFile blocker(blocked);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    TranslateFailureTexts();
    const QStringList messages = RunReportCollectingMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(TranslatedText(QStringLiteral("The report cannot be written: "))))
        << messages.front().toStdString();
    EXPECT_TRUE(messages.front().contains(Folder())) << messages.front().toStdString();
    EXPECT_TRUE(messages.front().contains(cacheFolder)) << messages.front().toStdString();
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(m_window->isVisible());
}

TEST_F(ReportTest, ReportThatCannotReplaceTheFileGivesAMessage)
{
    // A folder name that holds a placeholder is named as it is.
    const QString runtime = m_runtime.path() + QStringLiteral("/run$2$1");
    // Made with mode 0700, so Folder accepts it as a private runtime folder.
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_TRUE(
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const EnvGuard xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const QString folder = runtime + QStringLiteral("/nimbrel");
    const QString report = folder + QLatin1Char('/') + TodaysName();
    Start();
    TranslateFailureTexts();
    // Today's report name is taken by a folder with something in it.
    ASSERT_TRUE(QDir().mkpath(report + QStringLiteral("/inside")));
    const QStringList messages = RunReportCollectingMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(TranslatedText(QStringLiteral("The report \"%1\" cannot be ")).arg(report)))
        << messages.front().toStdString();
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_TRUE(QFileInfo(report + QStringLiteral("/inside")).isDir());
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{TodaysName()});
}

TEST_F(ReportTest, FullDiskKeepsTheEarlierReportAndGivesAMessage)
{
    Start();
    RunReport();
    const QByteArray earlier = ReadAll(ReportPath());
    // The earlier report must be larger than the 8 KiB cap below, so the new write is sure to hit
    // the limit.
    ASSERT_GT(earlier.size(), 8192);
    m_opened.clear();

    ClickEnabledButton(F().Btn_Point1Set);
    TranslateFailureTexts();
    // Files may grow to 8 KiB only: writes beyond fail as on a full disk.
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Past RLIMIT_FSIZE, the kernel sends SIGXFSZ, which ends the process by default. Ignoring it
    // makes the write fail with an error instead. Both the limit and the handler are put back
    // before any assertion can return early.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QStringList messages = RunReportCollectingMessages();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.front().startsWith(
        TranslatedText(QStringLiteral("The report \"%1\" cannot be written: ")).arg(ReportPath())))
        << messages.front().toStdString();
    EXPECT_TRUE(m_opened.isEmpty());
    // The earlier file is unchanged byte for byte, and no partial file remains beside it.
    EXPECT_EQ(ReadAll(ReportPath()), earlier);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{TodaysName()});
}

// A window that was never set up ignores the report action: nothing is written and the opener is
// not called.
TEST_F(ReportTest, ReportBeforeTheSetUpDoesNothing)
{
    TDlgDiagram w;
    ASSERT_FALSE(w.IsSetUp());
    w.ACF_ReportExecute();
    EXPECT_TRUE(m_opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ReportPath()));
}

} // namespace
