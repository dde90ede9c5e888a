#pragma once
// The user's way out of a transfer that blocks the user-interface thread.
//
// A transfer learns from its caller whether to go on: it calls a function it
// was given again and again while it runs. KeepGoing() is that function for
// a window: it keeps the windows alive and answers false once the user has
// given the transfer up by closing the window.
//
//   CTAbandonOnClose abandon(window(), {closeButton});
//   const bool ok = CTTesseloIntegration::GetStringFromInternet(..., abandon.KeepGoingProc());
//   if (abandon.Abandoned()) ...   // the window has closed: nobody to tell
//
// During its calls the windows repaint and what closes pWindow gets through:
// its close box (Alt+F4 is the same request from the window manager),
// Escape, and the mouse or shortcut on one of pCloseControls. All other user
// input is dropped, where outside such calls it waits for the transfer's end
// (Qt counts a close request as input, so it cannot be let through alone).
// Once pWindow has closed or gone, KeepGoing answers false at once, for every
// later transfer too. On the user-interface thread.

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

class CTAbandonOnClose : public QObject
{
    Q_OBJECT
public:
    CTAbandonOnClose(QWidget *pWindow, QList<QWidget *> pCloseControls);
    ~CTAbandonOnClose() override;
    CTAbandonOnClose(const CTAbandonOnClose &) = delete;
    CTAbandonOnClose &operator=(const CTAbandonOnClose &) = delete;

    bool Abandoned() const;

    // Processes the pending events as described above; true while the
    // transfer may go on.
    bool KeepGoing();
    // KeepGoing as the function a transfer takes; valid while this lives.
    std::function<bool()> KeepGoingProc();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The event is input that closes v_window (or leads to it).
    bool ClosesWindow(QObject *watched, QEvent *event);
    bool IsCloseControl(const QWidget *pWidget) const;

    QPointer<QWidget> v_window;
    QList<QPointer<QWidget>> v_closeControls;
    bool v_abandoned = false;
    bool v_holding = false;      // within KeepGoing
    bool v_mouseGrabbed = false; // a press on a close control is held
};
