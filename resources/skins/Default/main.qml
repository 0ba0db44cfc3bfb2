import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// The default DJ surface. From the top: the master bar, decks A and B with
// the mixer between them, decks C and D, the four effects racks, the
// snapshot strip and the library. The surface is drawn for 1280 x 800 and
// scales: the window first opens at the largest size of those proportions
// whose frame fits the screen (fitUISize, never below 800 x 541), later
// where and as large as it was left, can be resized,
// and maximized or full screen gives it the whole screen. Every region
// takes its share of the window; the library takes the whole space below the
// master bar while the browser is maximized.
Rectangle {
    id: skin
    objectName: "Skin"

    width: 1280
    height: 800
    color: background.color

    StateLeaf { id: background; colorPath: "/Scheme/Background" }
    StateLeaf { id: maximizedBrowser; path: "/GUI/MaximizedBrowser" }
    StateLeaf { id: showPreferences; path: "/GUI/ShowPreferences" }
    // The window raises its own keyboard state whenever it becomes active:
    // an open dialog takes the keys back after that.
    StateLeaf { id: windowActive; path: "/Engine/GuiWindowActiveState" }
    Connections {
        target: windowActive
        function onOnChanged() {
            if (windowActive.on && preferences.opened && skin.overlayKeys > 0)
                Zorlet.raiseKeyboardState(skin.overlayKeys)
        }
    }

    // While the preferences are open every key is theirs (Tab, Escape, typed
    // names), none reaches the keyboard mapping, and the surface below takes
    // neither the mouse nor the focus.
    property int overlayKeys: -1

    // The size the surface is drawn for; unit scales it to the window.
    readonly property int designWidth: 1280
    readonly property int designHeight: 800
    readonly property real unit: Math.min(width / designWidth, height / designHeight)
    // Labels that shrink to fit stop at a readable size down to the window a
    // 1024 x 768 screen opens (1022 x 638); in a smaller window their floor
    // shrinks with it, so they stay whole.
    readonly property real labelScale: Math.min(1, unit / Math.min(1022 / designWidth, 638 / designHeight))
    readonly property int gap: Math.round(4 * unit)

    Component.onCompleted: {
        GUI.fitUISize(designWidth, designHeight)
        overlayKeys = Zorlet.createKeyboardState("All")
        if (preferences.opened && overlayKeys > 0)
            Zorlet.raiseKeyboardState(overlayKeys)
    }
    Component.onDestruction: {
        if (overlayKeys > 0)
            Zorlet.destroyKeyboardState(overlayKeys)
    }

    MasterBar {
        id: masterBar
        enabled: !preferences.opened
        objectName: "MasterBar"
        unit: skin.unit
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: skin.gap }
        height: Math.round(44 * skin.unit)
    }

    Item {
        id: deckArea
        enabled: !preferences.opened
        objectName: "DeckArea"
        visible: !maximizedBrowser.on
        anchors { left: parent.left; right: parent.right; top: masterBar.bottom; margins: skin.gap }
        height: visible ? Math.round(344 * skin.unit) : 0

        readonly property int rowHeight: (height - skin.gap) / 2
        readonly property int deckWidth: (width - mixer.width - 2 * skin.gap) / 2

        Repeater {
            model: 4
            Deck {
                objectName: "Deck" + (index + 1)
                index: model.index
                unit: skin.unit
                // A and B on top, C and D below; A and C left of the mixer.
                x: index % 2 === 0 ? 0 : deckArea.width - width
                y: index < 2 ? 0 : deckArea.rowHeight + skin.gap
                width: deckArea.deckWidth
                height: deckArea.rowHeight
            }
        }

        Mixer {
            id: mixer
            objectName: "Mixer"
            unit: skin.unit
            anchors { top: parent.top; bottom: parent.bottom; horizontalCenter: parent.horizontalCenter }
            width: Math.round(300 * skin.unit)
        }
    }

    RowLayout {
        id: effects
        enabled: !preferences.opened
        objectName: "Effects"
        visible: !maximizedBrowser.on
        anchors { left: parent.left; right: parent.right; top: deckArea.bottom; margins: skin.gap }
        height: visible ? Math.round(84 * skin.unit) : 0
        spacing: skin.gap

        Repeater {
            model: 4
            EffectsRack {
                objectName: "FXRack" + (index + 1)
                index: model.index
                unit: skin.unit
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    SnapshotStrip {
        id: snapshots
        enabled: !preferences.opened
        objectName: "SnapshotStrip"
        anchors { left: parent.left; right: parent.right; top: effects.bottom; margins: skin.gap }
        height: Math.round(30 * skin.unit)
    }

    LibraryPanel {
        id: library
        enabled: !preferences.opened
        objectName: "LibraryPanel"
        anchors { left: parent.left; right: parent.right; top: snapshots.bottom; bottom: parent.bottom; margins: skin.gap }
        // The browser is a widget over the surface: it would cover the
        // overlays drawn in the surface, so it steps aside while one is
        // shown. A message box is a window of its own above the main window
        // and needs no room: the library stays in view behind the question.
        browserShown: !preferences.opened && !learnOverlay.active
    }

    // A press outside the search field takes the keys back from it; the
    // press itself goes on to what lies under it.
    MouseArea {
        anchors.fill: parent
        z: 100
        onPressed: function(mouse) {
            mouse.accepted = false
            var field = library.searchField
            if (!field.activeFocus)
                return
            var at = mapToItem(field, mouse.x, mouse.y)
            if (!field.contains(at))
                library.releaseSearch()
        }
    }

    PreferencesDialog {
        id: preferences
        objectName: "PreferencesDialog"
        anchors.fill: parent
        z: 10
        onOpenedChanged: {
            if (skin.overlayKeys <= 0)
                return
            if (opened)
                Zorlet.raiseKeyboardState(skin.overlayKeys)
            else
                Zorlet.resetKeyboardState(skin.overlayKeys)
        }
        onClosed: showPreferences.setOn(false)
        onLearnRequested: {
            close()
            learnOverlay.start()
        }
    }

    LearnOverlay {
        id: learnOverlay
        objectName: "LearnOverlay"
        surface: skin
        anchors.fill: parent
        z: 20
        // Back to the mapping, which now lists what was learned.
        onFinished: {
            preferences.open()
            preferences.page = 4
        }
    }
}
