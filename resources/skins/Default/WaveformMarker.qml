import QtQuick 2.15
import Zorlet 1.0

// One marker look for the deck waveform: the marker drawing in a scheme
// colour. The drawing item stays hidden; the waveform paints through it.
SVGMarker {
    id: marker

    property string colorPath: ""
    property QtObject document: null

    topMargin: 6
    bottomMargin: 0
    svg: art

    property StateLeaf schemeColor: StateLeaf { colorPath: marker.colorPath }
    property SvgItem art: SvgItem {
        visible: false
        document: marker.document
        width: 9
        height: 40
    }

    function restyle() {
        art.setFillAll(schemeColor.color)
    }
    Component.onCompleted: restyle()
    property Connections colorFollower: Connections {
        target: marker.schemeColor
        function onColorChanged() { marker.restyle() }
    }
}
