#pragma once
// Window activation as platforms without a window manager handle it, for
// widget tests on the offscreen platform: the activation falls away when a
// focused box goes, and a program's own request to activate a window may
// have no effect.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace wintest {

// Takes the activation from every window when the watched one hides, as X
// does without a window manager when a focused window is unmapped.
class TDropActivationOnHide : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && watched == parent())
            QApplication::setActiveWindow(nullptr);
        return false;
    }
};

inline void DropActivationWhenHidden(QWidget *modal)
{
    modal->installEventFilter(new TDropActivationOnHide(modal));
}

// While it lives, the window's requests for the activation
// (QWidget::activateWindow) have no effect, as where the platform lets no
// program take the focus itself. Counts the requests refused; one at a time.
class RefusedActivation
{
public:
    explicit RefusedActivation(QWidget *window) : m_window(window->windowHandle())
    {
        // Qt itself drops the request for such a window, and says so.
        m_window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        s_current = this;
        m_previous = qInstallMessageHandler(&RefusedActivation::Handler);
    }
    ~RefusedActivation()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
        if (m_window)
            m_window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    }
    RefusedActivation(const RefusedActivation &) = delete;
    RefusedActivation &operator=(const RefusedActivation &) = delete;

    int Refused() const { return m_refused; }

private:
    static void Handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
    {
        RefusedActivation *self = s_current;
        if (self && type == QtWarningMsg && msg.startsWith(QLatin1String("requestActivate() called for")) &&
            msg.contains(QString::asprintf("(%p,", static_cast<void *>(self->m_window.data())))) {
            ++self->m_refused;
            return;
        }
        if (self && self->m_previous) {
            self->m_previous(type, context, msg);
            return;
        }
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, msg)));
    }

    static inline RefusedActivation *s_current = nullptr;
    QPointer<QWindow> m_window;
    QtMessageHandler m_previous = nullptr;
    int m_refused = 0;
};

} // namespace wintest
