// SPDX-License-Identifier: GPL-3.0-or-later
#include "filename_edit.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

#include "contrast.h"
#include "folder_glyph.h"
#include "form_layout.h"
#include "picker_file_name.h"
#include "qt_inner_names.h"

namespace morvane {
namespace {

// The dialog's size, type and date columns in Russian: Qt formats them in the system's locale,
// rounds sizes to "512,00 KiB", and its translations still type folders "Folder".
class RussianFileDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QFileInfo file = files->fileInfo(mapToSource(index));
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        if (index.column() == 2)
            return file.isDir() ? QStringLiteral("Папка") : QIdentityProxyModel::data(index, role);
        if (index.column() == 3)
            return russian.toString(file.lastModified(), QLocale::ShortFormat);
        if (file.isDir())
            return QIdentityProxyModel::data(index, role);
        return Size(russian, file.size());
    }

private:
    // Exact, as the length decides whether an image is taken (524 289 bytes are, 524 288 not),
    // grouped as Russian writes numbers, with the word's form the number asks for.
    static QString Size(const QLocale& russian, qint64 bytes)
    {
        const qint64 lastTwo = bytes % 100;
        const qint64 last = bytes % 10;
        const bool fewForm = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
        return russian.toString(bytes) + (fewForm ? QStringLiteral(" байта") : QStringLiteral(" байт"));
    }
};

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString FromPath(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

// The file named in the dialog's name field, as typed or as a click there put it, read against
// the folder shown. Qt's own dialog would read quotes in it as its several-files syntax, so that
// `x"y.img` came back as "y.img"; here every character is the name's.
QString TypedFile(const QDir& folder, const QString& typed)
{
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        return QDir::homePath() + typed.mid(1);
    return folder.absoluteFilePath(typed);
}

// Wider by what the columns lack, up to the screen's width.
void WidenToShowEveryColumn(QFileDialog& dialog, QTreeView& details)
{
    QHeaderView* header = details.header();
    for (int column = 0; column < header->count(); ++column)
        details.resizeColumnToContents(column);
    const int missing = header->length() - details.viewport()->width();
    if (missing <= 0)
        return;
    int width = dialog.width() + missing;
    if (const QScreen* screen = dialog.screen())
        width = std::min(width, screen->availableGeometry().width());
    dialog.resize(width, dialog.height());
}

}  // namespace

QString ShowOpenFileDialog(QWidget* parent, const form::DialogStart& start)
{
    // Qt's dialog keeps its folders, history and columns in the user's Qt settings and offers
    // them to the next run; nothing of a run outlives it here, so those settings go nowhere.
    // The change holds for the whole process, as Qt gives no way to read a path back and put
    // it back after the dialog; nothing else in the program uses QSettings.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    QFileDialog dialog(parent, FromUtf8(form::DialogTitle));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The label must read "Все файлы (*.*)", yet "*.*" alone hides names without a dot outside
    // Windows; the trailing "(*)" is the pattern actually used, and its text is hidden.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(FromUtf8(form::AllFilesLabel) + QStringLiteral(" (*)"));
    dialog.setProxyModel(new RussianFileDetails(&dialog));
    // The size decides whether a file is accepted here: the details are shown from the start and
    // never cut short, and once a folder is listed the dialog grows to show every column.
    dialog.setViewMode(QFileDialog::Detail);
    if (auto* details = dialog.findChild<QTreeView*>(qt_inner_names::DialogDetails)) {
        QHeaderView* header = details->header();
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        if (auto* files = dialog.findChild<QFileSystemModel*>())
            QObject::connect(files, &QFileSystemModel::directoryLoaded, &dialog,
                             [&dialog, details] { WidenToShowEveryColumn(dialog, *details); });
    }
    if (!start.folder.empty())
        dialog.setDirectory(FromPath(start.folder));
    if (!start.presetName.empty())
        dialog.selectFile(FromPath(start.presetName));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // A platform's own dialog has no such field and hands every name back whole.
    if (const auto* field = dialog.findChild<QLineEdit*>(qt_inner_names::DialogFileName); field && !field->text().isEmpty())
        return TypedFile(dialog.directory(), field->text());
    return dialog.selectedFiles().value(0);
}

FilenameEdit::FilenameEdit(OpenFileDialog openFileDialog, QWidget* parent)
    : QLineEdit(parent), browseButton_(new QToolButton(this)), openFileDialog_(std::move(openFileDialog))
{
    setAcceptDrops(false);
    setTextMargins(0, 0, form::BrowseButtonWidth, 0);
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    browseButton_->setFocusPolicy(Qt::NoFocus);
    browseButton_->setCursor(Qt::ArrowCursor);
    browseButton_->setIcon(FolderGlyph());
    browseButton_->setToolTip(QStringLiteral("Выбрать файл"));
    browseButton_->setAccessibleName(QStringLiteral("Выбрать файл"));
    connect(browseButton_, &QToolButton::clicked, this, &FilenameEdit::Browse);
}

std::filesystem::path FilenameEdit::FileName() const
{
    if (!chosenText_.isNull() && text() == chosenText_)
        return chosenFile_;
    const QByteArray utf8 = text().toUtf8();
    return form::PickerFileName(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void FilenameEdit::SetCaption(const QString& caption) { browseButton_->setAccessibleDescription(caption); }

void FilenameEdit::Browse()
{
    const QString chosen = openFileDialog_(window(), form::DialogStartFor(FileName(), chosenFile_));
    if (!chosen.isNull())
        TakeChosenFile(chosen);
    setFocus(Qt::OtherFocusReason);
}

void FilenameEdit::TakeChosenFile(const QString& chosen)
{
    const QByteArray shown = QDir::toNativeSeparators(chosen).toUtf8();
    setText(QString::fromStdString(
        form::ShownChosenPath(std::string_view(shown.constData(), static_cast<std::size_t>(shown.size())))));
    chosenText_ = text();
    // The name's own bytes, as the file system has them.
    const QByteArray encoded = QFile::encodeName(chosen);
    chosenFile_ = std::filesystem::path(std::string(encoded.constData(), static_cast<std::size_t>(encoded.size())));
}

void FilenameEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier) {
        Browse();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void FilenameEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // The style draws the box's edge a shade darker than the window, which on an all-dark
    // high-contrast palette is the box's own black: the edge is then drawn in the text's colour.
    const QColor edge = palette().color(QPalette::Window).darker(140);
    constexpr double visible = 1.5;
    if (Contrast(edge, palette().color(QPalette::Base)) >= visible)
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void FilenameEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    browseButton_->setGeometry(width() - frame - form::BrowseButtonWidth, frame, form::BrowseButtonWidth, height() - 2 * frame);
}

}  // namespace morvane
