import QtQuick 2.15
import Zorlet 1.0

// The library: a tool row with the search field and the maximise switch over
// the browser (location tree and song table). Typing filters the song table
// through "/Engine/Browser/SearchTerm"; while the field has the focus the
// browser's current view is "Search", so the keyboard mapping leaves the keys
// to the field. Enter or Down moves on to the song table, Escape clears the
// search.
FocusScope {
    id: library

    readonly property string browserRoot: "/Engine/Browser/"
    property QtObject searchTerm: Zorlet.getProperty(browserRoot + "SearchTerm")
    property QtObject resetSearch: Zorlet.getProperty(browserRoot + "ResetSearch")
    property QtObject currentView: Zorlet.getProperty(browserRoot + "CurrentView")
    property QtObject maximized: Zorlet.getProperty("/GUI/MaximizedBrowser")
    readonly property bool isMaximized: !!(maximized.translator && maximized.translator.state === true)
    readonly property string storedTerm: searchTerm.translator && searchTerm.translator.string !== undefined
                                         ? searchTerm.translator.string : ""
    property alias browserItem: browser

    property QtObject background: Zorlet.getColorProperty("/Scheme/GroupBackground")
    property QtObject border: Zorlet.getColorProperty("/Scheme/Border")
    property QtObject labelColor: Zorlet.getColorProperty("/Scheme/Font/Normal")
    property QtObject labelFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Label")

    function schemeColor(w) { return w && w.translator ? w.color : "transparent" }
    function setView(index) {
        if (currentView.translator && currentView.translator.index !== undefined
                && currentView.translator.index !== index)
            currentView.translator.index = index
    }
    function writeTerm(text) {
        if (searchTerm.translator && searchTerm.translator.string !== undefined
                && searchTerm.translator.string !== text)
            searchTerm.translator.string = text
    }
    function clearSearch() {
        search.text = ""
        writeTerm("")
    }

    implicitWidth: 800
    implicitHeight: 300

    // The field follows a term changed elsewhere (a controller, a reset).
    onStoredTermChanged: if (search.text !== storedTerm) search.text = storedTerm

    Rectangle {
        anchors.fill: parent
        color: library.schemeColor(library.background)
        border.width: 1
        border.color: library.schemeColor(library.border)
    }

    Item {
        id: toolRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 4
        height: 26

        Text {
            id: searchLabel
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            color: library.schemeColor(library.labelColor)
            font: library.labelFont.font
            text: qsTr("Search")
        }

        DialogTextField {
            id: search
            objectName: "LibrarySearch"
            anchors.left: searchLabel.right
            anchors.leftMargin: 8
            anchors.right: clear.left
            anchors.rightMargin: 4
            height: parent.height
            placeholder: qsTr("Title, artist, album ...")
            onTextChanged: library.writeTerm(text)
            onActiveFocusChanged: if (activeFocus) library.setView(3)
            onAccepted: library.setView(2)
            Keys.onDownPressed: library.setView(2)
            Keys.onEscapePressed: {
                library.clearSearch()
                library.setView(2)
            }
        }

        DialogButton {
            id: clear
            objectName: "LibraryClearSearch"
            anchors.right: maximize.left
            anchors.rightMargin: 4
            height: parent.height
            text: qsTr("Clear")
            onClicked: library.clearSearch()
        }

        DialogButton {
            id: maximize
            objectName: "LibraryMaximize"
            anchors.right: parent.right
            height: parent.height
            text: library.isMaximized ? qsTr("Restore") : qsTr("Maximize")
            checked: library.isMaximized
            onClicked: {
                if (library.maximized.translator && library.maximized.translator.state !== undefined)
                    library.maximized.translator.state = !library.isMaximized
            }
        }
    }

    Browser {
        id: browser
        objectName: "Browser"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolRow.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 4
    }
}
