#pragma once
// Hands a file, or a web or mail address, to the desktop's program for it.
//
// xdg-open (found on PATH) is run here rather than through QDesktopServices,
// which tells only whether xdg-open started, not whether a program took the
// target. It is not waited for: without a desktop environment to pass the
// request to, xdg-open runs the program itself and ends only with it, with
// that program's status. So only its first few seconds count (three; tests
// set other milliseconds in NIMBREL_TEST_OPENER_GRACE_MS): an xdg-open still
// running then has opened the target, and is left to run.

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// When xdg-open is missing, cannot start, or ends with a failure within those
// seconds, pOnFailure runs (at once when xdg-open is missing, else later
// from the event loop), provided pContext still exists then.
void OpenWithDesktop(const QString &szTarget, QObject *pContext, std::function<void()> pOnFailure);

} // namespace platform
