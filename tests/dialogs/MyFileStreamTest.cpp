#include "dialogs/MyFileStream.h"

#include "common/WholeFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

using filetest::ReadWholeFile;
using filetest::WriteWholeFile;

constexpr std::uint16_t ModeRead = 32;      // read, others may not write
constexpr std::uint16_t ModeCreate = 65296; // create or truncate, exclusive

// Replaces the sleep by a recorder (with an optional action per wait) and
// restores the start values of the settings around every test.
class MyFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        CTMyFileStream::SetMaxWaitInterval(1600);
        m_previousSleep = CTMyFileStream::SetSleepProc([this](std::int32_t ms) {
            m_waits.push_back(ms);
            if (m_onSleep)
                m_onSleep(int(m_waits.size()));
        });
    }
    void TearDown() override
    {
        CTMyFileStream::SetSleepProc(m_previousSleep);
        CTMyFileStream::SetMaxWaitInterval(1600);
    }

    QString Path(const char *szName) const { return m_dir.filePath(QString::fromLatin1(szName)); }
    // Opens and expects the last attempt to fail; returns its errno.
    static int FailingOpen(const QString &path, std::uint16_t mode)
    {
        try {
            CTMyFileStream s(path, mode);
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const EFileStreamError &e) {
            EXPECT_EQ(e.FileName(), path);
            EXPECT_EQ(e.Creating(), mode == ModeCreate);
            EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
            return e.ErrorCode();
        }
        return 0;
    }

    QTemporaryDir m_dir;
    std::vector<std::int32_t> m_waits;
    std::function<void(int nWait)> m_onSleep;
    CTMyFileStream::TSleepProc m_previousSleep;
};

using Waits = std::vector<std::int32_t>;

TEST_F(MyFileStreamTest, StartValues)
{
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 100);
    EXPECT_EQ(CTMyFileStream::MaxWaitInterval(), 1600);
}

TEST_F(MyFileStreamTest, FileThatOpensAtOnceNeedsNoWait)
{
    WriteWholeFile(Path("a.txt"), "glossary");
    CTMyFileStream s(Path("a.txt"), ModeRead);
    EXPECT_TRUE(m_waits.empty());
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 100);
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(s.openMode(), QIODevice::ReadOnly);
    EXPECT_EQ(s.fileName(), Path("a.txt"));
    EXPECT_EQ(s.size(), 8);
    EXPECT_EQ(s.readAll(), "glossary");
}

TEST_F(MyFileStreamTest, FileThatNeverOpensFailsAfterFiveAttempts)
{
    EXPECT_EQ(FailingOpen(Path("missing.txt"), ModeRead), ENOENT);
    // Attempts at 0, 100, 300, 700 and 1500 ms.
    EXPECT_EQ(m_waits, (Waits{100, 200, 400, 800}));
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 100);
    EXPECT_FALSE(QFile::exists(Path("missing.txt")));
}

TEST_F(MyFileStreamTest, WaitReachedCarriesOverToTheNextOpen)
{
    // The file turns up during the second wait: the third attempt succeeds.
    m_onSleep = [this](int n) {
        if (n == 2)
            WriteWholeFile(Path("late.txt"), "late");
    };
    {
        CTMyFileStream s(Path("late.txt"), ModeRead);
        EXPECT_EQ(s.readAll(), "late");
    }
    EXPECT_EQ(m_waits, (Waits{100, 200}));
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 400);

    // The next failing open starts at 400: three attempts in all.
    m_onSleep = nullptr;
    m_waits.clear();
    EXPECT_EQ(FailingOpen(Path("missing.txt"), ModeRead), ENOENT);
    EXPECT_EQ(m_waits, (Waits{400, 800}));
    // A failure leaves the carried wait alone; it never shrinks by itself.
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 400);

    m_waits.clear();
    WriteWholeFile(Path("now.txt"), "x");
    CTMyFileStream s(Path("now.txt"), ModeRead);
    EXPECT_TRUE(m_waits.empty());
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 400);
}

TEST_F(MyFileStreamTest, SuccessOfTheLastAttemptKeepsTheStartingWait)
{
    m_onSleep = [this](int n) {
        if (n == 4)
            WriteWholeFile(Path("last.txt"), "z");
    };
    CTMyFileStream s(Path("last.txt"), ModeRead);
    EXPECT_EQ(m_waits, (Waits{100, 200, 400, 800}));
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 100);
}

TEST_F(MyFileStreamTest, ExclusiveHolderBlocksReadersUntilItCloses)
{
    auto writer = std::make_unique<CTMyFileStream>(Path("held.txt"), ModeCreate);
    ASSERT_EQ(writer->write("written"), 7);
    ASSERT_TRUE(writer->flush());

    EXPECT_EQ(FailingOpen(Path("held.txt"), ModeRead), EWOULDBLOCK);
    EXPECT_EQ(m_waits, (Waits{100, 200, 400, 800}));

    // Released during the first wait: the second attempt reads it.
    m_waits.clear();
    m_onSleep = [&](int) { writer.reset(); };
    CTMyFileStream reader(Path("held.txt"), ModeRead);
    EXPECT_EQ(m_waits, (Waits{100}));
    EXPECT_EQ(reader.readAll(), "written");
    EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), 200);
}

TEST_F(MyFileStreamTest, CreateNeverTruncatesAFileThatIsStillBeingRead)
{
    WriteWholeFile(Path("busy.txt"), "old data");
    {
        CTMyFileStream reader(Path("busy.txt"), ModeRead);
        EXPECT_EQ(FailingOpen(Path("busy.txt"), ModeCreate), EWOULDBLOCK);
        EXPECT_EQ(ReadWholeFile(Path("busy.txt")), "old data");
        EXPECT_EQ(reader.readAll(), "old data");
    }
    m_waits.clear();
    CTMyFileStream w(Path("busy.txt"), ModeCreate);
    EXPECT_TRUE(m_waits.empty());
    EXPECT_EQ(w.size(), 0);
    EXPECT_EQ(w.openMode(), QIODevice::ReadWrite);
    ASSERT_EQ(w.write("new"), 3);
    ASSERT_TRUE(w.seek(0));
    EXPECT_EQ(w.readAll(), "new");
}

TEST_F(MyFileStreamTest, CreateMakesAMissingFile)
{
    {
        CTMyFileStream w(Path("fresh.txt"), ModeCreate);
        ASSERT_EQ(w.write("abc"), 3);
    }
    EXPECT_TRUE(m_waits.empty());
    EXPECT_EQ(ReadWholeFile(Path("fresh.txt")), "abc");
    // Creating in a folder that does not exist fails like any other open.
    EXPECT_EQ(FailingOpen(Path("no/such/folder.txt"), ModeCreate), ENOENT);
}

TEST_F(MyFileStreamTest, SharingModes)
{
    WriteWholeFile(Path("shared.txt"), "s");
    // Readers that keep writers out may share the file.
    CTMyFileStream r1(Path("shared.txt"), ModeRead);
    CTMyFileStream r2(Path("shared.txt"), ModeRead);
    EXPECT_TRUE(m_waits.empty());
    // A writer asking for exclusive use waits for them ...
    EXPECT_EQ(FailingOpen(Path("shared.txt"), CTMyFileStream::OpenWrite | CTMyFileStream::ShareExclusive),
              EWOULDBLOCK);
    // ... while one that shares everything is let in.
    m_waits.clear();
    CTMyFileStream any(Path("shared.txt"), CTMyFileStream::OpenReadWrite | CTMyFileStream::ShareDenyNone);
    EXPECT_TRUE(m_waits.empty());
    EXPECT_EQ(any.openMode(), QIODevice::ReadWrite);
    EXPECT_EQ(any.readAll(), "s"); // opening for writing does not truncate
}

TEST_F(MyFileStreamTest, OnlyRegularFilesOpen)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    EXPECT_EQ(FailingOpen(Path("sub"), ModeRead), EISDIR);
    // A pipe without a writer must neither block the open nor be read.
    ASSERT_EQ(::mkfifo(Path("pipe").toLocal8Bit().constData(), 0600), 0);
    EXPECT_EQ(FailingOpen(Path("pipe"), ModeRead), EINVAL);
    EXPECT_EQ(FailingOpen(QString(), ModeRead), ENOENT);
}

TEST_F(MyFileStreamTest, SetMaxWaitIntervalKeepsTheLimitInRange)
{
    struct Case
    {
        std::int32_t n, limit, first;
    };
    const Case cases[] = {{50, 100, 6},     {10000, 4000, 250}, {-5, 100, 6},   {100, 100, 6},
                          {4000, 4000, 250}, {1000, 1000, 62},  {1600, 1600, 100}};
    std::int32_t previous = CTMyFileStream::MaxWaitInterval();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(CTMyFileStream::SetMaxWaitInterval(c.n), previous);
        EXPECT_EQ(CTMyFileStream::MaxWaitInterval(), c.limit);
        EXPECT_EQ(CTMyFileStream::InitialWaitInterval(), c.first);
        previous = c.limit;
    }
}

TEST_F(MyFileStreamTest, RetriesFollowTheChangedLimit)
{
    CTMyFileStream::SetMaxWaitInterval(50);
    EXPECT_EQ(FailingOpen(Path("missing.txt"), ModeRead), ENOENT);
    EXPECT_EQ(m_waits, (Waits{6, 12, 24, 48, 96}));

    m_waits.clear();
    CTMyFileStream::SetMaxWaitInterval(4000);
    EXPECT_EQ(FailingOpen(Path("missing.txt"), ModeRead), ENOENT);
    EXPECT_EQ(m_waits, (Waits{250, 500, 1000, 2000}));
}

TEST_F(MyFileStreamTest, SleepProcIsReplaceable)
{
    std::vector<std::int32_t> other;
    auto mine = CTMyFileStream::SetSleepProc([&](std::int32_t ms) { other.push_back(ms); });
    ASSERT_TRUE(bool(mine));
    EXPECT_EQ(FailingOpen(Path("missing.txt"), ModeRead), ENOENT);
    EXPECT_EQ(other, (Waits{100, 200, 400, 800}));
    EXPECT_TRUE(m_waits.empty());
    // Null puts the real sleep back (and hands over the replaced one).
    auto replaced = CTMyFileStream::SetSleepProc(nullptr);
    ASSERT_TRUE(bool(replaced));
    replaced(7);
    EXPECT_EQ(other.back(), 7);
    auto real = CTMyFileStream::SetSleepProc(mine);
    EXPECT_TRUE(bool(real));
}

} // namespace
