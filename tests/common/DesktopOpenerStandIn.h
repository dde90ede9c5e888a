#pragma once
// A stand-in for the desktop's opener: while it lives, PATH holds only a
// folder of the test with the given script as xdg-open, or with nothing.

#include "common/EnvGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class DesktopOpenerStandIn
{
public:
    // Writes its argument beside itself ("<opener>.arg") and succeeds.
    static constexpr char kOpens[] =
        "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.arg.part\" && /bin/mv \"$0.arg.part\" \"$0.arg\"\n";
    // Finds no program for the type, as xdg-open says with status 3.
    static constexpr char kNoProgram[] = "#!/bin/sh\necho 'no method' >&2\nexit 3\n";

    // script null: there is no xdg-open at all.
    explicit DesktopOpenerStandIn(const char *script)
    {
        if (script) {
            QFile f(Path());
            if (!f.open(QIODevice::WriteOnly) || f.write(script) != qint64(qstrlen(script)))
                return;
            f.close();
            if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
                return;
        }
        m_path.emplace("PATH", QFile::encodeName(m_bin.path()));
    }
    DesktopOpenerStandIn(const DesktopOpenerStandIn &) = delete;
    DesktopOpenerStandIn &operator=(const DesktopOpenerStandIn &) = delete;

    // False when the stand-in could not be put in place.
    bool IsValid() const { return m_bin.isValid() && m_path.has_value(); }
    QString Path() const { return m_bin.path() + QStringLiteral("/xdg-open"); }

    // What kOpens was given, once it has run (waits up to 10 s); empty when
    // it did not run.
    QString Argument() const
    {
        const QString arg = Path() + QStringLiteral(".arg");
        if (!QTest::qWaitFor([&arg] { return QFileInfo::exists(arg); }, 10000))
            return QString();
        QFile f(arg);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }

    // No opener process of the program is left (waits up to 10 s).
    static bool OpenersEnded()
    {
        return QTest::qWaitFor(
            [] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return QCoreApplication::instance()->findChildren<QProcess *>().isEmpty();
            },
            10000);
    }

    // What the user was told once the opener is done: waits for a message
    // when one is expected, then for every opener to end.
    static QStringList Told(const QStringList &messages, bool bExpectMessage)
    {
        if (bExpectMessage && !QTest::qWaitFor([&messages] { return !messages.isEmpty(); }, 10000))
            return {};
        if (!OpenersEnded())
            return {QStringLiteral("(an opener did not end)")};
        QCoreApplication::processEvents();
        return messages;
    }

private:
    QTemporaryDir m_bin;
    std::optional<EnvGuard> m_path;
};
