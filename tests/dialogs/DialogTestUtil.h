#pragma once
// Drives modal dialogs from tests: waits until a modal dialog is up, then
// runs an action on it inside the dialog's own event loop.

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace dlgtest {

// Runs fn(modal) once a modal widget is up and active; gives up after ~5 s so a
// broken test fails instead of hanging.
inline void WhenModal(std::function<void(QWidget *)> fn)
{
    auto tries = std::make_shared<int>(0);
    auto timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, fn] {
        QWidget *w = QApplication::activeModalWidget();
        if (w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            // Keys and focus only reach an active window; on a loaded machine
            // the dialog may not be activated yet when it first shows.
            QApplication::setActiveWindow(w);
            (void)QTest::qWaitForWindowActive(w, 2000);
            fn(w);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

inline QPushButton *Button(QWidget *dlg, const char *name)
{
    return dlg->findChild<QPushButton *>(QString::fromLatin1(name));
}

inline void ClickWhenModal(const char *name)
{
    WhenModal([name](QWidget *w) {
        if (QPushButton *b = Button(w, name))
            b->click();
    });
}

inline void FlushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace dlgtest
