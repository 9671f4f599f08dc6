#include "launcher/tray/tray_icon_image.h"

#include <QPainter>
#include <QPolygon>

namespace {

// Twice the signed area of (a, b, p): which side of the edge a->b the point p lies on.
int side(const QPoint& a, const QPoint& b, const QPoint& p)
{
    return (b.x() - a.x()) * (p.y() - a.y()) - (b.y() - a.y()) * (p.x() - a.x());
}

// Fills every pixel whose centre lies inside the triangle or on its edges, replacing what was
// there (a painter's fill leaves out the right and bottom edges).
void fill_triangle(QImage& image, const QPolygon& t, const QColor& colour)
{
    const QRect box = t.boundingRect().intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QPoint p(x, y);
            const int a = side(t[0], t[1], p), b = side(t[1], t[2], p), c = side(t[2], t[0], p);
            if ((a >= 0 && b >= 0 && c >= 0) || (a <= 0 && b <= 0 && c <= 0))
                image.setPixelColor(p, colour);
        }
    }
}

void draw_triangle(QImage& image, const QPolygon& corners, const QColor& fill,
                   const QColor& outline, int outline_width)
{
    fill_triangle(image, corners, fill);
    if (outline_width <= 0)
        return;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outline, outline_width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.drawPolygon(corners);
}

}  // namespace

QImage draw_tray_icon_image(bool crashed)
{
    QImage image(64, 64, QImage::Format_RGBA8888);
    image.fill(QColor(0, 0, 0, 0));
    const QColor outline = crashed ? QColor(170, 20, 20, 255) : QColor(0, 180, 70, 255);
    const QColor body = crashed ? QColor(235, 45, 45, 255) : QColor(0, 255, 100, 255);
    draw_triangle(image, QPolygon({QPoint(34, 14), QPoint(18, 50), QPoint(50, 50)}),
                  QColor(0, 0, 0, 100), QColor(), 0);
    draw_triangle(image, QPolygon({QPoint(32, 12), QPoint(16, 48), QPoint(48, 48)}), body, outline, 2);
    draw_triangle(image, QPolygon({QPoint(32, 20), QPoint(24, 36), QPoint(40, 36)}),
                  QColor(255, 255, 255, 180), outline, 1);
    return image;
}
