import QtQuick 2.15
import Zorlet 1.0

// What the library is doing in the background: the running track analysis
// and the folder adding, each as a bar with its text, and the number of
// running library jobs. Empty (and no wider than nothing) while the library
// is idle, so the search field keeps its room.
Item {
    id: activity

    readonly property string root: "/Engine/Browser/"
    readonly property bool analysing: analyzeInfo.text.length > 0
    readonly property bool adding: addingVisible.on
    readonly property int busyCount: busy.ready ? Math.max(0, Math.round(busy.number)) : 0
    readonly property bool active: analysing || adding || busyCount > 0

    StateLeaf { id: analyzeProgress; path: activity.root + "BrowserAnalyzeProgress" }
    StateLeaf { id: analyzeInfo; path: activity.root + "BrowserAnalyzeProgressInfo" }
    StateLeaf { id: addingVisible; path: activity.root + "BrowserAddingProgressVisible" }
    StateLeaf { id: addingProgress; path: activity.root + "BrowserAddingProgress" }
    StateLeaf { id: addingInfo; path: activity.root + "BrowserAddingProgressInfo" }
    StateLeaf { id: busy; path: activity.root + "Busy" }
    StateLeaf { id: labelColor; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Label" }

    // Each bar as wide as one alone was; the panel may give less.
    implicitWidth: active ? 320 * Math.max(1, bars.shown) + (bars.shown > 1 ? bars.spacing : 0) : 0
    visible: active

    Text {
        id: busyLabel
        objectName: "LibraryBusy"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: activity.busyCount > 0
        width: visible ? implicitWidth : 0
        color: labelColor.color
        font: labelFont.font
        text: qsTr("Busy (%1)").arg(activity.busyCount)
    }

    // Both at once sit side by side, each the panel's height: stacked, each
    // would be too low for its text.
    Row {
        id: bars
        readonly property int shown: (activity.analysing ? 1 : 0) + (activity.adding ? 1 : 0)
        readonly property real barWidth: shown > 1 ? (width - spacing) / 2 : width
        anchors { left: parent.left; right: busyLabel.left; rightMargin: busyLabel.visible ? 6 : 0
                  top: parent.top; bottom: parent.bottom }
        spacing: 2
        LibraryProgressBar {
            objectName: "LibraryAnalysisProgress"
            visible: activity.analysing
            width: bars.barWidth
            height: bars.height
            fraction: analyzeProgress.value
            text: analyzeInfo.text
        }
        LibraryProgressBar {
            objectName: "LibraryAddingProgress"
            visible: activity.adding
            width: bars.barWidth
            height: bars.height
            fraction: addingProgress.value
            text: addingInfo.text.length > 0 ? addingInfo.text : qsTr("Adding")
        }
    }
}
