import QtQuick 2.15
import Zorlet 1.0

// The preferences, over the whole window while open: "/GUI/ShowPreferences"
// opens them. Three pages: the audio device with its rate and buffer; skin,
// colour scheme (new, duplicate, delete, apply) and language; the engine's
// own preferences ("/Engine/Preferences/..."). Tab and Backtab move through
// the page tabs, the page's controls and Close; Escape closes.
FocusScope {
    id: preferences

    property bool opened: false
    property int page: 0
    property QtObject showRequest: Zorlet.getProperty("/GUI/ShowPreferences")
    readonly property bool showRequested: !!(showRequest.translator && showRequest.translator.state === true)

    property QtObject shade: Zorlet.getColorProperty("/Scheme/Background")
    property QtObject background: Zorlet.getColorProperty("/Scheme/Dialog/Background")
    property QtObject border: Zorlet.getColorProperty("/Scheme/Dialog/Border")
    property QtObject headlineColor: Zorlet.getColorProperty("/Scheme/Dialog/Headline")
    property QtObject tabColor: Zorlet.getColorProperty("/Scheme/Dialog/Tab")
    property QtObject inactiveTabColor: Zorlet.getColorProperty("/Scheme/Dialog/InactiveTab")
    property QtObject textColor: Zorlet.getColorProperty("/Scheme/Dialog/Font")
    property QtObject headlineFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Dialog/Headline")
    property QtObject tabFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Preferences/Tab")

    signal closed()

    function schemeColor(w) { return w && w.translator ? w.color : "transparent" }
    function open() {
        opened = true
        firstTab.forceActiveFocus()
    }
    function close() {
        if (!opened)
            return
        opened = false
        focus = false
        closed()
    }

    visible: opened
    enabled: opened
    z: 1000

    onShowRequestedChanged: if (showRequested) open()
    Component.onCompleted: if (showRequested) open()
    Keys.onEscapePressed: close()

    // Nothing under the dialog takes the mouse while it is open.
    Rectangle {
        anchors.fill: parent
        color: preferences.schemeColor(preferences.shade)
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
        color: preferences.schemeColor(preferences.background)
        border.width: 1
        border.color: preferences.schemeColor(preferences.border)
        clip: true

        Text {
            id: headline
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 16
            color: preferences.schemeColor(preferences.headlineColor)
            font: preferences.headlineFont.font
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
                model: [qsTr("Audio"), qsTr("Interface"), qsTr("Mixing")]

                DialogButton {
                    id: tab
                    objectName: "PreferencesTab" + index
                    width: 120
                    text: modelData
                    checked: preferences.page === index
                    onClicked: preferences.page = index
                    Keys.onLeftPressed: preferences.page = Math.max(0, preferences.page - 1)
                    Keys.onRightPressed: preferences.page = Math.min(2, preferences.page + 1)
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
            color: preferences.schemeColor(preferences.tabColor)

            PreferencesAudioPage {
                objectName: "PreferencesAudioPage"
                anchors.fill: parent
                anchors.margins: 12
                visible: preferences.page === 0
                enabled: visible
            }
            PreferencesInterfacePage {
                objectName: "PreferencesInterfacePage"
                anchors.fill: parent
                anchors.margins: 12
                visible: preferences.page === 1
                enabled: visible
            }
            PreferencesEnginePage {
                objectName: "PreferencesEnginePage"
                anchors.fill: parent
                anchors.margins: 12
                visible: preferences.page === 2
                enabled: visible
            }
        }

        DialogButton {
            id: closeButton
            objectName: "PreferencesClose"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            text: qsTr("Close")
            onClicked: preferences.close()
        }
    }

    property Item firstTab: null
}
