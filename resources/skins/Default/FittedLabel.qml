import QtQuick 2.15
import Zorlet 1.0

// A one-line label that shrinks its font until the whole text fits its width
// (down to 6 pt, 8 pixels on a common screen: smaller is no longer read at a
// glance; below it the text is cut with an ellipsis), for names that the
// skin does not choose, such as effect names, and for words that other
// languages make longer. A text still too wide at 6 pt takes the regular
// weight of baseFont, which is narrower and still read at that size. In a
// window smaller than the one a 1024 x 768 screen opens, the floor shrinks
// with the window (the surface's labelScale), so what is whole there stays
// whole. With fitHeight the glyphs also stay inside the label's height.
//
//   FittedLabel { anchors.fill: parent; fitHeight: true; baseFont: buttonFont.font; text: qsTr("LOOP") }
ScalableText {
    id: label

    // The font as the skin gives it: the label draws it, smaller or regular
    // where it must.
    property font baseFont
    // Only for a label whose height is given, not its own.
    property bool fitHeight: false
    // Letters the height is fitted to besides the text's own, for a label
    // whose text changes (a title): its size then stays from text to text.
    property string heightSample: ""

    // The surface's labelScale, or 1 outside a surface that has one.
    readonly property real floorScale: {
        for (var item = label.parent; item; item = item.parent) {
            if (typeof item.labelScale === "number")
                return Math.min(1, item.labelScale)
        }
        return 1
    }
    // QtQuick lays a line out a pixel wider than its glyphs advance.
    readonly property bool regular: baseFont.weight > Font.Normal && atFloor.advanceWidth + 1 > width
    // The share of the base size at which the glyphs, on the line that the
    // label centres, reach no further than half a pixel above or below it;
    // where they must shrink for it, half a pixel less, as hinting rounds
    // small glyphs outwards.
    readonly property real heightShare: {
        if (!fitHeight || height <= 1 || text.length === 0)
            return 1
        var glyphs = atBase.tightBoundingRect(text)
        if (heightSample.length > 0) {
            var sample = atBase.tightBoundingRect(heightSample)
            var bottom = Math.max(glyphs.y + glyphs.height, sample.y + sample.height)
            glyphs = Qt.rect(0, Math.min(glyphs.y, sample.y), 0, bottom - Math.min(glyphs.y, sample.y))
        }
        // The baseline lies this far below the middle of a centred line.
        var baseline = (atBase.ascent - atBase.descent) / 2
        var reach = Math.max(-(baseline + glyphs.y), baseline + glyphs.y + glyphs.height)
        if (reach <= (height + 1) / 2)
            return 1
        return Math.max(0.1, height / 2 / reach)
    }
    // The point size the height leaves. A font takes whole points and is
    // drawn at whole pixels, which can make its glyphs taller than the share
    // promised: where the ink at that size is taller than the label's whole
    // pixels (all that it shows of a line taller than itself), a point less.
    readonly property real heightPointSize: {
        if (fitHeight && height > 1 && text.length > 0
                && atShare.tightBoundingRect(text + heightSample).height > Math.floor(height))
            return Math.max(1, atShare.font.pointSize - 1)
        return baseFont.pointSize * heightShare
    }
    // Glyphs land on whole pixels, so a baseline half a pixel off goes half
    // a pixel down and takes a low letter's last row out of a low label. The
    // baseline goes to the whole pixel nearest the centred line's at which
    // the ink stays inside the label's whole pixels, where there is one; the
    // paddings move the line there.
    readonly property real baselineShift: {
        if (!fitHeight || text.length === 0)
            return 0
        var ink = drawn.tightBoundingRect(text + heightSample)
        var centred = (height - drawn.ascent - drawn.descent) / 2 + drawn.ascent
        var highest = Math.ceil(-ink.y)
        var lowest = Math.floor(Math.floor(height) - (ink.y + ink.height))
        var baseline = Math.round(centred)
        if (highest <= lowest)
            baseline = Math.max(highest, Math.min(lowest, baseline))
        return baseline - centred
    }
    topPadding: Math.max(0, 2 * baselineShift)
    bottomPadding: Math.max(0, -2 * baselineShift)

    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    fontSizeMode: Text.HorizontalFit
    // Below the full floor a point more: the fit steps through whole points
    // and the labels' margins do not shrink with the window.
    minimumPointSize: floorScale < 1 ? Math.max(1, Math.floor(6 * floorScale) - 1) : 6
    minimumPixelSize: floorScale < 1 ? Math.max(1, Math.floor(8 * floorScale) - 1) : 8
    elide: Text.ElideRight
    font: regular || heightPointSize < baseFont.pointSize ? baseFontAt(heightPointSize, regular) : baseFont

    // baseFont at another size, regular or in its own weight.
    function baseFontAt(pointSize, inRegular) {
        return Qt.font({ family: baseFont.family, italic: baseFont.italic, pointSize: pointSize,
                         weight: inRegular ? Font.Normal : baseFont.weight })
    }

    FontMetrics {
        id: atBase
        font: label.baseFontAt(label.baseFont.pointSize, label.regular)
    }
    // At the height's share (in whole points, as the font takes it).
    FontMetrics {
        id: atShare
        font: label.baseFontAt(label.baseFont.pointSize * label.heightShare, label.regular)
    }
    // The font as the label draws it, after the fit to its width.
    FontMetrics {
        id: drawn
        font: Qt.font({ family: label.fontInfo.family, pixelSize: label.fontInfo.pixelSize,
                        weight: label.fontInfo.weight, italic: label.fontInfo.italic })
    }
    // The fit steps through whole point sizes (the scheme's fonts are set in
    // points), down to minimumPointSize.
    TextMetrics {
        id: atFloor
        font: label.baseFontAt(label.minimumPointSize, false)
        text: label.text
    }
}
