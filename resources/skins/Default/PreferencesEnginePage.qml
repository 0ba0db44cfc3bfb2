import QtQuick 2.15
import Zorlet 1.0

// The engine's preferences: every listed leaf of "/Engine/Preferences" that
// offers a choice, in two columns, in the node's order.
FocusScope {
    id: page

    // The preferences' labels by leaf name (the names keep their spelling:
    // saved states, mappings and snapshots know them).
    readonly property var labels: ({
        "SkipProtection": qsTr("Skip protection"),
        "RelativeModeBehviour": qsTr("Relative mode behaviour"),
        "AutoRelativeSpeed": qsTr("Relative speed"),
        "AutoSetupKnownDevices": qsTr("Set up known devices"),
        "CueExclusive": qsTr("Exclusive cue"),
        "ResetSpeedOnFileLoad": qsTr("Reset speed on load"),
        "AutoGain": qsTr("Auto gain (dB)"),
        "Tooltips": qsTr("Tooltips"),
        "TransportMode": qsTr("Transport mode"),
        "SyncMode": qsTr("Sync mode"),
        "QuantizeTo16th": qsTr("Quantize to 16th"),
        "LoopOutMode": qsTr("Loop out mode"),
        "QuickloopSize": qsTr("Quick loop size"),
        "QuickloopMode": qsTr("Quick loop mode"),
        "EffectsMode": qsTr("Effects mode"),
        "SearchITunes": qsTr("Search iTunes"),
        "SearchIPod": qsTr("Search iPod"),
        "WarnDeckPlaying": qsTr("Load on a playing deck"),
        "MusicalStyle": qsTr("Musical style"),
        "BPMLowLimit": qsTr("Lowest BPM"),
        "BPMHighLimit": qsTr("Highest BPM"),
        "ResetSampleCounter": qsTr("Reset sample counter"),
        "SampleCounter": qsTr("Sample counter"),
        "ScratchSensivity": qsTr("Scratch sensitivity"),
        "NudgeSensivity": qsTr("Nudge sensitivity"),
        "MCOutputPhaseOffset": qsTr("Beat clock output offset"),
        "MCInputPhaseOffset": qsTr("Beat clock input offset"),
        "MIDIStopBehaviour": qsTr("On MIDI stop"),
        "SendMIDIBeatFlash": qsTr("Send MIDI beat flash"),
        "PlatterSpeedTolerance": qsTr("Platter speed tolerance"),
        "WheelStoppedMovingTime": qsTr("Wheel stop time (%)")
    })
    // A leaf without a label shows the words of its name: "AutoGain" ->
    // "Auto Gain", "BPMLowLimit" -> "BPM Low Limit".
    function leafLabel(name) {
        if (labels.hasOwnProperty(name))
            return labels[name]
        return name.replace(/([a-z0-9])([A-Z])/g, "$1 $2")
                   .replace(/([A-Z]{2,})([A-Z][a-z])/g, "$1 $2")
                   .replace(/([A-Za-z])([0-9])/g, "$1 $2")
    }

    ZorletChildListPropertyModel {
        id: leaves
        stateProperty: Zorlet.getProperty("/Engine/Preferences/children")
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: grid.height
        boundsBehavior: Flickable.StopAtBounds

        Grid {
            id: grid
            width: flick.width
            columns: 2
            columnSpacing: 16
            rowSpacing: 8

            Repeater {
                model: leaves

                PreferencesChoice {
                    objectName: "Preferences_" + display
                    width: (grid.width - grid.columnSpacing) / 2
                    labelWidth: width * 0.55
                    label: page.leafLabel(display)
                    path: "/Engine/Preferences/" + display
                    visible: usable
                    onActiveFocusChanged: {
                        if (activeFocus) {
                            if (y < flick.contentY)
                                flick.contentY = y
                            else if (y + height > flick.contentY + flick.height)
                                flick.contentY = y + height - flick.height
                        }
                    }
                }
            }
        }
    }
}
