#!/usr/bin/env python3
"""Writes the generated built-in resources into resources/.

    python3 resources/tools/make_resources.py

Produces the 24 built-in snapshot documents (BuildInSnapShots/snap1..snap24),
the default colour scheme (Default.scheme), the tunable constants
(Constants/Constants.txt) and the two splash-screen images. The output is
committed, so a build needs no Python; run the script again after changing it
and commit what it wrote. Everything is deterministic: the same script always
writes the same bytes.
"""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write(rel, data, newline="\n"):
    path = os.path.join(ROOT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(data, str):
        data = data.replace("\n", newline).encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- snapshots

NUM_DECKS = 4
NUM_FX = 5
DECK_UNITS = ["Deck/Key", "Deck/KeyTempoLock", "Mixer/EqHighKill", "Mixer/EqMidKill", "Mixer/EqLowKill",
              "Mixer/EqHigh", "Mixer/EqMid", "Mixer/EqLow", "Mixer/EqGain", "Mixer/Volume"]
FX_UNITS = ["Effect", "Enable", "SendMode", "Mix", "ParamKnob", "ParamButtonState"]
MASTER_UNITS = ["/Engine/Master/Crossfader", "/Engine/Master/CrossfaderCurve",
                "/Engine/Master/CrossfaderStyleSelect"]

# Entries of the 14-entry effect list, as normalized values.
EFFECT = {3: 3 / 13, 5: 5 / 13, 7: 7 / 13, 11: 11 / 13}


def deck_path(deck, unit):
    return "/Engine/Deck%d/%s" % (deck, unit)


def fx_path(deck, fx, unit):
    return "/Engine/Deck%d/Mixer/FXRack/FX%d/%s" % (deck, fx, unit)


def base_values():
    values = {}
    order = []
    for d in range(1, NUM_DECKS + 1):
        for u in DECK_UNITS:
            p = deck_path(d, u)
            order.append(p)
            leaf = u.split("/")[-1]
            if leaf in ("Key", "EqHigh", "EqMid", "EqLow", "EqGain"):
                values[p] = 0.5
            elif leaf == "Volume":
                values[p] = 1.0
            elif leaf == "KeyTempoLock":
                values[p] = 1.0 if d == 3 else 0.0
            else:
                values[p] = 0.0
        for fx in range(1, NUM_FX + 1):
            for u in FX_UNITS:
                p = fx_path(d, fx, u)
                order.append(p)
                values[p] = 0.0
    for p in MASTER_UNITS:
        order.append(p)
        values[p] = 0.5 if p.endswith("CrossfaderCurve") else 0.0
    return order, values


def fx_on(deck, fx, effect, knob=None):
    out = {fx_path(deck, fx, "Effect"): EFFECT[effect], fx_path(deck, fx, "Enable"): 1.0,
           fx_path(deck, fx, "Mix"): 1.0}
    if knob is not None:
        out[fx_path(deck, fx, "ParamKnob")] = knob
    return out


def mix(deck, fx):
    return {fx_path(deck, fx, "Mix"): 1.0}


CURVE0 = {"/Engine/Master/CrossfaderCurve": 0.0}

# The preset of every built-in snapshot: what differs from the base values.
PRESETS = {
    1: [fx_on(2, 1, 3), {fx_path(4, 3, "ParamKnob"): 0.5}],
    2: [fx_on(3, 1, 3)],
    3: [fx_on(2, 2, 11, 0.344), CURVE0],
    4: [fx_on(3, 2, 11, 0.32)],
    5: [fx_on(2, 3, 7, 0.744), CURVE0],
    6: [fx_on(3, 3, 7, 0.64)],
    7: [fx_on(2, 4, 5, 0.5)],
    8: [fx_on(3, 4, 5, 0.5)],
    9: [mix(1, 4), fx_on(2, 3, 7, 0.408), fx_on(2, 4, 5, 0.5)],
    10: [fx_on(3, 3, 7, 0.408), fx_on(3, 4, 5, 0.5)],
    11: [mix(1, 4), fx_on(2, 3, 7, 0.6), fx_on(2, 4, 5, 0.5)],
    12: [fx_on(3, 3, 7, 0.648), fx_on(3, 4, 5, 0.5)],
    13: [mix(1, 2), fx_on(2, 2, 11, 0.448)],
    14: [fx_on(3, 2, 11, 0.368)],
    15: [mix(1, 2), fx_on(2, 2, 11, 0.496)],
    16: [mix(1, 2), fx_on(3, 2, 11, 0.512)],
    17: [fx_on(2, 1, 3), fx_on(2, 3, 7, 0.448), mix(3, 3)],
    18: [mix(1, 2), fx_on(3, 1, 3), fx_on(3, 3, 7, 0.432)],
    19: [mix(1, 4), fx_on(2, 1, 3), fx_on(2, 3, 7, 0.608), mix(3, 1)],
    20: [fx_on(3, 1, 3), fx_on(3, 3, 7, 0.624)],
    21: [fx_on(2, 2, 11, 0.544), fx_on(2, 4, 5, 0.5)],
    22: [fx_on(3, 2, 11, 0.536), fx_on(3, 4, 5, 0.5)],
    23: [fx_on(2, 2, 11, 0.552), fx_on(2, 4, 5, 0.5)],
    24: [{deck_path(2, "Mixer/EqHigh"): 0.516667, deck_path(2, "Mixer/EqGain"): 0.420833},
         fx_on(3, 2, 11, 0.608), fx_on(3, 4, 5, 0.5)],
}


def fmt(value):
    # Shortest general form with six significant digits, "." as decimal point.
    return "%.6g" % value


def snapshot(number):
    order, values = base_values()
    for change in PRESETS[number]:
        for path, value in change.items():
            assert path in values, path
            values[path] = value
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<Snapshot rev="1.0.0">']
    for path in order:
        lines.append('    <snap name="%s" value="%s"/>' % (path, fmt(values[path])))
    lines.append('    <enable name="FX"/>')
    lines.append('    <enable name="%s"/>' % ("DeckB" if number % 2 else "DeckC"))
    lines.append("</Snapshot>")
    assert len(order) == 163
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------------ scheme

COLOURS = [
    ("", "Background Border Control DeckA DeckB DeckC DeckD GroupBackground Highlight Invalid Record "
         "Separator Valid StatusActive StatusInactive"),
    ("AssignmentPage", "HeadlineBackground"),
    ("Button", "Background Border DownState FlashState HoverState InactiveState UpState"),
    ("Clock", "Border Center CenterBorder ClockhandBorder"),
    ("Clock/DeckA", "Background Clockhand"),
    ("Clock/DeckB", "Background Clockhand"),
    ("Clock/DeckC", "Background Clockhand"),
    ("Clock/DeckD", "Background Clockhand"),
    ("ComboBox", "Background Border Highlight ListBackground"),
    ("Crossfader", "Background Background2 Grid"),
    ("Crossfader/FourDecks", "DeckA DeckB DeckC DeckD"),
    ("Crossfader/TwoDecks", "DeckA DeckB"),
    ("Deck", "AssignedLeft AssignedLeftAndRight AssignedRight"),
    ("Dial", "Background Border CenterDial Corona KnobRing LeftoverCorona Needle SoftNeedle"),
    ("Dialog", "Background Border ContinuousText Font Headline InactiveTab Tab"),
    ("Font", "Dark Highlight Invalid Light Normal"),
    ("FxSection", "Active LineColor"),
    ("Master", "ItemForeground"),
    ("MessageBox", "Background Border ContinuousText Headline"),
    ("Meter", "Clipped Grid Limiter Max Medium Min"),
    ("ProgressBar", "Background Progress"),
    ("RadioBox", "Background Border Checked"),
    ("Recorder", "Display Recording"),
    ("RingButton", "HoverState KillState UpState"),
    ("Sampler", "Index ProgressBar RecordActive RecordStop RecordWaiting"),
    ("ScrollBar", "Background Handle"),
    ("Slider", "Frame FrameBackground Handle HandleBackground Indicator IndicatorBorder SoftHandle "
               "SoftHandleBackground"),
    ("StatusBar", "ProgressBar ProgressBarBackground"),
    ("ToolBar", "ButtonHoverState ButtonUpState ControlBackground ElementsBorder Icon MidiIn MidiOut Separator "
                "ZorletIcon ZorletModeRingColor"),
    ("ToolBar/PhaseBeatDisplay", "Beat Downbeat Inactive"),
    ("ToolTip", "Background Font"),
    ("Waveform", "Background BackgroundAnchorMode Border CueMarker CueMarkerBottom CueMarkerTop Downbeat "
                 "DownbeatBottom DownbeatTop Elapsed ElapsedLoop EndOfTrackWarning LoopInMarker "
                 "LoopInMarkerBottom LoopInMarkerTop LoopOutMarker LoopOutMarkerBottom LoopOutMarkerTop "
                 "MouseScratch NowLine PhaseGrid PhaseGridBottom PhaseGridTop QuickCueMarker "
                 "QuickCueMarkerBottom QuickCueMarkerText QuickCueMarkerText2 QuickCueMarkerTop TempoAnchor "
                 "TempoAnchorBottom TempoAnchorDownobeat TempoAnchorDownobeatBottom TempoAnchorDownobeatTop "
                 "TempoAnchorTop UnLooped VinylRunOutWarning"),
    ("Browser", "Text InvalidText PlayedText Highlight InactiveHighlight HighlightedText Current "
                "InactiveCurrent CurrentText Retained InactiveRetained RetainedText RowColorEven RowColorOdd "
                "HeadlineBackground SelectedHeaderText HeaderText HeaderDot"),
]

FIXED_COLOURS = {
    "Background": "#131317", "Border": "#31302B", "Control": "#474747", "DeckA": "#EFB03D",
    "DeckB": "#F68622", "DeckC": "#006FBA", "DeckD": "#009FD1", "Highlight": "#DFEDED",
    "Invalid": "#C9252C", "Valid": "#8CB56C",
}

# A small palette the other colours are drawn from, keyed by what the name says.
PALETTE = [
    ("Background", "#1B1B20"), ("Border", "#31302B"), ("Deck", None), ("Highlight", "#DFEDED"),
    ("Invalid", "#C9252C"), ("Record", "#D0312D"), ("Text", "#C8C8C8"), ("Font", "#C8C8C8"),
    ("Marker", "#E8E8E8"), ("Grid", "#5A5A5A"), ("Active", "#8CB56C"), ("Hover", "#5C5C66"),
    ("Inactive", "#3A3A40"), ("Down", "#2A2A2F"), ("Flash", "#EFB03D"), ("Handle", "#8A8A8A"),
    ("Progress", "#6D9FC9"), ("Needle", "#F0F0F0"), ("Corona", "#6D9FC9"), ("Warning", "#C9252C"),
]
DECK_COLOURS = {"DeckA": "#EFB03D", "DeckB": "#F68622", "DeckC": "#006FBA", "DeckD": "#009FD1"}

FONT_NAMES = [
    ("Fonts", "Artist Song Durations DeckLabel DeckLabelLarge Label Button ComboBox ValueBox BPM ToolTip "
              "SamplerIndex QuickCueMarker QuickCueMarkerOverview StatusBar"),
    ("Fonts/Dialog", "Headline ContinuousText"),
    ("Fonts/MessageBox", "ContinuousText"),
    ("Fonts/Preferences", "Tab Label ComboBox InputBox"),
    ("Fonts/AssignmentPage", "Headline ListItemHeadline ListItem"),
    ("Browser/Fonts", "HeaderView Browser"),
]
# The families of the bundled font files.
FONT_FAMILY = "DejaVu Sans Condensed"
BOLD_FONTS = {"Song", "DeckLabel", "DeckLabelLarge", "BPM", "Headline", "ListItemHeadline", "Tab"}
FONT_SIZES = {"Song": (13, 15), "Artist": (11, 13), "DeckLabelLarge": (16, 18), "BPM": (14, 16),
              "Headline": (12, 14), "QuickCueMarkerOverview": (7, 8), "SamplerIndex": (8, 9)}


def colour_for(group, name):
    if not group and name in FIXED_COLOURS:
        return FIXED_COLOURS[name]
    for deck, colour in DECK_COLOURS.items():
        if deck in name or group.endswith(deck):
            return colour
    for word, colour in PALETTE:
        if colour and word in name:
            return colour
    return "#474747"


def font_for(name, mac):
    points = FONT_SIZES.get(name, (9, 11))[1 if mac else 0]
    weight = 75 if name in BOLD_FONTS else 50
    return "%s,%d,-1,5,%d,0,0,0,0,0" % (FONT_FAMILY, points, weight)


def scheme():
    lines = ["# Default colour scheme: colours as #RRGGBB or #RRGGBBAA, fonts as font strings."]
    colours = fonts = 0
    for group, names in COLOURS:
        for name in names.split():
            key = "/%s/%s" % (group, name) if group else "/" + name
            lines.append("%s\t%s" % (key, colour_for(group, name)))
            colours += 1
    for group, names in FONT_NAMES:
        for name in names.split():
            for suffix, mac in (("_win", False), ("_mac", True)):
                lines.append("/%s/%s%s\t%s" % (group, name, suffix, font_for(name, mac)))
                fonts += 1
    assert colours == 180, colours
    assert fonts == 54, fonts
    return "\n".join(lines) + "\n"


# --------------------------------------------------------------- constants

CONSTANTS = [
    ("WheelRampUpTime", "60"), ("NumFX", "5"), ("LimiterActive", "True"), ("SynchroRefreshTime", "200"),
    ("UseRMSMeters", "False"), ("MidiOutputThreadPriority", "10"), ("PeakFileVersionNumber", "11"),
    ("WaveformDisplaySampling", "256"), ("ShowMSGraph", "0"), ("ShowPipeMeterWindow", "0"),
    ("WriteMIDIDevicesLog", "0"), ("WriteMIDIActionsLog", "0"), ("ShowHiddenFeatures", "0"), ("UseASIO", "0"),
    ("NudgeRampDuration", "0.25"), ("PositiveNudgeRatio", "1.02"), ("NegativeNudgeRatio", "0.98"),
    ("PowerCutDecreaseTime", "0.1"), ("PowerCutIncreaseTime", "0.01"), ("PowerCutSpeedThreshold", "0.05"),
    ("CdjScrubSegmentDuration", "8"), ("LowFilterTimeCodeSpeed", "0.02"),
    ("LowFilterNudgeSpeedElastique", "0.012"), ("DecompressionBufferSize", "2.0"), ("SkipProtectionTime", "0.8"),
    ("VinylCutoffSharpness", "2.5"), ("WheelAndEngineSpeedDistPercentage", "2"),
    ("WheelSpeedSmoothingLowValue", "82"), ("WheelSpeedSmoothingHighValue", "90"),
    ("ActiveTimeCodeWheelCorrection", "0"), ("MaxDistanceAllowed", "500"),
    ("ExternalControlSpeedSmoothing", "0.03"), ("FreeWheelTimeout", "2000"), ("SliceLoadingDivisor", "64"),
    ("BpmDetectionVariance", "5"), ("ExternalControlPosTolerance", "0.04"),
    ("ExternalControlPosToleranceSmoothed", "0.005"), ("ExternalControlMaxDrift", "120"),
    ("EnableRelativeTightenOrientationMode", "0"), ("EnableRelativeTightenMode", "1"),
    ("ControlDriftCorrectionLimiter", "True"), ("ExternalControlDriftCorrectionRate", "0.5"),
    ("CdjMouseSensitivity", "0.1"), ("TimeStretchSpeedUpFadeDuration", "0.025"),
    ("TimeStretchSpeedDownFadeDuration", "0.035"), ("TimeStretchJumpsPerSecond", "15"),
    ("LimiterAttackTime", "0.0"), ("LimiterHoldTime", "2.0"), ("LimiterReleaseTime", "10.0"),
    ("LimiterThresholdLevel", "-0.3"), ("RepeatLoopStartSync", "16"), ("RepeatMaxLoopSize", "2"),
    ("RepeatMinLoopSize", "256"), ("BrakeMaxDuration", "10.0"), ("DualFilterHighFrequencyLimit", "20000"),
    ("FlangerLowFeedbackLimit", "0.2"), ("FlangerHighFeedbackLimit", "0.9"), ("DelayQuantizeValue", "16.0"),
    ("AdditionalGainBrake", "1.0"), ("AdditionalGainDelay", "1.0"), ("AdditionalGainDistortion", "1.0"),
    ("AdditionalGainFilter", "2.7"), ("AdditionalGainFlanger", "1.2"), ("AdditionalGainPhaser", "1.6"),
    ("AdditionalGainRepeat", "1.0"), ("AdditionalGainReverb", "1.3"), ("AdditionalGainReverse", "1.0"),
    ("AdditionalGainStrobe", "1.0"), ("MeterDecay", "0.025"),
]
# Repeated further down the file, with the same value, next to the settings they belong with.
REPEATED = {"CdjScrubSegmentDuration": "# Scrubbing", "LimiterActive": "# Limiter"}


def constants():
    values = dict(CONSTANTS)
    assert len(values) == 69
    lines = ["# Tunable constants of the engine: /Constants/<Name>, a tab, the value.",
             "# A name given twice keeps the value of its last line.", ""]
    for name, value in CONSTANTS:
        lines.append("/Constants/%s\t%s" % (name, value))
        if name in ("CdjMouseSensitivity", "LimiterThresholdLevel"):
            repeat = "CdjScrubSegmentDuration" if name == "CdjMouseSensitivity" else "LimiterActive"
            lines.append("/Constants/%s\t%s" % (repeat, values[repeat]))
    assert sum(1 for l in lines if l.startswith("/Constants/")) == 71
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------------ images

def png(width, height, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def background(x, y):
    # A dark vertical gradient with a thin amber line above the progress area.
    if 290 <= y <= 291 and 13 <= x < 587:
        return (0xEF, 0xB0, 0x3D)
    shade = 0x23 + (y * 0x10) // 370
    return (shade, shade, shade + 7)


def progress(x, y):
    edge = x < 9 or x >= 10
    level = 0x6D + (abs(7 - y) * 6)
    return (0x4F, level, 0xC9) if edge else (0x5F, level, 0xD9)


def main():
    for n in range(1, 25):
        write("BuildInSnapShots/snap%d" % n, snapshot(n), newline="\r\n")
    write("Default.scheme", scheme())
    write("Constants/Constants.txt", constants(), newline="\r\n")
    write("splash/ScreenBackground.png", png(600, 370, background))
    write("splash/Progress.png", png(19, 15, progress))


if __name__ == "__main__":
    main()
