import QtQuick 2.15
import Zorlet 1.0

// A push button over one state leaf. mode "toggle" flips a switch at each
// click, "hold" keeps an action on while pressed, "trigger" fires a one-shot
// action, "index" selects entry `choice` of a list. The button is lit while
// litPath (default: the leaf itself) is on or flashing, or, for "index",
// while its entry is the chosen one.
Rectangle {
    id: button

    property string path: ""
    property string litPath: ""
    property string mode: "toggle"
    property int choice: 0
    // Shrunk to fit rather than cut: a small window and other languages'
    // words leave less room than the design size in English.
    property string label: ""
    // Lit while the switch is off instead (a switch whose "on" a DJ reads
    // the other way round).
    property bool litWhenOff: false
    property color accent: downColor.color
    readonly property alias leaf: target
    readonly property bool lit: mode === "index" ? target.index === choice
                                : litWhenOff ? target.ready && !target.on
                                : (litPath !== "" ? litLeaf.on : target.on)

    implicitWidth: 30
    implicitHeight: 22
    radius: 2
    color: area.pressed ? downColor.color : (lit ? accent : (area.containsMouse ? hoverColor.color : upColor.color))
    border.width: 1
    border.color: borderColor.color

    StateLeaf { id: target; path: button.path }
    StateLeaf { id: litLeaf; path: button.litPath }
    StateLeaf { id: upColor; colorPath: "/Scheme/Button/UpState" }
    StateLeaf { id: downColor; colorPath: "/Scheme/Button/DownState" }
    StateLeaf { id: hoverColor; colorPath: "/Scheme/Button/HoverState" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Button/Border" }
    StateLeaf { id: lightText; colorPath: "/Scheme/Font/Highlight" }
    StateLeaf { id: darkText; colorPath: "/Scheme/Font/Dark" }
    StateLeaf { id: buttonFont; fontPath: "/Scheme/Fonts/Button" }

    // The label takes everything inside the border: on a low button the
    // glyphs reach above and below the text's centred line.
    FittedLabel {
        anchors.fill: parent
        anchors.margins: 1
        fitHeight: true
        baseFont: buttonFont.font
        color: area.pressed || button.lit ? darkText.color : lightText.color
        text: button.label
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onPressed: {
            if (button.mode === "hold")
                target.press()
        }
        onReleased: {
            if (button.mode === "hold")
                target.release()
        }
        onCanceled: {
            if (button.mode === "hold")
                target.release()
        }
        onClicked: {
            if (button.mode === "toggle")
                target.toggle()
            else if (button.mode === "trigger")
                target.trigger()
            else if (button.mode === "index")
                target.setIndex(button.choice)
        }
    }
}
