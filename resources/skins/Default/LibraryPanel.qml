import QtQuick 2.15
import Zorlet 1.0

// The library: a tool row with the search field, a clear button and the
// maximise switch over the browser (location tree and song table). Typing
// filters the song table through "/Engine/Browser/SearchTerm"; while the
// field has the focus the browser's current view is "Search", so the keyboard
// mapping leaves the keys to the field. Enter or Down hands over to the song
// table, Escape clears the search; both, and a click outside the field, give
// the keys back to the surface. The browser steps aside while browserShown
// is false (an overlay over it). With the "Snapshots" location chosen, the
// snapshots page lies under the browser's see-through right-hand side.
FocusScope {
    id: library

    readonly property string browserRoot: "/Engine/Browser/"
    readonly property int searchView: 3
    readonly property int fileListView: 2
    readonly property int locationView: 1
    readonly property Item browserItem: browser.item
    readonly property Item searchField: search
    property bool browserShown: true

    // The field gives up the focus for good: a later click on the surface
    // must not bring the keys back to it.
    function releaseSearch() {
        if (search.activeFocus || search.focus)
            search.focus = false
    }

    StateLeaf { id: searchTerm; path: library.browserRoot + "SearchTerm" }
    StateLeaf { id: currentView; path: library.browserRoot + "CurrentView" }
    StateLeaf { id: maximized; path: "/GUI/MaximizedBrowser" }
    StateLeaf { id: snapshotsPageVisible; path: library.browserRoot + "SnapshotsPageVisible" }
    StateLeaf { id: background; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: labelColor; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }

    function setView(index) {
        if (currentView.index !== index)
            currentView.setIndex(index)
    }
    function writeTerm(text) {
        if (searchTerm.text !== text)
            searchTerm.setText(text)
    }
    // Out of the search view to the song table, or to the locations when the
    // browser refuses an empty table.
    function leaveSearch() {
        setView(fileListView)
        if (currentView.index === searchView)
            setView(locationView)
    }
    function clearSearch() {
        search.text = ""
        writeTerm("")
    }

    implicitWidth: 800
    implicitHeight: 300

    // The field follows a term changed elsewhere (a controller, a reset).
    Connections {
        target: searchTerm
        function onTextChanged() {
            if (search.text !== searchTerm.text)
                search.text = searchTerm.text
        }
    }

    Rectangle {
        anchors.fill: parent
        color: background.color
        border.width: 1
        border.color: borderColor.color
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
            color: labelColor.color
            font: labelFont.font
            text: qsTr("Search")
        }

        DialogTextField {
            id: search
            objectName: "LibrarySearch"
            anchors.left: searchLabel.right
            anchors.leftMargin: 8
            anchors.right: activity.left
            anchors.rightMargin: 4
            height: parent.height
            placeholder: qsTr("Title, artist, album ...")
            text: searchTerm.text
            onTextChanged: library.writeTerm(text)
            // The search view takes every key while it is current; leaving
            // the field hands them back through the song table.
            onActiveFocusChanged: {
                if (activeFocus) {
                    library.setView(library.searchView)
                    return
                }
                library.releaseSearch()
                if (currentView.index === library.searchView)
                    library.leaveSearch()
            }
            onAccepted: {
                library.releaseSearch()
                library.leaveSearch()
            }
            Keys.onDownPressed: {
                library.releaseSearch()
                library.leaveSearch()
            }
            Keys.onEscapePressed: {
                library.clearSearch()
                library.releaseSearch()
                library.leaveSearch()
            }
        }

        LibraryActivity {
            id: activity
            objectName: "LibraryActivity"
            anchors.right: clear.left
            anchors.rightMargin: active ? 4 : 0
            height: parent.height
            // Both bars at once share what the search field, kept at a
            // useful width, leaves; never less than one bar had alone.
            width: Math.min(implicitWidth, Math.max(320, toolRow.width - searchLabel.width - search.anchors.leftMargin
                                                         - 240 - search.anchors.rightMargin - anchors.rightMargin
                                                         - clear.width - clear.anchors.rightMargin - maximize.width))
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
            text: maximized.on ? qsTr("Restore") : qsTr("Maximize")
            checked: maximized.on
            onClicked: maximized.toggle()
        }
    }

    Loader {
        id: browser
        objectName: "LibraryBrowserLoader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: toolRow.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 4
        visible: library.browserShown
        source: "LibraryBrowser.qml"
    }

    // Under the browser's see-through snapshots page, which takes the right
    // of the browser beside the location tree.
    LibrarySnapshots {
        objectName: "LibrarySnapshots"
        readonly property int pageWidth: browser.item && browser.item.snapShotPageWidth > 0
                                         ? browser.item.snapShotPageWidth : browser.width
        anchors.right: browser.right
        anchors.top: browser.top
        anchors.bottom: browser.bottom
        width: Math.min(browser.width, pageWidth)
        visible: snapshotsPageVisible.on && library.browserShown
    }
}
