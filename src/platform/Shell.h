#pragma once
// Hands a file, or a web or mail address, to the desktop's program for it.
//
// xdg-open (found on PATH) is run here rather than through QDesktopServices,
// which tells only whether xdg-open started, not whether a program took the
// target. It is not waited for: without a desktop environment to pass the
// request to, xdg-open runs the program itself and ends only with it.

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// When xdg-open is missing, cannot start, or ends with a failure, pOnFailure
// runs (at once when xdg-open is missing, else later from the event loop),
// provided pContext still exists then.
void OpenWithDesktop(const QString &szTarget, QObject *pContext, std::function<void()> pOnFailure);

} // namespace platform
