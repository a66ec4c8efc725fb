// SPDX-License-Identifier: GPL-3.0-or-later
#include "folder_glyph.h"

#include <QPainter>
#include <QPointF>
#include <QPixmap>

#include <iterator>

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
    const QPointF back[] = {{1.5, 3.5}, {5.5, 3.5}, {7.0, 5.0}, {13.5, 5.0}, {13.5, 13.5}, {1.5, 13.5}};
    painter.setBrush(QColor(0xD8, 0xA8, 0x30));
    painter.drawPolygon(back, static_cast<int>(std::size(back)));
    const QPointF front[] = {{1.5, 13.5}, {4.0, 7.5}, {15.5, 7.5}, {13.5, 13.5}};
    painter.setBrush(QColor(0xF8, 0xD8, 0x68));
    painter.drawPolygon(front, static_cast<int>(std::size(front)));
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
