import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// The master section along the top: master volume and meter, headphone mix
// and volume, the recorder with its file and time, the master tempo with
// tap and steps, the metronome, the master deck, the gig timer, the HyperFX
// pad and the preferences switch.
Rectangle {
    id: bar

    property real unit: 1
    readonly property int gap: Math.max(2, Math.round(4 * unit))
    readonly property int buttonWidth: Math.round(46 * unit)
    readonly property string base: "/Engine/Master/"

    color: groupBackground.color
    border.color: borderColor.color
    border.width: 1

    StateLeaf { id: groupBackground; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: normalText; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: masterText; colorPath: "/Scheme/Master/ItemForeground" }
    StateLeaf { id: recordingColor; colorPath: "/Scheme/Recorder/Recording" }
    StateLeaf { id: recorderDisplay; colorPath: "/Scheme/Recorder/Display" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }
    StateLeaf { id: valueFont; fontPath: "/Scheme/Fonts/ValueBox" }
    StateLeaf { id: bpmFont; fontPath: "/Scheme/Fonts/BPM" }
    StateLeaf { id: recordFile; path: bar.base + "RecordFile" }
    StateLeaf { id: recordTime; path: bar.base + "RecordTime" }
    StateLeaf { id: masterTempo; path: bar.base + "MasterTempo" }
    StateLeaf { id: record; path: bar.base + "Record" }

    RowLayout {
        anchors { fill: parent; margins: bar.gap }
        spacing: bar.gap * 2

        SkinKnob {
            objectName: "MasterVolume"
            label: qsTr("MASTER")
            path: bar.base + "MasterVolume"
            Layout.preferredWidth: Math.round(58 * bar.unit); Layout.fillHeight: true
        }
        SkinMeter {
            objectName: "MasterMeter"
            horizontal: true
            path: bar.base + "MasterMeter"
            Layout.preferredWidth: Math.round(90 * bar.unit)
            Layout.preferredHeight: Math.round(8 * bar.unit)
        }
        SkinKnob {
            objectName: "CueMix"
            label: qsTr("CUE MIX")
            path: bar.base + "CueMix"
            Layout.preferredWidth: Math.round(58 * bar.unit); Layout.fillHeight: true
        }
        SkinKnob {
            objectName: "CueVolume"
            label: qsTr("PHONES")
            path: bar.base + "CueVolume"
            Layout.preferredWidth: Math.round(58 * bar.unit); Layout.fillHeight: true
        }

        SkinButton {
            objectName: "Record"
            label: qsTr("REC")
            accent: recordingColor.color
            path: bar.base + "Record"
            Layout.preferredWidth: bar.buttonWidth; Layout.preferredHeight: Math.round(22 * bar.unit)
        }
        // The recording's file: a click chooses where it goes. A path keeps
        // its size and gives up its middle; the word shown until a file is
        // chosen shrinks to show whole.
        FittedLabel {
            objectName: "RecordFile"
            Layout.preferredWidth: Math.round(120 * bar.unit)
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            fontSizeMode: recordFile.text.indexOf("/") < 0 ? Text.HorizontalFit : Text.FixedSize
            elide: Text.ElideMiddle
            baseFont: valueFont.font
            color: record.on ? recordingColor.color : recorderDisplay.color
            text: recordFile.shown(recordFile.text)
            MouseArea {
                anchors.fill: parent
                onClicked: Zorlet.setSaveFileName(bar.base + "RecordFile", qsTr("Wave (*.wav)"), "")
            }
        }
        FittedLabel {
            objectName: "RecordTime"
            Layout.preferredWidth: Math.round(60 * bar.unit)
            horizontalAlignment: Text.AlignLeft
            baseFont: valueFont.font
            color: record.on ? recordingColor.color : recorderDisplay.color
            text: recordTime.text
        }

        SkinButton {
            objectName: "MasterTempoDown"
            label: "-"
            mode: "hold"
            path: bar.base + "DecrementMasterTempo"
            Layout.preferredWidth: Math.round(22 * bar.unit); Layout.preferredHeight: Math.round(22 * bar.unit)
        }
        // Sized by the bar, not by the tempo it shows at the size that fits.
        Item {
            Layout.preferredWidth: Math.round(64 * bar.unit)
            Layout.fillHeight: true
            FittedLabel {
                objectName: "MasterTempo"
                anchors.fill: parent
                baseFont: bpmFont.font
                color: masterText.color
                text: masterTempo.ready ? masterTempo.unnormalized.toFixed(2) : ""
            }
        }
        SkinButton {
            objectName: "MasterTempoUp"
            label: "+"
            mode: "hold"
            path: bar.base + "IncrementMasterTempo"
            Layout.preferredWidth: Math.round(22 * bar.unit); Layout.preferredHeight: Math.round(22 * bar.unit)
        }
        SkinButton {
            objectName: "MasterTempoTap"
            label: qsTr("TAP")
            mode: "trigger"
            path: bar.base + "TapMasterTempo"
            Layout.preferredWidth: bar.buttonWidth; Layout.preferredHeight: Math.round(22 * bar.unit)
        }
        SkinButton {
            objectName: "Metronome"
            label: qsTr("CLICK")
            path: bar.base + "Metronome"
            Layout.preferredWidth: bar.buttonWidth; Layout.preferredHeight: Math.round(22 * bar.unit)
        }
        ChoiceButton {
            objectName: "MasterDeck"
            listPath: bar.base + "MasterDeck"
            emptyLabel: qsTr("MASTER")
            Layout.preferredWidth: bar.buttonWidth; Layout.preferredHeight: Math.round(22 * bar.unit)
        }

        Item { Layout.fillWidth: true }

        GigTimer {
            objectName: "GigTimer"
            unit: bar.unit
            Layout.alignment: Qt.AlignVCenter
        }
        HyperFxPad {
            objectName: "HyperFX"
            unit: bar.unit
            Layout.fillHeight: true
        }

        SkinButton {
            objectName: "ShowPreferences"
            label: qsTr("SETUP")
            path: "/GUI/ShowPreferences"
            Layout.preferredWidth: Math.round(56 * bar.unit); Layout.preferredHeight: Math.round(22 * bar.unit)
        }
    }
}
