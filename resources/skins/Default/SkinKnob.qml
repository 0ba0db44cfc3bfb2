import QtQuick 2.15
import Zorlet 1.0

// A rotary knob over a 0..1 leaf: drag up or down (or turn the wheel) to
// change it, double-click for the default. The knob is an SVG drawing turned
// from -135 to +135 degrees; a ring shows the value.
Item {
    id: knob

    property string path: ""
    // Shrunk to fit rather than cut.
    property string label: ""
    property color accent: needle.color
    readonly property alias leaf: target

    implicitWidth: 34
    implicitHeight: 34 + caption.height

    StateLeaf { id: target; path: knob.path }
    StateLeaf { id: needle; colorPath: "/Scheme/Dial/Needle" }
    StateLeaf { id: ringColor; colorPath: "/Scheme/Dial/KnobRing" }
    StateLeaf { id: bodyColor; colorPath: "/Scheme/Dial/Border" }
    StateLeaf { id: edgeColor; colorPath: "/Scheme/Dial/Background" }
    StateLeaf { id: textColor; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }

    SvgDocument { id: art; source: Qt.resolvedUrl("Svg/Knob.svg") }

    SvgItem {
        id: dial
        document: art
        width: Math.min(knob.width, knob.height - caption.height)
        height: width
        anchors.horizontalCenter: parent.horizontalCenter
        rotation: -135 + 270 * target.value

        // The drawing in the scheme's colours, again whenever one changes.
        readonly property var look: [ringColor.color, bodyColor.color, edgeColor.color, knob.accent]
        onLookChanged: restyle()
        Component.onCompleted: restyle()
        function restyle() {
            setFill("ring", ringColor.color)
            setFill("body", bodyColor.color)
            setStrokeFill("body", edgeColor.color)
            setFill("pointer", knob.accent)
        }
    }

    FittedLabel {
        id: caption
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: knob.width
        baseFont: labelFont.font
        color: textColor.color
        text: knob.label
    }

    MouseArea {
        id: area
        anchors.fill: dial
        property real startY: 0
        property real startValue: 0
        onPressed: {
            startY = mouse.y
            startValue = target.value
        }
        onPositionChanged: target.set(startValue + (startY - mouse.y) / 150)
        onDoubleClicked: {
            if (target.has("defaultValue"))
                target.set(target.translator.defaultValue)
        }
        onWheel: target.step(wheel.angleDelta.y > 0 ? 0.02 : -0.02)
    }
}
