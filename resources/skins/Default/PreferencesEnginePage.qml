import QtQuick 2.15
import Zorlet 1.0

// The engine's preferences: every listed leaf of "/Engine/Preferences" that
// offers a choice, in two columns, in the node's order.
FocusScope {
    id: page

    // The words of a leaf name: "AutoGain" -> "Auto Gain", "BPMLowLimit" ->
    // "BPM Low Limit", "SearchITunes" -> "Search ITunes", "QuantizeTo16th" ->
    // "Quantize To 16th".
    function leafLabel(name) {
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
