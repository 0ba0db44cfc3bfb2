import QtQuick 2.15
import Zorlet 1.0

// A push button of the panels and dialogs. The mouse and the keyboard (Space,
// Enter, Return once it has the focus) both emit pressed, released and
// clicked; a checked button stays lit. Colours and font from the scheme's
// button group.
Rectangle {
    id: button

    property string text
    property bool checked: false
    property bool keyDown: false
    readonly property bool down: area.pressed || keyDown

    signal clicked()
    signal pressed()
    signal released()

    StateLeaf { id: upColor; colorPath: "/Scheme/Button/UpState" }
    StateLeaf { id: downColor; colorPath: "/Scheme/Button/DownState" }
    StateLeaf { id: hoverColor; colorPath: "/Scheme/Button/HoverState" }
    StateLeaf { id: inactiveColor; colorPath: "/Scheme/Button/InactiveState" }
    StateLeaf { id: lightText; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: focusColor; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: buttonFont; fontPath: "/Scheme/Fonts/Button" }

    function isActivationKey(key) {
        return key === Qt.Key_Space || key === Qt.Key_Return || key === Qt.Key_Enter
    }

    // The narrowest the button may be and still show its text whole.
    readonly property real minimumWidth: label.implicitWidth + 8

    implicitWidth: Math.max(72, label.implicitWidth + 20)
    implicitHeight: 26
    radius: 3
    activeFocusOnTab: enabled
    opacity: enabled ? 1.0 : 0.5
    color: !enabled ? inactiveColor.color : (down || checked) ? downColor.color
           : area.containsMouse ? hoverColor.color : upColor.color
    border.width: activeFocus ? 2 : 0
    border.color: focusColor.color

    Keys.onPressed: {
        if (event.isAutoRepeat || !isActivationKey(event.key))
            return
        event.accepted = true
        keyDown = true
        button.pressed()
    }
    Keys.onReleased: {
        if (event.isAutoRepeat || !keyDown || !isActivationKey(event.key))
            return
        event.accepted = true
        keyDown = false
        button.released()
        button.clicked()
    }
    onActiveFocusChanged: {
        if (!activeFocus && keyDown) {
            keyDown = false
            button.released()
        }
    }

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 8)
        elide: Text.ElideRight
        color: button.down || button.checked ? darkText.color : lightText.color
        font: buttonFont.font
        text: button.text
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onPressed: button.pressed()
        onReleased: button.released()
        onCanceled: button.released()
        onClicked: button.clicked()
    }
}
