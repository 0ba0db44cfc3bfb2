import QtQuick 2.15
import Zorlet 1.0

// A fader over a 0..1 leaf, vertical (0 at the bottom) or horizontal (0 at
// the left). Press anywhere to grab the handle, drag to move it; the wheel
// steps it; a double click sets the default value.
Rectangle {
    id: fader

    property string path: ""
    property bool horizontal: false
    property color accent: indicator.color
    readonly property alias leaf: target
    readonly property real handleLength: horizontal ? Math.max(10, height * 0.9) : Math.max(10, width * 0.9)

    implicitWidth: horizontal ? 120 : 20
    implicitHeight: horizontal ? 20 : 120
    color: frameBackground.color
    border.color: frame.color
    border.width: 1

    StateLeaf { id: target; path: fader.path }
    StateLeaf { id: frameBackground; colorPath: "/Scheme/Slider/FrameBackground" }
    StateLeaf { id: frame; colorPath: "/Scheme/Slider/Frame" }
    StateLeaf { id: handleColor; colorPath: "/Scheme/Slider/Handle" }
    StateLeaf { id: indicator; colorPath: "/Scheme/Slider/Indicator" }

    Rectangle {
        // The groove.
        color: frame.color
        x: fader.horizontal ? fader.handleLength / 2 : fader.width / 2 - 1
        y: fader.horizontal ? fader.height / 2 - 1 : fader.handleLength / 2
        width: fader.horizontal ? fader.width - fader.handleLength : 2
        height: fader.horizontal ? 2 : fader.height - fader.handleLength
    }

    Rectangle {
        id: handle
        readonly property real travel: (fader.horizontal ? fader.width : fader.height) - fader.handleLength
        x: fader.horizontal ? travel * target.value : 1
        y: fader.horizontal ? 1 : travel * (1 - target.value)
        width: fader.horizontal ? fader.handleLength : fader.width - 2
        height: fader.horizontal ? fader.height - 2 : fader.handleLength
        color: handleColor.color
        radius: 2

        Rectangle {
            anchors.centerIn: parent
            width: fader.horizontal ? 2 : parent.width - 4
            height: fader.horizontal ? parent.height - 4 : 2
            color: fader.accent
        }
    }

    MouseArea {
        anchors.fill: parent
        function valueAt(mouse) {
            if (handle.travel <= 0)
                return target.value
            return fader.horizontal ? (mouse.x - fader.handleLength / 2) / handle.travel
                                    : 1 - (mouse.y - fader.handleLength / 2) / handle.travel
        }
        onPressed: target.set(valueAt(mouse))
        onPositionChanged: target.set(valueAt(mouse))
        onDoubleClicked: {
            if (target.has("defaultValue"))
                target.set(target.translator.defaultValue)
        }
        onWheel: target.step(wheel.angleDelta.y > 0 ? 0.02 : -0.02)
    }
}
