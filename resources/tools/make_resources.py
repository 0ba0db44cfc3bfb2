#!/usr/bin/env python3
"""Writes the generated built-in resources into resources/.

    python3 resources/tools/make_resources.py

Produces the 24 built-in snapshot documents (BuildInSnapShots/snap1..snap24),
the default colour scheme (Default.scheme), the tunable constants
(Constants/Constants.txt), the two splash-screen images and the metronome's
click (MetronomeSamples/Tiny.wav). The output is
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

# The default colour scheme, group by group in file order: (group, "Name #value ...").
COLOURS = [
    ("", "Background #131317 Border #31302B Control #474747 DeckA #EFB03D DeckB #F68622 DeckC #006FBA "
         "DeckD #009FD1 GroupBackground #000000 Highlight #DFEDED Invalid #C9252C Record #1E0000 "
         "Separator #252420 Valid #8CB56C StatusActive #00FF00 StatusInactive #FF0000"),
    ("AssignmentPage", "HeadlineBackground #000000"),
    ("Button", "Background #474747 Border #474747 DownState #DFEDED FlashState #7DB552 HoverState #2D2C26 "
               "InactiveState #222222 UpState #474747"),
    ("Clock", "Border #3D3D3D Center #000000 CenterBorder #797876 ClockhandBorder #000000"),
    ("Clock/DeckA", "Background #D0712366 Clockhand #D07123"),
    ("Clock/DeckB", "Background #D09C2366 Clockhand #D09C23"),
    ("Clock/DeckC", "Background #1C75B466 Clockhand #1C75B4"),
    ("Clock/DeckD", "Background #18919166 Clockhand #189191"),
    ("ComboBox", "Background #000000 Border #3D3D3D Highlight #DFEDED ListBackground #1A1A1A"),
    ("Crossfader", "Background #000000 Background2 #0D0D0B Grid #0D0D0B"),
    ("Crossfader/FourDecks", "DeckA #ffffff33 DeckB #ffffff33 DeckC #ffffff66 DeckD #ffffff66"),
    ("Crossfader/TwoDecks", "DeckA #D07123 DeckB #D09C23"),
    ("Deck", "AssignedLeft #469A30 AssignedLeftAndRight #FF0837 AssignedRight #AD2AC5"),
    ("Dial", "Background #131317 Border #474747 CenterDial #878787 Corona #474747 KnobRing #3D3D3D "
             "LeftoverCorona #2F2F2F Needle #ffffff SoftNeedle #DFEDED"),
    ("Dialog", "Background #23232A Border #32302b ContinuousText #ffffff Font #979797 Headline #DFEDED "
               "InactiveTab #171714 Tab #000000"),
    ("Font", "Dark #000000 Highlight #DFEDED Invalid #C9252C Light #ffffff Normal #A4A5A6"),
    ("FxSection", "Active #FF000033 LineColor #252420"),
    ("Master", "ItemForeground #FFFFFF"),
    ("MessageBox", "Background #23232A Border #32302b ContinuousText #FFFFFF Headline #FFFFFF"),
    ("Meter", "Clipped #C9252C Grid #000000 Limiter #FFF100 Max #FF0000 Medium #FFFF00 Min #00FF00"),
    ("ProgressBar", "Background #3D3D3D Progress #8B8B8B"),
    ("RadioBox", "Background #000000 Border #31302B Checked #7DB552"),
    ("Recorder", "Display #7DB552 Recording #FF0000"),
    ("RingButton", "HoverState #ffffffaa KillState #FF0000 UpState #474747"),
    ("Sampler", "Index #6b6b6b ProgressBar #DFEDED66 RecordActive #ff0000 RecordStop #000000 "
                "RecordWaiting #fbee15"),
    ("ScrollBar", "Background #000000 Handle #333333"),
    ("Slider", "Frame #474747 FrameBackground #000000 Handle #5D5D5D HandleBackground #000000 Indicator #DFEDED "
               "IndicatorBorder #000000 SoftHandle #5D5D5D SoftHandleBackground #000000"),
    ("StatusBar", "ProgressBar #222222 ProgressBarBackground #474747"),
    ("ToolBar", "ButtonHoverState #F5F5F5 ButtonUpState #6E6E6E ControlBackground #171717 ElementsBorder #282828 "
                "Icon #6E6E6E MidiIn #7DB552 MidiOut #C9252C Separator #282828 ZorletIcon #B5B5B5 "
                "ZorletModeRingColor #5C5C5C"),
    ("ToolBar/PhaseBeatDisplay", "Beat #C9252C Downbeat #7DB552 Inactive #333333"),
    ("ToolTip", "Background #FFFFFF Font #000000"),
    ("Waveform", "Background #000000 BackgroundAnchorMode #520047 Border #3A3A3A CueMarker #FF0000 "
                 "CueMarkerBottom #FF0000 CueMarkerTop #FF0000 Downbeat #FFFCFC DownbeatBottom #FFFCFC "
                 "DownbeatTop #FFFCFC Elapsed #5F5F5F ElapsedLoop #FFFFFF EndOfTrackWarning #ff000088 "
                 "LoopInMarker #FFD200 LoopInMarkerBottom #FFD200 LoopInMarkerTop #FFD200 LoopOutMarker #FFD200 "
                 "LoopOutMarkerBottom #FFD200 LoopOutMarkerTop #FFD200 MouseScratch #FFFF0055 NowLine #FFAE00 "
                 "PhaseGrid #BAB8B8 PhaseGridBottom #BAB8B8 PhaseGridTop #BAB8B8 QuickCueMarker #FFFFFF "
                 "QuickCueMarkerBottom #FFFFFF QuickCueMarkerText #000000 QuickCueMarkerText2 #FFFFFF "
                 "QuickCueMarkerTop #FFFFFF TempoAnchor #BAB8B8 TempoAnchorBottom #FFAE00 "
                 "TempoAnchorDownobeat #FFFCFC TempoAnchorDownobeatBottom #FFAE00 TempoAnchorDownobeatTop #FFAE00 "
                 "TempoAnchorTop #FFAE00 UnLooped #444444 VinylRunOutWarning #ffff0088"),
    ("Browser", "Text #C5C3C3 InvalidText #C9252C PlayedText #8CB56C Highlight #7F7F7F InactiveHighlight #7F7F7F "
                "HighlightedText #000000 Current #C5C3C3 InactiveCurrent #7A7A7A CurrentText #000000 "
                "Retained #22aa22 InactiveRetained #116611 RetainedText #ffffff RowColorEven #000000 "
                "RowColorOdd #0F0F0F HeadlineBackground #000000 SelectedHeaderText #FF0000 HeaderText #A4A5A6 "
                "HeaderDot #A4A5A6"),
]

# Font keys: name, (points, weight) for "_win" and for "_mac".
FONTS = [
    ("Fonts/Artist", (10, 50), (12, 75)), ("Fonts/Song", (13, 50), (15, 75)),
    ("Fonts/Durations", (11, 50), (14, 75)), ("Fonts/DeckLabel", (12, 75), (14, 75)),
    ("Fonts/DeckLabelLarge", (25, 75), (27, 75)), ("Fonts/Label", (8, 75), (11, 75)),
    ("Fonts/Button", (8, 75), (11, 75)), ("Fonts/ComboBox", (9, 50), (13, 50)),
    ("Fonts/ValueBox", (9, 50), (11, 75)), ("Fonts/BPM", (9, 75), (13, 75)),
    ("Fonts/ToolTip", (8, 75), (11, 75)), ("Fonts/SamplerIndex", (14, 75), (18, 75)),
    ("Fonts/QuickCueMarker", (8, 75), (11, 75)), ("Fonts/QuickCueMarkerOverview", (6, 75), (9, 75)),
    ("Fonts/Dialog/Headline", (20, 75), (22, 50)), ("Fonts/Dialog/ContinuousText", (12, 50), (14, 75)),
    ("Fonts/MessageBox/ContinuousText", (12, 50), (14, 50)), ("Fonts/Preferences/Tab", (10, 75), (12, 50)),
    ("Fonts/Preferences/Label", (10, 50), (12, 50)), ("Fonts/Preferences/ComboBox", (10, 50), (12, 50)),
    ("Fonts/Preferences/InputBox", (10, 50), (12, 75)), ("Fonts/AssignmentPage/Headline", (9, 75), (12, 50)),
    ("Fonts/AssignmentPage/ListItemHeadline", (8, 75), (12, 50)),
    ("Fonts/AssignmentPage/ListItem", (9, 75), (12, 50)), ("Fonts/StatusBar", (9, 75), (13, 75)),
    ("Browser/Fonts/HeaderView", (10, 75), (13, 50)), ("Browser/Fonts/Browser", (10, 50), (13, 50)),
]
# The family of the bundled font files (DejaVu, under the resource names).
FONT_FAMILY = "DejaVu Sans Condensed"


def scheme():
    def colour_lines(group, text):
        words = text.split()
        out = []
        for name, value in zip(words[0::2], words[1::2]):
            key = "/Scheme/%s/%s" % (group, name) if group else "/Scheme/" + name
            out.append("%s\t%s" % (key, value))
        return out

    def font_lines(name, win, mac):
        return ["/Scheme/%s%s\t%s,%d,-1,5,%d,0,0,0,0,0" % (name, suffix, FONT_FAMILY, points, weight)
                for suffix, (points, weight) in (("_win", win), ("_mac", mac))]

    lines = ["# Default colour scheme: one property path and its value per line.",
             "# Colours are #RRGGBB or #RRGGBBAA, fonts are font description strings.", "", "# Colours"]
    groups = dict(COLOURS)
    first = colour_lines("", groups[""])
    # The two status colours frame the status bar's group.
    status_active, status_inactive = first[-2], first[-1]
    colours = len(first)
    lines += first[:-2]
    for group, text in COLOURS[1:-1]:
        if group == "StatusBar":
            lines += ["", status_active] + colour_lines(group, text) + [status_inactive]
        else:
            lines += [""] + colour_lines(group, text)
        colours += len(colour_lines(group, text))
    lines += ["", "# Fonts"]
    fonts = 0
    for name, win, mac in FONTS:
        if name.startswith("Browser/"):
            continue
        lines += font_lines(name, win, mac)
        fonts += 2
    lines += ["", "# Browser"] + colour_lines("Browser", groups["Browser"])
    colours += len(colour_lines("Browser", groups["Browser"]))
    for name, win, mac in FONTS:
        if name.startswith("Browser/"):
            lines += font_lines(name, win, mac)
            fonts += 2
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


# ------------------------------------------------------------------ metronome

def click_wav(rate=44100, seconds=0.12, freq=1000.0):
    """A 16-bit stereo WAV: a sine burst with a sharp attack and an
    exponential decay, long enough to outlast a large device buffer."""
    import math
    frames = int(rate * seconds)
    samples = bytearray()
    for i in range(frames):
        t = i / rate
        attack = min(1.0, i / 32.0)
        value = 0.8 * attack * math.exp(-t / 0.018) * math.sin(2.0 * math.pi * freq * t)
        v = int(round(value * 32767))
        samples += struct.pack("<hh", v, v)
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + bytes(samples)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    for n in range(1, 25):
        write("BuildInSnapShots/snap%d" % n, snapshot(n), newline="\r\n")
    write("Default.scheme", scheme())
    # The default skin ships the same scheme as its own file.
    write("skins/Default/Schemes/Default.scheme", scheme())
    write("Constants/Constants.txt", constants(), newline="\r\n")
    write("splash/ScreenBackground.png", png(600, 370, background))
    write("splash/Progress.png", png(19, 15, progress))
    write("MetronomeSamples/Tiny.wav", click_wav())


if __name__ == "__main__":
    main()
