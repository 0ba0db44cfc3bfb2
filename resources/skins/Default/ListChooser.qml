import QtQuick 2.15
import Zorlet 1.0

// A choice from a list leaf, such as the effect of a rack slot: a box that
// shows the chosen entry, its name shrunk to fit rather than cut. A click
// opens the list of the leaf's entries above the box (or below it, with
// opensDown), as wide as its longest name needs (never narrower than the
// box, and kept inside the skin); a click on an entry chooses that one entry
// and closes the list, a click on the box or anywhere else closes it
// unchanged (the click elsewhere still reaches what it was meant for). Only
// the picked entry is ever written, so no effect between the old and the new
// one is switched in on air.
Rectangle {
    id: chooser

    property string listPath: ""
    property string emptyLabel: ""
    // Tells the list's words from the same words elsewhere (see StateLeaf).
    property string entriesDisambiguation: ""
    // How many entries the open list shows before it scrolls.
    property int shownEntries: 12
    property bool listOpen: false
    property bool opensDown: false
    readonly property alias leaf: list
    readonly property int count: list.numEntries
    readonly property string label: list.text.length > 0 ? list.shown(list.text) : emptyLabel
    // The open list's width: its longest entry in full beside the entries'
    // margins.
    readonly property int listWidth: {
        var widest = 0
        var names = list.shownEntries()
        for (var i = 0; i < names.length; ++i)
            widest = Math.max(widest, entryMetrics.advanceWidth(names[i]))
        return Math.max(width, Math.ceil(widest) + 2 * entryMargin + 4)
    }
    readonly property int entryMargin: 3
    // How far the open list reaches left of the box to stay inside the skin.
    property real listShift: 0

    function choose(index) {
        if (index >= 0 && index < count && index !== list.index)
            list.setIndex(index)
        listOpen = false
    }

    implicitWidth: 60
    implicitHeight: 16
    radius: 2
    color: listOpen ? downColor.color : (area.containsMouse ? hoverColor.color : upColor.color)
    border.width: 1
    border.color: borderColor.color

    // The open list lies over the neighbouring slots and racks.
    RaisedWhileOpen { item: chooser; open: chooser.listOpen }

    StateLeaf { id: list; path: chooser.listPath; disambiguation: chooser.entriesDisambiguation }
    StateLeaf { id: upColor; colorPath: "/Scheme/Button/UpState" }
    StateLeaf { id: downColor; colorPath: "/Scheme/Button/DownState" }
    StateLeaf { id: hoverColor; colorPath: "/Scheme/Button/HoverState" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Button/Border" }
    StateLeaf { id: lightText; colorPath: "/Scheme/Font/Highlight" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: listColor; colorPath: "/Scheme/ComboBox/ListBackground" }
    StateLeaf { id: highlight; colorPath: "/Scheme/ComboBox/Highlight" }
    StateLeaf { id: buttonFont; fontPath: "/Scheme/Fonts/Button" }
    FontMetrics { id: entryMetrics; font: buttonFont.font }

    FittedLabel {
        objectName: chooser.objectName + "Label"
        anchors.fill: parent
        anchors.margins: 1
        fitHeight: true
        baseFont: buttonFont.font
        color: chooser.listOpen ? darkText.color : lightText.color
        text: chooser.label
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: chooser.listOpen = !chooser.listOpen
    }

    PressElsewhereCloses {
        id: elsewhere
        opener: chooser
        list: popup
        open: chooser.listOpen
        onPressedElsewhere: chooser.listOpen = false
    }

    // The keys stay with the keyboard mapping: the list takes the mouse only.
    onListOpenChanged: {
        if (!listOpen)
            return
        var skin = elsewhere.topItem()
        var skinWidth = skin.width
        var left = chooser.mapToItem(skin, 0, 0).x
        listShift = Math.max(-left, Math.min(0, skinWidth - left - listWidth))
        entries.positionViewAtIndex(Math.max(0, list.index), ListView.Contain)
    }

    Rectangle {
        id: popup
        objectName: chooser.objectName + "List"
        visible: chooser.listOpen
        y: chooser.opensDown ? parent.height : -height
        x: chooser.listShift
        width: chooser.listWidth
        height: Math.min(chooser.count, chooser.shownEntries) * parent.height + 2
        color: listColor.color
        border.width: 1
        border.color: borderColor.color

        ListView {
            id: entries
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: list.shownEntries()
            delegate: Rectangle {
                objectName: chooser.objectName + "Entry" + index
                width: entries.width
                height: chooser.height
                color: index === list.index ? highlight.color
                                            : (entryArea.containsMouse ? hoverColor.color : "transparent")
                FittedLabel {
                    anchors.fill: parent
                    anchors.leftMargin: chooser.entryMargin
                    anchors.rightMargin: chooser.entryMargin
                    horizontalAlignment: Text.AlignLeft
                    fitHeight: true
                    baseFont: buttonFont.font
                    color: index === list.index ? darkText.color : lightText.color
                    text: modelData
                }
                MouseArea {
                    id: entryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: chooser.choose(index)
                }
            }
        }
    }
}
