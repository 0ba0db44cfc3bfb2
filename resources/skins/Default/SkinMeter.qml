import QtQuick 2.15
import Zorlet 1.0

// A level meter over a 0..1 leaf: lit from the bottom (or the left) in the
// scheme's meter colours, low, medium and high thirds.
Rectangle {
    id: meter

    property string path: ""
    property bool horizontal: false
    readonly property real level: Math.max(0, Math.min(1, target.value))

    implicitWidth: horizontal ? 80 : 6
    implicitHeight: horizontal ? 6 : 80
    color: grid.color

    StateLeaf { id: target; path: meter.path }
    StateLeaf { id: grid; colorPath: "/Scheme/Meter/Grid" }
    StateLeaf { id: minColor; colorPath: "/Scheme/Meter/Min" }
    StateLeaf { id: mediumColor; colorPath: "/Scheme/Meter/Medium" }
    StateLeaf { id: maxColor; colorPath: "/Scheme/Meter/Max" }

    Rectangle {
        readonly property real extent: (meter.horizontal ? meter.width : meter.height) * meter.level
        x: 0
        y: meter.horizontal ? 0 : meter.height - extent
        width: meter.horizontal ? extent : meter.width
        height: meter.horizontal ? meter.height : extent
        color: meter.level > 0.85 ? maxColor.color : (meter.level > 0.6 ? mediumColor.color : minColor.color)
    }
}
