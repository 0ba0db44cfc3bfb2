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

    // A text too wide for the bar at the smallest size still read loses the
    // middle of its path; the count and percent in brackets at its end stay
    // whole.
    readonly property var counts: /\s*\([^()]*\d[^()]*\)\s*$/.exec(text)
    readonly property string tail: counts ? counts[0] : ""
    readonly property string shownText: {
        if (label.width <= 0 || whole.advanceWidth + 1 <= label.width)
            return text
        return shortened.elidedText + tail
    }

    FittedLabel {
        id: label
        anchors.fill: parent
        anchors.margins: 2
        baseFont: labelFont.font
        color: labelColor.color
        text: bar.shownText
    }
    // The whole text and its shortened path, measured in the regular
    // weight, the narrowest the label draws, at the smallest size still read
    // at the window's scale (the label's own floor lies a point below that
    // in a small window, too small for a path).
    TextMetrics {
        id: whole
        font: label.baseFontAt(Math.max(label.minimumPointSize, Math.round(6 * label.floorScale)), true)
        text: bar.text
    }
    TextMetrics {
        id: tailWidth
        font: whole.font
        text: bar.tail
    }
    TextMetrics {
        id: shortened
        font: whole.font
        text: bar.text.substring(0, bar.text.length - bar.tail.length)
        elide: Text.ElideMiddle
        elideWidth: Math.max(0, label.width - tailWidth.advanceWidth - 2)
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
            text: bar.shownText
        }
    }
}
