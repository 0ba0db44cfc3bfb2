import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// The effects rack of one deck: its slots side by side (effect choice, on,
// mix, the effect's knob and button with their labels) and the rack's
// bypass. In a slot the mix knob and the on button keep a narrow column of
// their own: their labels are short and fixed, while the effect's own knob
// and button show its labels, which may be whole words.
Rectangle {
    id: rack

    property int index: 0
    property int slots: 4
    readonly property string letter: "ABCD".charAt(index)
    readonly property string name: "Deck" + (index + 1)
    readonly property string base: "/Engine/" + name + "/Mixer/FXRack/"
    property real unit: 1
    readonly property int gap: Math.max(2, Math.round(3 * unit))

    color: groupBackground.color
    border.color: borderColor.color
    border.width: 1

    StateLeaf { id: groupBackground; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: lineColor; colorPath: "/Scheme/FxSection/LineColor" }
    StateLeaf { id: deckColor; colorPath: "/Scheme/Deck" + rack.letter }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }

    Item {
        id: side
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; margins: rack.gap }
        width: Math.round(28 * rack.unit)
        FittedLabel {
            id: heading
            objectName: rack.name + "FXLabel"
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Math.round(18 * rack.unit)
            fitHeight: true
            baseFont: labelFont.font
            color: deckColor.color
            text: qsTr("FX %1").arg(rack.letter)
        }
        SkinButton {
            objectName: rack.name + "BypassFX"
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: Math.round(18 * rack.unit)
            label: qsTr("BYP")
            path: rack.base + "BypassFX"
        }
    }

    RowLayout {
        anchors { left: side.right; right: parent.right; top: parent.top; bottom: parent.bottom; margins: rack.gap }
        spacing: rack.gap
        Repeater {
            model: rack.slots
            Rectangle {
                id: slot
                readonly property string slotBase: rack.base + "FX" + (index + 1) + "/"
                readonly property string slotName: rack.name + "FX" + (index + 1)
                // Narrower than the design's two pixels in a smaller window, for
                // the effect's name and labels.
                readonly property int pad: Math.max(1, Math.floor(2 * rack.unit))
                readonly property int fixedColumn: Math.round(19 * rack.unit)
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "transparent"
                border.color: lineColor.color
                border.width: 1

                StateLeaf { id: knobLabel; path: slot.slotBase + "ParamKnobLabel" }
                StateLeaf { id: buttonLabel; path: slot.slotBase + "ParamButtonLabel" }

                ListChooser {
                    id: effect
                    objectName: slot.slotName + "Effect"
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: slot.pad }
                    height: Math.round(16 * rack.unit)
                    listPath: slot.slotBase + "Effect"
                    emptyLabel: "-"
                }
                SkinKnob {
                    id: mix
                    objectName: slot.slotName + "Mix"
                    anchors { left: parent.left; top: effect.bottom; bottom: enable.top; margins: slot.pad }
                    width: slot.fixedColumn
                    label: qsTr("MIX")
                    accent: deckColor.color
                    path: slot.slotBase + "Mix"
                }
                SkinKnob {
                    objectName: slot.slotName + "ParamKnob"
                    anchors { right: parent.right; top: effect.bottom; bottom: enable.top; margins: slot.pad }
                    width: parent.width - 3 * slot.pad - slot.fixedColumn
                    label: knobLabel.text.length > 0 ? knobLabel.shown(knobLabel.text) : qsTr("PRM")
                    accent: deckColor.color
                    path: slot.slotBase + "ParamKnob"
                }
                SkinButton {
                    id: enable
                    objectName: slot.slotName + "Enable"
                    anchors { left: parent.left; bottom: parent.bottom; margins: slot.pad }
                    width: slot.fixedColumn
                    height: Math.round(16 * rack.unit)
                    label: qsTr("ON")
                    accent: deckColor.color
                    path: slot.slotBase + "Enable"
                }
                SkinButton {
                    objectName: slot.slotName + "ParamButton"
                    anchors { right: parent.right; bottom: parent.bottom; margins: slot.pad }
                    width: parent.width - 3 * slot.pad - slot.fixedColumn
                    height: enable.height
                    mode: "hold"
                    label: buttonLabel.text.length > 0 ? buttonLabel.shown(buttonLabel.text) : qsTr("FX")
                    path: slot.slotBase + "ParamButton"
                    litPath: slot.slotBase + "ParamButtonState"
                }
            }
        }
    }
}
