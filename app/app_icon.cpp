#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/app.h"

namespace lumvex {

// A deep blue tile with a white arrow coming down onto a bar: something arriving and
// being put in place. Drawn with 32-bit pixels for smooth edges, then stored without
// alpha, as 24-bit colour.
QImage MakeApplicationIconImage() {
    constexpr int kSize = 32;
    QImage canvas(kSize, kSize, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient background(0, 0, 0, kSize);
    background.setColorAt(0.0, QColor(0x2f, 0x6f, 0xc4));
    background.setColorAt(1.0, QColor(0x12, 0x33, 0x6b));
    painter.fillRect(canvas.rect(), background);

    const QColor white(0xff, 0xff, 0xff);
    painter.setPen(Qt::NoPen);
    painter.setBrush(white);
    QPainterPath arrow;
    arrow.moveTo(13, 4);
    arrow.lineTo(19, 4);
    arrow.lineTo(19, 13);
    arrow.lineTo(25, 13);
    arrow.lineTo(16, 22);
    arrow.lineTo(7, 13);
    arrow.lineTo(13, 13);
    arrow.closeSubpath();
    painter.drawPath(arrow);

    painter.setBrush(QColor(0x7f, 0xd8, 0x6a));
    painter.drawRoundedRect(QRectF(5, 24, 22, 4), 1.5, 1.5);
    painter.end();
    return canvas.convertToFormat(QImage::Format_RGB888);
}

}  // namespace lumvex
