// Saving a glossary file: a save that fails leaves the file that was there
// byte for byte, with nothing beside it.

#include "dialogs/ExcelXMLGlossaryIO.h"
#include "dialogs/MyFileStream.h"
#include "dialogs/UnicodeGlossary.h"

#include "DialogTestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString &szPath)
{
    QFile f(szPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &szPath, const QByteArray &data)
{
    QFile f(szPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

QStringList Entries(const QString &szFolder)
{
    return QDir(szFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

// A glossary whose file is about nTerms * 100 bytes.
void Fill(CTUnicodeGlossary &g, int nTerms)
{
    g.SetTargetLanguage(1031);
    for (int i = 0; i < nTerms; ++i)
        g.AddTermNoNonsense(QStringLiteral("Term number %1 of the glossary").arg(i),
                            QStringLiteral("Begriff Nummer %1 des Glossars").arg(i));
}

// What the writer gives for a glossary, in memory.
QByteArray Written(CTUnicodeGlossary &g)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    CTExcelXMLGlossaryIO().SaveGlossary(&buf, &g);
    return buf.data();
}

// Writes the first rows as the real writer does, then fails.
class TFailingWriter : public CTExcelXMLGlossaryIO
{
public:
    void SaveGlossary(QIODevice *pStream, CTUnicodeGlossary *pGlossary) override
    {
        QBuffer whole;
        whole.open(QIODevice::WriteOnly);
        CTExcelXMLGlossaryIO::SaveGlossary(&whole, pGlossary);
        WriteString(pStream, QString::fromLatin1(whole.data().left(whole.data().size() / 2)));
        throw std::runtime_error("row writer failed");
    }
};

// Records the waits of the retrying opens instead of sleeping; fnOnWait may
// act on the nth wait (1-based).
class GlossarySave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("de.xml"));
        m_previous = CTMyFileStream::SetSleepProc([this](std::int32_t ms) {
            m_waits.push_back(ms);
            if (m_onWait)
                m_onWait(int(m_waits.size()));
        });
        CTMyFileStream::SetMaxWaitInterval(1600); // the start values: 100 and 1600
    }
    void TearDown() override
    {
        CTMyFileStream::SetSleepProc(m_previous);
        CTMyFileStream::SetMaxWaitInterval(1600);
    }

    // An earlier glossary at the name; its bytes.
    QByteArray OldGlossary()
    {
        CTUnicodeGlossary old;
        old.SetTargetLanguage(1036);
        old.AddTermNoNonsense(QStringLiteral("&Help"), QStringLiteral("&Aide"));
        const QByteArray bytes = Written(old);
        WriteAll(m_path, bytes);
        return bytes;
    }

    QTemporaryDir m_dir;
    QString m_path;
    std::vector<std::int32_t> m_waits;
    std::function<void(int)> m_onWait;
    CTMyFileStream::TSleepProc m_previous;
};

} // namespace

TEST_F(GlossarySave, AWriterThatThrowsHalfWayLeavesTheOldFile)
{
    const QByteArray old = OldGlossary();
    CTUnicodeGlossary g;
    Fill(g, 50);
    g.SetFileName(QStringLiteral("before.xml"));
    TFailingWriter io;
    EXPECT_FALSE(io.SaveGlossaryToFile(m_path, &g));
    EXPECT_EQ(ReadAll(m_path), old);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{QStringLiteral("de.xml")});
    EXPECT_EQ(g.FileName(), QStringLiteral("before.xml"));
    EXPECT_TRUE(m_waits.empty());
}

TEST_F(GlossarySave, AFullDiskHalfWayLeavesTheOldFile)
{
    const QByteArray old = OldGlossary();
    CTUnicodeGlossary g;
    Fill(g, 2000); // about 200 KB
    g.SetFileName(QStringLiteral("before.xml"));
    ASSERT_GT(Written(g).size(), 128 * 1024);

    // Files may grow to 64 KiB only: writes beyond fail with EFBIG as on a
    // full disk, instead of the signal ending the process.
    struct TLimit
    {
        rlimit old{};
        void (*handler)(int) = SIG_DFL;
        bool set = false;
        ~TLimit()
        {
            if (set) {
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, handler);
            }
        }
    } limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit.old), 0);
    if (limit.old.rlim_max != RLIM_INFINITY && limit.old.rlim_max < 64 * 1024)
        GTEST_SKIP() << "the file size limit is already below 64 KiB";
    limit.handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = limit.old;
    small.rlim_cur = 64 * 1024;
    limit.set = true;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g);
    ::setrlimit(RLIMIT_FSIZE, &limit.old);

    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(m_path), old);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{QStringLiteral("de.xml")});
    EXPECT_EQ(g.FileName(), QStringLiteral("before.xml"));

    // With room again the same save goes through.
    ASSERT_TRUE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
    EXPECT_EQ(ReadAll(m_path), Written(g));
    EXPECT_EQ(g.FileName(), m_path);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{QStringLiteral("de.xml")});
}

TEST_F(GlossarySave, ALinkAtTheNameIsReplacedNotWrittenThrough)
{
    const QString target = m_dir.filePath(QStringLiteral("elsewhere.txt"));
    WriteAll(target, "not a glossary, and not to be touched\n");
    const QString dangling = m_dir.filePath(QStringLiteral("nowhere.txt"));
    for (const QString &to : {target, dangling}) {
        SCOPED_TRACE(to.toStdString());
        QFile::remove(m_path);
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(m_path).constData()), 0);
        CTUnicodeGlossary g;
        Fill(g, 3);
        ASSERT_TRUE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
        const QFileInfo info(m_path);
        EXPECT_FALSE(info.isSymLink());
        EXPECT_TRUE(info.isFile());
        EXPECT_EQ(ReadAll(m_path), Written(g));
        EXPECT_EQ(ReadAll(target), QByteArray("not a glossary, and not to be touched\n"));
        EXPECT_FALSE(QFileInfo::exists(dangling));
    }
    EXPECT_EQ(Entries(m_dir.path()), (QStringList{QStringLiteral("de.xml"), QStringLiteral("elsewhere.txt")}));
    EXPECT_TRUE(m_waits.empty());
}

TEST_F(GlossarySave, AFolderAtTheNameFailsAtOnceAndStays)
{
    ASSERT_TRUE(QDir().mkpath(m_path));
    WriteAll(m_path + QStringLiteral("/inside.txt"), "kept");
    CTUnicodeGlossary g;
    Fill(g, 3);
    g.SetFileName(QStringLiteral("before.xml"));
    EXPECT_FALSE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
    EXPECT_TRUE(QFileInfo(m_path).isDir());
    EXPECT_EQ(ReadAll(m_path + QStringLiteral("/inside.txt")), QByteArray("kept"));
    EXPECT_EQ(Entries(m_dir.path()), QStringList{QStringLiteral("de.xml")});
    EXPECT_EQ(g.FileName(), QStringLiteral("before.xml"));
    EXPECT_TRUE(m_waits.empty()); // nothing to wait for
}

TEST_F(GlossarySave, AGlossaryHeldElsewhereIsWaitedForWithTheRetries)
{
    const QByteArray old = OldGlossary();
    // Another program holds the file: an exclusive lock of its own.
    const int other = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    CTUnicodeGlossary g;
    Fill(g, 3);
    g.SetFileName(QStringLiteral("before.xml"));

    // Held throughout: five attempts, then the save fails and changes nothing.
    EXPECT_FALSE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
    EXPECT_EQ(m_waits, (std::vector<std::int32_t>{100, 200, 400, 800}));
    EXPECT_EQ(ReadAll(m_path), old);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{QStringLiteral("de.xml")});
    EXPECT_EQ(g.FileName(), QStringLiteral("before.xml"));

    // Let go during the third wait: the fourth attempt saves, and later
    // opens start from the wait reached.
    m_waits.clear();
    m_onWait = [other](int n) {
        if (n == 3)
            ::flock(other, LOCK_UN);
    };
    EXPECT_TRUE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
    ::close(other);
    EXPECT_EQ(m_waits, (std::vector<std::int32_t>{100, 200, 400}));
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 800);
    EXPECT_EQ(ReadAll(m_path), Written(g));
    EXPECT_EQ(g.FileName(), m_path);
    EXPECT_EQ(Entries(m_dir.path()), QStringList{QStringLiteral("de.xml")});
}

TEST_F(GlossarySave, TheReplacedFileKeepsItsPermissions)
{
    CTUnicodeGlossary g;
    Fill(g, 3);
    auto modeNow = [this] {
        struct stat st = {};
        EXPECT_EQ(::lstat(QFile::encodeName(m_path).constData(), &st), 0);
        return st.st_mode & 07777;
    };
    // A new file may be read by others, as a document is.
    ASSERT_TRUE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
    EXPECT_EQ(modeNow(), 0644u);
    for (const mode_t mode : {mode_t(0600), mode_t(0664)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), mode), 0);
        ASSERT_TRUE(CTExcelXMLGlossaryIO().SaveGlossaryToFile(m_path, &g));
        EXPECT_EQ(modeNow(), mode);
    }
}
