import QtQuick 2.15
import Zorlet 1.0

// The snapshot strip: one button per snapshot of "/Engine/Snapshots/List" in
// the list's order, labelled with its node (file) name, the one thing that
// tells snapshots apart (every "Name" reads "New Snapshot" until something
// renames it), lit while the snapshot is applied, its label in the scheme's
// invalid colour when its file is missing. Pressing a snapshot (mouse,
// or Space/Enter with the focus) makes it the current one and holds its
// "Active" action for as long as it is down (a latched snapshot stays applied
// after the release). Add, Duplicate and Delete act through the snapshot
// control's actions, the last two on the current snapshot. The arrows at the
// strip's ends and the wheel page through a list longer than the strip.
FocusScope {
    id: strip

    readonly property string root: "/Engine/Snapshots/"
    readonly property int currentIndex: current.ready ? current.number : -1
    readonly property int count: snapshots.count
    readonly property bool hasCurrent: currentIndex >= 0 && currentIndex < count

    StateLeaf { id: current; path: strip.root + "CurrentSnapshot" }
    StateLeaf { id: addAction; path: strip.root + "AddSnapshot" }
    StateLeaf { id: duplicateAction; path: strip.root + "DuplicateSnapshot" }
    StateLeaf { id: deleteAction; path: strip.root + "DeleteSnapshot" }
    StateLeaf { id: background; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: appliedColor; colorPath: "/Scheme/Button/FlashState" }
    StateLeaf { id: missingColor; colorPath: "/Scheme/Font/Invalid" }
    StateLeaf { id: focusColor; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: upColor; colorPath: "/Scheme/Button/UpState" }
    StateLeaf { id: hoverColor; colorPath: "/Scheme/Button/HoverState" }
    StateLeaf { id: lightText; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: buttonFont; fontPath: "/Scheme/Fonts/Button" }

    function select(index) {
        current.setNumber(index)
    }

    implicitHeight: 34
    implicitWidth: 640

    Rectangle {
        anchors.fill: parent
        color: background.color
        border.width: 1
        border.color: borderColor.color
    }

    ZorletChildListPropertyModel {
        id: snapshotNames
        stateProperty: Zorlet.getProperty(strip.root + "List/children")
    }

    ListView {
        id: snapshots
        objectName: "SnapshotList"
        anchors.left: pageBack.right
        anchors.right: pageForward.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 3
        orientation: ListView.Horizontal
        spacing: 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: snapshotNames
        currentIndex: strip.currentIndex
        highlightFollowsCurrentItem: false

        // New snapshots join at the end: the strip shows them.
        property int shownCount: 0
        onCountChanged: {
            if (count > shownCount && shownCount > 0)
                Qt.callLater(positionViewAtEnd)
            shownCount = count
        }
        onCurrentIndexChanged: if (currentIndex >= 0 && currentIndex < count) Qt.callLater(showCurrent)
        function showCurrent() {
            if (currentIndex >= 0 && currentIndex < count)
                positionViewAtIndex(currentIndex, ListView.Contain)
        }
        // Whether a snapshot's button lies wholly in view: one cut at the
        // strip's edge (by the arrows) shows nothing until a page brings it
        // whole.
        function wholeInView(item) {
            return item.x >= contentX - 0.5 && item.x + item.width <= contentX + width + 0.5
        }
        // Moves the view by whole pages, held to the list's ends: forward,
        // the first snapshot not whole at the right edge becomes the first;
        // back, the page ends where the first whole one begins.
        function page(direction) {
            var first = originX
            var last = originX + Math.max(0, contentWidth - width)
            var target = contentX + Math.max(1, width - 40) * direction
            if (direction > 0) {
                var cut = itemAt(contentX + width - 1, height / 2)
                if (cut && !wholeInView(cut) && cut.x > contentX)
                    target = cut.x
            } else {
                var start = itemAt(contentX + 1, height / 2)
                if (start && !wholeInView(start))
                    start = itemAt(start.x + start.width + spacing + 1, height / 2)
                if (start) {
                    // The page ending at that snapshot, from the first
                    // snapshot whole on it.
                    var left = itemAt(start.x - width + 1, height / 2)
                    target = start.x - width
                    if (left && left.x < target)
                        target = left.x + left.width + spacing
                }
            }
            contentX = Math.max(first, Math.min(last, target))
        }

        delegate: Rectangle {
            id: snapshot

            readonly property string leafPath: strip.root + "List/" + display + "/"
            readonly property bool isCurrent: index === strip.currentIndex
            property bool keyDown: false

            StateLeaf { id: active; path: snapshot.leafPath + "Active" }
            StateLeaf { id: applied; path: snapshot.leafPath + "ActiveState" }
            StateLeaf { id: missing; path: snapshot.leafPath + "FileMissing" }

            function press() {
                strip.select(index)
                active.press()
            }
            function release() {
                active.release()
            }
            function isActivationKey(key) {
                return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter
            }

            objectName: "Snapshot_" + display
            opacity: snapshots.wholeInView(snapshot) ? 1 : 0
            width: Math.max(84, title.implicitWidth + 20)
            height: snapshots.height
            radius: 3
            activeFocusOnTab: true
            color: applied.on ? appliedColor.color : area.containsMouse ? hoverColor.color : upColor.color
            border.width: activeFocus || isCurrent ? 2 : 0
            border.color: focusColor.color

            Keys.onPressed: {
                if (event.isAutoRepeat || !isActivationKey(event.key))
                    return
                event.accepted = true
                keyDown = true
                press()
            }
            Keys.onReleased: {
                if (event.isAutoRepeat || !keyDown || !isActivationKey(event.key))
                    return
                event.accepted = true
                keyDown = false
                release()
            }
            onActiveFocusChanged: {
                if (activeFocus)
                    snapshots.positionViewAtIndex(index, ListView.Contain)
                else if (keyDown) {
                    keyDown = false
                    release()
                }
            }

            Text {
                id: title
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 8)
                elide: Text.ElideRight
                color: missing.on ? missingColor.color : applied.on ? darkText.color : lightText.color
                font: buttonFont.font
                text: display
            }

            MouseArea {
                id: area
                anchors.fill: parent
                enabled: snapshot.opacity > 0
                hoverEnabled: true
                onPressed: snapshot.press()
                onReleased: snapshot.release()
                onCanceled: snapshot.release()
            }
        }
    }

    // The wheel pages through the strip, either wheel axis; clicks go on to
    // the snapshots.
    MouseArea {
        anchors.fill: snapshots
        acceptedButtons: Qt.NoButton
        onWheel: {
            var d = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : -wheel.angleDelta.x
            if (d !== 0)
                snapshots.page(d > 0 ? -1 : 1)
        }
    }

    // Paging never presses a snapshot, so the ones out of view are reached
    // without applying any on the way.
    DialogButton {
        id: pageBack
        objectName: "SnapshotPageBack"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 3
        width: Math.max(height, minimumWidth)
        text: "<"
        enabled: !snapshots.atXBeginning
        onClicked: snapshots.page(-1)
    }
    DialogButton {
        id: pageForward
        objectName: "SnapshotPageForward"
        anchors.right: buttons.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 3
        anchors.rightMargin: 8
        width: Math.max(height, minimumWidth)
        text: ">"
        enabled: !snapshots.atXEnd
        onClicked: snapshots.page(1)
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 3
        spacing: 4

        DialogButton {
            objectName: "SnapshotAdd"
            height: parent.height
            text: qsTr("Add")
            enabled: addAction.ready
            onClicked: addAction.trigger()
        }
        DialogButton {
            objectName: "SnapshotDuplicate"
            height: parent.height
            text: qsTr("Duplicate")
            enabled: duplicateAction.ready && strip.hasCurrent
            onClicked: duplicateAction.trigger()
        }
        DialogButton {
            objectName: "SnapshotDelete"
            height: parent.height
            text: qsTr("Delete")
            enabled: deleteAction.ready && strip.hasCurrent
            onClicked: deleteAction.trigger()
        }
    }
}
