import QtQuick 2.15
import Zorlet 1.0

// The interface page: skin, colour scheme and language. A name typed into the
// field makes a new scheme (from "Default") or a duplicate of the selected
// one; Delete removes the selected scheme's file, Apply writes the current
// colours into it.
FocusScope {
    id: page

    StateLeaf { id: newScheme; path: "/GUI/NewScheme" }
    StateLeaf { id: duplicateScheme; path: "/GUI/DuplicateScheme" }
    StateLeaf { id: deleteScheme; path: "/GUI/DeleteScheme" }
    StateLeaf { id: applyScheme; path: "/GUI/ApplySchemeChange" }
    StateLeaf { id: labelColor; colorPath: "/Scheme/Dialog/Font" }
    StateLeaf { id: labelFont; fontPath: "/Scheme/Fonts/Preferences/Label" }

    // The window takes the name, makes the scheme and clears the leaf.
    function writeName(leaf) {
        var name = schemeName.text.trim()
        if (name.length === 0)
            return
        leaf.setText(name)
        schemeName.text = ""
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        PreferencesChoice {
            objectName: "PreferencesSkin"
            width: parent.width
            label: qsTr("Skin")
            path: "/GUI/SelectSkin"
            entriesAreNames: true
        }
        PreferencesChoice {
            id: scheme
            objectName: "PreferencesScheme"
            width: parent.width
            label: qsTr("Colour scheme")
            path: "/GUI/SelectScheme"
            entriesAreNames: true
        }
        Item {
            width: parent.width
            height: 26

            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: scheme.labelWidth - 8
                elide: Text.ElideRight
                color: labelColor.color
                font: labelFont.font
                text: qsTr("Scheme name")
            }
            DialogTextField {
                id: schemeName
                objectName: "PreferencesSchemeName"
                anchors.left: parent.left
                anchors.leftMargin: scheme.labelWidth
                anchors.right: parent.right
                height: parent.height
                placeholder: qsTr("Name of a new scheme")
                onAccepted: page.writeName(newScheme)
            }
        }
        Row {
            x: scheme.labelWidth
            spacing: 4

            DialogButton {
                objectName: "PreferencesSchemeNew"
                text: qsTr("New")
                enabled: schemeName.text.trim().length > 0
                onClicked: page.writeName(newScheme)
            }
            DialogButton {
                objectName: "PreferencesSchemeDuplicate"
                text: qsTr("Duplicate")
                enabled: schemeName.text.trim().length > 0
                onClicked: page.writeName(duplicateScheme)
            }
            DialogButton {
                objectName: "PreferencesSchemeDelete"
                text: qsTr("Delete")
                onClicked: deleteScheme.trigger()
            }
            DialogButton {
                objectName: "PreferencesSchemeApply"
                text: qsTr("Apply")
                onClicked: applyScheme.trigger()
            }
        }
        PreferencesChoice {
            objectName: "PreferencesLanguage"
            width: parent.width
            label: qsTr("Language")
            path: "/GUI/SelectLanguage"
            entriesAreNames: true
        }
    }
}
