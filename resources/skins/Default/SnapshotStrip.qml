import QtQuick 2.15
import Zorlet 1.0

// The snapshot strip: one button per snapshot of "/Engine/Snapshots/List" in
// the list's order, lit while the snapshot is applied. Pressing a snapshot
// makes it the current one and holds its "Active" action (a latched snapshot
// stays applied after the release); Add, Duplicate and Delete act through the
// snapshot control's actions, the last two on the current snapshot.
FocusScope {
    id: strip

    readonly property string root: "/Engine/Snapshots/"
    property QtObject listChildren: Zorlet.getProperty(root + "List/children")
    property QtObject current: Zorlet.getProperty(root + "CurrentSnapshot")
    property QtObject addAction: Zorlet.getProperty(root + "AddSnapshot")
    property QtObject duplicateAction: Zorlet.getProperty(root + "DuplicateSnapshot")
    property QtObject deleteAction: Zorlet.getProperty(root + "DeleteSnapshot")
    readonly property int currentIndex: current && current.translator && current.translator.value !== undefined
                                        ? current.translator.value : -1
    readonly property int count: snapshots.count

    property QtObject background: Zorlet.getColorProperty("/Scheme/GroupBackground")
    property QtObject border: Zorlet.getColorProperty("/Scheme/Border")
    property QtObject appliedColor: Zorlet.getColorProperty("/Scheme/Button/FlashState")
    property QtObject missingColor: Zorlet.getColorProperty("/Scheme/Font/Invalid")
    property QtObject focusColor: Zorlet.getColorProperty("/Scheme/Highlight")
    property QtObject upColor: Zorlet.getColorProperty("/Scheme/Button/UpState")
    property QtObject hoverColor: Zorlet.getColorProperty("/Scheme/Button/HoverState")
    property QtObject textColor: Zorlet.getColorProperty("/Scheme/Font/Light")
    property QtObject darkTextColor: Zorlet.getColorProperty("/Scheme/Font/Dark")
    property QtObject buttonFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Button")

    function schemeColor(w) { return w && w.translator ? w.color : "transparent" }
    // A trigger action acts on its change to on; it goes back to off at once
    // so that the next press is a change again.
    function trigger(wrapper) {
        if (!wrapper || !wrapper.translator || wrapper.translator.state === undefined)
            return
        wrapper.translator.state = true
        wrapper.translator.state = false
    }
    function select(index) {
        if (current && current.translator && current.translator.value !== undefined)
            current.translator.value = index
    }

    implicitHeight: 34
    implicitWidth: 640

    Rectangle {
        anchors.fill: parent
        color: strip.schemeColor(strip.background)
        border.width: 1
        border.color: strip.schemeColor(strip.border)
    }

    ZorletChildListPropertyModel {
        id: snapshotNames
        stateProperty: strip.listChildren
    }

    ListView {
        id: snapshots
        objectName: "SnapshotList"
        anchors.left: parent.left
        anchors.right: buttons.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 4
        orientation: ListView.Horizontal
        spacing: 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: snapshotNames
        currentIndex: strip.currentIndex

        delegate: Rectangle {
            id: snapshot

            readonly property string leaf: strip.root + "List/" + display + "/"
            property QtObject nameProperty: Zorlet.getProperty(leaf + "Name")
            property QtObject active: Zorlet.getProperty(leaf + "Active")
            property QtObject applied: Zorlet.getProperty(leaf + "ActiveState")
            property QtObject missing: Zorlet.getProperty(leaf + "FileMissing")
            readonly property bool isApplied: !!(applied.translator && applied.translator.state === true)
            readonly property bool isMissing: !!(missing.translator && missing.translator.state === true)
            readonly property bool isCurrent: index === strip.currentIndex
            property bool keyDown: false

            function press() {
                strip.select(index)
                if (active.translator && active.translator.state !== undefined)
                    active.translator.state = true
            }
            function release() {
                if (active.translator && active.translator.state !== undefined)
                    active.translator.state = false
            }

            objectName: "Snapshot_" + display
            width: Math.max(84, title.implicitWidth + 20)
            height: snapshots.height
            radius: 3
            activeFocusOnTab: true
            color: strip.schemeColor(isApplied ? strip.appliedColor
                                     : area.containsMouse ? strip.hoverColor : strip.upColor)
            border.width: activeFocus || isCurrent ? 2 : 0
            border.color: strip.schemeColor(strip.focusColor)

            Keys.onPressed: {
                if (!event.isAutoRepeat && (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                            || event.key === Qt.Key_Enter)) {
                    keyDown = true
                    press()
                    event.accepted = true
                }
            }
            Keys.onReleased: {
                if (!event.isAutoRepeat && keyDown) {
                    keyDown = false
                    release()
                    event.accepted = true
                }
            }
            onActiveFocusChanged: if (!activeFocus && keyDown) { keyDown = false; release() }

            Text {
                id: title
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 8)
                elide: Text.ElideRight
                color: strip.schemeColor(snapshot.isMissing ? strip.missingColor
                                         : snapshot.isApplied ? strip.darkTextColor : strip.textColor)
                font: strip.buttonFont.font
                text: snapshot.nameProperty.translator && snapshot.nameProperty.translator.string
                      ? snapshot.nameProperty.translator.string : display
            }

            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                onPressed: snapshot.press()
                onReleased: snapshot.release()
                onCanceled: snapshot.release()
            }
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.rightMargin: 4
        spacing: 4

        DialogButton {
            objectName: "SnapshotAdd"
            text: qsTr("Add")
            height: snapshots.height
            onClicked: strip.trigger(strip.addAction)
        }
        DialogButton {
            objectName: "SnapshotDuplicate"
            text: qsTr("Duplicate")
            height: snapshots.height
            enabled: strip.currentIndex >= 0 && strip.currentIndex < strip.count
            onClicked: strip.trigger(strip.duplicateAction)
        }
        DialogButton {
            objectName: "SnapshotDelete"
            text: qsTr("Delete")
            height: snapshots.height
            enabled: strip.currentIndex >= 0 && strip.currentIndex < strip.count
            onClicked: strip.trigger(strip.deleteAction)
        }
    }
}
