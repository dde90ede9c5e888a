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
// Escape on pWindow goes to it, which closes a dialog; or, for a window that
// only started the transfer (TEscape::GivesUp), gives the transfer up and
// leaves the window as it is. Once pWindow has closed or gone, or Escape gave
// up, KeepGoing answers false at once, for every later transfer too. On the
// user-interface thread.

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QStatusBar;
class QWidget;

class CTAbandonOnClose : public QObject
{
    Q_OBJECT
public:
    enum class TEscape { ClosesWindow, GivesUp };

    CTAbandonOnClose(QWidget *pWindow, QList<QWidget *> pCloseControls, TEscape nEscape = TEscape::ClosesWindow);
    ~CTAbandonOnClose() override;
    CTAbandonOnClose(const CTAbandonOnClose &) = delete;
    CTAbandonOnClose &operator=(const CTAbandonOnClose &) = delete;

    bool Abandoned() const;

    // Processes the pending events as described above; true while the
    // transfer may go on.
    bool KeepGoing();
    // KeepGoing as the function a transfer takes; valid while this lives.
    std::function<bool()> KeepGoingProc();

    // A wait longer than a moment shows that the program waits: once
    // KeepGoing has been called for WaitingShownAfterMs, a busy cursor over
    // the program's windows and, where pWindow has a bottom panel, szText in
    // its status bar. Both go with this object.
    void ShowWaiting(const QString &szText);
    static constexpr int WaitingShownAfterMs = 300;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The event is input that closes v_window (or leads to it).
    bool ClosesWindow(QObject *watched, QEvent *event);
    bool IsCloseControl(const QWidget *pWidget) const;
    // The widget of v_window an event at watched is for, or none.
    QWidget *WidgetInWindow(QObject *watched) const;
    void StartWaitingShown();
    void EndWaitingShown();

    QPointer<QWidget> v_window;
    QList<QPointer<QWidget>> v_closeControls;
    TEscape v_escape;
    QString v_waitingText;
    QElapsedTimer v_waitingSince; // valid once ShowWaiting was called
    bool v_waitingShown = false;
    bool v_busyCursor = false;
    QPointer<QStatusBar> v_statusBar; // showing the text
    int v_statusPanelIx = 0;
    QString v_statusBefore;
    bool v_abandoned = false;
    bool v_holding = false;      // within KeepGoing
    bool v_mouseGrabbed = false; // a press on a close control is held
};
