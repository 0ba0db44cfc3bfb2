import QtQuick 2.15
import Zorlet 1.0

// A button that shows a list leaf's chosen entry and steps through the
// entries: a left click or the wheel up goes on, a right click or the wheel
// down goes back.
SkinButton {
    id: choiceButton

    property string listPath: ""
    property string emptyLabel: ""

    mode: "none"
    label: list.text.length > 0 ? list.shown(list.text) : emptyLabel

    StateLeaf { id: list; path: choiceButton.listPath }

    function stepBy(d) {
        var n = list.numEntries
        if (n > 0)
            list.setIndex(((list.index + d) % n + n) % n)
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: choiceButton.stepBy(mouse.button === Qt.RightButton ? -1 : 1)
        onWheel: choiceButton.stepBy(wheel.angleDelta.y > 0 ? 1 : -1)
    }
}
