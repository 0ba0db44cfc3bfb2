import QtQuick 2.15
import Zorlet 1.0

// The gig timer of the master bar: the time left of the set. Click the time
// to type a duration ("01:30") or the clock time the set ends ("23:45"),
// Enter keeps it, Escape drops it; GO counts the duration down, END counts
// down to the clock time, RST stops and clears. The time flashes from the
// last second on. While the time is typed every key belongs to it, none to
// the keyboard mapping.
Row {
    id: timer

    property real unit: 1
    readonly property string base: "/Engine/GigTimer/"
    readonly property bool editing: input.activeFocus
    property int keyboardState: -1

    spacing: Math.max(2, Math.round(2 * unit))

    StateLeaf { id: timeValue; path: timer.base + "TimeValue" }
    StateLeaf { id: isEditing; path: timer.base + "IsEditing" }
    StateLeaf { id: isCounting; path: timer.base + "IsCounting" }
    StateLeaf { id: isFlashing; path: timer.base + "IsFlashing" }
    StateLeaf { id: boxColor; colorPath: "/Scheme/ComboBox/Background" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/ComboBox/Border" }
    StateLeaf { id: focusColor; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: textColor; colorPath: "/Scheme/Recorder/Display" }
    StateLeaf { id: warnColor; colorPath: "/Scheme/Recorder/Recording" }
    StateLeaf { id: valueFont; fontPath: "/Scheme/Fonts/ValueBox" }

    Component.onCompleted: keyboardState = Zorlet.createKeyboardState("All")
    Component.onDestruction: {
        if (keyboardState > 0 && typeof Zorlet !== "undefined" && Zorlet)
            Zorlet.destroyKeyboardState(keyboardState)
    }
    onEditingChanged: {
        isEditing.setOn(editing)
        if (keyboardState > 0) {
            if (editing)
                Zorlet.raiseKeyboardState(keyboardState)
            else
                Zorlet.resetKeyboardState(keyboardState)
        }
        if (!editing)
            input.text = Qt.binding(function() { return timeValue.text })
    }

    // Half a second on, half off, only while the timer flashes.
    property bool blink: false
    Timer {
        interval: 500
        repeat: true
        running: isFlashing.on
        onRunningChanged: timer.blink = false
        onTriggered: timer.blink = !timer.blink
    }

    Rectangle {
        objectName: "GigTimerBox"
        width: Math.round(70 * timer.unit)
        height: Math.round(22 * timer.unit)
        color: boxColor.color
        border.width: timer.editing ? 2 : 1
        border.color: timer.editing ? focusColor.color : borderColor.color

        // The time shrinks where the box is narrower than the longest time
        // the timer shows; the box clips what is typed beyond it.
        TextMetrics { id: longestTime; font: valueFont.font; text: "00:00:00" }
        TextInput {
            id: input
            objectName: "GigTimerTime"
            anchors.fill: parent
            anchors.leftMargin: 3
            anchors.rightMargin: 3
            anchors.topMargin: 1
            anchors.bottomMargin: 1
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            selectByMouse: true
            maximumLength: 12
            font: width >= longestTime.advanceWidth ? valueFont.font
                  : Qt.font({ family: valueFont.font.family, italic: valueFont.font.italic, weight: valueFont.font.weight,
                              pointSize: Math.max(1, valueFont.font.pointSize * width / longestTime.advanceWidth) })
            color: isFlashing.on ? (timer.blink ? boxColor.color : warnColor.color) : textColor.color
            text: timeValue.text
            onAccepted: {
                timeValue.setText(text)
                focus = false
            }
            Keys.onEscapePressed: focus = false
        }
    }
    SkinButton {
        objectName: "GigTimerStart"
        label: qsTr("GO")
        mode: "trigger"
        path: timer.base + "StartTimer"
        litPath: timer.base + "IsCounting"
        width: Math.round(30 * timer.unit); height: Math.round(22 * timer.unit)
    }
    SkinButton {
        objectName: "GigTimerEnd"
        label: qsTr("END")
        mode: "trigger"
        path: timer.base + "EndTimer"
        litPath: timer.base + "IsCounting"
        width: Math.round(32 * timer.unit); height: Math.round(22 * timer.unit)
    }
    SkinButton {
        objectName: "GigTimerReset"
        label: qsTr("RST")
        mode: "trigger"
        path: timer.base + "ResetTimer"
        width: Math.round(30 * timer.unit); height: Math.round(22 * timer.unit)
    }
}
