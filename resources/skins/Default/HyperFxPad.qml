import QtQuick 2.15
import Zorlet 1.0

// The HyperFX pad of the master bar: the slot it plays (one of the sixteen
// effect slots, or none), the pad itself, held while pressed, and its
// parameter and mix knobs, which drive the slot only while the pad is held.
Row {
    id: pad

    property real unit: 1
    readonly property string base: "/Engine/HyperFX/"

    spacing: Math.max(2, Math.round(3 * unit))

    StateLeaf { id: touch; path: pad.base + "HyperFXControlTouch" }
    StateLeaf { id: accentColor; colorPath: "/Scheme/Button/FlashState" }

    ListChooser {
        id: slotChoice
        objectName: "HyperFXSlot"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.round(74 * pad.unit)
        height: Math.round(22 * pad.unit)
        listPath: pad.base + "HyperFXControlFX"
        emptyLabel: qsTr("HYPER FX")
        // Its first entry, no slot, reads as none rather than as an answer.
        entriesDisambiguation: "HyperFX slot"
        opensDown: true
        shownEntries: 17
    }
    SkinButton {
        objectName: "HyperFXTouch"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.round(40 * pad.unit)
        height: Math.round(30 * pad.unit)
        label: qsTr("PAD")
        mode: "hold"
        accent: accentColor.color
        path: pad.base + "HyperFXControlTouch"
    }
    SkinKnob {
        objectName: "HyperFXParam"
        width: Math.round(34 * pad.unit)
        height: pad.height
        label: qsTr("PRM")
        path: pad.base + "HyperFXControlParam"
    }
    SkinKnob {
        objectName: "HyperFXMix"
        width: Math.round(34 * pad.unit)
        height: pad.height
        label: qsTr("MIX")
        path: pad.base + "HyperFXControlMix"
    }
}
