#include "dialogs/AbandonOnClose.h"

#include "dialogs/FrameBottomPanelExt.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QStatusBar>
#include <QWidget>
#include <QWindow>

namespace {

// Input of the user, as the window system delivers it.
bool IsUserInput(QEvent::Type nType)
{
    switch (nType) {
    case QEvent::Close:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop: return true;
    default: return false;
    }
}

bool IsPlainEscape(const QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

} // namespace

CTAbandonOnClose::CTAbandonOnClose(QWidget *pWindow, QList<QWidget *> pCloseControls, TEscape nEscape)
    : v_window(pWindow), v_escape(nEscape)
{
    for (QWidget *ctl : pCloseControls)
        v_closeControls.append(ctl);
    // Sees the events of every object: the window's and those of the input.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CTAbandonOnClose::~CTAbandonOnClose()
{
    EndWaitingShown();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CTAbandonOnClose::Abandoned() const { return v_abandoned || !v_window; }

bool CTAbandonOnClose::KeepGoing()
{
    if (QCoreApplication::instance()) {
        if (!v_waitingShown && v_waitingSince.isValid() && v_waitingSince.elapsed() >= WaitingShownAfterMs)
            StartWaitingShown();
        const QScopedValueRollback holding(v_holding, true);
        QCoreApplication::processEvents();
    }
    return !Abandoned();
}

std::function<bool()> CTAbandonOnClose::KeepGoingProc()
{
    return [this] { return KeepGoing(); };
}

void CTAbandonOnClose::ShowWaiting(const QString &szText)
{
    v_waitingText = szText;
    v_waitingSince.start();
}

void CTAbandonOnClose::StartWaitingShown()
{
    v_waitingShown = true;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        v_busyCursor = true;
    }
    TFraBottomPanelExt *bottom = TFraBottomPanelExt::FrameOfForm(v_window);
    if (!bottom || v_waitingText.isEmpty())
        return;
    // The text goes where the hints go; what stood there comes back after.
    v_statusBar = bottom->Ctl_StatusBar();
    v_statusPanelIx = bottom->HintPanelIndex();
    const QList<QLabel *> panels = StatusBarPanels(v_statusBar);
    if (panels.isEmpty())
        v_statusBefore = v_statusBar->currentMessage();
    else if (v_statusPanelIx >= 0 && v_statusPanelIx < panels.size())
        v_statusBefore = panels[v_statusPanelIx]->text();
    TFraBottomPanelExt::SetHintText(v_waitingText, v_statusBar, v_statusPanelIx);
}

void CTAbandonOnClose::EndWaitingShown()
{
    if (v_busyCursor)
        QGuiApplication::restoreOverrideCursor();
    v_busyCursor = false;
    if (v_statusBar)
        TFraBottomPanelExt::SetHintText(v_statusBefore, v_statusBar, v_statusPanelIx);
    v_statusBar = nullptr;
}

bool CTAbandonOnClose::IsCloseControl(const QWidget *pWidget) const
{
    for (const QPointer<QWidget> &ctl : v_closeControls) {
        if (ctl && pWidget && (ctl == pWidget || ctl->isAncestorOf(pWidget)))
            return true;
    }
    return false;
}

QWidget *CTAbandonOnClose::WidgetInWindow(QObject *watched) const
{
    if (!v_window)
        return nullptr;
    // The window system hands input to the window first, which passes it
    // on to the control it is meant for.
    QWidget *widget = watched == v_window->windowHandle() ? v_window.data() : qobject_cast<QWidget *>(watched);
    return widget && widget->window() == v_window ? widget : nullptr;
}

bool CTAbandonOnClose::ClosesWindow(QObject *watched, QEvent *event)
{
    QWidget *widget = WidgetInWindow(watched);
    if (!widget)
        return false;
    const bool atWindow = watched == v_window->windowHandle();
    switch (event->type()) {
    case QEvent::Close: return widget == v_window;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: return v_escape == TEscape::ClosesWindow && IsPlainEscape(event);
    default: break;
    }
    if (!event->isSinglePointEvent())
        return false;
    QWidget *target = widget;
    if (atWindow) {
        // A press on a close control holds the mouse until it is let go.
        const bool grabbed = v_mouseGrabbed;
        if (event->type() == QEvent::MouseButtonRelease)
            v_mouseGrabbed = v_mouseGrabbed && static_cast<const QMouseEvent *>(event)->buttons() != Qt::NoButton;
        if (grabbed)
            return true;
        target = v_window->childAt(static_cast<const QSinglePointEvent *>(event)->position().toPoint());
    }
    const bool onControl = IsCloseControl(target);
    if (onControl && atWindow && event->type() == QEvent::MouseButtonPress)
        v_mouseGrabbed = true;
    return onControl;
}

bool CTAbandonOnClose::eventFilter(QObject *watched, QEvent *event)
{
    // Closing hides the window; the window system hides a minimized one.
    if (watched == v_window && event->type() == QEvent::Hide && !event->spontaneous())
        v_abandoned = true;
    if (!v_holding)
        return false;
    // A shortcut (a control's mnemonic) is sent on a key press by Qt itself,
    // not by the window system.
    if (event->type() == QEvent::Shortcut)
        return !IsCloseControl(qobject_cast<QWidget *>(watched));
    if (!event->spontaneous() || !IsUserInput(event->type()))
        return false;
    // Escape on a window that only started the transfer gives it up there
    // and goes no further: the window stays as it is.
    if (v_escape == TEscape::GivesUp && IsPlainEscape(event) && WidgetInWindow(watched)) {
        if (event->type() == QEvent::KeyPress)
            v_abandoned = true;
        return true;
    }
    return !ClosesWindow(watched, event);
}
