import QtQuick 2.15
import Zorlet 1.0

// The preferences, over the whole window while open: "/GUI/ShowPreferences"
// opens them. Five pages: the audio device with its rate and buffer; skin,
// colour scheme (new, duplicate, delete, apply) and language; the engine's
// own preferences ("/Engine/Preferences/..."); the timecode inputs'
// calibration; the MIDI controllers, the beat clock and the mapping. Tab
// and Backtab move through the page tabs, the page's controls and Close;
// Escape closes.
FocusScope {
    id: preferences

    property bool opened: false
    // Turns on at the first opening and stays on: the pages exist from then.
    property bool built: false
    property int page: 0
    property Item firstTab: null
    readonly property bool showRequested: showRequest.on
    // While open every key goes to the dialog, none to the keyboard mapping.
    property int keyboardState: -1

    signal closed()
    // The Controllers page's Learn: the owner closes the dialog and lets the
    // user pick a control of the surface.
    signal learnRequested()

    StateLeaf { id: showRequest; path: "/GUI/ShowPreferences" }
    // The window raises its own keyboard state each time it becomes active:
    // the open dialog takes the keys back after that.
    StateLeaf { id: windowActive; path: "/Engine/GuiWindowActiveState" }
    Connections {
        target: windowActive
        function onOnChanged() {
            if (windowActive.on && preferences.opened && preferences.keyboardState > 0)
                Zorlet.raiseKeyboardState(preferences.keyboardState)
        }
    }
    StateLeaf { id: shade; colorPath: "/Scheme/Background" }
    StateLeaf { id: background; colorPath: "/Scheme/Dialog/Background" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Dialog/Border" }
    StateLeaf { id: headlineColor; colorPath: "/Scheme/Dialog/Headline" }
    StateLeaf { id: pageColor; colorPath: "/Scheme/Dialog/Tab" }
    StateLeaf { id: headlineFont; fontPath: "/Scheme/Fonts/Dialog/Headline" }

    function open() {
        if (!opened && keyboardState > 0)
            Zorlet.raiseKeyboardState(keyboardState)
        built = true
        opened = true
        page = 0
        if (firstTab)
            firstTab.forceActiveFocus()
        // A shown request goes back to idle (after the change that showed
        // it has been told to everyone): the next one opens again.
        if (showRequest.on)
            Qt.callLater(idleRequest)
    }
    function idleRequest() {
        if (showRequest.on)
            showRequest.setOn(false)
    }
    function close() {
        if (!opened)
            return
        opened = false
        focus = false
        if (keyboardState > 0)
            Zorlet.resetKeyboardState(keyboardState)
        closed()
    }

    visible: opened
    enabled: opened
    z: 1000

    onShowRequestedChanged: if (showRequested) open()
    Component.onCompleted: {
        keyboardState = Zorlet.createKeyboardState("All")
        if (showRequested)
            open()
    }
    Component.onDestruction: {
        if (keyboardState > 0 && typeof Zorlet !== "undefined" && Zorlet)
            Zorlet.destroyKeyboardState(keyboardState)
    }
    Keys.onEscapePressed: close()

    // Nothing under the dialog takes the mouse while it is open.
    Rectangle {
        anchors.fill: parent
        color: shade.color
        opacity: 0.7
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel.accepted = true
        }
    }

    Rectangle {
        id: frame
        objectName: "PreferencesFrame"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 760)
        height: Math.min(parent.height - 40, 600)
        color: background.color
        border.width: 1
        border.color: borderColor.color
        clip: true

        Text {
            id: headline
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 16
            color: headlineColor.color
            font: headlineFont.font
            text: qsTr("Preferences")
        }

        Row {
            id: tabs
            anchors.left: parent.left
            anchors.top: headline.bottom
            anchors.leftMargin: 16
            anchors.topMargin: 12
            spacing: 2

            Repeater {
                id: tabList
                model: [qsTr("Audio"), qsTr("Interface"), qsTr("Mixing"), qsTr("Timecode"), qsTr("Controllers")]

                DialogButton {
                    id: tab
                    objectName: "PreferencesTab" + index
                    width: 120
                    text: modelData
                    checked: preferences.page === index
                    onClicked: preferences.page = index
                    Keys.onLeftPressed: preferences.page = Math.max(0, preferences.page - 1)
                    Keys.onRightPressed: preferences.page = Math.min(tabList.count - 1, preferences.page + 1)
                    // Tab and Backtab stay inside the dialog.
                    KeyNavigation.backtab: index === 0 ? closeButton : null
                    Component.onCompleted: if (index === 0) preferences.firstTab = tab
                }
            }
        }
        Rectangle {
            id: pageArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: tabs.bottom
            anchors.bottom: closeButton.top
            anchors.margins: 16
            color: pageColor.color

            // The pages are built when the dialog first opens, not at start-up
            // (the Mixing page alone makes one chooser per preference), and
            // are kept from then on.
            Loader {
                anchors.fill: parent
                anchors.margins: 12
                active: preferences.built
                visible: preferences.page === 0
                enabled: visible
                sourceComponent: PreferencesAudioPage { objectName: "PreferencesAudioPage" }
            }
            Loader {
                anchors.fill: parent
                anchors.margins: 12
                active: preferences.built
                visible: preferences.page === 1
                enabled: visible
                sourceComponent: PreferencesInterfacePage { objectName: "PreferencesInterfacePage" }
            }
            Loader {
                anchors.fill: parent
                anchors.margins: 12
                active: preferences.built
                visible: preferences.page === 2
                enabled: visible
                sourceComponent: PreferencesEnginePage { objectName: "PreferencesEnginePage" }
            }
            Loader {
                anchors.fill: parent
                anchors.margins: 12
                active: preferences.built
                visible: preferences.page === 3
                enabled: visible
                sourceComponent: PreferencesTimecodePage { objectName: "PreferencesTimecodePage" }
            }
            Loader {
                id: controllersPage
                anchors.fill: parent
                anchors.margins: 12
                active: preferences.built
                visible: preferences.page === 4
                enabled: visible
                sourceComponent: PreferencesControllersPage { objectName: "PreferencesControllersPage" }
            }
            Connections {
                target: controllersPage.item
                function onLearnRequested() { preferences.learnRequested() }
            }
        }

        DialogButton {
            id: closeButton
            objectName: "PreferencesClose"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            text: qsTr("Close")
            KeyNavigation.tab: preferences.firstTab
            onClicked: preferences.close()
        }
    }

}
