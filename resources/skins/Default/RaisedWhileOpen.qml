import QtQuick 2.15

// Keeps an open drop-down list above everything on its page. An item's z
// orders it among its siblings only: a list reaching over the rows after
// the one that holds it is drawn under them, and they take its clicks. While
// open, the item and every item around it up to the page (the nearest item
// that clips, outside which the list is not drawn, or else the skin's
// outermost item) lie a step above their siblings. Each step is taken back
// when the list closes, so lists that share an item may close in any order;
// items whose z is higher by design (dialogs over the surface) stay above.
//
//   RaisedWhileOpen { item: chooser; open: chooser.listOpen }
QtObject {
    property Item item
    property bool open: false
    // The items raised, lowered again at the close.
    property var raised: []

    function raise() {
        var items = []
        for (var at = item; at && at.parent && at.parent.parent; at = at.parent) {
            at.z += 1
            items.push(at)
            if (at.parent.clip)
                break
        }
        raised = items
    }
    function lower() {
        for (var i = 0; i < raised.length; ++i) {
            if (raised[i])
                raised[i].z -= 1
        }
        raised = []
    }

    onOpenChanged: open ? raise() : lower()
    Component.onDestruction: lower()
}
