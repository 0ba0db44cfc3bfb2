import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// The default DJ surface. From the top: the master bar, decks A and B with
// the mixer between them, decks C and D, the effects racks, the snapshot
// strip and the library. Every region takes its share of the window, which
// the skin fixes at its size through the window's setFixedUISize; the
// library takes the whole space below the master bar when the browser is
// maximized.
Rectangle {
    id: skin
    objectName: "Skin"

    width: 1280
    height: 800
    color: background.color

    StateLeaf { id: background; colorPath: "/Scheme/Background" }
    StateLeaf { id: maximizedBrowser; path: "/GUI/MaximizedBrowser" }

    // The smallest window the surface is laid out for.
    readonly property int minimumWidth: 1280
    readonly property int minimumHeight: 800
    readonly property real unit: Math.min(width / minimumWidth, height / minimumHeight)

    Component.onCompleted: GUI.setFixedUISize(Math.max(minimumWidth, width), Math.max(minimumHeight, height))

    Item {
        id: masterBar
        objectName: "MasterBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Math.round(40 * skin.unit)
    }

    Item {
        id: deckArea
        objectName: "DeckArea"
        visible: !maximizedBrowser.on
        anchors { left: parent.left; right: parent.right; top: masterBar.bottom }
        height: visible ? Math.round(skin.height * 0.5) : 0
    }

    Loader {
        id: snapshots
        objectName: "SnapshotStripLoader"
        anchors { left: parent.left; right: parent.right; top: deckArea.bottom }
        height: Math.round(30 * skin.unit)
        source: "SnapshotStrip.qml"
    }

    Loader {
        id: library
        objectName: "LibraryPanelLoader"
        anchors { left: parent.left; right: parent.right; top: snapshots.bottom; bottom: parent.bottom }
        source: "LibraryPanel.qml"
    }

    Loader {
        id: preferences
        objectName: "PreferencesDialogLoader"
        anchors.fill: parent
        z: 10
        source: "PreferencesDialog.qml"
    }
}
