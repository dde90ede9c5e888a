// Draws the program's icon in the colours and shape of the maker's logo (a
// ring open to the right with a wedge in its mouth) at the usual desktop icon
// sizes, each size drawn for itself so small ones stay crisp:
//
//   programicon <resources folder>
//
// writes <folder>/icons/hicolor/<n>x<n>/apps/nimbrel.png.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>

namespace {

constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
const QColor LogoBlue(31, 78, 121);

QImage DrawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // White tile with a blue rim.
    const qreal rim = std::max(8.0, 256.0 / size);
    p.setPen(QPen(LogoBlue, rim));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rim / 2 + 4, rim / 2 + 4, 248 - rim, 248 - rim), 44, 44);

    // The ring, open to the right between -38 and +38 degrees.
    const QPointF c(128, 128);
    const qreal outer = 92, inner = 46;
    QPainterPath ring;
    ring.arcMoveTo(QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer), 38);
    ring.arcTo(QRectF(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer), 38, 284);
    ring.arcTo(QRectF(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner), -38, -284);
    ring.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(LogoBlue);
    p.drawPath(ring);

    // The wedge in the ring's mouth: an upright edge just right of the
    // centre, its point on the end of the lower arm.
    const qreal a = 38.0 * M_PI / 180.0;
    const QPointF lowerOuter(c.x() + outer * std::cos(a), c.y() + outer * std::sin(a));
    p.drawPolygon(QPolygonF({QPointF(c.x() + 8, c.y() - 0.31 * outer), QPointF(c.x() + 8, c.y() + 0.52 * outer),
                             lowerOuter}));
    p.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: programicon <resources folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int size : Sizes) {
        const QString dir = QStringLiteral("%1/icons/hicolor/%2x%2/apps").arg(root).arg(size);
        if (!QDir().mkpath(dir) || !DrawIcon(size).save(dir + QStringLiteral("/nimbrel.png"), "PNG")) {
            std::fprintf(stderr, "programicon: cannot write the %dx%d icon under %s\n", size, size,
                         qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
