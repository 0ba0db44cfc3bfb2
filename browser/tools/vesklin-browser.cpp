// The library browser over a library, in a plain window: locations, the
// file list, context and header menus, columns, search columns (Shift-click
// a header section), sorting, the snapshots page and the track preview. The
// status line shows the busy count, the analysis progress and the path the
// preview would play. --itunes takes the iTunes library of DIR into the
// database (the preference switched on); each --play FILE is loaded into
// deck 1 and started, so it lands in the session playlist.
//
//   vesklin-browser [--db DIR] [--playlists DIR] [--itunes DIR] [--play FILE]... [--qml FILE]
//
// Without --db it opens the application's own library (the user data folder).

#include "browser/ZorletBrowserController.h"
#include "library/DeviceMonitor.h"
#include "library/LibraryMetaTypes.h"
#include "library/tools/StandaloneBrowserNode.h"
#include "qml/IScriptHost.h"
#include "qml/RegisterQmlBridgeTypes.h"
#include "qml/ZorletScriptRoot.h"
#include "browser/RegisterBrowserQmlTypes.h"

#include <QQmlContext>
#include <QQmlError>
#include <QQuickWidget>
#include <QUrl>
#include "state/PathFunctions.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// --help prints this on stdout and ends with 0; an unknown option, an option without its value or
// a stray argument prints it on stderr and ends with 2.
const char* const kUsage =
    "usage: vesklin-browser [--db DIR] [--playlists DIR] [--itunes DIR] [--play FILE]... [--qml FILE]\n";

// What the script root needs of a main window, for a window without skin:
// no message boxes (a crate question is cancelled), keyboard states numbered.
class PlainWindowHost : public IScriptHost
{
public:
    QWidget* scriptWindow() override { return &window; }
    QString skinDirectory() const override { return QString(); }
    QString dialogFolder() const override { return m_folder; }
    void setDialogFolder(const QString& folder) override { m_folder = folder; }
    void createScriptedProperty(const QString&, const State&, bool) override {}
    DeclarativeDialog* createMessageBox(QWidget*, ZorletScriptRoot*, StateMap*, const QString&, const QString&,
                                        const QString&, const QString&, const QList<MessageBoxButton>&) override
    {
        return nullptr;
    }
    // Numbers count up from 1, so the first state is 1 and the next 2; destroying a state does not
    // free its number.
    int createKeyboardState(const QString&) override { return ++m_states; }
    void destroyKeyboardState(int) override {}
    void raiseKeyboardState(int) override {}
    void resetKeyboardState(int) override {}
    QQuickWidget* createDialogView(QWidget*) override { return nullptr; }
    QObject* waveformViewControl() override { return nullptr; }
    QObject* waveformSampler(int) override { return nullptr; }
    QQuickWidget* declarativeView() override { return view; }
    QStyle* widgetStyle() override { return window.style(); }
    // Queued, not delivered at once: Qt takes over the event, which must come from new, and the
    // receiver sees it once the event loop runs.
    void postEvent(QObject* receiver, QEvent* event) override { QCoreApplication::postEvent(receiver, event); }

    QWidget window;
    QQuickWidget* view = nullptr;

private:
    QString m_folder;
    int m_states = 0;
};

// Goes from path to property to translator to string and answers an empty string when the property
// or its translator is missing, so the status line can poll a path that has not been created yet.
QString text(StateMap* map, const char* path)
{
    const vyr::ref_ptr<Property> property = map->property(path);
    const vyr::ref_ptr<Translator> translator = property ? property->translator() : nullptr;
    return translator ? translator->string() : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    // Read from argv before QApplication exists, so --help and usage errors need no display. Qt's
    // own switches are not stripped first: -platform does not begin with two dashes, stays in the
    // list and leads to the usage text.
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString folder, playlistFolder, qmlFile, iTunesFolder;
    QStringList played;
    while (!args.isEmpty() && args.first().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An option takes the next argument whatever it looks like. As the last argument it has no
        // value, fails each test here and reaches the final branch, whose "?" has no dashes: the
        // loop ends and the check below prints the usage.
        if ((option == "--db" || option == "--playlists") && !args.isEmpty())
            (option == "--db" ? folder : playlistFolder) = args.takeFirst();
        else if (option == "--qml" && !args.isEmpty())
            qmlFile = args.takeFirst();
        else if (option == "--itunes" && !args.isEmpty())
            iTunesFolder = args.takeFirst();
        else if (option == "--play" && !args.isEmpty())
            played << args.takeFirst();
        else
            args = QStringList("?");
    }
    if (!args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    QApplication app(argc, argv);
    app.setOrganizationName("BRUSEC");
    app.setApplicationName("Vesklin");
    registerQmlBridgeTypes();
    registerBrowserQmlTypes();
    registerLibraryMetaTypes();
    if (folder.isEmpty())
        folder = userDataPath(QStringLiteral("Vesklin"));
    // Derived only after folder is settled: --db /data without --playlists gives /data/Playlists.
    if (playlistFolder.isEmpty())
        playlistFolder = QDir(folder).filePath(QStringLiteral("Playlists"));
    QDir().mkpath(playlistFolder);

    StandaloneBrowserNode node;
    vyr::ref_ptr<Property> databasePath, playlists, deleted;
    node.map->createProperty(databasePath, "/Engine/Locations/DatabasePath", makeStringState(folder.toUtf8()), true);
    node.map->createProperty(playlists, "/Engine/Locations/PlaylistPath", makeStringState(playlistFolder.toUtf8()),
                             true);
    // Lies under the database folder even when --playlists names another place; filePath keeps the
    // closing slash, as in /data/Deleted Playlists/.
    node.map->createProperty(deleted, "/Engine/Locations/DeletedPlaylistPath",
                             makeStringState(QDir(folder).filePath("Deleted Playlists/").toUtf8()), true);

    vyr::ref_ptr<Property> property;
    if (!iTunesFolder.isEmpty()) {
        node.map->createProperty(property, "/Engine/Locations/ITunesPath", makeStringState(iTunesFolder.toUtf8()),
                                 true);
        node.map->createProperty(property, "/Engine/Preferences/SearchITunes", makeTwoStateState(1, 1, "No", "Yes"),
                                 true);
    }
    // As the deck nodes make them.
    node.map->createProperty(property, "/Engine/Deck1/Deck/TrackName", makeStringState(""), true);
    node.map->createProperty(property, "/Engine/Deck1/Deck/Play", makeTwoStateState(0, 0, "Pause", "Play"), true);

    PlainWindowHost host;
    {
        // root gets plain pointers to the map and the host, so this inner block ends it before
        // either of them.
        ZorletScriptRoot root(node.map.get(), &host);
        DeviceMonitor::instance()->start();
        if (!qmlFile.isEmpty()) {
            // The skin's way: a scene whose Browser item places the browser.
            host.view = new QQuickWidget(&host.window);
            host.view->setResizeMode(QQuickWidget::SizeRootObjectToView);
            // Set before setSource, since the scene's bindings can look up Zorlet while it loads.
            host.view->rootContext()->setContextProperty("Zorlet", &root);
            (new QVBoxLayout(&host.window))->addWidget(host.view);
            host.view->setSource(QUrl::fromLocalFile(qmlFile));
            // A local file loads within setSource, so its status is known here; a broken scene
            // prints its errors and ends with 1 without showing a window.
            if (host.view->status() != QQuickWidget::Ready) {
                for (const QQmlError& error : host.view->errors())
                    std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
                return 1;
            }
            host.window.setWindowTitle(QStringLiteral("vesklin-browser %1").arg(qmlFile));
            host.window.resize(1100, 600);
            host.window.show();
            const int result = app.exec();
            // The view is a child of host.window, which outlives root; deleting it here takes the
            // scene down while the root it was given still exists.
            delete host.view;
            return result;
        }
        auto* layout = new QVBoxLayout(&host.window);
        auto* browser = new ZorletBrowserController(&root, DeviceMonitor::instance(), &root);
        auto* status = new QLabel;
        layout->addWidget(browser, 1);
        layout->addWidget(status);
        // Lives in this block, so the lambda does not run after status and node are gone. The
        // timer polls the map, and the first text appears after 200 ms.
        QTimer refresh;
        QObject::connect(&refresh, &QTimer::timeout, [&] {
            status->setText(QStringLiteral("busy %1   %2   preview: %3")
                                .arg(text(node.map.get(), "/Engine/Browser/Busy"))
                                .arg(text(node.map.get(), "/Engine/Browser/BrowserAnalyzeProgressInfo"))
                                .arg(text(node.map.get(), "/Engine/Master/TrackPreviewPath")));
        });
        refresh.start(200);
        for (const QString& file : qAsConst(played)) {
            // The name is set before Play goes on, so the start finds its track. Play goes off
            // again to give the next file a fresh change: two files run as name A, on, off, name
            // B, on, off. All of it happens after the browser is built and before the event loop
            // starts.
            node.map->property("/Engine/Deck1/Deck/TrackName")->translator<StringTranslator>()->setString(file);
            node.map->property("/Engine/Deck1/Deck/Play")->translator<TwoStateTranslator>()->setOn(true);
            node.map->property("/Engine/Deck1/Deck/Play")->translator<TwoStateTranslator>()->setOn(false);
        }
        host.window.setWindowTitle(QStringLiteral("vesklin-browser %1").arg(browser->database()->fileName()));
        host.window.resize(1100, 600);
        host.window.show();
        const int result = app.exec();
        // As with the scene, the window would otherwise keep the browser until after root, whose
        // address the browser was given.
        delete browser;
        return result;
    }
}
