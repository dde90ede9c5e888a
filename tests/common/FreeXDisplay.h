#pragma once
// A display name (":<n>") at which no X server of this machine listens:
// neither its socket file nor its abstract socket exists. Empty when none
// of the numbers tried is free.

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray FreeXDisplay()
{
    QFile unixSockets(QStringLiteral("/proc/net/unix"));
    const QByteArray table = unixSockets.open(QIODevice::ReadOnly) ? unixSockets.readAll() : QByteArray();
    for (int n = 7301; n < 7400; ++n) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(n);
        if (!QFile::exists(QString::fromLatin1(socket)) && !table.contains(socket + '\n'))
            return ':' + QByteArray::number(n);
    }
    return QByteArray();
}
