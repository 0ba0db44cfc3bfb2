import QtQuick 2.15
import Zorlet 1.0

// The interface page: skin, colour scheme and language. A name typed into the
// field makes a new scheme (from "Default") or a duplicate of the selected
// one; Delete removes the selected scheme's file, Apply writes the current
// colours into it.
FocusScope {
    id: page

    property QtObject newScheme: Zorlet.getProperty("/GUI/NewScheme")
    property QtObject duplicateScheme: Zorlet.getProperty("/GUI/DuplicateScheme")
    property QtObject deleteScheme: Zorlet.getProperty("/GUI/DeleteScheme")
    property QtObject applyScheme: Zorlet.getProperty("/GUI/ApplySchemeChange")
    property QtObject labelColor: Zorlet.getColorProperty("/Scheme/Dialog/Font")
    property QtObject labelFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Preferences/Label")

    function schemeColor(w) { return w && w.translator ? w.color : "transparent" }
    function writeName(wrapper) {
        var name = schemeName.text.trim()
        if (name.length === 0 || !wrapper.translator || wrapper.translator.string === undefined)
            return
        wrapper.translator.string = name
        schemeName.text = ""
    }
    function trigger(wrapper) {
        if (!wrapper.translator || wrapper.translator.state === undefined)
            return
        wrapper.translator.state = true
        wrapper.translator.state = false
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
        }
        PreferencesChoice {
            id: scheme
            objectName: "PreferencesScheme"
            width: parent.width
            label: qsTr("Colour scheme")
            path: "/GUI/SelectScheme"
        }
        Item {
            width: parent.width
            height: 26

            Text {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: scheme.labelWidth - 8
                elide: Text.ElideRight
                color: page.schemeColor(page.labelColor)
                font: page.labelFont.font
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
                onAccepted: page.writeName(page.newScheme)
            }
        }
        Row {
            x: scheme.labelWidth
            spacing: 4

            DialogButton {
                objectName: "PreferencesSchemeNew"
                text: qsTr("New")
                enabled: schemeName.text.trim().length > 0
                onClicked: page.writeName(page.newScheme)
            }
            DialogButton {
                objectName: "PreferencesSchemeDuplicate"
                text: qsTr("Duplicate")
                enabled: schemeName.text.trim().length > 0
                onClicked: page.writeName(page.duplicateScheme)
            }
            DialogButton {
                objectName: "PreferencesSchemeDelete"
                text: qsTr("Delete")
                onClicked: page.trigger(page.deleteScheme)
            }
            DialogButton {
                objectName: "PreferencesSchemeApply"
                text: qsTr("Apply")
                onClicked: page.trigger(page.applyScheme)
            }
        }
        PreferencesChoice {
            objectName: "PreferencesLanguage"
            width: parent.width
            label: qsTr("Language")
            path: "/GUI/SelectLanguage"
        }
    }
}
