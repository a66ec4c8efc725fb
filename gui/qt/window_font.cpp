#include "window_font.h"

#include <QFontDatabase>
#include <QStringList>

#include <string_view>

#include "form_layout.h"

namespace morvane {

QFont ChooseWindowFont(int pixelSize)
{
    QFont font;
    const QStringList present = QFontDatabase::families();
    for (const std::string_view face : form::FontFaces) {
        const QString name = QString::fromLatin1(face.data(), static_cast<qsizetype>(face.size()));
        if (present.contains(name, Qt::CaseInsensitive)) {
            font.setFamily(name);
            break;
        }
    }
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace morvane
