#include "dialogs/AbandonOnClose.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopedValueRollback>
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

} // namespace

CTAbandonOnClose::CTAbandonOnClose(QWidget *pWindow, QList<QWidget *> pCloseControls) : v_window(pWindow)
{
    for (QWidget *ctl : pCloseControls)
        v_closeControls.append(ctl);
    // Sees the events of every object: the window's and those of the input.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CTAbandonOnClose::~CTAbandonOnClose()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CTAbandonOnClose::Abandoned() const { return v_abandoned || !v_window; }

bool CTAbandonOnClose::KeepGoing()
{
    if (QCoreApplication::instance()) {
        const QScopedValueRollback holding(v_holding, true);
        QCoreApplication::processEvents();
    }
    return !Abandoned();
}

std::function<bool()> CTAbandonOnClose::KeepGoingProc()
{
    return [this] { return KeepGoing(); };
}

bool CTAbandonOnClose::IsCloseControl(const QWidget *pWidget) const
{
    for (const QPointer<QWidget> &ctl : v_closeControls) {
        if (ctl && pWidget && (ctl == pWidget || ctl->isAncestorOf(pWidget)))
            return true;
    }
    return false;
}

bool CTAbandonOnClose::ClosesWindow(QObject *watched, QEvent *event)
{
    if (!v_window)
        return false;
    // The window system hands input to the window first, which passes it
    // on to the control it is meant for.
    const bool atWindow = watched == v_window->windowHandle();
    QWidget *widget = atWindow ? v_window.data() : qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != v_window)
        return false;
    switch (event->type()) {
    case QEvent::Close: return widget == v_window;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    }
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
    return !ClosesWindow(watched, event);
}
