import QtQuick 2.15
import Zorlet 1.0

// StateLeaf: the skin's one way to a leaf of the state tree or the scheme.
// A wrapper or translator that does not exist yet (a leaf nobody has built,
// a property that has no value) reads as a neutral value: 0, false, "", an
// empty list, the fallback colour or font. No binding over it ever warns and
// every write to a missing leaf is dropped.
//
//   StateLeaf { id: play; path: "/Engine/Deck1/Deck/Play" }
//   Rectangle { color: play.on ? ... : ...; MouseArea { onClicked: play.toggle() } }
//   StateLeaf { id: bg; colorPath: "/Scheme/Background" }      // bg.color
//   StateLeaf { id: song; fontPath: "/Scheme/Fonts/Song" }     // song.font (the "_win" variant)
//
// Set exactly one of:
//   path        a state leaf ("/Engine/...", "/GUI/...", "/Host/...")
//   colorPath   a scheme colour;            fallbackColor while it is missing (transparent)
//   fontPath    a scheme font, without "_win"; fallbackFont while it is missing
// Readings (neutral while ready is false):
//   ready       the leaf has a translator (colour and font: a value)
//   value       the translator's number: 0..1 for faders, meters, switches, lists
//   number      the same without the 0..1 assumption (integers, doubles)
//   on          a switch, action or list state
//   index, entries, numEntries     a list's choice and its entries
//   text        the translator's text (time, name, value text)
//   shortText   a time's short form, else text
//   minimum, maximum               the unnormalised range of a fader (0, 1 without)
//   unnormalized                   a fader's value in its own unit
//   color, font
// Shown texts (what the leaf holds stays as it is):
//   shown(t)        a text of the leaf (its text, an entry) in the user's language
//   shownEntries()  the entries in the user's language
//   disambiguation  the note that tells this leaf's texts from the same words
//                   elsewhere ("HyperFX slot": its "No" means none), if any
// Writes (dropped while the leaf is missing or has no such field):
//   set(v)      value (0..1)          setNumber(v)   number
//   setOn(b)    switch / action       toggle()       setOn(!on)
//   setIndex(i) list choice           setText(s)     text
//   press() / release()   a held button: on while the pointer or key is down
//   trigger()   a one-shot action: on, then off
//   step(d)     value + d, held to 0..1
QtObject {
    id: leaf

    property string path: ""
    property string colorPath: ""
    property string fontPath: ""
    property string disambiguation: ""
    property color fallbackColor: "transparent"
    property font fallbackFont: Qt.font({ family: "DejaVu Sans Condensed", pointSize: 9 })

    // Names are plain paths: only rooted ones are asked for.
    readonly property QtObject wrapper: path.charAt(0) === "/" ? Zorlet.getProperty(path) : null
    readonly property QtObject colorWrapper: colorPath.charAt(0) === "/" ? Zorlet.getColorProperty(colorPath) : null
    readonly property QtObject fontWrapper: fontPath.charAt(0) === "/" ? Zorlet.getPlatformFontProperty(fontPath) : null
    readonly property QtObject translator: wrapper && wrapper.translator ? wrapper.translator : null

    readonly property bool ready: translator !== null
                                  || (colorWrapper !== null && colorWrapper.translator !== null)
                                  || fontWrapper !== null

    readonly property real value: has("value") ? translator.value : 0
    readonly property real number: has("value") ? translator.value : 0
    readonly property bool on: has("state") ? translator.state : false
    readonly property int index: has("index") ? translator.index : -1
    readonly property var entries: has("entries") ? translator.entries : []
    readonly property int numEntries: has("numEntries") ? translator.numEntries : 0
    readonly property string text: has("string") && translator.string !== null ? translator.string : ""
    readonly property string shortText: has("shortString") ? translator.shortString : text
    readonly property real minimum: has("minimum") ? translator.minimum : 0
    readonly property real maximum: has("maximum") ? translator.maximum : 1
    readonly property real unnormalized: has("unnormalized") ? translator.unnormalized : value
    readonly property bool flashing: has("flashing") ? translator.flashing : false

    readonly property color color: colorWrapper && colorWrapper.translator ? colorWrapper.color : fallbackColor
    // A font wrapper has no translator to ask: it always has a font (the
    // default one while the scheme gives none).
    readonly property font font: fontWrapper ? fontWrapper.font : fallbackFont

    // The program marks the texts its leaves hold (choices, labels, "SAVE...")
    // in one translation context; names, numbers and paths have no entry
    // there and are shown as they are. A text with no translation under the
    // leaf's disambiguation takes the context's plain one.
    function shown(t) {
        return qsTranslate("ValueText", t, disambiguation)
    }
    function shownEntries() {
        return entries.map(function(entry) { return shown(entry) })
    }

    // True when the translator offers field (a number, switch, text, ...).
    function has(field) {
        return translator !== null && typeof translator[field] !== "undefined"
    }
    function set(v) {
        if (has("value") && isFinite(v))
            translator.value = Math.max(0, Math.min(1, v))
    }
    function setNumber(v) {
        if (has("value") && isFinite(v))
            translator.value = v
    }
    function step(d) {
        set(value + d)
    }
    function setOn(b) {
        if (has("state"))
            translator.state = b
    }
    function toggle() {
        setOn(!on)
    }
    function setIndex(i) {
        if (has("index") && i >= 0 && i < numEntries)
            translator.index = i
    }
    function setText(s) {
        if (has("string"))
            translator.string = s
    }
    function press() {
        setOn(true)
    }
    function release() {
        setOn(false)
    }
    function trigger() {
        setOn(true)
        setOn(false)
    }
}
