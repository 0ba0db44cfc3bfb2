import QtQuick 2.15
import Zorlet 1.0

// A one-line label that shrinks its font until the whole text fits its width
// (down to a legible floor, below which it is cut with an ellipsis), for
// names that the skin does not choose, such as effect names.
ScalableText {
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    fontSizeMode: Text.HorizontalFit
    minimumPointSize: 5
    minimumPixelSize: 6
    elide: Text.ElideRight
}
