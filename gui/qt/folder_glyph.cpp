#include "folder_glyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace morvane {
namespace {

// The glyph at 16 x 16 logical pixels, at `scale` device pixels to each.
QPixmap FolderPixmap(qreal scale)
{
    QPixmap pixmap(QSize(16, 16) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x80, 0x60, 0x10);
    painter.setPen(QPen(outline, 1.0));

    // The back of the folder with its tab, then the open front leaning over it.
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(5.5, 3.5);
    back.lineTo(7.0, 5.0);
    back.lineTo(13.5, 5.0);
    back.lineTo(13.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    painter.setBrush(QColor(0xD8, 0xA8, 0x30));
    painter.drawPath(back);

    QPainterPath front;
    front.moveTo(1.5, 13.5);
    front.lineTo(4.0, 7.5);
    front.lineTo(15.5, 7.5);
    front.lineTo(13.5, 13.5);
    front.closeSubpath();
    painter.setBrush(QColor(0xF8, 0xD8, 0x68));
    painter.drawPath(front);
    return pixmap;
}

}  // namespace

QIcon FolderGlyph()
{
    QIcon icon;
    for (const qreal scale : {1.0, 1.25, 1.5, 2.0, 3.0})
        icon.addPixmap(FolderPixmap(scale));
    return icon;
}

}  // namespace morvane
