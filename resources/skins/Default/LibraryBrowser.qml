import QtQuick 2.15
import Zorlet 1.0

// The library's browser (location tree and song table), in a file of its own
// so that the library panel loads wherever the "Browser" type is missing
// (tools and tests that host the skin without the library): the panel's
// search and switches stay, the browser area stays empty.
Browser {
    objectName: "Browser"
    // Songs dragged out of the browser (onto a deck, into a crate or a
    // playlist, or to another place in a playlist) show this picture.
    dragItem: dragPicture

    StateLeaf { id: pictureColor; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: pictureBorder; colorPath: "/Scheme/Highlight" }
    StateLeaf { id: pictureText; colorPath: "/Scheme/Font/Highlight" }
    StateLeaf { id: pictureFont; fontPath: "/Scheme/Fonts/Label" }

    // The browser writes the dragged file names into "text" and grabs the
    // picture; it is drawn outside the window, never seen in place.
    Rectangle {
        id: dragPicture
        property string text
        x: -width - 100
        width: Math.min(420, Math.max(160, pictureLabel.implicitWidth + 16))
        height: pictureLabel.implicitHeight + 8
        color: pictureColor.color
        border.width: 1
        border.color: pictureBorder.color
        Text {
            id: pictureLabel
            anchors.fill: parent
            anchors.margins: 4
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideMiddle
            color: pictureText.color
            font: pictureFont.font
            text: dragPicture.text
        }
    }
}
