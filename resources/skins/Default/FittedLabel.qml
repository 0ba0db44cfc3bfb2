import QtQuick 2.15
import Zorlet 1.0

// A one-line label that shrinks its font until the whole text fits its width
// (down to 6 pt, 8 pixels on a common screen: smaller is no longer read at a
// glance; below it the text is cut with an ellipsis), for names that the
// skin does not choose, such as effect names.
ScalableText {
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    fontSizeMode: Text.HorizontalFit
    minimumPointSize: 6
    minimumPixelSize: 8
    elide: Text.ElideRight
}
