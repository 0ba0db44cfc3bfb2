import QtQuick 2.15
import Zorlet 1.0

// Timecode calibration: for each of the four timecode inputs the kind of
// control medium, its lead-in and the signal threshold, with the decoder's
// live speed, position and error beside them.
FocusScope {
    id: page

    StateLeaf { id: labelColor; colorPath: "/Scheme/Dialog/Font" }
    StateLeaf { id: valueColor; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Preferences/Label" }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: inputs.height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: inputs
            width: flick.width
            spacing: 10

            Repeater {
                model: 4

                Column {
                    id: input
                    readonly property string base: "/Engine/Preferences/CalibrationControl" + (index + 1) + "/"
                    width: inputs.width
                    spacing: 4

                    StateLeaf { id: velocity; path: input.base + "Velocity" }
                    StateLeaf { id: position; path: input.base + "Position" }
                    StateLeaf { id: errorIndex; path: input.base + "ErrorIndex" }

                    Text {
                        color: labelColor.color
                        font.family: labelFont.font.family
                        font.pointSize: labelFont.font.pointSize > 0 ? labelFont.font.pointSize : 9
                        font.bold: true
                        text: qsTr("Timecode input %1").arg(index + 1)
                    }
                    Row {
                        id: choices
                        spacing: 8
                        // Whole pixels: a box ending between two pixels at
                        // the page's edge loses its right border there.
                        readonly property int room: input.width - 2 * spacing
                        PreferencesChoice {
                            id: medium
                            objectName: "PreferencesTimecodeType" + (index + 1)
                            width: Math.floor(choices.room * 0.36)
                            labelWidth: 70
                            label: qsTr("Medium")
                            path: input.base + "ControlType"
                        }
                        PreferencesChoice {
                            id: leadIn
                            objectName: "PreferencesTimecodeLeadIn" + (index + 1)
                            width: Math.floor(choices.room * 0.26)
                            labelWidth: 70
                            label: qsTr("Lead-in")
                            path: input.base + "LeadIn"
                        }
                        PreferencesChoice {
                            objectName: "PreferencesTimecodeThreshold" + (index + 1)
                            width: choices.room - medium.width - leadIn.width
                            labelWidth: 120
                            label: qsTr("Threshold (dB)")
                            path: input.base + "PowerThreashold(dB)"
                        }
                    }
                    Text {
                        objectName: "PreferencesTimecodeFigures" + (index + 1)
                        color: valueColor.color
                        font: labelFont.font
                        text: qsTr("Speed %1   Position %2   Error %3")
                              .arg(velocity.text.length > 0 ? velocity.text : "-")
                              .arg(position.text.length > 0 ? position.text : "-")
                              .arg(errorIndex.text.length > 0 ? errorIndex.text : "-")
                    }
                }
            }
        }
    }
}
