import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// One channel of the mixer: gain and the three equaliser bands, each with
// its kill, the headphone cue, the volume fader and its meter, and the
// crossfader sides the deck plays on.
Rectangle {
    id: channel

    property int index: 0
    readonly property string letter: "ABCD".charAt(index)
    readonly property string name: "Deck" + (index + 1)
    readonly property string base: "/Engine/" + name + "/Mixer/"
    property real unit: 1
    readonly property int gap: Math.max(2, Math.round(3 * unit))
    readonly property int killHeight: Math.max(12, Math.round(14 * unit))

    color: "transparent"
    border.color: separator.color
    border.width: 1

    StateLeaf { id: deckColor; colorPath: "/Scheme/Deck" + channel.letter }
    StateLeaf { id: separator; colorPath: "/Scheme/Separator" }
    StateLeaf { id: killColor; colorPath: "/Scheme/RingButton/KillState" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/DeckLabel" }

    FittedLabel {
        id: heading
        objectName: channel.name + "MixerLabel"
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: channel.gap }
        height: Math.round(16 * channel.unit)
        fitHeight: true
        baseFont: labelFont.font
        color: deckColor.color
        text: channel.letter
    }

    // The four bands (knob with its kill beside it) take about seven tenths
    // of what the fixed rows leave; the volume fader the rest.
    readonly property real bodyHeight: height - heading.height - pfl.height - sides.height - 8 * gap
    readonly property int bandHeight: Math.max(24, Math.floor(bodyHeight * 0.7 / 4))
    readonly property int killWidth: Math.round(16 * unit)

    Column {
        id: bands
        anchors { left: parent.left; right: parent.right; top: heading.bottom; margins: channel.gap }
        spacing: 0

        Repeater {
            model: [["EqGain", "GainKill", qsTr("GAIN")], ["EqHigh", "EqHighKill", qsTr("HIGH")],
                    ["EqMid", "EqMidKill", qsTr("MID")], ["EqLow", "EqLowKill", qsTr("LOW")]]
            Item {
                width: bands.width
                height: channel.bandHeight
                SkinKnob {
                    id: knob
                    objectName: channel.name + modelData[0]
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom; bottomMargin: channel.gap }
                    width: parent.width - channel.killWidth - channel.gap
                    label: modelData[2]
                    accent: deckColor.color
                    path: channel.base + modelData[0]
                }
                SkinButton {
                    objectName: channel.name + modelData[1]
                    anchors { right: parent.right; verticalCenter: knob.verticalCenter }
                    width: channel.killWidth
                    height: channel.killHeight
                    label: qsTr("K")
                    accent: killColor.color
                    path: channel.base + modelData[1]
                }
            }
        }
    }

    SkinButton {
        id: pfl
        objectName: channel.name + "PFL"
        anchors { left: parent.left; right: parent.right; top: bands.bottom; margins: channel.gap }
        height: Math.round(20 * channel.unit)
        label: qsTr("CUE")
        accent: deckColor.color
        path: channel.base + "PFL"
    }

    SkinFader {
        id: volume
        objectName: channel.name + "Volume"
        anchors { top: pfl.bottom; bottom: sides.top; margins: channel.gap }
        x: Math.round(channel.width / 2 - width / 2 - meter.width / 2 - channel.gap / 2)
        width: Math.round(22 * channel.unit)
        accent: deckColor.color
        path: channel.base + "Volume"
    }

    SkinMeter {
        id: meter
        objectName: channel.name + "VolumeMeter"
        anchors { left: volume.right; leftMargin: channel.gap; top: volume.top; bottom: volume.bottom }
        width: Math.max(4, Math.round(6 * channel.unit))
        path: channel.base + "VolumeMeter"
    }

    // The crossfader side: left, both, right.
    RowLayout {
        id: sides
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: channel.gap }
        height: channel.killHeight
        spacing: channel.gap
        SkinButton {
            objectName: channel.name + "CrossfaderLeft"
            label: qsTr("L")
            path: "/Engine/Master/" + channel.name + "CrossfaderLeft"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: channel.name + "CrossfaderRight"
            label: qsTr("R")
            path: "/Engine/Master/" + channel.name + "CrossfaderRight"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
    }
}
