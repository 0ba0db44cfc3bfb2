import QtQuick 2.0

// The skin's question and notice box. The window fills in "Title",
// "Message", "ButtonTextList" and "ButtonValueList"; a click on a button
// ends the box with that button's value, as its keys do.
Rectangle {
    id: box

    width: 420
    height: 80 + message.height + buttons.height
    color: "#23232A"
    border.color: "#474747"
    border.width: 1

    Component.onCompleted: Dialog.adjustSize(width, height)

    Text {
        id: title
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        color: "#DFEDED"
        font.pixelSize: 15
        font.bold: true
        elide: Text.ElideRight
        text: Title
    }

    Text {
        id: message
        anchors.top: title.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 12
        color: "#DFEDED"
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        text: Message
    }

    Row {
        id: buttons
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        anchors.margins: 12
        spacing: 8

        Repeater {
            model: ButtonNumber

            Rectangle {
                objectName: "MessageBoxButton" + index
                width: 96
                height: 28
                radius: 3
                color: area.pressed ? "#DFEDED" : (area.containsMouse ? "#2D2C26" : "#474747")

                Text {
                    anchors.centerIn: parent
                    color: area.pressed ? "#131317" : "#DFEDED"
                    font.pixelSize: 13
                    text: ButtonTextList[index]
                }

                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: Dialog.done(ButtonValueList[index])
                }
            }
        }
    }
}
