// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

#include <string_view>

#include "form_layout.h"

namespace morvane {
namespace {

QString FaceName(std::string_view face) { return QString::fromLatin1(face.data(), static_cast<qsizetype>(face.size())); }

}  // namespace

QString WindowFontFamily()
{
    const QStringList present = QFontDatabase::families();
    for (const std::string_view face : form::FontFaces) {
        const QString name = FaceName(face);
        if (present.contains(name, Qt::CaseInsensitive))
            return name;
    }
    // Qt resolves a face it lacks through fontconfig, whose metric aliases come first.
    return QFontInfo(QFont(FaceName(form::FontFaces.back()))).family();
}

QFont ChooseWindowFont(int pixelSize)
{
    QFont font(WindowFontFamily());
    font.setPixelSize(pixelSize);
    return font;
}

void UseAProportionalApplicationFont()
{
    QFont font = QApplication::font();
    // QFontInfo reports the face Qt really matched, so a fixed-pitch substitute is noticed even if
    // the font asked for is not one.
    if (!QFontInfo(font).fixedPitch())
        return;
    font.setFamily(WindowFontFamily());
    QApplication::setFont(font);
}

}  // namespace morvane
