#include "window_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace morvane {

QFont ChooseWindowFont(int pixelSize)
{
    // DejaVu Sans, Debian's default, is too wide for the captions; these are not.
    static const QStringList faces = {
        QStringLiteral("MS Sans Serif"),
        QStringLiteral("Microsoft Sans Serif"),
        QStringLiteral("Tahoma"),
        QStringLiteral("Liberation Sans"),
        QStringLiteral("Arial"),
    };
    QFont font;
    const QStringList present = QFontDatabase::families();
    for (const QString& face : faces) {
        if (present.contains(face, Qt::CaseInsensitive)) {
            font.setFamily(face);
            break;
        }
    }
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace morvane
