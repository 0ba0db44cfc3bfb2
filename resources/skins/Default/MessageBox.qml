import QtQuick 2.15
import Zorlet 1.0

// The skin's question and notice box. The window fills in "Title", "Message",
// "ButtonTextList" and "ButtonValueList"; a click on a button, or one of the
// keys the window gave that button, ends the box with the button's value.
// Tab moves the focus frame through the buttons.
FocusScope {
    id: box

    StateLeaf { id: background; colorPath: "/Scheme/MessageBox/Background" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/MessageBox/Border" }
    StateLeaf { id: headlineColor; colorPath: "/Scheme/MessageBox/Headline" }
    StateLeaf { id: textColor; colorPath: "/Scheme/MessageBox/ContinuousText" }
    StateLeaf { id: headlineFont; fontPath: "/Scheme/Fonts/Dialog/Headline" }
    StateLeaf { id: textFont; fontPath: "/Scheme/Fonts/MessageBox/ContinuousText" }

    width: 420
    height: title.height + message.height + buttons.height + 64

    Component.onCompleted: Dialog.adjustSize(width, height)
    onHeightChanged: Dialog.adjustSize(width, height)

    Rectangle {
        anchors.fill: parent
        color: background.color
        border.color: borderColor.color
        border.width: 1
    }

    Text {
        id: title
        objectName: "MessageBoxTitle"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        color: headlineColor.color
        font: headlineFont.font
        elide: Text.ElideRight
        text: Title
    }

    Text {
        id: message
        objectName: "MessageBoxMessage"
        anchors.top: title.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        color: textColor.color
        font: textFont.font
        wrapMode: Text.WordWrap
        text: Message
    }

    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 16
        spacing: 8

        Repeater {
            model: ButtonNumber

            DialogButton {
                objectName: "MessageBoxButton" + index
                width: Math.max(96, implicitWidth)
                height: 28
                text: ButtonTextList[index]
                onClicked: Dialog.done(ButtonValueList[index])
            }
        }
    }
}
