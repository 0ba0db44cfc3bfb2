import QtQuick 2.15
import Zorlet 1.0

// A push button of the panels and dialogs. The mouse and the keyboard (Space,
// Enter, Return once it has the focus) both emit clicked; a checked button
// stays lit. Colours and font come from the scheme's button group.
Rectangle {
    id: button

    property string text
    property bool checked: false
    readonly property bool down: area.pressed || keyDown
    property bool keyDown: false
    property QtObject upColor: Zorlet.getColorProperty("/Scheme/Button/UpState")
    property QtObject downColor: Zorlet.getColorProperty("/Scheme/Button/DownState")
    property QtObject hoverColor: Zorlet.getColorProperty("/Scheme/Button/HoverState")
    property QtObject inactiveColor: Zorlet.getColorProperty("/Scheme/Button/InactiveState")
    property QtObject textColor: Zorlet.getColorProperty("/Scheme/Font/Light")
    property QtObject darkTextColor: Zorlet.getColorProperty("/Scheme/Font/Dark")
    property QtObject focusColor: Zorlet.getColorProperty("/Scheme/Highlight")
    property QtObject buttonFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Button")

    signal clicked()
    signal pressed()
    signal released()

    function schemeColor(wrapper) { return wrapper && wrapper.translator ? wrapper.color : "transparent" }

    implicitWidth: Math.max(72, label.implicitWidth + 20)
    implicitHeight: 26
    radius: 3
    activeFocusOnTab: enabled
    opacity: enabled ? 1.0 : 0.5
    color: schemeColor(!enabled ? inactiveColor : (down || checked) ? downColor
                       : area.containsMouse ? hoverColor : upColor)
    border.width: activeFocus ? 2 : 0
    border.color: schemeColor(focusColor)

    Keys.onPressed: {
        if (!enabled || event.isAutoRepeat)
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            keyDown = true
            button.pressed()
            event.accepted = true
        }
    }
    Keys.onReleased: {
        if (event.isAutoRepeat || !keyDown)
            return
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            keyDown = false
            button.released()
            button.clicked()
            event.accepted = true
        }
    }
    onActiveFocusChanged: if (!activeFocus && keyDown) { keyDown = false; button.released() }

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 8)
        elide: Text.ElideRight
        color: button.schemeColor(button.down || button.checked ? button.darkTextColor : button.textColor)
        font: button.buttonFont.font
        text: button.text
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onPressed: button.pressed()
        onReleased: button.released()
        onClicked: button.clicked()
    }
}
