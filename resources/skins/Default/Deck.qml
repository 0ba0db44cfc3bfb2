import QtQuick 2.15
import QtQuick.Layouts 1.15
import Zorlet 1.0

// One deck: its letter, title and artist, tempo and times over the
// scrolling waveform and the overview; below them transport, loops and the
// five quick cues; the pitch fader at the side. A file dropped on the deck
// loads it; a deck dragged by its title onto another doubles it there.
Rectangle {
    id: deck

    property int index: 0
    readonly property string letter: "ABCD".charAt(index)
    readonly property string name: "Deck" + (index + 1)
    readonly property string base: "/Engine/" + name + "/Deck/"
    property real unit: 1
    readonly property int gap: Math.max(2, Math.round(4 * unit))
    readonly property int rowHeight: Math.max(18, Math.round(22 * unit))
    // Letters reaching above capitals and below the line: a title's and an
    // artist's size does not change with the letters of the track.
    readonly property string tallLetters: "ÅÉÖÜgjpqy"

    color: groupBackground.color
    border.color: borderColor.color
    border.width: 1

    StateLeaf { id: deckColor; colorPath: "/Scheme/Deck" + deck.letter }
    StateLeaf { id: groupBackground; colorPath: "/Scheme/GroupBackground" }
    StateLeaf { id: borderColor; colorPath: "/Scheme/Border" }
    StateLeaf { id: normalText; colorPath: "/Scheme/Font/Normal" }
    StateLeaf { id: lightText; colorPath: "/Scheme/Font/Highlight" }
    StateLeaf { id: songFont; fontPath: "/Scheme/Fonts/Song" }
    StateLeaf { id: artistFont; fontPath: "/Scheme/Fonts/Artist" }
    StateLeaf { id: bpmFont; fontPath: "/Scheme/Fonts/BPM" }
    StateLeaf { id: timeFont; fontPath: "/Scheme/Fonts/Durations" }
    StateLeaf { id: letterFont; fontPath: "/Scheme/Fonts/DeckLabelLarge" }

    StateLeaf { id: songName; path: deck.base + "SongName" }
    StateLeaf { id: artistName; path: deck.base + "ArtistName" }
    StateLeaf { id: trackName; path: deck.base + "TrackName" }
    StateLeaf { id: currentBpm; path: deck.base + "CurrentBPM" }
    StateLeaf { id: songLoaded; path: deck.base + "SongLoaded" }
    StateLeaf { id: speedLeaf; path: deck.base + "Speed" }
    StateLeaf { id: elapsedLeaf; path: deck.base + "ElapsedTime" }
    StateLeaf { id: remainingLeaf; path: deck.base + "RemainingTime" }
    StateLeaf { id: playLeaf; path: deck.base + "Play" }
    StateLeaf { id: positionLeaf; path: deck.base + "TrackPosition" }
    StateLeaf { id: loopLeaf; path: deck.base + "Loop" }
    StateLeaf { id: externalLeaf; path: deck.base + "ExternalControl" }
    StateLeaf { id: doubleTarget; path: deck.base + "DoubleInstanceTarget" }
    StateLeaf { id: doubleInstance; path: deck.base + "DoubleInstance" }
    StateLeaf { id: gridLeaf; path: "/Engine/Master/DrawPhaseGrid" }
    StateLeaf { id: anchorLeaf; path: "/Engine/Master/AnchorEditMode" }
    StateLeaf { id: shiftLeaf; path: "/Engine/ControlStates/Shift" }
    StateLeaf { id: capsLockLeaf; path: "/Engine/ControlStates/CapsLock" }
    StateLeaf { id: fileTypes; path: "/Engine/SupportedFileTypes" }
    StateLeaf { id: waveformBackground; colorPath: "/Scheme/Waveform/Background" }
    StateLeaf { id: waveformAnchorBackground; colorPath: "/Scheme/Waveform/BackgroundAnchorMode" }
    StateLeaf { id: waveformElapsed; colorPath: "/Scheme/Waveform/Elapsed" }
    StateLeaf { id: waveformLoop; colorPath: "/Scheme/Waveform/ElapsedLoop" }
    StateLeaf { id: nowLine; colorPath: "/Scheme/Waveform/NowLine" }
    StateLeaf { id: scratchOverlay; colorPath: "/Scheme/Waveform/MouseScratch" }
    StateLeaf { id: quickCueText; colorPath: "/Scheme/Waveform/QuickCueMarkerText" }
    StateLeaf { id: quickCueFont; fontPath: "/Scheme/Fonts/QuickCueMarker" }
    StateLeaf { id: overviewCueFont; fontPath: "/Scheme/Fonts/QuickCueMarkerOverview" }
    StateLeaf { id: waveformBorder; colorPath: "/Scheme/Waveform/Border" }
    StateLeaf { id: loopMarkerColor; colorPath: "/Scheme/Waveform/LoopInMarker" }
    StateLeaf { id: cueMarkerColor; colorPath: "/Scheme/Waveform/CueMarker" }
    StateLeaf { id: anchorColor; colorPath: "/Scheme/Waveform/TempoAnchor" }

    SvgDocument { id: markerArt; source: Qt.resolvedUrl("Svg/Marker.svg") }
    WaveformMarker { id: beatMarker; document: markerArt; colorPath: "/Scheme/Waveform/PhaseGrid" }
    WaveformMarker { id: downbeatMarker; document: markerArt; colorPath: "/Scheme/Waveform/Downbeat" }
    WaveformMarker { id: anchorMarker; document: markerArt; colorPath: "/Scheme/Waveform/TempoAnchor" }
    WaveformMarker { id: anchorDownbeatMarker; document: markerArt; colorPath: "/Scheme/Waveform/TempoAnchorDownobeat" }
    WaveformMarker { id: loopInMarker; document: markerArt; colorPath: "/Scheme/Waveform/LoopInMarker" }
    WaveformMarker { id: loopOutMarker; document: markerArt; colorPath: "/Scheme/Waveform/LoopOutMarker" }
    WaveformMarker { id: cueMarker; document: markerArt; colorPath: "/Scheme/Waveform/CueMarker" }
    WaveformMarker { id: quickCueMarker; document: markerArt; colorPath: "/Scheme/Waveform/QuickCueMarker" }

    // The deck letter in the deck's colour, smaller in a small window.
    FittedLabel {
        id: deckLetter
        objectName: deck.name + "Letter"
        x: deck.gap
        y: deck.gap
        width: Math.round(28 * deck.unit)
        height: header.height
        horizontalAlignment: Text.AlignLeft
        fitHeight: true
        baseFont: letterFont.font
        color: deckColor.color
        text: deck.letter
    }

    Item {
        id: header
        anchors { left: deckLetter.right; right: pitch.left; top: parent.top; margins: deck.gap }
        height: Math.round(36 * deck.unit)

        // Title and artist keep the letters that reach high or low whole in
        // a low header: their fonts shrink to its height, which is in whole
        // pixels, all that a label shows of a line taller than itself.
        FittedLabel {
            id: title
            objectName: deck.name + "Title"
            anchors { left: parent.left; right: tempo.left; top: parent.top; rightMargin: deck.gap }
            height: Math.round(parent.height * 0.55)
            horizontalAlignment: Text.AlignLeft
            fontSizeMode: Text.FixedSize
            fitHeight: true
            heightSample: deck.tallLetters
            baseFont: songFont.font
            color: lightText.color
            text: songName.text
        }
        FittedLabel {
            id: artist
            objectName: deck.name + "Artist"
            anchors { left: parent.left; right: tempo.left; bottom: parent.bottom; rightMargin: deck.gap }
            height: parent.height - title.height
            horizontalAlignment: Text.AlignLeft
            fontSizeMode: Text.FixedSize
            fitHeight: true
            heightSample: deck.tallLetters
            baseFont: artistFont.font
            color: normalText.color
            text: artistName.text
        }
        // The deck's title drags the deck: dropped on another deck it
        // doubles there.
        DragZone {
            anchors { left: parent.left; right: tempo.left; top: parent.top; bottom: parent.bottom }
            deckIndex: deck.index
            dragItem: header
            allowDrag: songLoaded.on
        }
        // The tempo's fonts keep their size on a small window: the column
        // widens to hold the widest tempo and speed rather than cut a digit.
        TextMetrics { id: widestBpm; font: bpmFont.font; text: qsTr("%1 BPM").arg("888.8") }
        TextMetrics { id: widestSpeed; font: artistFont.font; text: "-88.88 %" }
        Column {
            id: tempo
            anchors { right: times.left; top: parent.top; bottom: parent.bottom; rightMargin: deck.gap }
            width: Math.max(Math.round(70 * deck.unit), Math.ceil(widestBpm.advanceWidth), Math.ceil(widestSpeed.advanceWidth))
            ScalableText {
                objectName: deck.name + "BPM"
                width: parent.width
                height: parent.height * 0.55
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                font: bpmFont.font
                color: deckColor.color
                text: qsTr("%1 BPM").arg(songLoaded.on && currentBpm.value > 0 ? currentBpm.text : "---")
            }
            // The speed's line is taller than its place in a low header:
            // its glyphs, not the line, keep inside it, as the times' do.
            FittedLabel {
                objectName: deck.name + "Pitch"
                width: parent.width
                height: parent.height * 0.45
                horizontalAlignment: Text.AlignRight
                fontSizeMode: Text.FixedSize
                fitHeight: true
                heightSample: "0123456789.+-%"
                baseFont: artistFont.font
                color: normalText.color
                text: speedLeaf.text
            }
        }
        // The times too: the column holds hours and the remaining time's
        // sign, and their fonts shrink to a low header's height.
        TextMetrics { id: widestElapsed; font: timeFont.font; text: "88:88:88" }
        TextMetrics { id: widestRemaining; font: artistFont.font; text: "-88:88:88" }
        Column {
            id: times
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            width: Math.max(Math.round(72 * deck.unit), Math.ceil(widestElapsed.advanceWidth) + 1,
                            Math.ceil(widestRemaining.advanceWidth) + 1)
            FittedLabel {
                objectName: deck.name + "Elapsed"
                width: parent.width
                height: parent.height * 0.55
                horizontalAlignment: Text.AlignRight
                fontSizeMode: Text.FixedSize
                fitHeight: true
                heightSample: "0123456789:-"
                baseFont: timeFont.font
                color: lightText.color
                text: elapsedLeaf.shortText
            }
            FittedLabel {
                objectName: deck.name + "Remaining"
                width: parent.width
                height: parent.height * 0.45
                horizontalAlignment: Text.AlignRight
                fontSizeMode: Text.FixedSize
                fitHeight: true
                heightSample: "0123456789:-"
                baseFont: artistFont.font
                color: normalText.color
                text: remainingLeaf.shortText.length > 0 ? "-" + remainingLeaf.shortText : ""
            }
        }
    }

    QmlWaveformWidget {
        id: waveform
        objectName: deck.name + "Waveform"
        anchors { left: parent.left; right: pitch.left; top: header.bottom; margins: deck.gap }
        height: Math.max(24, deck.height - header.height - overview.height - transport.height - cues.height
                         - 6 * deck.gap)
        rootObject: Zorlet
        sampler: Zorlet.getSampler(deck.index)
        trackPosition: positionLeaf.number
        playing: playLeaf.on
        speed: speedLeaf.unnormalized
        // Shift or Caps Lock turn a drag on the waveform into a phase shift.
        shiftPressed: shiftLeaf.index === 1
        capsLock: capsLockLeaf.index === 1
        loop: loopLeaf.on
        externalControl: externalLeaf.on
        drawPhaseGrid: gridLeaf.on
        anchorMode: anchorLeaf.on
        drawMirrored: true
        secondsToDisplay: 7.1
        topOffset: 6
        bottomOffset: 6
        backgroundBrushColor: waveformBackground.color
        backgroundAnchorModeBrushColor: waveformAnchorBackground.color
        waveformPenColor: deckColor.color
        waveformPenWidth: 1
        waveformLoopPenColor: waveformLoop.color
        waveformLoopPenWidth: 1
        nowLinePenColor: nowLine.color
        nowLinePenWidth: 2
        scratchControlOverlayLayerColor: scratchOverlay.color
        svgBeatMarker: beatMarker
        svgDownbeatMarker: downbeatMarker
        svgAnchoredBeatMarker: anchorMarker
        svgAnchoredDownbeatMarker: anchorDownbeatMarker
        svgLoopInMarker: loopInMarker
        svgLoopOutMarker: loopOutMarker
        svgCueMarker: cueMarker
        svgQuickCueMarker: quickCueMarker
        quickCueMarkerFont: quickCueFont.font
        quickCueMarkerFontColor: quickCueText.color
    }

    // A new track resets the waveform's zoom to normal speed; the deck keeps
    // its own, which the binding alone would not give again. The waveform
    // resets itself in the same signal, after or before this handler: the
    // speed is given back once the signal is through.
    function followSpeed() { waveform.speed = Qt.binding(function() { return speedLeaf.unnormalized }) }
    Connections {
        target: waveform.sampler
        function onNewTrack() { Qt.callLater(deck.followSpeed) }
        function onNewTrackLoaded() { Qt.callLater(deck.followSpeed) }
        function onFileLoadAborted() { Qt.callLater(deck.followSpeed) }
    }

    // A frame around the waveform, just outside it.
    Rectangle {
        anchors { fill: waveform; margins: -1 }
        color: "transparent"
        border.width: 1
        border.color: waveformBorder.color
    }

    // The whole track; a click moves the play position there.
    QmlWaveformOverviewWidget {
        id: overview
        objectName: deck.name + "Overview"
        anchors { left: parent.left; right: pitch.left; top: waveform.bottom; margins: deck.gap }
        height: Math.round(18 * deck.unit)
        sampler: Zorlet.getSampler(deck.index)
        trackPosition: positionLeaf.number
        playing: playLeaf.on
        backgroundBrushColor: waveformBackground.color
        waveformRemainingPenColor: deckColor.color
        waveformElapsedPenColor: waveformElapsed.color
        waveformElapsedLoopPenColor: waveformLoop.color
        waveformBordersPenColor: waveformBorder.color
        loopMarkerPenColor: loopMarkerColor.color
        cueMarkerPenColor: cueMarkerColor.color
        nowLinePenColor: nowLine.color
        tempoAnchorsPenColor: anchorColor.color
        svgQuickCueMarker: quickCueMarker
        quickCueMarkerFont: overviewCueFont.font
        quickCueMarkerFontColor: quickCueText.color
        topOffset: 0
        bottomOffset: 0

        StateLeaf { id: setSongPosition; path: deck.base + "SetSongPosition" }
        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (songLoaded.on && overview.width > 0)
                    setSongPosition.set(mouse.x / overview.width)
            }
        }
    }

    RowLayout {
        id: transport
        anchors { left: parent.left; right: pitch.left; top: overview.bottom; margins: deck.gap }
        height: deck.rowHeight
        spacing: deck.gap

        SkinButton {
            objectName: deck.name + "Play"; label: qsTr("PLAY"); accent: deckColor.color
            path: deck.base + "Play"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "Cue"; label: qsTr("CUE"); mode: "hold"; accent: deckColor.color
            path: deck.base + "CueAction"; litPath: deck.base + "CueLEDState"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "Sync"; label: qsTr("SYNC")
            path: deck.base + "Sync"; litPath: deck.base + "SyncLEDState"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "LoopIn"; label: qsTr("IN"); mode: "trigger"
            path: deck.base + "LoopIn"; litPath: deck.base + "LoopInState"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "LoopOut"; label: qsTr("OUT"); mode: "trigger"
            path: deck.base + "LoopOut"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "Loop"; label: qsTr("LOOP")
            path: deck.base + "Loop"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        Repeater {
            model: [1, 2, 4, 8]
            SkinButton {
                objectName: deck.name + "SetLoop" + modelData; label: String(modelData); mode: "trigger"
                path: deck.base + "SetLoop" + modelData; litPath: deck.base + "CurrentLoopFactor" + modelData
                Layout.fillWidth: true; Layout.fillHeight: true
            }
        }
    }

    RowLayout {
        id: cues
        anchors { left: parent.left; right: pitch.left; top: transport.bottom; margins: deck.gap }
        height: deck.rowHeight
        spacing: deck.gap

        StateLeaf { id: cueButtonMode; path: deck.base + "CueButtonMode" }

        Repeater {
            model: 5
            SkinButton {
                readonly property int cue: index + 1
                objectName: deck.name + "QuickCue" + cue; label: String(cue); mode: "trigger"
                accent: deckColor.color
                path: deck.base + (cueButtonMode.on ? "SetQuickCue" : "JumpToQuickCue") + cue
                litPath: deck.base + "QuickCue" + cue + "Exists"
                Layout.fillWidth: true; Layout.fillHeight: true
                Layout.preferredWidth: Math.round(24 * deck.unit)
            }
        }
        SkinButton {
            objectName: deck.name + "QuickCueSetMode"; label: qsTr("SET")
            path: deck.base + "CueButtonMode"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "QuickCueReset"; label: qsTr("RESET"); mode: "trigger"
            path: deck.base + "ResetQuickCues"
            Layout.fillWidth: true; Layout.fillHeight: true
            Layout.preferredWidth: Math.round(48 * deck.unit)
        }
        SkinButton {
            objectName: deck.name + "Tap"; label: qsTr("TAP"); mode: "trigger"
            path: deck.base + "TapTempo"
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "KeyLock"; label: qsTr("KEY")
            // "KeyTempoLock" on lets the key follow the tempo: the button is
            // lit while tempo changes keep the key.
            path: deck.base + "KeyTempoLock"; litWhenOff: true
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        ChoiceButton {
            objectName: deck.name + "SpeedRange"
            listPath: deck.base + "SpeedRange"
            emptyLabel: qsTr("RANGE")
            Layout.fillWidth: true; Layout.fillHeight: true
        }
        SkinButton {
            objectName: deck.name + "Load"; label: qsTr("LOAD"); mode: "trigger"
            path: deck.base + "LoadTrackToDeck"
            Layout.fillWidth: true; Layout.fillHeight: true
            Layout.preferredWidth: Math.round(44 * deck.unit)
        }
    }

    SkinFader {
        id: pitch
        objectName: deck.name + "PitchFader"
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom; margins: deck.gap }
        width: Math.round(22 * deck.unit)
        accent: deckColor.color
        path: deck.base + "Speed"
    }

    // Files from the library or the desktop load into the deck; a deck's
    // own drag doubles it.
    DropZone {
        id: dropZone
        anchors.fill: parent
        z: -1
        // Only what the decks can play.
        supportedFileTypes: fileTypes.entries.filter(function(type) { return type.length > 0 })
        onFileDropped: trackName.setText(fileName)
        onInstantDoubleDropped: {
            var at = doubleTarget.entries.indexOf("ABCD".charAt(sourceIndex))
            if (at < 0)
                return
            doubleTarget.setIndex(at)
            doubleInstance.trigger()
        }
    }
}
