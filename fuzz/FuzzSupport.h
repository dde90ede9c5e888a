#pragma once

// Shared pieces of the libFuzzer harnesses: a property check that stops the
// run with a message (libFuzzer keeps the input that broke it), a Qt
// application on the offscreen platform, and a private scratch folder.

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken property is a finding: say which, then abort so that libFuzzer
// saves the input as a crash.
inline void Require(bool ok, const char *property)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// One application for the life of the process; widgets and documents need
// it, and no display is used.
inline void StartApplication()
{
    // Never destroyed: at exit it would go after the libraries it uses.
    static QApplication *app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

inline QByteArray Bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A folder of the harness's own, removed when the process ends.
inline const QString &ScratchDir()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nimbrel-fuzz-XXXXXX"));
    Require(dir.isValid(), "a private scratch folder can be made");
    static const QString path = dir.path();
    return path;
}

// What an XML escaper gives: printable ASCII with no markup characters.
inline void RequireEscapedAscii(const QString &escaped)
{
    for (const QChar c : escaped)
        Require(c.unicode() >= 32 && c.unicode() <= 126 && c != u'<' && c != u'"',
                "escaped text is plain ASCII without markup");
}

inline QByteArray ReadAll(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool WriteAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace fuzz
