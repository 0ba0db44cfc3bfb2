import QtQuick 2.15
import Zorlet 1.0

// The library's snapshots page: shown where the browser leaves its song table
// see-through while the "Snapshots" location is chosen, the browser handing
// the page's clicks and wheel turns down to it. One row per snapshot of
// "/Engine/Snapshots/List", in the list's order: its node (file) name and its
// own name, lit while applied, the name in the scheme's invalid colour when
// the file is missing. Pressing a row makes that snapshot the current one and
// holds its "Active" action while the button is down, so it recalls the
// snapshot as the strip does: held, or kept applied when it latches; the row's
// Latch switch toggles that.
Item {
    id: page

    readonly property string root: "/Engine/Snapshots/"
    readonly property int currentIndex: current.ready ? current.number : -1
    readonly property int count: rows.count

    StateLeaf { id: current; path: page.root + "CurrentSnapshot" }
    StateLeaf { id: background; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: appliedColor; colorPath: "/Scheme/Button/FlashState" }
    StateLeaf { id: missingColor; colorPath: "/Scheme/Font/Invalid" }
    StateLeaf { id: focusColor; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: upColor; colorPath: "/Scheme/Button/UpState" }
    StateLeaf { id: hoverColor; colorPath: "/Scheme/Button/HoverState" }
    StateLeaf { id: lightText; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: normalText; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: rowFont; fontPath: "/Scheme/Fonts/Button" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }

    Rectangle {
        anchors.fill: parent
        color: background.color
        border.width: 1
        border.color: borderColor.color
    }

    ZorletChildListPropertyModel {
        id: snapshotNames
        stateProperty: Zorlet.getProperty(page.root + "List/children")
    }

    Text {
        objectName: "LibrarySnapshotsEmpty"
        anchors.centerIn: parent
        visible: rows.count === 0
        color: normalText.color
        font: labelFont.font
        text: qsTr("No snapshots. Add one with the snapshot strip.")
    }

    ListView {
        id: rows
        objectName: "LibrarySnapshotList"
        anchors.fill: parent
        anchors.margins: 4
        spacing: 2
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Rows are pressed, not flicked: a press held on a row recalls it.
        interactive: false
        model: snapshotNames

        delegate: Rectangle {
            id: row

            readonly property string leafPath: page.root + "List/" + display + "/"
            readonly property bool isCurrent: index === page.currentIndex

            StateLeaf { id: active; path: row.leafPath + "Active" }
            StateLeaf { id: applied; path: row.leafPath + "ActiveState" }
            StateLeaf { id: missing; path: row.leafPath + "FileMissing" }
            StateLeaf { id: latch; path: row.leafPath + "Latch" }
            StateLeaf { id: name; path: row.leafPath + "Name" }

            objectName: "LibrarySnapshot_" + display
            width: rows.width
            height: 26
            radius: 3
            color: applied.on ? appliedColor.color : recall.containsMouse ? hoverColor.color : upColor.color
            border.width: isCurrent ? 2 : 0
            border.color: focusColor.color

            Text {
                id: fileName
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width * 0.3)
                elide: Text.ElideRight
                color: missing.on ? missingColor.color : applied.on ? darkText.color : lightText.color
                font: rowFont.font
                text: display
            }
            Text {
                objectName: "LibrarySnapshotName_" + display
                anchors.left: fileName.right
                anchors.leftMargin: 12
                anchors.right: latchButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                elide: Text.ElideRight
                color: missing.on ? missingColor.color : applied.on ? darkText.color : lightText.color
                font: labelFont.font
                text: missing.on ? qsTr("%1 (file missing)").arg(name.text) : name.text
            }

            MouseArea {
                id: recall
                anchors.left: parent.left
                anchors.right: latchButton.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                hoverEnabled: true
                onPressed: {
                    current.setNumber(index)
                    active.press()
                }
                onReleased: active.release()
                onCanceled: active.release()
            }

            DialogButton {
                id: latchButton
                objectName: "LibrarySnapshotLatch_" + display
                anchors.right: parent.right
                anchors.rightMargin: 3
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height - 6
                text: qsTr("Latch")
                checked: latch.on
                enabled: latch.ready
                onClicked: latch.toggle()
            }
        }
    }

    // The wheel scrolls a list longer than the page.
    MouseArea {
        anchors.fill: rows
        acceptedButtons: Qt.NoButton
        onWheel: {
            var d = wheel.angleDelta.y !== 0 ? wheel.angleDelta.y : -wheel.angleDelta.x
            if (d === 0 || rows.contentHeight <= rows.height)
                return
            var top = rows.originY
            var bottom = rows.originY + rows.contentHeight - rows.height
            rows.contentY = Math.max(top, Math.min(bottom, rows.contentY - d / 120 * 3 * 28))
        }
    }
}
