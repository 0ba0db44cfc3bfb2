import QtQuick 2.15
import Zorlet 1.0

// A progress bar of the library panel: its fraction (0..1) filled, its text
// over it.
Rectangle {
    id: bar

    property real fraction: 0
    property string text: ""

    color: trackColor.color
    border.width: 1
    border.color: borderColor.color

    StateLeaf { id: barColor; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: trackColor; colorPath: "/Scheme/ComboBox/Background" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: labelColor; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }

    FittedLabel {
        anchors.fill: parent
        anchors.margins: 2
        baseFont: labelFont.font
        color: labelColor.color
        text: bar.text
    }
    // The filled part shows the same text in the dark colour, cut at the
    // fill's edge, so the text reads on both sides of it.
    Rectangle {
        objectName: bar.objectName + "Fill"
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; margins: 1 }
        width: Math.max(0, Math.min(1, bar.fraction)) * (bar.width - 2)
        color: barColor.color
        clip: true
        FittedLabel {
            x: 1
            y: 1
            width: bar.width - 4
            height: bar.height - 4
            baseFont: labelFont.font
            color: darkText.color
            text: bar.text
        }
    }
}
