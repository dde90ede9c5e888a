#pragma once
// Answers modal dialogs in tests: runs a function once on every modal dialog
// that comes up while the watcher lives.

#include <QApplication>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <functional>

class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(QWidget *)> fn) : m_fn(std::move(fn))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w->property("seenByWatcher").toBool())
                return;
            w->setProperty("seenByWatcher", true);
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
