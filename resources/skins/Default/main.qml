import QtQuick 2.0
import Zorlet 1.0

// A plain panel until the full skin arrives: the colour scheme's background
// and the track name of each of the four decks in its deck colour. Values
// that nothing has set yet show the default scheme's colours and no name.
Rectangle {
    id: panel

    readonly property var deckColors: ["#EFB03D", "#F68622", "#006FBA", "#009FD1"]
    property QtObject background: Zorlet.getColorProperty("/Scheme/Background")

    width: 815
    height: 706
    color: background.translator ? background.color : "#131317"

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        Repeater {
            model: 4

            Rectangle {
                property QtObject deckColor: Zorlet.getColorProperty("/Scheme/Deck" + "ABCD"[index])
                property QtObject trackName: Zorlet.getProperty("/Engine/Deck" + (index + 1) + "/Deck/TrackName")
                readonly property color accent: deckColor.translator ? deckColor.color : panel.deckColors[index]

                width: parent.width
                height: 56
                color: "transparent"
                border.color: accent
                border.width: 1
                radius: 3

                ScalableText {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: parent.accent
                    font.pixelSize: 14
                    font.bold: true
                    text: "ABCD"[index]
                }
                ScalableText {
                    anchors.left: parent.left
                    anchors.leftMargin: 40
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    color: "#DFEDED"
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    text: parent.trackName.translator ? parent.trackName.translator.string : ""
                }
            }
        }
    }
}
