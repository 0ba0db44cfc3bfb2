import QtQuick 2.15
import Zorlet 1.0

// Controller learn on the surface. start() lays a sheet over the surface:
// the first click picks the control under the pointer (it does not act) and
// asks the assignment learner to bind the next controller input to its leaf;
// the learner empties its learn path once a controller has been moved, and
// then the overlay ends by itself. Escape or Cancel ends it without a
// binding. finished() tells the owner either way.
Item {
    id: overlay

    property Item surface: null
    property bool active: false
    // The leaf chosen on the surface; empty while the user still picks.
    property string target: ""

    signal finished()

    visible: active
    enabled: active

    StateLeaf { id: learnPath; path: "/Engine/AssignmentLearner/LearnPath" }
    StateLeaf { id: bannerColor; colorPath: "/Scheme/Dialog/Background" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Dialog/Border" }
    StateLeaf { id: textColor; colorPath: "/Scheme/Dialog/Font" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Preferences/Label" }

    function start() {
        target = ""
        active = true
        forceActiveFocus()
    }
    // Cancels: a learn still waiting for the controller is withdrawn.
    function stop() {
        if (active && target !== "")
            Zorlet.stopLearning()
        end()
    }
    // A learn the learner has finished needs nothing more from the skin.
    function end() {
        if (!active)
            return
        active = false
        target = ""
        finished()
    }
    // The topmost visible child of item at (x, y), the sheet aside.
    // The deepest item under the point that names a state leaf: children are
    // tried from the topmost down, so an item that only watches presses (and
    // holds no control) does not hide the controls under it.
    function controlIn(item, x, y) {
        var order = []
        for (var i = 0; i < item.children.length; ++i) {
            var child = item.children[i]
            if (child === overlay || !child.visible || child.width <= 0 || child.height <= 0)
                continue
            var p = item.mapToItem(child, x, y)
            if (p.x < 0 || p.y < 0 || p.x >= child.width || p.y >= child.height)
                continue
            order.push({ item: child, x: p.x, y: p.y, index: i })
        }
        order.sort(function(a, b) { return b.item.z - a.item.z || b.index - a.index })
        for (var j = 0; j < order.length; ++j) {
            var found = controlIn(order[j].item, order[j].x, order[j].y)
            if (found)
                return found
            if (typeof order[j].item.path === "string" && order[j].item.path.charAt(0) === "/")
                return order[j].item
        }
        return null
    }
    function controlAt(x, y) {
        return surface ? controlIn(surface, x, y) : null
    }
    function pick(x, y) {
        var p = overlay.mapToItem(surface, x, y)
        var control = controlAt(p.x, p.y)
        if (!control)
            return
        if (Zorlet.learn(control.path, "", "", 0, 0) >= 0)
            target = control.path
    }

    // The learner ends a learn by emptying the path it was given.
    Connections {
        target: learnPath
        function onTextChanged() {
            if (overlay.active && overlay.target !== "" && learnPath.text === "")
                overlay.end()
        }
    }

    Keys.onEscapePressed: stop()

    MouseArea {
        objectName: "LearnOverlaySheet"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel.accepted = true
        onClicked: {
            if (mouse.button === Qt.LeftButton && overlay.target === "")
                overlay.pick(mouse.x, mouse.y)
        }
    }

    Rectangle {
        objectName: "LearnOverlayBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        // Over the library, where it hides no control of the decks or mixer.
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 40
        width: Math.min(parent.width - 40, message.implicitWidth + cancel.width + 48)
        height: 44
        radius: 3
        color: bannerColor.color
        border.width: 1
        border.color: borderColor.color

        Text {
            id: message
            objectName: "LearnOverlayMessage"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.right: cancel.left
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            color: textColor.color
            font: labelFont.font
            text: overlay.target === ""
                  ? qsTr("Learn: click the control of the surface to map.")
                  : qsTr("Learn: move the controller's control for %1.").arg(overlay.target)
        }
        DialogButton {
            id: cancel
            objectName: "LearnOverlayCancel"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Cancel")
            onClicked: overlay.stop()
        }
    }
}
