#pragma once
// Whole-file writes and reads for tests that lay out files or check what
// the code under test left in them.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace filetest {

// Creates or empties the file and writes data into it; a failure fails the
// test.
inline void WriteWholeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size()) << path.toStdString();
}

// The file's bytes, or "<unreadable>" when it cannot be opened, so that a
// missing file never compares equal to an empty one.
inline QByteArray ReadWholeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace filetest
