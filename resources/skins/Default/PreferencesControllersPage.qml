import QtQuick 2.15
import Zorlet 1.0

// Controllers: the MIDI devices with their state (a click turns one on or
// off), the beat clock's input and output, and the mapping of the chosen
// device: its assignments grouped as the assignment editor lists them, each
// with its path editable and deletable, a Learn button and saving to a file. Learn itself runs on the
// surface (the dialog asks its owner through learnRequested).
FocusScope {
    id: page

    signal learnRequested()

    readonly property string handlerBase: "/Engine/ControllerDevicesControl/"
    readonly property string editorBase: "/Engine/AssignmentOperator/"

    StateLeaf { id: labelColor; colorPath: "/Scheme/Dialog/Font" }
    StateLeaf { id: valueColor; colorPath: "/Scheme/Font/Light" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Preferences/Label" }
    StateLeaf { id: midiDevices; path: page.handlerBase + "MIDIDevices/children" }
    StateLeaf { id: refresh; path: page.handlerBase + "RefreshControllerDevices" }
    StateLeaf { id: assignments; path: page.editorBase + "Assignments" }
    StateLeaf { id: deleteAssignment; path: page.editorBase + "DeleteAssignment" }

    // The device leaves name their full paths; the last part is the name.
    function nameOf(path) {
        return path.substring(path.lastIndexOf("/") + 1)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            width: flick.width
            spacing: 8

            Text {
                color: labelColor.color
                font.family: labelFont.font.family
                font.pointSize: labelFont.font.pointSize > 0 ? labelFont.font.pointSize : 9
                font.bold: true
                text: qsTr("MIDI devices")
            }
            Text {
                objectName: "ControllersNoDevices"
                visible: devices.count === 0
                color: valueColor.color
                font: labelFont.font
                text: qsTr("No MIDI device is connected.")
            }
            Repeater {
                id: devices
                model: midiDevices.entries

                Row {
                    id: device
                    spacing: 8
                    readonly property string devicePath: modelData.charAt(0) === "/"
                                                         ? modelData : page.handlerBase + "MIDIDevices/" + modelData
                    StateLeaf { id: active; path: device.devicePath }
                    Text {
                        objectName: "ControllersDeviceName" + index
                        width: 260
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        color: valueColor.color
                        font: labelFont.font
                        text: page.nameOf(device.devicePath)
                    }
                    DialogButton {
                        objectName: "ControllersDeviceState" + index
                        width: 100
                        checked: active.on
                        text: active.on ? qsTr("Active") : qsTr("Inactive")
                        onClicked: active.toggle()
                    }
                }
            }
            DialogButton {
                objectName: "ControllersRescan"
                text: qsTr("Search again")
                onClicked: refresh.trigger()
            }

            Text {
                color: labelColor.color
                font.family: labelFont.font.family
                font.pointSize: labelFont.font.pointSize > 0 ? labelFont.font.pointSize : 9
                font.bold: true
                text: qsTr("Beat clock")
            }
            Row {
                spacing: 8
                PreferencesChoice {
                    objectName: "ControllersClockIn"
                    width: (content.width - 8) / 2
                    labelWidth: 90
                    label: qsTr("Input")
                    path: page.handlerBase + "MCInDevices"
                }
                PreferencesChoice {
                    objectName: "ControllersClockOut"
                    width: (content.width - 8) / 2
                    labelWidth: 90
                    label: qsTr("Output")
                    path: page.handlerBase + "MCOutDevices"
                }
            }

            Text {
                color: labelColor.color
                font.family: labelFont.font.family
                font.pointSize: labelFont.font.pointSize > 0 ? labelFont.font.pointSize : 9
                font.bold: true
                text: qsTr("Mapping")
            }
            Row {
                spacing: 8
                PreferencesChoice {
                    objectName: "ControllersMappedDevice"
                    width: Math.min(420, content.width - 216)
                    labelWidth: 90
                    label: qsTr("Device")
                    path: page.editorBase + "ControllerDevices"
                }
                DialogButton {
                    objectName: "ControllersLearn"
                    width: 100
                    text: qsTr("Learn")
                    onClicked: page.learnRequested()
                }
                DialogButton {
                    objectName: "ControllersSave"
                    width: 100
                    text: qsTr("Save...")
                    onClicked: Zorlet.setSaveFileName(page.editorBase + "SaveAssignment", qsTr("Mapping (*.xml)"), "")
                }
            }
            Text {
                objectName: "ControllersNoAssignments"
                visible: assignmentList.count === 0
                color: valueColor.color
                font: labelFont.font
                text: qsTr("This device has no assignments. Press Learn, click a control of the surface, then move the controller's control.")
                width: content.width
                wrapMode: Text.WordWrap
            }
            Repeater {
                id: assignmentList
                model: assignments.entries

                Column {
                    id: entry
                    spacing: 4
                    StateLeaf { id: record; path: modelData }
                    readonly property QtObject info: record.translator
                    readonly property int flags: info && typeof info.flags !== "undefined" ? info.flags : 0
                    // Bit 12 marks a group's headline.
                    readonly property bool headline: (flags & 0x1000) !== 0
                    readonly property string text: info && typeof info.path === "string" ? info.path : ""
                    readonly property string assignment: info && typeof info.pathToAssignment === "string"
                                                         ? info.pathToAssignment : ""
                    property bool editing: false
                    // The assignment itself: its translator carries its target or source path.
                    StateLeaf { id: settings; path: entry.headline ? "" : entry.assignment }
                    onAssignmentChanged: editing = false

                    Row {
                        spacing: 8
                        height: 26
                        Text {
                            objectName: "ControllersAssignment" + index
                            width: entry.headline ? content.width : content.width - 224
                            anchors.verticalCenter: parent.verticalCenter
                            leftPadding: entry.headline ? 0 : 16
                            elide: Text.ElideRight
                            color: entry.headline ? labelColor.color : valueColor.color
                            font.family: labelFont.font.family
                            font.pointSize: labelFont.font.pointSize > 0 ? labelFont.font.pointSize : 9
                            font.bold: entry.headline
                            text: entry.text
                        }
                        DialogButton {
                            objectName: "ControllersEdit" + index
                            visible: !entry.headline
                            width: 100
                            checked: entry.editing
                            text: qsTr("Edit")
                            onClicked: {
                                entry.editing = !entry.editing
                                if (entry.editing) {
                                    target.text = settings.has("path") ? settings.translator.path : ""
                                    target.forceActiveFocus()
                                }
                            }
                        }
                        DialogButton {
                            objectName: "ControllersDelete" + index
                            visible: !entry.headline
                            width: 100
                            text: qsTr("Delete")
                            onClicked: deleteAssignment.setText(entry.assignment)
                        }
                    }
                    // The path the assignment drives (or, for an output, shows); Enter applies it.
                    DialogTextField {
                        id: target
                        objectName: "ControllersTarget" + index
                        visible: entry.editing
                        x: 16
                        width: content.width - 16 - 116
                        placeholder: qsTr("Path of the control, e.g. /Engine/Deck1/Mixer/Volume")
                        onAccepted: {
                            if (settings.has("path") && text.charAt(0) === "/")
                                settings.translator.path = text
                            entry.editing = false
                        }
                    }
                }
            }
        }
    }
}
