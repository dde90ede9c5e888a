#include "platform/WindowPlacement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace platform {

QScreen *ScreenOfOwner(const QWidget *pWindow)
{
    // An owner not shown yet opens where its own owner is.
    for (const QWidget *w = pWindow; w && w->parentWidget();) {
        w = w->parentWidget()->window();
        if (w->isVisible())
            return w->screen();
    }
    if (QScreen *s = QGuiApplication::screenAt(QCursor::pos()))
        return s;
    return QGuiApplication::primaryScreen();
}

namespace {

// The frame a window manager adds to pWindow: its own once it is shown;
// before, the one its owner has, as the same window manager will give it.
QSize FrameSize(const QWidget *pWindow)
{
    for (const QWidget *w = pWindow; w;) {
        if (w->isVisible())
            return w->frameGeometry().size() - w->size();
        w = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    }
    return QSize(0, 0);
}

// A shown window that lies partly off its screen's available area is fitted
// and centred there again.
void KeepOnScreenNow(QWidget *pWindow)
{
    if (!pWindow->isVisible() || pWindow->isMaximized() || pWindow->isFullScreen())
        return;
    const QScreen *screen = pWindow->screen();
    if (screen && !screen->availableGeometry().contains(pWindow->frameGeometry()))
        CentreOnScreen(pWindow);
}

// Checks the window once more when it is first exposed: a window manager
// puts its frame round a window only as it maps it.
class FramedCheck : public QObject
{
public:
    FramedCheck(QWidget *window, QWindow *handle) : QObject(handle), m_window(window)
    {
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            if (m_window)
                KeepOnScreenNow(m_window);
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

} // namespace

void CentreOnScreen(QWidget *pWindow)
{
    if (!pWindow)
        return;
    QScreen *screen = ScreenOfOwner(pWindow);
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize frame = FrameSize(pWindow);
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));

    const QSize minimum = pWindow->minimumSize();
    if (minimum.width() > room.width() || minimum.height() > room.height())
        pWindow->setMinimumSize(minimum.boundedTo(room));
    const QSize size = pWindow->size();
    if (size.width() > room.width() || size.height() > room.height()) {
        // A fixed size is a maximum too: it gives way like the minimum.
        pWindow->setMaximumSize(pWindow->maximumSize().boundedTo(room).expandedTo(pWindow->minimumSize()));
        pWindow->resize(size.boundedTo(room));
    }

    pWindow->setScreen(screen);
    const QSize outer = pWindow->size() + frame;
    pWindow->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                  area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

void KeepOnScreen(QWidget *pWindow)
{
    if (!pWindow)
        return;
    KeepOnScreenNow(pWindow);
    if (QWindow *handle = pWindow->windowHandle(); handle && !handle->isExposed())
        new FramedCheck(pWindow, handle);
}

void KeepDesignFontSizes(QWidget *pForm)
{
    if (!pForm)
        return;
    constexpr qreal kDesignDpi = 96.0;
    const int dpi = pForm->logicalDpiY();
    if (dpi <= 0 || dpi == int(kDesignDpi))
        return;
    const qreal factor = kDesignDpi / dpi;
    // Each control's font as it shows now, taken before any is changed, and
    // then given to the control as its own: a control with a style sheet
    // shows the application's font rather than its parent's.
    QList<QWidget *> controls = pForm->findChildren<QWidget *>();
    controls.prepend(pForm);
    QList<QFont> fonts;
    for (const QWidget *w : controls)
        fonts.append(w->font());
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QFont f = fonts[i];
        if (f.pointSizeF() <= 0)
            continue;
        f.setPointSizeF(f.pointSizeF() * factor);
        controls[i]->setFont(f);
    }
}

namespace {

// The style in use, with check marks and radio circles of the size they
// have at 96 dots per inch.
class DesignMarkStyle : public QProxyStyle
{
public:
    DesignMarkStyle(const QString &base, qreal factor) : QProxyStyle(base), m_factor(factor) {}
    qreal factor() const { return m_factor; }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        switch (metric) {
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
        case PM_CheckBoxLabelSpacing:
        case PM_RadioButtonLabelSpacing: return qRound(value * m_factor);
        default: return value;
        }
    }

private:
    qreal m_factor;
};

} // namespace

void KeepDesignMarkSizes(QWidget *pForm)
{
    if (!pForm)
        return;
    const int dpi = pForm->logicalDpiY();
    if (dpi <= 0 || dpi == 96)
        return;
    const qreal factor = 96.0 / dpi;
    // One style for each density, alive as long as the application.
    static QList<QPointer<DesignMarkStyle>> styles;
    DesignMarkStyle *style = nullptr;
    for (const QPointer<DesignMarkStyle> &s : std::as_const(styles))
        if (s && qFuzzyCompare(s->factor(), factor))
            style = s;
    if (!style) {
        style = new DesignMarkStyle(QApplication::style()->name(), factor);
        style->setParent(qApp);
        styles.append(style);
    }
    for (QAbstractButton *b : pForm->findChildren<QAbstractButton *>()) {
        if (qobject_cast<QCheckBox *>(b) || qobject_cast<QRadioButton *>(b))
            b->setStyle(style);
    }
}

} // namespace platform
