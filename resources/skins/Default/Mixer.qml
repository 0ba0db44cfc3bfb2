import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// The four channels in deck order (C and A left of B and D, as the decks
// sit), and under them the crossfader with its style.
Rectangle {
    id: mixer

    property real unit: 1
    readonly property int gap: Math.max(2, Math.round(4 * unit))

    color: groupBackground.color
    border.color: borderColor.color
    border.width: 1

    StateLeaf { id: groupBackground; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: crossfaderBackground; colorPath: "/Scheme/Crossfader/Background" }

    RowLayout {
        id: channels
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: crossfaderRow.top; margins: mixer.gap }
        spacing: mixer.gap
        Repeater {
            model: [2, 0, 1, 3]
            MixerChannel {
                index: modelData
                unit: mixer.unit
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
        }
    }

    Item {
        id: crossfaderRow
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: mixer.gap }
        height: Math.round(24 * mixer.unit)

        ChoiceButton {
            id: style
            objectName: "CrossfaderStyle"
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            width: Math.round(64 * mixer.unit)
            listPath: "/Engine/Master/CrossfaderStyleSelect"
            emptyLabel: qsTr("STYLE")
        }
        SkinFader {
            objectName: "Crossfader"
            anchors { left: style.right; leftMargin: mixer.gap; right: parent.right; top: parent.top; bottom: parent.bottom }
            horizontal: true
            color: crossfaderBackground.color
            path: "/Engine/Master/Crossfader"
        }
    }
}
