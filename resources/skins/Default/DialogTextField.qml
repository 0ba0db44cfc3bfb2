import QtQuick 2.15
import Zorlet 1.0

// A one-line text field of the panels and dialogs; accepted() on Enter or
// Return. Colours and font from the scheme.
FocusScope {
    id: field

    property alias text: input.text
    property string placeholder

    signal accepted()

    StateLeaf { id: boxColor; colorPath: "/Scheme/ComboBox/Background" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/ComboBox/Border" }
    StateLeaf { id: focusColor; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: textColor; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: placeholderColor; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: inputFont; fontPath: "/Scheme/Fonts/Preferences/InputBox" }

    implicitWidth: 200
    implicitHeight: 26
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        color: boxColor.color
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? focusColor.color : borderColor.color
    }

    Text {
        anchors.fill: input
        visible: input.text.length === 0 && !input.activeFocus
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: placeholderColor.color
        font: inputFont.font
        text: field.placeholder
    }

    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        focus: true
        clip: true
        verticalAlignment: TextInput.AlignVCenter
        selectByMouse: true
        color: textColor.color
        selectionColor: focusColor.color
        selectedTextColor: boxColor.color
        font: inputFont.font
        onAccepted: field.accepted()
    }
}
