#pragma once
// Answers modal dialogs in tests: runs a function on the modal dialogs that
// come up while the watcher lives, either once on every dialog (the default)
// or on every look while one is open, for handlers that wait for a
// particular dialog or state and keep their own "done" flag.

#include <QApplication>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>

enum class ModalWatch { OncePerDialog, WhileOpen };

class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(QWidget *)> fn) : ModalWatcher(ModalWatch::OncePerDialog, std::move(fn)) {}

    ModalWatcher(ModalWatch how, std::function<void(QWidget *)> fn) : m_fn(std::move(fn))
    {
        m_timer.setInterval(how == ModalWatch::OncePerDialog ? 10 : 20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, how] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible())
                return;
            if (how == ModalWatch::OncePerDialog) {
                if (w->property("seenByWatcher").toBool())
                    return;
                w->setProperty("seenByWatcher", true);
            }
            ++m_seen;
            m_fn(w);
        });
        m_timer.start();
    }
    int Seen() const { return m_seen; }

private:
    std::function<void(QWidget *)> m_fn;
    QTimer m_timer;
    int m_seen = 0;
};
