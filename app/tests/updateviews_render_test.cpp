// SPDX-License-Identifier: GPL-3.0-or-later
// The update window's layouts, the Updates pane and the update command, rendered offscreen in the
// light and dark appearance and driven as a user would: what shows, where, and what a press does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include "Model/Prefs.hpp"
#include "UpdateViews/UpdateViews.hpp"
#include "Views/Controls.hpp"
#include "Views/FocusRing.hpp"
#include "app_tests/views_support.hpp"
#include "app_tests/waits.hpp"

namespace halvora::updateviews_render_test {
namespace {

using namespace testing;
using Layout = UpdateViewRules::Layout;

const QColor kIconColour(0x2a, 0x9d, 0x8f);

UpdateManifest release(bool critical = false, int notes = 3) {
    UpdateManifest m;
    m.app = QStringLiteral("Halvora");
    m.version = QStringLiteral("1.2.0");
    m.build = 202611011200;
    m.publishedAt = QStringLiteral("2026-11-01T12:00:00Z");
    m.critical = critical;
    const QStringList notes3{QStringLiteral("Drive checks take half the time on large disks."),
                             QStringLiteral("The System Data page explains more of what it finds, including the "
                                            "caches of package managers and container images."),
                             QStringLiteral("<b>Plain</b> &amp; simple")};
    m.notes = notes3.mid(0, notes);
    return m;
}

// An updater for a copy that may update itself, placed as the test says; it never checks.
class Views {
public:
    // A build without a release key can't update itself.
    explicit Views(bool supported = true, bool packaged = false) {
        Updater::Setup s;
        s.preferences = [this] { return prefs(); };
        s.running = {QStringLiteral("com.kestrune.halvora"), QStringLiteral("1.1.0"), 202610010000, {2, 36, 0}};
        s.prefix = QStringLiteral("/home/u/.local");
        s.installed = true;
        s.locate = [this] { return location; };
        if (supported) s.releaseKey = QStringLiteral("QWvHr/RwTrfOR0lIZbGKTUeeuYn0zHYhhBgkN6FDBE0=");
        s.packaged = packaged;
        s.terminate = [] {};
        location.prefix = s.prefix;
        location.isWritable = true;
        updater = std::make_unique<Updater>(s, services);
        Updater::install(updater.get());
        QPixmap icon(128, 128);
        icon.fill(kIconColour);
        QApplication::setWindowIcon(QIcon(icon));
    }
    ~Views() {
        UpdateWindow::discard();
        Updater::install(nullptr);
        QApplication::setWindowIcon(QIcon());
    }
    // The views' own preference store, which the updater is handed.
    std::unique_ptr<Prefs::Store> prefs() const {
        return Prefs::storeAt(prefsDir.filePath(QStringLiteral("prefs.json")));
    }

    QTemporaryDir prefsDir;

    InstallLocation location;
    Platform::Services services = Platform::Services::system();
    std::unique_ptr<Updater> updater;
};

// The layout's state on the updater.
void show(Updater& u, Layout layout) {
    u.setReport(std::nullopt);
    u.setWaitingToRestart(std::nullopt);
    switch (layout) {
        case Layout::checking:
            u.setPhase(UpdatePhase::checking());
            break;
        case Layout::unsupported:
            break;  // made by the caller
        case Layout::upToDate:
            u.setPhase(UpdatePhase::upToDate());
            break;
        case Layout::failed:
            u.setPhase(UpdatePhase::failed(QStringLiteral(
                "kestrune.com answered 500 when asked for the latest release. <i>It will be tried again later.</i>")));
            break;
        case Layout::available:
            u.setPhase(UpdatePhase::available(release(true)));
            break;
        case Layout::downloading:
            u.setPhase(UpdatePhase::downloading(release(false, 1)));
            break;
        case Layout::ready:
            u.setPhase(UpdatePhase::ready(release()));
            u.setWaitingToRestart(QStringLiteral("A drive test is running."));
            break;
        case Layout::reportInstalled:
            u.setReport(InstallReport{true, QStringLiteral("1.2.0"), release().notes, std::nullopt});
            break;
        case Layout::reportNotInstalled:
            u.setReport(InstallReport{false,
                                      QStringLiteral("1.2.0"),
                                      {},
                                      QStringLiteral("The app to replace (/opt/Halvora.app) isn't Halvora, so it was "
                                                     "left unchanged.")});
            break;
    }
}

const char* name(Layout l) {
    switch (l) {
        case Layout::checking:
            return "checking";
        case Layout::unsupported:
            return "unsupported";
        case Layout::upToDate:
            return "uptodate";
        case Layout::failed:
            return "failed";
        case Layout::available:
            return "available";
        case Layout::downloading:
            return "downloading";
        case Layout::ready:
            return "ready";
        case Layout::reportInstalled:
            return "installed";
        case Layout::reportNotInstalled:
            return "notinstalled";
    }
    return "";
}

// The rectangle of a descendant in the panel's points.
QRectF placeOf(const QWidget* panel, const QWidget* child) {
    return QRectF(child->mapTo(panel, QPoint(0, 0)), child->size());
}

// Whether a pixel of the rectangle is drawn in a colour near `colour`.
bool drawnIn(const QImage& image, const QRectF& rect, const QColor& colour, int tolerance = 40) {
    return anyIn(image, rect, [&](const QColor& c) {
        return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                   std::abs(c.blue() - colour.blue()) <=
               tolerance;
    });
}

using UpdateWindowRender = RenderTest;

TEST_P(UpdateWindowRender, TheNineLayouts) {
    Views views;
    Updater& u = *views.updater;
    std::unique_ptr<Updater> keyless;
    for (Layout layout : {Layout::checking, Layout::unsupported, Layout::upToDate, Layout::failed, Layout::available,
                          Layout::downloading, Layout::ready, Layout::reportInstalled, Layout::reportNotInstalled}) {
        SCOPED_TRACE(name(layout));
        Updater* shown = &u;
        if (layout == Layout::unsupported) {
            // A copy without a key.
            Updater::Setup s;
            s.preferences = [&views] { return views.prefs(); };
            s.running = u.running();
            s.prefix = QStringLiteral("/home/u/halvora/build");
            s.installed = true;
            s.locate = [] { return InstallLocation{}; };
            keyless = std::make_unique<Updater>(s, views.services);
            shown = keyless.get();
        } else {
            show(u, layout);
        }
        UpdatePanel panel(*shown);
        ASSERT_EQ(panel.shown().layout, layout);
        const QImage image = picture(&panel, QStringLiteral("update-window-") + QLatin1String(name(layout)));

        // 500 points wide, as high as its content, the icon at the top left inside 24 points.
        EXPECT_EQ(panel.width(), 500);
        EXPECT_EQ(panel.height(), panel.idealHeight());
        EXPECT_GE(panel.height(), 24 + 64 + 24);
        EXPECT_TRUE(near(at(image, 24 + 32, 24 + 32), kIconColour));
        EXPECT_TRUE(near(at(image, 10, 10), window()));

        // The title: dark ink on light, light ink on dark, right of the icon.
        const QRectF title(24 + 64 + 16, 24, 380, 18);
        EXPECT_TRUE(
            anyIn(image, title, [&](const QColor& c) { return dark() ? c.lightness() > 200 : c.lightness() < 60; }));

        // The default button, filled with the action colour, ends the row at the trailing side.
        for (const auto& control : panel.shown().controls) {
            if (!control.isDefault) continue;
            QAbstractButton* button = panel.control(control.title);
            ASSERT_NE(button, nullptr);
            const QRectF r = placeOf(&panel, button);
            EXPECT_NEAR(r.right(), 500 - 24, 1.5);
            EXPECT_LE(r.bottom(), panel.height() - 23);
            EXPECT_TRUE(near(at(image, r.left() + 6, r.center().y()), Theme::actionColor(), 12));
        }
        // Nothing reaches past the right margin; nothing overlaps the next line.
        int lastBottom = 0;
        for (QWidget* child : panel.findChildren<QWidget*>()) {
            if (!child->isVisible() || child->parentWidget() == &panel) continue;
            const QRectF r = placeOf(&panel, child);
            EXPECT_LE(r.right(), 500 - 24 + 0.5) << child->metaObject()->className();
            if (child->parentWidget()->parentWidget() &&
                child->parentWidget()->parentWidget()->parentWidget() == &panel) {
                EXPECT_GE(r.top(), lastBottom);  // the content column's lines, top to bottom
                lastBottom = int(r.bottom());
            }
        }

        switch (layout) {
            case Layout::available: {
                // The critical badge: red behind white text.
                const QWidget* badge = nullptr;
                for (const QWidget* w : panel.findChildren<QWidget*>())
                    if (!badge && w->accessibleName() == QStringLiteral("Important update: please install it soon."))
                        badge = w;
                ASSERT_NE(badge, nullptr);
                const QRectF r = placeOf(&panel, badge);
                EXPECT_TRUE(near(at(image, r.left() + 2, r.center().y()), Theme::red().resolve(GetParam()), 8));
                EXPECT_TRUE(drawnIn(image, r, Qt::white, 30));
                break;
            }
            case Layout::ready: {
                // The notes box on the raised surface, and "Don't Restart" alone while the test runs.
                const QWidget* notes = panel.findChild<QWidget*>(QStringLiteral("notes"));
                ASSERT_NE(notes, nullptr);
                const QRectF r = placeOf(&panel, notes);
                EXPECT_TRUE(near(at(image, r.right() - 4, r.center().y()),
                                 over(Theme::raised().resolve(GetParam()), window()), 6));
                EXPECT_NE(panel.control(QStringLiteral("Don’t Restart")), nullptr);
                EXPECT_EQ(panel.control(QStringLiteral("Restart to Update")), nullptr);
                break;
            }
            case Layout::failed: {
                // The host's words as they are, markup included.
                bool found = false;
                for (const TextLabel* label : panel.findChildren<TextLabel*>())
                    found = found || label->text().endsWith(QStringLiteral("<i>It will be tried again later.</i>"));
                EXPECT_TRUE(found);
                break;
            }
            default:
                break;
        }
    }
}

// A copy its user may not replace says why beside the release, and offers the download page and
// "Later", never an install it can't do.
TEST_P(UpdateWindowRender, ACopyThatCantReplaceItselfSaysWhy) {
    Views views;
    Updater& u = *views.updater;
    views.location.prefix = QStringLiteral("/usr/local");
    views.location.isWritable = false;
    u.refreshLocation();
    u.setPhase(UpdatePhase::available(release(true, 3)));
    UpdatePanel panel(u);
    picture(&panel, QStringLiteral("update-window-available-read-only"));
    bool said = false;
    for (const TextLabel* label : panel.findChildren<TextLabel*>())
        said = said || (label->isVisibleTo(&panel) && label->text().startsWith("Halvora can't replace itself in /usr/local: "));
    EXPECT_TRUE(said);
    EXPECT_EQ(panel.control(QStringLiteral("Install Update")), nullptr);
    QAbstractButton* later = panel.control(QStringLiteral("Later"));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(panel.cancelButton(), later);
    EXPECT_NEAR(placeOf(&panel, later).right(), 500 - 24, 1.5);
    EXPECT_NE(panel.control(UpdateViewRules::downloadFrom()), nullptr);
}

// The manifest is not signed: a megabyte of one word in a version or a note comes out shortened
// and wrapped within the window's width, the buttons in their place, the window within a screen.
TEST_P(UpdateWindowRender, AHostileManifestIsShownShortened) {
    Views views;
    Updater& u = *views.updater;
    const QString word(1 << 20, u'W');
    UpdateManifest m = release(true);
    m.version = QStringLiteral("1.2.0-") + word;
    m.notes = QStringList(13, word);
    u.setPhase(UpdatePhase::available(m));
    UpdatePanel panel(u);
    const QImage image = picture(&panel, QStringLiteral("update-window-hostile"));

    bool shortened = false;
    for (const TextLabel* label : panel.findChildren<TextLabel*>()) {
        EXPECT_LE(label->text().size(), HostText::kNotes);
        shortened = shortened || label->text() == QString(HostText::kNotes - 1, u'W') + u'…';
        EXPECT_LE(placeOf(&panel, label).right(), 500 - 24 + 0.5);
    }
    EXPECT_TRUE(shortened);
    QAbstractButton* install = panel.control(QStringLiteral("Install Update"));
    ASSERT_NE(install, nullptr);
    const QRectF r = placeOf(&panel, install);
    EXPECT_NEAR(r.right(), 500 - 24, 1.5);
    EXPECT_NEAR(r.bottom(), panel.height() - 24, 1.5);
    EXPECT_TRUE(near(at(image, r.left() + 6, r.center().y()), Theme::actionColor(), 12));
    EXPECT_LT(panel.height(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Appearances, UpdateWindowRender, ::testing::Values(Appearance::light, Appearance::dark),
                         lookName);

TEST(UpdateWindow, FloatsWhileCriticalAndFollowsTheUpdater) {
    Views views;
    Updater& u = *views.updater;
    EXPECT_EQ(UpdateWindow::window(), nullptr);
    UpdateWindow::show(false, true);
    UpdateWindowView* w = UpdateWindow::window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Software Update");
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    UpdateWindow::show(true, false);
    EXPECT_EQ(UpdateWindow::window(), w);  // the same window
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w->isVisible());

    // An open window follows the updater, and its height follows the layout.
    u.setPhase(UpdatePhase::checking());
    const int checkingHeight = w->height();
    u.setPhase(UpdatePhase::upToDate());
    EXPECT_EQ(w->panel()->shown().layout, Layout::upToDate);
    u.setPhase(UpdatePhase::available(release()));
    EXPECT_GT(w->height(), checkingHeight);
    EXPECT_EQ(w->width(), 500);
    EXPECT_EQ(w->height(), w->panel()->idealHeight());

    // Escape presses "Later"; closing keeps the window for the next show.
    QTest::keyClick(w, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(u.phase(), UpdatePhase::available(release()));
    UpdateWindow::show(true, false);
    EXPECT_TRUE(w->isVisible());

    // The report has no Escape; its "OK" clears it and closes the window.
    u.setReport(InstallReport{true, QStringLiteral("1.2.0"), {}, std::nullopt});
    QTest::keyClick(w, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    w->panel()->control(QStringLiteral("OK"))->click();
    QApplication::processEvents();
    EXPECT_EQ(u.report(), std::nullopt);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->panel()->shown().layout, Layout::available);  // the phase shows again
}

// The window opens with its focus on the default button, its link unboxed.
TEST(UpdateWindow, OpensOnItsDefaultButtonNotItsLink) {
    Views views;
    Updater& u = *views.updater;
    FocusRing::setKeyboard(false);
    u.setPhase(UpdatePhase::failed(QStringLiteral("The host didn\u2019t answer.")));
    UpdateWindow::show(true, false);
    UpdateWindowView* w = UpdateWindow::window();
    ASSERT_TRUE(w && testing::windowActive(w));
    QAbstractButton* ok = w->panel()->control(QStringLiteral("OK"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(w->panel()->defaultButton(), ok);
    EXPECT_EQ(w->focusWidget(), ok);
    EXPECT_FALSE(FocusRing::shown(ok));  // opened by the pointer: no ring anywhere

    // A new layout while it shows: the focus goes to its default button again.
    u.setPhase(UpdatePhase::upToDate());
    QApplication::processEvents();
    EXPECT_EQ(w->focusWidget(), w->panel()->defaultButton());
    UpdateWindow::close();
}

TEST(UpdateWindow, ButtonsActOnTheUpdater) {
    Views views;
    Updater& u = *views.updater;
    u.setPhase(UpdatePhase::ready(release()));
    u.setWaitingToRestart(QStringLiteral("A drive test is running."));
    UpdatePanel panel(u);
    panel.control(QStringLiteral("Don’t Restart"))->click();
    EXPECT_TRUE(u.waitingToRestart());  // one turn of the event loop later
    QApplication::processEvents();
    EXPECT_EQ(u.waitingToRestart(), std::nullopt);
    ASSERT_NE(panel.control(QStringLiteral("Restart to Update")), nullptr);
    EXPECT_EQ(panel.cancelButton(), panel.control(QStringLiteral("Later")));
}

TEST(UpdateAlerts, PlainTextWithTheirButtonsInOrder) {
    const UpdateAlert alert{QStringLiteral("Restart <b>when</b> this is done?"),
                            QStringLiteral("A <i>drive test</i> is running."),
                            {QStringLiteral("Restart When Done"), QStringLiteral("Cancel")}};
    const auto box = UpdateViews::makeAlert(alert);
    EXPECT_EQ(box->text(), alert.message);
    EXPECT_EQ(box->informativeText(), alert.informative);
    for (const QLabel* label : box->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), "Restart When Done");
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");
    const auto notice = UpdateViews::makeAlert({QStringLiteral("Halvora is busy"), QStringLiteral("x"), {}});
    ASSERT_EQ(notice->buttons().size(), 1);
    EXPECT_EQ(notice->buttons()[0]->text(), "OK");
}

TEST(UpdateAlerts, AWindowModalDialogIsASheet) {
    QWidget main;
    main.show();
    EXPECT_FALSE(UpdateViews::sheetOpen());
    QDialog sheet(&main);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_TRUE(UpdateViews::sheetOpen());
    sheet.hide();
    EXPECT_FALSE(UpdateViews::sheetOpen());
}

// ---- The pane ----

using UpdatesPaneRender = RenderTest;

TEST_P(UpdatesPaneRender, StatusProblemAndSwitches) {
    Views views;
    Updater& u = *views.updater;
    views.location.isWritable = false;
    views.location.prefix = QStringLiteral("/usr/local");
    u.refreshLocation();
    u.setPhase(UpdatePhase::failed(QStringLiteral("kestrune.com has no Halvora release yet.")));
    UpdatesSettings pane(u);
    pane.setFixedWidth(560);
    const QImage image = picture(&pane, QStringLiteral("update-pane-failed"));

    // The failure twice: as the status's help and as its own row; "Try Again" beside "Download".
    const auto* status = pane.findChild<QWidget*>(QStringLiteral("status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->toolTip(), "kestrune.com has no Halvora release yet.");
    EXPECT_TRUE(drawnIn(image, placeOf(&pane, status), Theme::warningText().resolve(GetParam()), 60));
    const auto* failure = pane.findChild<TextLabel*>(QStringLiteral("failure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisible());
    QAbstractButton* again = pane.control(QStringLiteral("Try Again"));
    QAbstractButton* download = pane.control(QStringLiteral("Download"));
    ASSERT_TRUE(again && download);
    EXPECT_LT(placeOf(&pane, again).right(), placeOf(&pane, download).left());
    EXPECT_EQ(download->toolTip(), "Download the newest version from " + UpdateConfig::hostName());
    // The problem row, orange, says why and offers nothing to press.
    const QString problem = "Halvora can't replace itself in /usr/local: your user may not change the files there. "
                            "Install the new version the way this one was installed.";
    const auto shown = [&] {
        for (const auto* label : pane.findChildren<TextLabel*>())
            if (label->isVisibleTo(&pane) && label->text() == problem) return true;
        return false;
    };
    EXPECT_TRUE(shown());
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("installed"))->text(),
              "1.1.0 (202610010000) · " + UpdateConfig::architecture());

    // The second switch follows the first.
    QAbstractButton* check = pane.checkSwitch();
    QAbstractButton* install = pane.installSwitch();
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(install->isEnabled());
    EXPECT_EQ(install->toolTip(), "Install new versions without asking first");
    check->click();
    EXPECT_FALSE(u.checkAutomatically());
    EXPECT_EQ(views.prefs()->value(QStringLiteral("updates.checkAutomatically")), QVariant(false));
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(install->isChecked());  // its value stays
    EXPECT_EQ(install->toolTip(), "Turn on automatic checks first");
    check->click();
    EXPECT_TRUE(install->isEnabled());
    install->click();
    EXPECT_FALSE(u.installAutomatically());

    // Checking: a spinner, no button, no failure row; a usable copy has no problem row.
    views.location.isWritable = true;
    u.refreshLocation();
    u.setPhase(UpdatePhase::checking());
    QApplication::processEvents();
    EXPECT_FALSE(failure->isVisible());
    EXPECT_EQ(pane.control(QStringLiteral("Try Again")), nullptr);
    EXPECT_FALSE(shown());
    u.setPhase(UpdatePhase::ready(release()));
    QApplication::processEvents();
    picture(&pane, QStringLiteral("update-pane-ready"));
    EXPECT_NE(pane.control(QStringLiteral("Restart to Update")), nullptr);
}

// A build that can't update itself shows both switches off and out of reach, though the
// preferences say on: nothing here checks or installs.
TEST_P(UpdatesPaneRender, ABuildThatCantUpdateItselfShowsItsSwitchesOff) {
    Views views(false);
    Updater& u = *views.updater;
    ASSERT_TRUE(u.checkAutomatically() && u.installAutomatically());
    UpdatesSettings pane(u);
    pane.setFixedWidth(560);
    const QImage image = picture(&pane, QStringLiteral("update-pane-unsupported"));
    for (QAbstractButton* s : {pane.checkSwitch(), pane.installSwitch()}) {
        SCOPED_TRACE(s->objectName().toStdString());
        EXPECT_FALSE(s->isChecked());
        EXPECT_FALSE(s->isEnabled());
        EXPECT_EQ(s->toolTip(), "This build doesn’t update itself");
        // Drawn off: the grey track, no blue of a switch that is on.
        EXPECT_FALSE(anyIn(image, placeOf(&pane, s), [](const QColor& c) { return c.blue() - c.red() > 60; }));
    }
    // A preference changed elsewhere doesn't turn them on, and the preferences stay as they were.
    u.setCheckAutomatically(false);
    u.setCheckAutomatically(true);
    EXPECT_FALSE(pane.checkSwitch()->isChecked());
    EXPECT_FALSE(pane.installSwitch()->isChecked());
    EXPECT_TRUE(u.installAutomatically());
}

// A package's copy in a folder it can't write says where its updates come from, and offers no
// check and no switch.
TEST_P(UpdatesPaneRender, APackagesCopySaysUpdatesComeWithTheSystem) {
    Views views(true, true);
    Updater& u = *views.updater;
    views.location.isWritable = false;
    u.setPhase(UpdatePhase::upToDate());
    UpdatesSettings pane(u);
    pane.setFixedWidth(560);
    picture(&pane, QStringLiteral("update-pane-packaged"));
    QStringList texts;
    for (const auto* label : pane.findChildren<TextLabel*>())
        if (label->isVisibleTo(&pane)) texts << label->text();
    EXPECT_TRUE(texts.contains("Updates come with your system’s updates.")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.join(' ').contains("Updates come from"));
    // It never checks, so it says nothing of when it last did.
    EXPECT_FALSE(texts.contains("Not checked yet")) << texts.join(" | ").toStdString();
    for (const char* title : {"Check Now", "Try Again"})
        EXPECT_EQ(pane.control(QString::fromUtf8(title)), nullptr) << title;
    EXPECT_FALSE(pane.checkSwitch()->isEnabled());
    EXPECT_FALSE(pane.installSwitch()->isEnabled());
}

// A failure that quotes a megabyte of one word shows shortened, wrapped within the pane.
TEST_P(UpdatesPaneRender, AHostileFailureIsShownShortened) {
    Views views;
    Updater& u = *views.updater;
    const QString word(1 << 20, u'W');
    u.setPhase(UpdatePhase::failed(QStringLiteral("The release’s download address (") + word + QStringLiteral(").")));
    UpdatesSettings pane(u);
    pane.setFixedWidth(560);
    picture(&pane, QStringLiteral("update-pane-hostile"));
    const auto* failure = pane.findChild<TextLabel*>(QStringLiteral("failure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->text().size(), HostText::kMessage);
    EXPECT_TRUE(failure->text().endsWith(u'…'));
    EXPECT_LE(placeOf(&pane, failure).right(), 560);
    EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("status"))->toolTip(), failure->text());

    UpdateManifest m = release();
    m.version = QStringLiteral("1.2.0-") + word;
    u.setPhase(UpdatePhase::ready(m));
    QApplication::processEvents();
    picture(&pane, QStringLiteral("update-pane-hostile-ready"));
    QAbstractButton* restart = pane.control(QStringLiteral("Restart to Update"));
    ASSERT_NE(restart, nullptr);
    EXPECT_LE(placeOf(&pane, restart).right(), 560);
    // The long status wraps; the row's own label keeps its words whole.
    for (const TextLabel* label : pane.findChildren<TextLabel*>()) {
        if (label->text() == QStringLiteral("Not checked yet")) {
            EXPECT_GE(label->width(), label->sizeHint().width());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Appearances, UpdatesPaneRender, ::testing::Values(Appearance::light, Appearance::dark),
                         lookName);

TEST(UpdatesPane, TakesTheSettingsOwnSwitch) {
    Views views;
    UpdatesSettings pane(*views.updater);
    EXPECT_NE(qobject_cast<Switch*>(pane.checkSwitch()), nullptr);
    EXPECT_NE(qobject_cast<Switch*>(pane.installSwitch()), nullptr);
    EXPECT_EQ(pane.checkSwitch()->objectName(), "updates.checkAutomatically");
    // A change made elsewhere shows.
    views.updater->setInstallAutomatically(false);
    EXPECT_FALSE(pane.installSwitch()->isChecked());
}

// ---- The command ----

TEST(UpdateCommand, TitleFollowsThePhase) {
    Views views;
    Updater& u = *views.updater;
    QMenuBar bar;
    QMenu* help = bar.addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Halvora Help"));
    QAction* command = UpdateCommands::install(&bar, u);
    EXPECT_EQ(bar.actions().size(), 1);  // no second Help menu
    EXPECT_EQ(help->actions().last(), command);
    EXPECT_EQ(command->text(), "Check for Updates…");
    EXPECT_TRUE(command->shortcut().isEmpty());
    u.setPhase(UpdatePhase::ready(release()));
    EXPECT_EQ(command->text(), "Restart to Update…");
    EXPECT_TRUE(command->isEnabled());
    u.setPhase(UpdatePhase::failed(QStringLiteral("x")));
    EXPECT_EQ(command->text(), "Check for Updates…");
    QMenuBar empty;
    UpdateCommands::install(&empty, u);
    ASSERT_EQ(empty.actions().size(), 1);
    EXPECT_EQ(empty.actions()[0]->text(), "&Help");
}

// A package's copy: the item says where updates come from and can't be chosen, whatever the phase.
TEST(UpdateCommand, APackagesCopyOnlySaysWhereUpdatesComeFrom) {
    Views views(true, true);
    Updater& u = *views.updater;
    QMenuBar bar;
    QAction* command = UpdateCommands::install(&bar, u);
    EXPECT_EQ(command->text(), "Updates come with your system’s updates.");
    EXPECT_FALSE(command->isEnabled());
    u.setPhase(UpdatePhase::ready(release()));
    EXPECT_EQ(command->text(), "Updates come with your system’s updates.");
}

}  // namespace
}  // namespace halvora::updateviews_render_test
