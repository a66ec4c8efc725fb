// SPDX-License-Identifier: GPL-3.0-or-later
// The picker's rules in the dialog GNOME users get: GTK's file chooser, which Qt's gtk3
// platform theme opens in place of its own. Run on Xvfb by run-with-gtk-dialog.sh; GTK's
// functions are looked up in the copy the theme has loaded, so the tests need no GTK headers.
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filename_edit.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The few GTK, GObject and GLib calls the tests make, with GTK's types as opaque pointers.
struct List {
    void* data;
    List* next;
};
struct FilterInfo {
    int contains;  // GTK_FILE_FILTER_DISPLAY_NAME
    const char* filename;
    const char* uri;
    const char* displayName;
    const char* mimeType;
};
constexpr int FilterDisplayName = 1 << 2;
constexpr int ResponseOk = -5;  // the answer of the chooser's accept button, as Qt's bridge adds it

class Gtk {
public:
    Gtk()
        : gtk_(::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD)),
          gobject_(::dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_NOLOAD)),
          glib_(::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD))
    {
    }
    ~Gtk()
    {
        for (void* library : {gtk_, gobject_, glib_})
            if (library)
                ::dlclose(library);
    }
    Gtk(const Gtk&) = delete;
    Gtk& operator=(const Gtk&) = delete;

    bool Loaded() const { return gtk_ && gobject_ && glib_; }

    // The visible file chooser, or null while there is none.
    void* Chooser() const
    {
        void* found = nullptr;
        const auto chooserType = Call<unsigned long()>(gtk_, "gtk_file_chooser_dialog_get_type")();
        List* windows = Call<List*()>(gtk_, "gtk_window_list_toplevels")();
        for (List* window = windows; window; window = window->next)
            if (Call<int(void*, unsigned long)>(gobject_, "g_type_check_instance_is_a")(window->data, chooserType) &&
                Call<int(void*)>(gtk_, "gtk_widget_get_visible")(window->data))
                found = window->data;
        Call<void(List*)>(glib_, "g_list_free")(windows);
        return found;
    }
    QString Title(void* chooser) const
    {
        return QString::fromUtf8(Call<const char*(void*)>(gtk_, "gtk_window_get_title")(chooser));
    }
    QString Folder(void* chooser) const { return Taken(Call<char*(void*)>(gtk_, "gtk_file_chooser_get_current_folder")(chooser)); }
    QString Selected(void* chooser) const { return Taken(Call<char*(void*)>(gtk_, "gtk_file_chooser_get_filename")(chooser)); }
    std::vector<void*> Filters(void* chooser) const
    {
        std::vector<void*> filters;
        List* list = Call<List*(void*)>(gtk_, "gtk_file_chooser_list_filters")(chooser);
        for (List* filter = list; filter; filter = filter->next)
            filters.push_back(filter->data);
        Call<void(List*)>(glib_, "g_slist_free")(list);
        return filters;
    }
    QString FilterName(void* filter) const
    {
        return QString::fromUtf8(Call<const char*(void*)>(gtk_, "gtk_file_filter_get_name")(filter));
    }
    bool FilterShows(void* filter, const char* name) const
    {
        const FilterInfo info{FilterDisplayName, nullptr, nullptr, name, nullptr};
        return Call<int(void*, const FilterInfo*)>(gtk_, "gtk_file_filter_filter")(filter, &info) != 0;
    }
    void Select(void* chooser, const fs::path& file) const
    {
        Call<int(void*, const char*)>(gtk_, "gtk_file_chooser_select_filename")(chooser, file.c_str());
    }
    void Respond(void* chooser, int response) const { Call<void(void*, int)>(gtk_, "gtk_dialog_response")(chooser, response); }

private:
    template <typename Signature>
    static Signature* Call(void* library, const char* name)
    {
        void* function = ::dlsym(library, name);
        if (!function)
            qFatal("GTK has no %s", name);
        return reinterpret_cast<Signature*>(function);
    }
    QString Taken(char* text) const
    {
        const QString taken = text ? QFile::decodeName(text) : QString();
        Call<void(void*)>(glib_, "g_free")(text);
        return taken;
    }

    void* gtk_;
    void* gobject_;
    void* glib_;
};

// What the chooser showed, read while it was open.
struct Seen {
    QString title;
    QStringList filterNames;
    bool showsNamesWithoutADot = false;
    QString folder;
    QString selected;
    bool cameInTime = true;  // false: the chooser never showed what the test waited for
};

}  // namespace

class TestGtkDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<morvane::testing::TempFolder> folder;
    std::unique_ptr<morvane::FilenameEdit> picker;
    Gtk gtk;

    // Waits for the chooser (GTK reads folders in the background) until `ready` holds, then
    // records it and ends it with `response` after selecting `choose`; if it never comes, the
    // dialog is cancelled from Qt's side, so that the test never hangs.
    void AnswerChooser(Seen& seen, const fs::path& choose, std::function<bool(void*)> ready)
    {
        QTimer::singleShot(0, picker.get(), [this, &seen, choose, ready] {
            void* chooser = nullptr;
            seen.cameInTime = QTest::qWaitFor([&] { return (chooser = gtk.Chooser()) && ready(chooser); }, 30'000);
            if (!chooser) {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<QFileDialog*>(widget))
                        dialog->reject();
                return;
            }
            seen.title = gtk.Title(chooser);
            for (void* filter : gtk.Filters(chooser)) {
                seen.filterNames << gtk.FilterName(filter);
                seen.showsNamesWithoutADot = gtk.FilterShows(filter, "stock") && gtk.FilterShows(filter, "stock.img");
            }
            seen.folder = gtk.Folder(chooser);
            seen.selected = gtk.Selected(chooser);
            if (choose.empty()) {
                gtk.Respond(chooser, ResponseOk + 1);  // any other answer cancels
                return;
            }
            gtk.Select(chooser, choose);
            seen.cameInTime = QTest::qWaitFor([&] { return gtk.Selected(chooser) == QFile::decodeName(choose.c_str()); }, 30'000);
            gtk.Respond(chooser, ResponseOk);
        });
    }

    void Browse(const Seen& seen)
    {
        picker->findChild<QToolButton*>(QStringLiteral("browseButton"))->click();
        QVERIFY2(gtk.Loaded(), "Qt's gtk3 platform theme did not load GTK");
        QVERIFY(seen.cameInTime);
    }

private slots:
    void init()
    {
        folder = std::make_unique<morvane::testing::TempFolder>();
        picker = std::make_unique<morvane::FilenameEdit>();
        picker->show();
    }

    void cleanup()
    {
        picker.reset();
        folder.reset();
    }

    void theChooserIsGtks()
    {
        Seen seen;
        AnswerChooser(seen, {}, [](void*) { return true; });
        Browse(seen);
        QCOMPARE(seen.title, QStringLiteral("Список"));
    }

    // Qt's bridge names a GTK filter by the text before its first parenthesis: the label shows
    // as "Все файлы", and the filter still lets every name through, with or without a dot.
    void itsOneFilterShowsEveryName()
    {
        Seen seen;
        AnswerChooser(seen, {}, [](void*) { return true; });
        Browse(seen);
        QCOMPARE(seen.filterNames.size(), 1);
        QCOMPARE(seen.filterNames.value(0).trimmed(), QStringLiteral("Все файлы"));
        QVERIFY(seen.showsNamesWithoutADot);
    }

    void itStartsAtThePickersFileAndHandsTheChosenPathBackWhole()
    {
        const fs::path current = *folder / "stock.img";
        const fs::path chosen = *folder / fs::path(u8"прошивка \"7.2+\" от 05.06.img");
        morvane::testing::WriteFile(current, morvane::testing::MakeImage(16, 1));
        morvane::testing::WriteFile(chosen, morvane::testing::MakeImage(16, 2));
        picker->setText(QFile::decodeName(current.c_str()));

        Seen seen;
        const QString wanted = QFile::decodeName(current.c_str());
        AnswerChooser(seen, chosen, [&](void* chooser) { return gtk.Selected(chooser) == wanted; });
        Browse(seen);

        QCOMPARE(seen.folder, QFile::decodeName(folder->Path().c_str()));
        QCOMPARE(seen.selected, wanted);
        QCOMPARE(picker->FileName(), chosen);
        QCOMPARE(picker->text(), '"' + QFile::decodeName(chosen.c_str()) + '"');
    }

    // GTK's chooser opens files that exist: a name the picker holds that is not there yet is
    // not preset, but its folder is where the chooser opens.
    void aMissingFileStillOpensItsFolder()
    {
        const fs::path sub = *folder / fs::path(u8"папка с прошивками");
        fs::create_directory(sub);
        picker->setText('"' + QFile::decodeName((sub / "new.img").c_str()) + '"');

        Seen seen;
        const QString wanted = QFile::decodeName(sub.c_str());
        AnswerChooser(seen, {}, [&](void* chooser) { return gtk.Folder(chooser) == wanted; });
        Browse(seen);

        QCOMPARE(seen.folder, wanted);
        QVERIFY(picker->FileName() == sub / "new.img");
    }
};

QTEST_MAIN(TestGtkDialog)
#include "gtk_dialog_test.moc"
