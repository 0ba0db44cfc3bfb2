import QtQuick 2.15
import Zorlet 1.0

// The start-up screen. Its host is the context object "GUI": "progress"
// (0 to 1) drives the bar, version() gives the version line, and setup()
// hands the host this item's size once the item is complete.
Item {
    id: root
    width: 603
    height: 373

    Rectangle {
        id: frame
        x: 1
        y: 1
        width: 601
        height: 371
        anchors.centerIn: parent
        color: "#23232A"
        border.color: "#32302b"
        border.width: 2

        Image {
            anchors.fill: parent
            anchors.margins: frame.border.width
            source: "qrc:/ScreenBackground.png"
        }

        VYRFont {
            id: statusFont
            weight: Font.Bold
            pointSizeF: 10.5
        }

        ScalableText {
            x: 15
            y: 301
            text: qsTr("Loading")
            color: "white"
            smooth: true
            font: statusFont.font
        }

        Rectangle {
            id: bar
            objectName: "progressTrack"
            property int barPadding: 1
            y: 323
            height: 17
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 13
            anchors.rightMargin: 13
            color: "#3D3D3D"

            BorderImage {
                objectName: "progressBar"
                x: bar.barPadding
                y: bar.barPadding
                height: 15
                width: Math.max(0, Math.min(1, GUI.progress)) * (bar.width - 2 * bar.barPadding)
                border.left: 9
                border.right: 9
                source: "qrc:/Progress.png"
            }
        }

        VYRFont {
            id: versionFont
            pointSizeF: 9.5
        }

        ScalableText {
            x: 15
            width: 300
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 11
            text: qsTranslate("ABOUTBOX", "Version: ") + GUI.version()
            color: "gray"
            font: versionFont.font
        }
    }

    Component.onCompleted: GUI.setup(width, height)
}
