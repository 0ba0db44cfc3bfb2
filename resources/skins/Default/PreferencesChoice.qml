import QtQuick 2.15
import Zorlet 1.0

// One choice of the preferences: a label and the entries of a string-list or
// two-state property. A click on the box opens the list of entries; with the
// focus, Left/Up and Right/Down step through them, Space or Enter opens the
// list. A property that has no value yet shows an empty, inactive box.
FocusScope {
    id: choice

    property string label
    property string path
    property QtObject wrapper: path.length > 0 ? Zorlet.getProperty(path) : null
    readonly property QtObject translator: wrapper ? wrapper.translator : null
    readonly property var entries: translator && translator.translatedEntries !== undefined
                                   ? translator.translatedEntries : []
    readonly property int count: entries ? entries.length : 0
    readonly property int currentIndex: translator && translator.index !== undefined ? translator.index : -1
    readonly property string currentText: currentIndex >= 0 && currentIndex < count ? entries[currentIndex] : ""
    readonly property bool usable: count > 0
    property bool listOpen: false
    property int labelWidth: 170

    property QtObject labelColor: Zorlet.getColorProperty("/Scheme/Dialog/Font")
    property QtObject textColor: Zorlet.getColorProperty("/Scheme/Font/Light")
    property QtObject boxColor: Zorlet.getColorProperty("/Scheme/ComboBox/Background")
    property QtObject boxBorderColor: Zorlet.getColorProperty("/Scheme/ComboBox/Border")
    property QtObject listColor: Zorlet.getColorProperty("/Scheme/ComboBox/ListBackground")
    property QtObject highlightColor: Zorlet.getColorProperty("/Scheme/ComboBox/Highlight")
    property QtObject darkTextColor: Zorlet.getColorProperty("/Scheme/Font/Dark")
    property QtObject labelFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Preferences/Label")
    property QtObject boxFont: Zorlet.getPlatformFontProperty("/Scheme/Fonts/Preferences/ComboBox")

    function schemeColor(w) { return w && w.translator ? w.color : "transparent" }
    function choose(index) {
        if (translator && index >= 0 && index < count)
            translator.index = index
    }
    function step(delta) {
        if (count > 0)
            choose(Math.max(0, Math.min(count - 1, (currentIndex < 0 ? 0 : currentIndex + delta))))
    }

    implicitWidth: labelWidth + 220
    implicitHeight: 26
    activeFocusOnTab: usable
    z: listOpen ? 100 : 0

    onActiveFocusChanged: if (!activeFocus) listOpen = false

    Keys.onPressed: {
        if (!usable)
            return
        switch (event.key) {
        case Qt.Key_Left:
        case Qt.Key_Up:
            if (listOpen) list.decrementCurrentIndex(); else step(-1)
            event.accepted = true
            break
        case Qt.Key_Right:
        case Qt.Key_Down:
            if (listOpen) list.incrementCurrentIndex(); else step(1)
            event.accepted = true
            break
        case Qt.Key_Space:
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (listOpen)
                choose(list.currentIndex)
            else
                list.currentIndex = currentIndex
            listOpen = !listOpen
            event.accepted = true
            break
        case Qt.Key_Escape:
            if (listOpen) {
                listOpen = false
                event.accepted = true
            }
            break
        }
    }

    Text {
        id: caption
        anchors.left: parent.left
        anchors.verticalCenter: box.verticalCenter
        width: choice.labelWidth - 8
        elide: Text.ElideRight
        color: choice.schemeColor(choice.labelColor)
        font: choice.labelFont.font
        text: choice.label
    }

    Rectangle {
        id: box
        objectName: "PreferencesChoiceBox"
        anchors.left: parent.left
        anchors.leftMargin: choice.labelWidth
        anchors.right: parent.right
        height: choice.height
        color: choice.schemeColor(choice.boxColor)
        border.width: choice.activeFocus ? 2 : 1
        border.color: choice.schemeColor(choice.activeFocus ? choice.highlightColor : choice.boxBorderColor)
        opacity: choice.usable ? 1.0 : 0.5

        Text {
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.right: arrow.left
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            color: choice.schemeColor(choice.textColor)
            font: choice.boxFont.font
            text: choice.currentText
        }
        Text {
            id: arrow
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            color: choice.schemeColor(choice.textColor)
            font: choice.boxFont.font
            text: choice.listOpen ? "\u25B4" : "\u25BE"
        }
        MouseArea {
            anchors.fill: parent
            enabled: choice.usable
            onClicked: {
                choice.forceActiveFocus()
                list.currentIndex = choice.currentIndex
                choice.listOpen = !choice.listOpen
            }
            onWheel: choice.step(wheel.angleDelta.y > 0 ? -1 : 1)
        }
    }

    Rectangle {
        id: popup
        visible: choice.listOpen
        anchors.left: box.left
        anchors.right: box.right
        anchors.top: box.bottom
        height: Math.min(choice.count, 8) * choice.height + 2
        color: choice.schemeColor(choice.listColor)
        border.width: 1
        border.color: choice.schemeColor(choice.boxBorderColor)

        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: choice.listOpen ? choice.entries : []
            highlightMoveDuration: 0
            delegate: Rectangle {
                width: list.width
                height: choice.height
                color: index === list.currentIndex ? choice.schemeColor(choice.highlightColor) : "transparent"
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    color: choice.schemeColor(index === list.currentIndex ? choice.darkTextColor : choice.textColor)
                    font: choice.boxFont.font
                    text: modelData
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: list.currentIndex = index
                    onClicked: {
                        choice.choose(index)
                        choice.listOpen = false
                    }
                }
            }
        }
    }
}
