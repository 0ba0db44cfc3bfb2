import QtQuick 2.15
import Zorlet 1.0

// One setting of the preferences: a label and the leaf's control. A leaf with
// entries (a switch, a list) gets a box: a click opens the list of entries,
// a click on an entry chooses it, and a click on the box or anywhere else
// closes the list unchanged; with the focus, Left/Up and Right/Down step
// through them, Space or Enter opens the list and chooses its marked entry,
// Escape closes it unchanged. A fader leaf (a number in its own unit)
// gets a field that writes on Enter. A leaf with neither shows an empty,
// inactive box and is skipped by Tab.
FocusScope {
    id: choice

    property string label
    property string path
    property int labelWidth: 170
    property bool listOpen: false
    property bool openUpwards: false
    // Entries that name things (skins, schemes, languages, devices) are shown
    // as they are, never as a word of the user's language.
    property bool entriesAreNames: false
    readonly property real popupHeight: Math.min(count, 8) * height + 2
    readonly property int count: leaf.numEntries
    readonly property int currentIndex: leaf.index
    readonly property string currentText: currentIndex >= 0 && currentIndex < leaf.entries.length
                                          ? shownEntry(leaf.entries[currentIndex]) : ""
    readonly property bool isNumber: count === 0 && leaf.has("unnormalized") && leaf.has("string")
    readonly property bool usable: count > 0 || isNumber

    StateLeaf { id: leaf; path: choice.path }
    StateLeaf { id: labelColor; colorPath: "/Scheme/Dialog/Font" }
    StateLeaf { id: textColor; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: boxColor; colorPath: "/Scheme/ComboBox/Background" }
    StateLeaf { id: boxBorder; colorPath: "/Scheme/ComboBox/Border" }
    StateLeaf { id: listColor; colorPath: "/Scheme/ComboBox/ListBackground" }
    StateLeaf { id: highlight; colorPath: "/Scheme/ComboBox/Highlight" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Preferences/Label" }
    StateLeaf { id: boxFont; fontPath: "/Scheme/Fonts/Preferences/ComboBox" }

    function shownEntry(entry) {
        return entriesAreNames ? entry : leaf.shown(entry)
    }
    function choose(index) {
        leaf.setIndex(index)
    }
    function step(delta) {
        if (count > 0)
            choose(Math.max(0, Math.min(count - 1, currentIndex < 0 ? 0 : currentIndex + delta)))
    }
    // The marked entry is the one the keys moved to, or the one the pointer
    // last passed over on its way anywhere: only a key chooses it.
    function toggleList(chooseMarked) {
        if (listOpen) {
            if (chooseMarked)
                choose(list.currentIndex)
            listOpen = false
        } else {
            openUpwards = !roomBelow()
            listOpen = true
            // The entries come as the list opens, and a new model marks its
            // first one: the chosen one, where there is one, is marked after.
            if (currentIndex >= 0)
                list.currentIndex = currentIndex
        }
    }
    // Whether the list fits below the box inside the nearest clipping
    // ancestor (a scrolled page) or the scene.
    function roomBelow() {
        var area = parent
        while (area && !area.clip && area.parent)
            area = area.parent
        if (!area)
            return true
        var bottom = mapToItem(area, 0, height + popupHeight).y
        return bottom <= area.height || mapToItem(area, 0, -popupHeight).y < 0
    }

    implicitWidth: labelWidth + 220
    implicitHeight: 26
    activeFocusOnTab: count > 0

    // The open list lies over the rows below, on this page's other inputs too.
    RaisedWhileOpen { item: choice; open: choice.listOpen }

    onActiveFocusChanged: if (!activeFocus) listOpen = false

    Keys.onPressed: {
        if (count === 0)
            return
        switch (event.key) {
        case Qt.Key_Left:
        case Qt.Key_Up:
            if (listOpen) list.decrementCurrentIndex(); else step(-1)
            event.accepted = true
            break
        case Qt.Key_Right:
        case Qt.Key_Down:
            if (listOpen) list.incrementCurrentIndex(); else step(1)
            event.accepted = true
            break
        case Qt.Key_Space:
        case Qt.Key_Return:
        case Qt.Key_Enter:
            toggleList(true)
            event.accepted = true
            break
        case Qt.Key_Escape:
            if (listOpen) {
                listOpen = false
                event.accepted = true
            }
            break
        }
    }

    // A click on the label gives the choice the focus.
    MouseArea {
        anchors.fill: parent
        enabled: choice.count > 0
        onClicked: choice.forceActiveFocus()
    }

    Text {
        anchors.left: parent.left
        anchors.verticalCenter: box.verticalCenter
        width: choice.labelWidth - 8
        elide: Text.ElideRight
        color: labelColor.color
        font: labelFont.font
        text: choice.label
    }

    Rectangle {
        id: box
        objectName: "PreferencesChoiceBox"
        visible: !choice.isNumber
        anchors.left: parent.left
        anchors.leftMargin: choice.labelWidth
        anchors.right: parent.right
        height: choice.height
        color: boxColor.color
        border.width: choice.activeFocus ? 2 : 1
        border.color: choice.activeFocus ? highlight.color : boxBorder.color
        opacity: choice.usable ? 1.0 : 0.5

        Text {
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.right: arrow.left
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            color: textColor.color
            font: boxFont.font
            text: choice.currentText
        }
        Text {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            color: textColor.color
            font: boxFont.font
            text: choice.listOpen ? "\u25B4" : "\u25BE"
        }
        MouseArea {
            anchors.fill: parent
            enabled: choice.count > 0
            onClicked: {
                choice.forceActiveFocus()
                choice.toggleList(false)
            }
            // No wheel handler: a turn meant for the page that passes over a
            // closed box scrolls that page and leaves the setting as it was.
        }
    }

    DialogTextField {
        id: numberField
        objectName: "PreferencesNumberField"
        visible: choice.isNumber
        anchors.left: parent.left
        anchors.leftMargin: choice.labelWidth
        anchors.right: parent.right
        height: choice.height
        text: leaf.text
        onAccepted: {
            leaf.setText(text)
            text = Qt.binding(function() { return leaf.text })
        }
        onActiveFocusChanged: if (!activeFocus) text = Qt.binding(function() { return leaf.text })
    }

    PressElsewhereCloses {
        opener: box
        list: popup
        open: choice.listOpen
        onPressedElsewhere: choice.listOpen = false
    }

    Rectangle {
        id: popup
        objectName: "PreferencesChoiceList"
        visible: choice.listOpen
        anchors.left: box.left
        anchors.right: box.right
        y: choice.openUpwards ? box.y - height : box.y + box.height
        height: choice.popupHeight
        color: listColor.color
        border.width: 1
        border.color: boxBorder.color

        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: choice.listOpen ? (entriesAreNames ? leaf.entries : leaf.shownEntries()) : []
            highlightMoveDuration: 0
            delegate: Rectangle {
                width: list.width
                height: choice.height
                color: index === list.currentIndex ? highlight.color : "transparent"
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    color: index === list.currentIndex ? darkText.color : textColor.color
                    font: boxFont.font
                    text: modelData
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: list.currentIndex = index
                    onClicked: {
                        choice.choose(index)
                        choice.listOpen = false
                    }
                }
            }
        }
    }
}
