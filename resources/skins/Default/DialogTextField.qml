import QtQuick 2.15
import Zorlet 1.0

// A one-line text field of the panels and dialogs; accepted() on Enter or
// Return. Colours and font from the scheme's input group.
FocusScope {
    id: field

    property alias text: input.text
    property string placeholder
    property QtObject boxColor: Zorlet.getColorProperty("/Scheme/ComboBox/Background")
    property QtObject borderColor: Zorlet.getColorProperty("/Scheme/ComboBox/Border")
    property QtObject focusColor: Zorlet.getColorProperty("/Scheme/Highlight")
    property QtObject textColor: Zorlet.getColorProperty("/Scheme/Font/Light")
    property QtObject placeholderColor: Zorlet.getColorProperty("/Scheme/Font/Normal")
    property QtObject inputFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Preferences/InputBox")

    signal accepted()

    function schemeColor(w) { return w && w.translator ? w.color : "transparent" }

    implicitWidth: 200
    implicitHeight: 26
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        color: field.schemeColor(field.boxColor)
        border.width: field.activeFocus ? 2 : 1
        border.color: field.schemeColor(field.activeFocus ? field.focusColor : field.borderColor)
    }

    Text {
        anchors.fill: input
        visible: input.text.length === 0 && !input.activeFocus
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: field.schemeColor(field.placeholderColor)
        font: field.inputFont.font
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
        color: field.schemeColor(field.textColor)
        selectionColor: field.schemeColor(field.focusColor)
        selectedTextColor: field.schemeColor(field.boxColor)
        font: field.inputFont.font
        onAccepted: field.accepted()
    }
}
