// SPDX-License-Identifier: GPL-3.0-or-later
// Every screen speaks Linux (no "menu bar", no health read that "needs no permission", no Mac
// shortcut): the application put together as the composition root does, walked on the demo and on this machine's own drives (every drive on each of its tabs, the tests and
// results sheets, the exported report, System Data with every category open, each settings pane,
// each help topic, the menu-bar popover, the notifications and spoken announcements) finds no word
// of the Mac in what a person can read. Kept are the names of the Mac's data (Time Machine, Xcode,
// Apple Watch…) and, on the demo, what its recorded Mac holds (its volume, its Library folders, its
// macOS installer).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "Tray/DesktopParts.hpp"
#include "Shell/HelpView.hpp"
#include "Shell/Settings.hpp"
#include "Shell/ShellParts.hpp"
#include "Tray/Tray.hpp"
#include "UpdateViews/UpdateViews.hpp"
#include "Views/Controls.hpp"
#include "Views/Sidebar.hpp"
#include "ViewRules/TestsSheetRules.hpp"
#include "app_tests/shell_support.hpp"
#include "app_tests/waits.hpp"
#include "app_tests/window_support.hpp"
#include "test_helpers/paths.hpp"

namespace halvora::shell_words_test {
namespace {

using testing::ScopedEnv;
using testing::waitUntil;

// What a screen says the Linux way beyond the Mac's words: no "For ever", and no claims about
// reading health that the system's permissions decide.
const QString kOwnWording = QStringLiteral("For ever|needs no permission|installs no helper");

// The words of the Mac a screen may not show, with our own wording's, and the names of the Mac's
// data and formats, which say what that data is wherever it shows: from the one list the source
// gate reads too.
struct MacWords {
    QRegularExpression words;
    QStringList kept;
};

const MacWords& macWords() {
    static const MacWords list = [] {
        MacWords read;
        QStringList any;
        QFile file(QString::fromUtf8(zelvar::testing::mac_words()));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
                if (line.startsWith(QLatin1String("text ")) || line.startsWith(QLatin1String("both ")))
                    any << line.mid(5);
                else if (line.startsWith(QLatin1String("kept ")))
                    read.kept << line.mid(5);
            }
        EXPECT_FALSE(any.isEmpty()) << "no words read from " << zelvar::testing::mac_words();
        any << kOwnWording;
        read.words = QRegularExpression(any.join(u'|'));
        return read;
    }();
    return list;
}

// What the demo's recorded Mac holds: its drives' bus and partitions, the system that counted its
// I/O errors, and its storage report's items and notes as they were recorded.
const QStringList kRecordedMac{QStringLiteral("Macintosh HD"),
                               QStringLiteral("Other snapshots of the startup disk"),
                               QStringLiteral("macOS installers and iPhone or iPad software updates"),
                               QStringLiteral("A macOS installer can make a bootable USB drive"),
                               QStringLiteral("in Library › Caches"),
                               QStringLiteral("in Library › Logs"),
                               QStringLiteral("in Library › Application Support"),
                               QStringLiteral("/Library › Application Support"),
                               QStringLiteral("Library › Metadata"),
                               QStringLiteral("Library › HTTPStorages"),
                               QStringLiteral("Library › Keychains"),
                               QStringLiteral("Library › Fonts"),
                               QStringLiteral("Apple Fabric"),
                               QStringLiteral("Apple_APFS"),
                               QStringLiteral("Apple_HFS"),
                               QStringLiteral("macOS has seen"),
                               QStringLiteral("Install macOS Tahoe"),
                               QStringLiteral("macOS Recovery"),
                               QStringLiteral("Caches macOS keeps for you"),
                               QStringLiteral("Used by macOS; left alone."),
                               QStringLiteral("Some folders need Full Disk Access to measure."),
                               QStringLiteral("Docker Desktop gives the space back to the Mac.")};

// The platform words left in a text once the kept phrases are taken out, joined; empty for none.
QString platformWords(QString text, const QStringList& kept) {
    for (const QString& phrase : kept) text.remove(phrase);
    QStringList found;
    for (auto it = macWords().words.globalMatch(text); it.hasNext();) found << it.next().captured();
    return found.join(QStringLiteral(", "));
}

void addModelTexts(const QAbstractItemModel* model, const QModelIndex& parent, QStringList& out) {
    for (int r = 0; r < model->rowCount(parent); ++r)
        for (int c = 0; c < model->columnCount(parent); ++c) {
            const QModelIndex index = model->index(r, c, parent);
            for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                out << index.data(role).toString();
            if (c == 0) addModelTexts(model, index, out);
        }
    for (int c = 0; c < model->columnCount(parent); ++c) out << model->headerData(c, Qt::Horizontal).toString();
}

void addMenuTexts(const QList<QAction*>& actions, QStringList& out) {
    for (QAction* a : actions) {
        out << a->text() << a->toolTip() << a->statusTip();
        if (a->menu()) addMenuTexts(a->menu()->actions(), out);
    }
}

// Every text a person can read or hear in `root` and its children, the hidden ones too (a row
// that shows only in some states, a note that comes with an error).
QStringList textsOf(QWidget* root) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        out << w->toolTip() << w->accessibleName() << w->accessibleDescription() << w->windowTitle();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* l = qobject_cast<TextLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->text() << e->placeholderText();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model()) addModelTexts(v->model(), {}, out);
        if (auto* s = qobject_cast<Sidebar*>(w)) out << s->sectionTitles();
        if (auto* m = qobject_cast<QMenuBar*>(w)) addMenuTexts(m->actions(), out);
    }
    out.removeAll(QString());
    return out;
}

class WordsTest : public testing::WindowTest {
protected:
    WordsTest() {
        app.delegate().installServices = [](Platform::Services&) {};
        shellParts().updatesPane = [this] { return new UpdatesSettings(updater); };
    }
    ~WordsTest() override {
        delete app.mainWindow();
        shellParts() = {};
    }

    Updater updater{Updater::Setup::standard(), state.services};

    void expectLinuxWords(const QStringList& texts, const QString& where) {
        for (const QString& text : texts) {
            ++seen;
            EXPECT_EQ(platformWords(text, kept), QString()) << where.toStdString() << ": " << text.toStdString();
        }
    }
    void look(QWidget* root, const QString& where) { expectLinuxWords(textsOf(root), where); }

    static void settleLong() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    // Walks every screen, sheet, pane and topic, with `exports` taking the reports.
    void walkEverything(const QString& exports) {
        app.launch();
        auto* w = qobject_cast<MainWindowView*>(app.mainWindow());
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(waitUntil([this] { return !drives.checkingAll(); }));
        settleLong();
        look(w, QStringLiteral("the window"));

        QAction* exportReport = nullptr;
        for (QAction* menu : w->menuBar()->actions())
            for (QAction* item : menu->menu() ? menu->menu()->actions() : QList<QAction*>())
                if (item->text() == QStringLiteral("Export Report…")) exportReport = item;
        ASSERT_NE(exportReport, nullptr);

        for (const std::string& key : drives.list().orderedKeys()) {
            const QString drive = QString::fromStdString(key);
            ui.setSelection(key);
            for (const PageTab tab : allPageTabs) {
                ui.setTab(tab);
                settleLong();
                (void)testing::waitUntil([] { return !testing::backgroundBusy(); });
                settleLong();
                look(w, drive + QStringLiteral(", tab %1").arg(int(tab)));
            }
            ui.setTab(PageTab::overview);
            for (const auto& sheet : {WindowUI::Sheet::tests(key), WindowUI::Sheet::results(key)}) {
                ui.setSheet(sheet);
                settleLong();
                if (QDialog* dialog = w->sheetDialog()) look(dialog, drive + QStringLiteral(", sheet"));
                ui.setSheet(std::nullopt);
                settleLong();
            }
            if (drives.drive(key)) {
                exportReport->trigger();
                settleLong();
            }
        }
        for (const QString& name : QDir(exports).entryList({QStringLiteral("*.txt")}, QDir::Files))
            expectLinuxWords(QString::fromUtf8(testing::readAll(exports + u'/' + name)).split(u'\n'), name);

        // The tests sheet's explanations of every test, for an internal and an external drive.
        for (const bool internal : {true, false}) {
            Drive d = testing::connectedDrive("words", internal);
            for (const TestKind kind : allTestKinds)
                expectLinuxWords({TestPlanRules::explanation(kind, {}, {}, d)}, QStringLiteral("explanation"));
        }

        ui.setSelection(std::string(WindowUI::kSystemData));
        ASSERT_TRUE(waitUntil([this] { return storage.report() && !storage.scanning(); }));
        StorageCenter::IdSet all;
        for (const auto& c : storage.report()->categories) all.insert(c.id);
        storage.setExpanded(all);
        settleLong();
        look(w, QStringLiteral("System Data"));

        SettingsView settings(state, ui, services);
        settings.show();
        for (const QString& title : settings.titles()) {
            ASSERT_TRUE(settings.select(title));
            settleLong();
            look(&settings, QStringLiteral("Settings › ") + title);
        }

        HelpView help;
        help.show();
        for (const HelpRules::Topic topic : HelpRules::allTopics) {
            help.setTopic(topic);
            settleLong();
            look(&help, QStringLiteral("Help › ") + HelpRules::title(topic));
        }
        app.openWindow(QStringLiteral("about"));
        ASSERT_NE(app.aboutWindow(), nullptr);
        look(app.aboutWindow(), QStringLiteral("Help › About Halvora"));

        state.prefs.set(Prefs::kShowInMenuBar, true);
        tray.show();
        settleLong();
        ASSERT_NE(tray.popover(), nullptr);
        look(tray.popover(), QStringLiteral("the menu-bar popover"));
        state.prefs.set(Prefs::kShowInMenuBar, false);

        for (const UserNotification& note : notifications->posted)
            expectLinuxWords({note.title, note.body}, QStringLiteral("a notification"));
        expectLinuxWords(QStringList(announcements->spoken.begin(), announcements->spoken.end()),
                         QStringLiteral("an announcement"));
    }

    QStringList kept = macWords().kept;
    int seen = 0;
    TrayItem tray{state, ui};
    DesktopShellServices services{tray, state};
    HalvoraApp app{state, ui, services};
};

TEST(PlatformWords, FoundWhereverTheyStandAndKeptWhereTheyNameMacData) {
    EXPECT_EQ(platformWords(QStringLiteral("Show in Finder"), macWords().kept), QStringLiteral("Finder"));
    EXPECT_EQ(platformWords(QStringLiteral("This Mac · the Mac\u2019s SSD · Macs"), macWords().kept),
              QStringLiteral("Mac, Mac, Macs"));
    EXPECT_EQ(platformWords(QStringLiteral("Give Full Disk Access in System Settings"), macWords().kept),
              QStringLiteral("Full Disk Access, System Settings"));
    EXPECT_EQ(platformWords(QStringLiteral("Hide the Dock icon on Apple silicon"), macWords().kept),
              QStringLiteral("Dock, Apple"));
    EXPECT_EQ(platformWords(QStringLiteral("Keep watching from the menu bar · Show in Menu Bar · the menu-bar item · "
                                           "For ever"),
                            macWords().kept),
              QStringLiteral("menu bar, Menu Bar, menu-bar, For ever"));
    EXPECT_EQ(
        platformWords(QStringLiteral("Mac OS Extended · macOS support volumes · the Docker disk"), macWords().kept),
        QString());
    EXPECT_EQ(platformWords(QStringLiteral("Macintosh HD · macOS installers in Library › Caches, cleaned with "
                                           "Apple’s own tools on the startup disk"),
                            macWords().kept),
              QStringLiteral("Macintosh HD, macOS installer, Library ›, Apple’s own tools, startup disk"));
}

TEST_F(WordsTest, EveryScreenOfTheDemo) {
    kept << kRecordedMac;
    QTemporaryDir exports;
    ScopedEnv exportDir("HALVORA_EXPORT_DIR", exports.path().toUtf8());
    walkEverything(exports.path());
    EXPECT_GT(seen, 500) << "the walk reached the screens";
}

// This machine's drives and a home laid out the Linux way, measured for real.
TEST_F(WordsTest, EveryScreenOfThisMachine) {
    QTemporaryDir exports, home;
    for (const char* place :
         {".cache/thumbnails/a", ".local/share/Trash/files/old", ".local/share/app/data", ".config/app", "Downloads"})
        ASSERT_TRUE(QDir().mkpath(home.path() + u'/' + QString::fromLatin1(place)));
    testing::writeAll(home.path() + QStringLiteral("/.cache/thumbnails/a/1.png"), QByteArray(5000, 'x'));
    ScopedEnv exportDir("HALVORA_EXPORT_DIR", exports.path().toUtf8());
    ScopedEnv real("HALVORA_FIXTURE", std::nullopt);
    ScopedEnv homeDir("HOME", home.path().toUtf8());
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt), data("XDG_DATA_HOME", std::nullopt),
        config("XDG_CONFIG_HOME", std::nullopt);
    walkEverything(exports.path());
    EXPECT_GT(seen, 100) << "the walk reached the screens";
}

}  // namespace
}  // namespace halvora::shell_words_test
