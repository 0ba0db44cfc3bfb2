import QtQuick 2.15

// Closes an open drop-down list at a press anywhere in the window outside
// its opener (the box whose clicks open and close it) and the list. The
// press goes on to whatever lies there, so a click meant for another
// control still reaches it and one on an empty part of the window does
// nothing else. It only closes: the entry the pointer passed over last is
// never chosen by it.
//
//   PressElsewhereCloses { opener: chooser; list: popup; open: chooser.listOpen
//                          onPressedElsewhere: chooser.listOpen = false }
MouseArea {
    id: elsewhere

    property Item opener
    property Item list
    property bool open: false

    signal pressedElsewhere()

    // The skin's outermost item (the scene's own root above it has no size
    // in a widget).
    function topItem() {
        var item = opener
        while (item.parent && item.parent.parent)
            item = item.parent
        return item
    }

    // Over the whole skin while the list is open, above everything on it.
    parent: open && opener ? topItem() : opener
    anchors.fill: parent
    z: 100000
    enabled: open
    acceptedButtons: Qt.AllButtons
    onPressed: {
        mouse.accepted = false
        var inOpener = opener.mapFromItem(elsewhere, mouse.x, mouse.y)
        var inList = list.mapFromItem(elsewhere, mouse.x, mouse.y)
        if (!opener.contains(inOpener) && !(list.visible && list.contains(inList)))
            pressedElsewhere()
    }
}
