// The deck source's marks: loop, cue point and quick cues placed on the bar
// grid, and the grid's phase, tap and tempo.
#include "engine/TimeStretchableAudioSource.h"

#include "engine/Device.h"
#include "engine/EngineListener.h"
#include "engine/FrameCast.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr double MinimumLoopBeats = 1.0 / 256.0;
// Walking the grid beat by beat, each beat's length is read this many frames
// inside it, clear of the beat next to it.
constexpr double IntoTheBeat = 10.0;
// A beat walk never takes more steps than this (a guard against a grid whose
// beats are a frame long).
constexpr int MaxWalkSteps = 1 << 20;
// How far from the middle between two powers of two a press's line may lie
// and still count as midway (see setLoopOutPowerOfTwo).
constexpr double MidwayFrames = 3.0;

} // namespace

int TimeStretchableAudioSource::barStartAt(int p) const
{
    const BeatDetector::BeatInfo b = beatBefore(p);
    return truncToInt(b.position - beatLengthAtFrame(p) * b.placeInBar);
}

bool TimeStretchableAudioSource::quarterLineNear(int p, double& line, double& quarter) const
{
    quarter = std::min(beatLengthAtFrame(p), double(INT_MAX)) / 4.0;
    if (!(quarter >= 1.0))
        return false;
    // Counted in whole frames from a bar start cut to a frame, the lines
    // would fall up to a frame a quarter before the grid's: a loop from such
    // a line to one of the grid's would be frames longer than its quarters.
    // The grid's search answers the beat before a frame, so a beat on p is
    // asked for with p + 1; it answers nothing at or past the track's end,
    // so there the beat is the one before the last frame.
    int ask = p < INT_MAX ? p + 1 : p;
    const int len = length();
    if (len > 0)
        ask = std::min(ask, len - 1);
    const double b = beatBefore(ask).position;
    const double d = double(p) - b;
    double k = std::floor(d / quarter);
    const double remainder = d - k * quarter;
    if (remainder >= quarter - remainder)
        k += 1.0;
    line = b + k * quarter;
    return true;
}

bool TimeStretchableAudioSource::quarterLineInTrack(int p, double& line, double& quarter) const
{
    if (!quarterLineNear(p, line, quarter))
        return false;
    // A mark is one of the track's frames: the line nearest a press at the
    // start can lie before frame 0 (the grid's first beat more than half a
    // quarter in), and the one nearest a press at the end past the last
    // frame, where a cue or loop in would play nothing.
    const int len = length();
    const double lastFrame = double(len) - 1.0;
    if (line + 0.5 >= lastFrame + 1.0)
        line -= (std::floor((line + 0.5 - (lastFrame + 1.0)) / quarter) + 1.0) * quarter;
    if (line + 0.5 < 0.0)
        line += std::ceil((-0.5 - line) / quarter) * quarter;
    // A track shorter than a quarter may hold no line at all.
    return line + 0.5 >= 0.0 && line + 0.5 < lastFrame + 1.0;
}

int TimeStretchableAudioSource::roundToQuarterBeat(int p) const
{
    double line = 0.0, quarter = 0.0;
    if (!quarterLineInTrack(p, line, quarter))
        return 0;
    return truncToInt(std::floor(line + 0.5));
}

// ---------------------------------------------------------------- loops

void TimeStretchableAudioSource::setLoop(int in, int out, bool quiet)
{
    setLoopTo(in, out, quiet, false);
}

void TimeStretchableAudioSource::setLoopTo(int in, double exactOut, bool quiet, bool outMade)
{
    in = std::max(in, 0);
    exactOut = std::min(exactOut, double(length()));
    // Rounded up (a hair below a whole frame is that frame): a loop of whole
    // beats then never counts as shorter than its beats where the loop's
    // frames are compared with the grid's.
    const int out = truncToInt(std::ceil(exactOut - 1e-6));
    m_loopIn.store(in);
    m_loopOut.store(out);
    m_loopOutExact.store(exactOut);
    m_loopOutMade.store(outMade);
    // A loop action placed its end; reset, restore and loop in come through setLoop.
    if (outMade)
        notePress(LoopPressed);
    bool valid = false;
    const double bl = beatLengthAtFrame(position(), &valid);
    m_loopBeats.store(valid && bl > 0.0 ? (out - in) / bl : 8.0);
    toDeck([in, exactOut](ScratchDeck& d) { d.setLoop(in, exactOut); });
    notify([&](EngineListener& l) { l.loopInChanged(m_deckIndex, in); });
    notify([&](EngineListener& l) { l.loopOutChanged(m_deckIndex, out); });
    if (!quiet) {
        setMarker(in, 1);
        setMarker(out, 2);
    }
}

void TimeStretchableAudioSource::refuseLoop()
{
    const bool looping = m_loopActive.load();
    notify([&](EngineListener& l) { l.loopNotMade(m_deckIndex, looping); });
}

bool TimeStretchableAudioSource::refusedAtTheEnd()
{
    const int len = length();
    if (len <= 0 || position() < len)
        return false;
    refuseLoop();
    return true;
}

void TimeStretchableAudioSource::resetLoop()
{
    setLoop(0, length(), false);
}

// Loop in moves; loop out stays as it was placed, made or not, and as
// exactly as the deck loops it.
void TimeStretchableAudioSource::setLoopIn()
{
    notePress(LoopPressed);
    setLoopTo(position(), m_loopOutExact.load(), false, m_loopOutMade.load());
}

void TimeStretchableAudioSource::setLoopInQuantised()
{
    if (!hasBeatGrid())
        return;
    notePress(LoopPressed);
    double line = 0.0, quarter = 0.0;
    if (!quarterLineInTrack(position(), line, quarter)) {
        setLoopTo(0, m_loopOutExact.load(), false, m_loopOutMade.load());
        return;
    }
    const int in = truncToInt(std::floor(line + 0.5));
    // Loop out on one of the grid's quarter lines after loop in's (within
    // what the grid's whole-frame beats and a whole-frame loop in round
    // off): the loop is exactly those quarters from loop in, or it would
    // gain or lose that fraction of a frame every pass. Loop out left at
    // the track's end because none was set is no line.
    double out = m_loopOutExact.load();
    const bool made = m_loopOutMade.load();
    const double quarters = std::nearbyint((out - line) / quarter);
    if ((made || out < length()) && quarters >= 1.0 && std::fabs(out - line - quarters * quarter) <= 2.0)
        out = in + quarters * quarter;
    setLoopTo(in, out, false, made);
}

int TimeStretchableAudioSource::jumpMargin() const
{
    bool valid = false;
    const double bl = beatLengthAtFrame(position(), &valid);
    return valid ? truncToInt(bl / 4.0) : 0;
}

bool TimeStretchableAudioSource::landingTarget(const LoopLanding& landing, double now, double in, double out,
                                               int length, double& target)
{
    // A deck on the track's end has played a loop that ends there, as one
    // past loop out: left on it, it would wrap into the loop in the buffer
    // that tells the end, and sound until Play goes off.
    const bool pastOut = now > out || now >= length;
    if (landing.backByLoops && out > in && pastOut)
        target = now - std::max(1.0, std::ceil((now - out) / (out - in))) * (out - in);
    else if (landing.piece > 0.0 && now > landing.backFrom)
        target = now - std::ceil((now - landing.backFrom) / landing.piece) * landing.piece;
    else if (landing.aheadByLoops && landing.margin >= 0 && out > in && now < in - landing.margin)
        target = now + std::ceil((in - now) / (out - in)) * (out - in);
    else if (landing.margin >= 0 && (now < in - landing.margin || pastOut))
        target = in;
    else
        return false;
    return true;
}

void TimeStretchableAudioSource::landInLoop(const LoopLanding& landing)
{
    // Where the deck lands is decided on the audio thread; a read before
    // then takes the same decision from where the moves before put the deck,
    // in the loop as asked, which the deck holds by then.
    const auto to = [this, landing, loop = askedLoop()](double from) {
        const int len = length();
        if (landing.switchOn && !landing.storedLoop && m_atEnd.load() && std::min(from, double(len)) >= len)
            return from;
        double target = 0.0;
        if (!landingTarget(landing, from, loop.in, loop.out, len, target))
            return from;
        return placeOfLanding(from, target, false, {});
    };
    // Runs on the audio thread: plain arithmetic on the deck, and the
    // device's deck flags (atomics and queued events).
    moveDeck(to, [this, landing](ScratchDeck& d) {
        // The press saw the deck before the end, but the deck told the end
        // before the loop reached it and is still there: its Play is going
        // off, so it loops nothing and the controls hear that no loop plays.
        if (landing.switchOn && !landing.storedLoop && m_atEnd.load(std::memory_order_relaxed)
            && playedFrame(d) >= d.length()) {
            d.setLoopActive(false);
            m_loopActive.store(false);
            notify([&](EngineListener& l) { l.loopNotMade(m_deckIndex, false); });
            return;
        }
        if (landing.switchOn)
            d.setLoopActive(true);
        // Where the deck plays, not cut to a whole frame: a wrap goes back by
        // the loop's exact length, and so does a move back here. Nor held
        // to the track: a deck that reached the end before the change
        // applied plays on in silence, and goes back from where it would
        // play, on its beat.
        const double now = d.engine().reportedPosition() * d.readerSpeed();
        double target = 0.0;
        if (!landingTarget(landing, now, d.loopIn(), d.loopOut(), d.length(), target))
            return;
        standIfStopping(d);
        landAt(d, target, false);
        markDeck();
    });
}

void TimeStretchableAudioSource::startLoop(LoopLanding landing)
{
    m_loopActive.store(true);
    m_loopPhaseOffset.store(0);
    landing.switchOn = true;
    landInLoop(landing);
}

void TimeStretchableAudioSource::setLoopActiveChecked(bool on, bool check, bool noMargin)
{
    if (on && check) {
        LoopLanding landing;
        landing.margin = noMargin ? 0 : jumpMargin();
        startLoop(landing);
        return;
    }
    m_loopActive.store(on);
    m_loopPhaseOffset.store(0);
    toDeck([on](ScratchDeck& d) { d.setLoopActive(on); });
}

void TimeStretchableAudioSource::setLoopActive(bool on)
{
    // A loop stored within the track is switched on wherever the deck
    // stands, at the end too: the deck goes back to loop in and Play plays
    // it. That includes a loop made to end on the track's last frame (its
    // end the length, or a fraction of a frame before it); loop out left at
    // the end because none was set is no loop's end: that loop would have to
    // be made, and is refused once the deck has played the last frame.
    const int storedIn = m_loopIn.load(), storedOut = m_loopOut.load(), len = length();
    const bool storedInTrack =
        storedIn < storedOut && (storedOut < len || (storedOut == len && m_loopOutMade.load()));
    if (on && storedInTrack) {
        LoopLanding landing;
        landing.margin = jumpMargin();
        landing.storedLoop = true;
        startLoop(landing);
        return;
    }
    if (on && refusedAtTheEnd())
        return;
    // No loop out before the track's end: the loop runs from loop in to the
    // last whole quarter beat that ends within the track, as loop out in
    // quarter beats makes it there, so that its passes keep the deck on its
    // quarter-beat grid. Loop in less than a quarter beat before the end
    // leaves no loop to make (cut at the end it would buzz).
    if (on && !m_loopActive.load()) {
        const int in = storedIn, out = storedOut;
        bool valid = false;
        const double quarter = beatLengthAtFrame(in, &valid) / 4.0;
        if (valid && quarter > 0.0 && out >= len && out > in) {
            const double quarters = std::floor((len - in) / quarter);
            if (!(quarters > 0.0)) {
                refuseLoop();
                return;
            }
            setLoopTo(in, in + quarters * quarter, false);
            startLoopEndedAtPress();
            return;
        }
    }
    setLoopActiveChecked(on, true, false);
}

void TimeStretchableAudioSource::startLoopEndedAtPress()
{
    // The deck that played past the new end goes back by whole loop
    // lengths, so it keeps its place on the beat however late the press.
    LoopLanding landing;
    landing.backByLoops = true;
    landing.margin = jumpMargin();
    startLoop(landing);
}

void TimeStretchableAudioSource::setLoopOutQuarterBeats()
{
    if (refusedAtTheEnd())
        return;
    const int p = position();
    const int in = m_loopIn.load();
    const double bl = std::min(beatLengthAtFrame(p), double(INT_MAX));
    const int q = truncToInt(bl) / 4;
    // The quarters chosen in whole frames, and what they are exactly: the
    // loop is that long, or it would gain or lose their fractions each pass.
    double exact = 0.0;
    if (q > 0) {
        const long long d = (long long)p - in;
        long long k = d / q;
        if (d < 0 && d % q != 0)
            --k;
        const long long remainder = d - k * q;
        const long long quarters = 2 * remainder >= q ? k + 1 : k;
        exact = double(quarters) * bl / 4.0;
    }
    // No quarter at all: one.
    if (!(exact > 0.0))
        exact = bl * 0.25;
    // The loop the track can hold: the quarters that end within it, none
    // when not even one does (a loop cut at the end would buzz).
    const int len = length();
    if (in + exact > len && bl > 0.0)
        exact = std::floor((len - in) / (bl / 4.0)) * (bl / 4.0);
    if (!(exact > 0.0)) {
        refuseLoop();
        return;
    }
    setLoopTo(in, in + exact, false);
    startLoopEndedAtPress();
}

void TimeStretchableAudioSource::setLoopOutPowerOfTwo()
{
    if (refusedAtTheEnd())
        return;
    // The grid's quarter line nearest the press (frame 0 where a quarter is
    // shorter than a frame, as the rounding gives there).
    double t = 0.0, lineQuarter = 0.0;
    if (!quarterLineNear(position(), t, lineQuarter))
        t = 0.0;
    const int in = m_loopIn.load();
    const int len = length();
    const double beatAtIn = std::min(beatLengthAtFrame(in), double(INT_MAX));
    int r = truncToInt(beatAtIn) / 4;
    if (r == 0) {
        setLoopOutQuarterBeats();
        return;
    }
    const BeatDetector::BeatInfo first = beatBefore(in);
    int left = 4 - (in - first.position) / r;
    // The walk goes in exact quarters, as the loop will be long, and meets
    // the grid's line exactly: walked in whole-frame quarters it would fall
    // up to a frame a quarter short of a line it should reach. Loop in is a
    // whole frame: an end within half a frame of the line reaches it.
    double quarter = beatAtIn / 4.0, exact = in, exactPrevious = in;
    long long power = 1;
    for (int steps = 1; steps <= MaxWalkSteps; ++steps) {
        exact += quarter;
        if (--left <= 0) {
            const double beat = std::min(beatLengthAtFrame(truncToInt(exact + IntoTheBeat)), double(INT_MAX));
            r = truncToInt(beat) / 4;
            quarter = beat / 4.0;
            left = 4;
        }
        if (steps == power) {
            if (exact + 0.5 >= t)
                break;
            exactPrevious = exact;
            power *= 2;
        }
        // The walk ends at the track's end or where the grid has no beat
        // length, most often between two powers: the loop can then only
        // end after the last power it reached.
        if (exact >= len || r <= 0) {
            exact = exactPrevious;
            break;
        }
    }
    // The nearer power, the longer midway between two. The grid's beats are
    // whole frames laid from a first beat cut to one (up to two frames short
    // of their exact places), the press's line is counted from one of them
    // and loop in is rounded to a frame, so a line midway can lie two frames
    // and a half nearer either end: only that close to the middle is it
    // midway. A loop in off the grid puts the middle off the lines, so no
    // line there is midway; nor is a line a quarter beside the middle.
    const double midway = std::min(MidwayFrames, lineQuarter / 4.0);
    const double nearer = (exact - t) - (t - exactPrevious);
    double exactEnd = nearer > 2.0 * midway ? exactPrevious : exact;
    if (exactEnd == in)
        exactEnd += beatAtIn / 4.0;
    // The loop the track can hold: the power of two below that ends within
    // it, none when not even a quarter beat does.
    while (exactEnd > len && exactEnd - in > beatAtIn / 4.0 + 0.5)
        exactEnd = in + (exactEnd - in) / 2.0;
    if (exactEnd > len) {
        refuseLoop();
        return;
    }
    setLoopTo(in, exactEnd, false);
    startLoopEndedAtPress();
}

void TimeStretchableAudioSource::setLoopLength(double beats, bool fromLoopIn, bool quantise)
{
    if (refusedAtTheEnd())
        return;
    int a = position();
    if (quantise)
        a = roundToQuarterBeat(a);
    setLoopLengthAt(beats, fromLoopIn, a, quantise);
}

double TimeStretchableAudioSource::lastQuarterInTrack() const
{
    const int len = length();
    const double quarter = beatLengthAtFrame(len) / 4.0;
    if (!(quarter >= 1.0))
        return len;
    // The grid has no beat at or past the end: the last one is the beat
    // before the last frame.
    const int b = beatBefore(std::max(0, len - 1)).position;
    return b + std::floor((len - b) / quarter) * quarter;
}

double TimeStretchableAudioSource::earliestCountedLine(double unit) const
{
    // Counted by whole beats back from a beat the grid cuts to a frame, a
    // line lands up to a frame before the grid's own place of it, so the
    // line at frame 0 can land before the track. Whether it is in the track
    // is the grid's own place of it to say, by the rule the quantised marks
    // take at the track's start (its nearest frame is 0 or later); a
    // counted line that near the first such line is that line. A track
    // too short to hold a line leaves the rule to the line as counted.
    double first = 0.0, quarter = 0.0;
    if (!quarterLineInTrack(0, first, quarter))
        return -0.5;
    return first - unit / 2.0;
}

void TimeStretchableAudioSource::setLoopLengthAt(double beats, bool fromLoopIn, int a, bool onGrid)
{
    if (!std::isfinite(beats))
        return;
    const int len = length();
    a = len < 1 ? 0 : std::min(a, len - 1);
    int in = m_loopIn.load();
    const int out = m_loopOut.load();
    const int s = fromLoopIn ? in : a;
    const int b = beatBefore(s).position;
    const double atA = beatLengthAtFrame(a);
    const double atS = beatLengthAtFrame(s);
    const double previous = m_requestedLoopBeats.load();

    // The loop is exactly its beats long: every frame more (or less) would
    // move the deck off the beat once a pass.
    double u = 0.0;
    bool endsPastTrack = false;
    if (beats > 1.0) {
        double counted = 0.0;
        if (fromLoopIn && previous > 1.0) {
            if (out >= len && beats > previous) {
                notify([&](EngineListener& l) { l.loopTooLong(m_deckIndex); });
                refuseLoop();
                return;
            }
            // Growing from the running loop, by the beats it lacks.
            if (beats >= previous) {
                counted = std::trunc(previous);
                u = m_loopFrames.load();
            }
        }
        for (int guard = 0; counted + 1.0 <= beats && guard < MaxWalkSteps; ++guard) {
            const double step = beatLengthAtFrame(truncToInt(b + u + IntoTheBeat));
            if (!(step > 0.0) || b + u + IntoTheBeat >= len)
                break;
            u = std::min(u + step, double(INT_MAX));
            counted += 1.0;
        }
        // A fraction of a beat past the whole ones.
        if (beats > counted && b + u + IntoTheBeat < len) {
            u = std::min(u + (beats - counted) * beatLengthAtFrame(truncToInt(b + u + IntoTheBeat)), double(INT_MAX));
            counted = beats;
        }
        // The beats ran into the track's end.
        if (counted < beats)
            endsPastTrack = true;
    } else {
        u = std::min(beats * atA, double(INT_MAX));
    }
    if (beats < MinimumLoopBeats) {
        beats = MinimumLoopBeats;
        u = atS / 256.0;
    }
    const double o = double(s) - b;
    const auto endFrom = [&](double from) {
        return from - o + u + o * beatLengthAtFrame(truncToInt(b + u + IntoTheBeat)) / atS;
    };
    const bool passesEnd = atS != 0.0 && u > 0.0 && (endsPastTrack || endFrom(fromLoopIn ? in : a) > len);
    // A loop grown from loop in past the track's end is refused, as one
    // that already ends there.
    if (fromLoopIn && passesEnd) {
        notify([&](EngineListener& l) { l.loopTooLong(m_deckIndex); });
        refuseLoop();
        return;
    }
    // The loop the track can hold: its beats, back from the last quarter
    // line within the track (from the end itself, not quantised), so that a
    // press near the end still loops the beats asked for instead of a sliver
    // cut at the end.
    double e = len, back = 0.0, start = 0.0;
    if (passesEnd) {
        if (onGrid)
            e = lastQuarterInTrack();
        if (beats > 1.0) {
            double counted = 0.0;
            for (int guard = 0; counted + 1.0 <= beats && guard < MaxWalkSteps; ++guard, counted += 1.0)
                back += beatLengthAtFrame(truncToInt(std::max(0.0, e - back - IntoTheBeat)));
            back += (beats - counted) * beatLengthAtFrame(truncToInt(std::max(0.0, e - back - IntoTheBeat)));
        } else {
            back = u;
        }
        start = e - back;
        // Whole quarters counted back from the last line can start on the
        // grid's line at frame 0 yet land a little before it: the loop then
        // starts at frame 0, still whole quarters long, where the track
        // holds them.
        if (onGrid && start < 0.0 && std::floor(beats * 4.0) == beats * 4.0
            && start >= earliestCountedLine(beatLengthAtFrame(0) / 4.0))
            start = 0.0;
        // A loop longer than the track: none, and the running loop keeps
        // the beats it was asked for, which a halving or doubling starts from.
        if (!(back > 0.0) || start < 0.0 || start + back > len) {
            refuseLoop();
            return;
        }
    }
    m_requestedLoopBeats.store(beats);
    m_loopFrames.store(passesEnd ? back : u);
    // A loop of no length (no beat length where it starts): the loop keeps
    // its points.
    if (!(u > 0.0)) {
        refuseLoop();
        return;
    }

    LoopLanding landing;
    landing.margin = jumpMargin();
    if (passesEnd) {
        // The deck keeps playing where it is; past the end by the time the
        // change applies, it goes back by whole loops and stays on its beat.
        const int from = truncToInt(std::floor(start));
        setLoopTo(from, from + back, false);
        landing.backByLoops = true;
        startLoop(landing);
        return;
    }
    if (fromLoopIn) {
        const long long L = (long long)out - in;
        if (L < 3) {
            refuseLoop();
            return;
        }
        // The deck past the new end moves back by whole pieces of the loop
        // from where it plays, not from the rounded position: measured from
        // a quarter beat it would land up to an eighth of a beat off the
        // beat it was on. (The loop keeps its start, so the rounding has
        // nothing to place.) A deck that wrapped meanwhile is already inside
        // the shorter loop.
        if (u < L) {
            landing.backFrom = in + u;
            const double n = std::nearbyint(double(L) / u);
            if (n >= 1.0 && n <= double(L))
                landing.piece = double(L / (long long)n);
        }
        // A deck before the loop (the loop lies ahead, at the track's end
        // say, and the deck went back to the cue) enters it on its beat:
        // landed on loop in it would be as far off its beat as loop in lies
        // off the beat the deck plays.
        landing.aheadByLoops = true;
    } else {
        in = a;
    }
    if (atS == 0.0) {
        refuseLoop();
        return;
    }
    setLoopTo(in, endFrom(in), false);
    startLoop(landing);
}

void TimeStretchableAudioSource::setLoopLengthIfGrid(double beats, bool fromLoopIn)
{
    if (hasBeatGrid())
        setLoopLength(beats, fromLoopIn, true);
    else
        refuseLoop();
}

void TimeStretchableAudioSource::resizeLoop(double beats, bool quantise)
{
    if (refusedAtTheEnd())
        return;
    if (!hasBeatGrid() || !std::isfinite(beats)) {
        refuseLoop();
        return;
    }
    const int p = position();
    const int b = beatBefore(p).position;
    // The beats before b, each read just before its end; at the track's
    // start the walk stops short of them, or the last one passes frame 0.
    double q = 0.0, earliest = 0.0;
    int counted = 0;
    for (; counted < beats && counted < MaxWalkSteps && b - q - IntoTheBeat > 0.0; ++counted) {
        earliest = beatLengthAtFrame(truncToInt(b - q - IntoTheBeat));
        q = std::min(q + earliest, double(INT_MAX));
    }
    const bool reachesTheStart = (counted < beats && counted < MaxWalkSteps) || b - q < 0.0;
    // Quantised, the loop ends on the quarter beat nearest the press, in
    // exact quarters from b: quarters of whole frames, counted from the bar,
    // would make the loop up to a dozen frames short of its quarters, a
    // loss it repeats every pass.
    double c = p;
    const double quarter = beatLengthAtFrame(p) / 4.0;
    if (quantise && quarter >= 1.0) {
        const double d = double(p) - b;
        double k = std::floor(d / quarter);
        const double remainder = d - k * quarter;
        if (remainder >= quarter - remainder)
            k += 1.0;
        // The quarter the press rounds to, or the one before where that
        // lies past the track's end, or the one after where that lies
        // before its start.
        if (b + k * quarter > length() && k > 0.0)
            k -= 1.0;
        if (b + k * quarter < earliestCountedLine(quarter))
            k += 1.0;
        c = b + k * quarter;
    }
    double from = b - std::max(q, 1.0);
    if (quantise && quarter >= 1.0 && reachesTheStart) {
        // Counting the beats back passes frame 0: the loop starts on the
        // grid's first quarter line inside the track, in the quarters of
        // the beat that holds it, so that it is still whole quarters to c
        // (cut at frame 0 it would be a fraction of one longer, and every
        // pass would move the beat). Counted back, that line can land a
        // little before frame 0: the loop then starts at frame 0 and ends
        // as far past c, unless that is past the track's end, where c's
        // exact place lies too: it ends a quarter earlier. Where the first
        // line is c's own, nothing before the press lies in the track: no
        // loop.
        from = q > 0.0 ? b - q : double(b);
        const double unit = q > 0.0 ? earliest / 4.0 : quarter;
        const double first = earliestCountedLine(unit);
        if (from < first)
            from += std::ceil((first - from) / unit) * unit;
        const int in = std::max(0, truncToInt(from));
        if (in + (c - from) > length())
            c -= quarter;
        if (c - from < unit / 2.0) {
            refuseLoop();
            return;
        }
        setLoopTo(in, in + (c - from), false);
    } else {
        const int in = truncToInt(from);
        // The loop keeps the length from the beats' start to c: the fraction
        // of a frame that loop in loses comes off the end (a loop that would
        // start before the track is cut at its start anyway).
        setLoopTo(in, from >= 0.0 ? in + (c - from) : c, false);
    }
    m_loopActive.store(true);
    // Not quantised, the loop ends where the deck played at the press: by
    // the time the change applies it has played on past that end.
    LoopLanding landing;
    landing.switchOn = true;
    landing.backByLoops = true;
    landInLoop(landing);
}

// ---------------------------------------------------------------- cue and quick cues

void TimeStretchableAudioSource::setCuePoint()
{
    const int cue = position();
    notePress(CuePressed);
    m_cuePoint.store(cue);
    notify([&](EngineListener& l) { l.cuePointChanged(m_deckIndex, cue, true); });
    setMarker(cue, 3);
}

void TimeStretchableAudioSource::setCuePointQuantised()
{
    const int cue = roundToQuarterBeat(position());
    notePress(CuePressed);
    m_cuePoint.store(cue);
    notify([&](EngineListener& l) { l.cuePointChanged(m_deckIndex, cue, true); });
    setMarker(cue, 3);
}

int TimeStretchableAudioSource::setQuickCue(int index, bool quantise)
{
    if (m_deckIndex == -1 || index < 0 || index >= QuickCueCount)
        return -1;
    int frame = position();
    if (quantise)
        frame = roundToQuarterBeat(frame);
    frame = std::min(frame, length() - 1);
    notePress(QuickCuesPressed);
    m_quickCueStamps[index].store(pressStampOrNew());
    m_quickCues[index].store(frame);
    notify([&](EngineListener& l) { l.quickCueChanged(m_deckIndex, index, frame, true); });
    setMarker(frame, 4 + index);
    return frame;
}

void TimeStretchableAudioSource::setQuickCueAt(int index, int frame)
{
    if (index < 0 || index >= QuickCueCount)
        return;
    // A press held while its deck reloaded runs, and is shared, after
    // presses made since on the decks that hold the track.
    const uint64_t stamp = pressStampOrNew();
    if (stamp < m_quickCueStamps[index].load())
        return;
    frame = std::min(frame, length() - 1);
    notePress(QuickCuesPressed);
    m_quickCueStamps[index].store(stamp);
    m_quickCues[index].store(frame);
    notify([&](EngineListener& l) { l.quickCueChanged(m_deckIndex, index, frame, true); });
    setMarker(frame, 4 + index);
}

int TimeStretchableAudioSource::quickCue(int index) const
{
    return index >= 0 && index < QuickCueCount ? m_quickCues[index].load() : -1;
}

void TimeStretchableAudioSource::jumpToQuickCue(int index)
{
    if (m_deckIndex == -1 || !m_deck || index < 0 || index >= QuickCueCount)
        return;
    int f = m_quickCues[index].load();
    if (f < 0)
        return;
    if (m_deck->status().lowestFrame.load() <= f)
        seekClamped(f);
    const int in = m_loopIn.load();
    const int out = m_loopOut.load();
    if (!m_loopActive.load() || (f >= in && f <= out))
        return;
    const double e = beatLengthAtFrame(in) / 8.0;
    if (hasBeatGrid() && in < out - e) {
        double walk = in;
        for (int i = 0; i < MaxWalkSteps; ++i) {
            const double step = beatLengthAtFrame(truncToInt(walk)) / 4.0;
            if (!(step > 0.0))
                break;
            walk += step;
            if (walk >= out - e) {
                // The same musical length, from the cue.
                setLoopLengthAt((i + 1) * 0.25, false, roundToQuarterBeat(f), true);
                return;
            }
        }
        return;
    }
    long long c = (long long)out - in;
    const int len = length();
    f = std::min(f, len - 1);
    while (c != 0 && f + c > len)
        c /= 2;
    if (c != 0)
        setLoop(f, truncToInt(double(f + c)), true);
}

void TimeStretchableAudioSource::clearQuickCues(bool keepCueAndLoop)
{
    const MarkValues before = markValues();
    notePress(keepCueAndLoop ? QuickCuesPressed : QuickCuesPressed | CuePressed | LoopPressed);
    const uint64_t stamp = pressStampOrNew();
    for (int i = 0; i < QuickCueCount; ++i) {
        // A clear older than the press that set this cue (one held while its
        // deck loaded or doubled, shared here once it ran) leaves that cue.
        if (stamp < m_quickCueStamps[i].load())
            continue;
        m_quickCueStamps[i].store(stamp);
        m_quickCues[i].store(-1);
        notify([&](EngineListener& l) { l.quickCueChanged(m_deckIndex, i, -1, true); });
    }
    if (!keepCueAndLoop) {
        m_cuePoint.store(0);
        notify([&](EngineListener& l) { l.cuePointChanged(m_deckIndex, 0, true); });
        setLoop(0, 0, false);
    }
    noteEdits(before, stamp);
    saveAnalysis();
}

void TimeStretchableAudioSource::refreshMarkers()
{
    setMarker(0, 0);
    setMarker(m_loopIn.load(), 1);
    setMarker(m_loopOut.load(), 2);
    setMarker(m_cuePoint.load(), 3);
    for (int i = 0; i < QuickCueCount; ++i)
        setMarker(m_quickCues[i].load(), 4 + i);
}

// ---------------------------------------------------------------- tempo, grid and phase

int TimeStretchableAudioSource::nearestBeatPosition() const
{
    const int p = position();
    const int b = beatBefore(p).position;
    const long long n = (long long)b + truncToInt(beatLengthAtFrame(p));
    return p - b < n - p ? b : truncToInt(double(n));
}

int TimeStretchableAudioSource::barStart() const
{
    return barStartAt(position());
}

int TimeStretchableAudioSource::nextBarPosition() const
{
    const int p = position();
    return truncToInt(barStartAt(p) + 4.0 * beatLengthAtFrame(p));
}

double TimeStretchableAudioSource::barPosition(bool followLoop, bool* tooShort)
{
    return barPositionWith(m_deck ? m_deck->grid().audio() : nullptr, followLoop, tooShort);
}

double TimeStretchableAudioSource::barPositionWith(const BeatDetector* grid, bool followLoop, bool* tooShort)
{
    if (!grid || !m_deck)
        return 0.0;
    const int p = m_deck->status().position.load(std::memory_order_relaxed);
    const double bl = grid->framesPerBeatAt(p);
    if (!(bl > 0.0))
        return 0.0;
    const double bar = 4.0 * bl;
    const BeatDetector::BeatInfo b = grid->findBeatBefore(p);
    double result = (p - (b.position - bl * b.placeInBar)) / bar;
    const int previous = m_previousBarPosition.load(std::memory_order_relaxed);
    if (m_loopActive.load(std::memory_order_relaxed) && followLoop) {
        const double h = m_loopBeats.load(std::memory_order_relaxed);
        const long long span = (long long)m_loopOut.load(std::memory_order_relaxed) - m_loopIn.load(std::memory_order_relaxed);
        int offset = m_loopPhaseOffset.load(std::memory_order_relaxed);
        if (h > 0.55 && h < 4.0 && p < previous && span > 0) {
            // The loop wrapped: the phase runs on by the loop lengths it jumped back.
            long long sum = 0, probe = p;
            do {
                sum += span;
                probe = probe + sum > INT_MAX ? INT_MAX : probe + sum;
            } while (probe < previous);
            // To the nearest 256th of a bar: the loop's whole frames may be
            // a hair longer than its beats and the offset kept a hair
            // shorter, so the sum may fall either side of the step it is.
            const double t = std::nearbyint((sum + offset) / bar * 256.0) / 256.0;
            offset = truncToInt(t * bar);
            m_loopPhaseOffset.store(offset, std::memory_order_relaxed);
        }
        result = std::fmod(result + offset / bar, 1.0);
        if (h < 0.55 && tooShort)
            *tooShort = true;
    }
    m_previousBarPosition.store(p, std::memory_order_relaxed);
    return result;
}

namespace {

// Moves the phase of grid d by frames, for a deck standing at p in a track of
// len frames: the first bar of a grid without anchors, the bar count of one
// with anchors.
void shiftPhase(BeatDetector& d, int p, int len, int frames)
{
    const double bl = d.framesPerBeatAt(p);
    if (d.countAnchors() == 0) {
        long long f = std::min<long long>((long long)d.getFirstBarPosition() + frames, len);
        const long long l = (long long)std::min(4.0 * bl, double(INT_MAX));
        if (l == 0)
            return;
        f = ((f % l) + l) % l;
        d.setFirstBarPosition(int(f));
        return;
    }
    if (!(bl > 0.0))
        return;
    int offset = truncToInt(d.getBeatPhaseOffset() + frames / bl);
    if (offset < 0)
        offset += 4;
    d.setBeatPhaseOffset(offset);
}

// The beat length at p as the deck's own grid helpers read it
// (beatLengthAtFrame): half a second where the grid's tempo is not valid.
double beatLengthOf(const BeatDetector& d, int p)
{
    bool valid = true;
    return d.framesPerBeatAt(p, &valid);
}

// A new tempo for the grid that keeps its first bar where it was.
void setBpmKeepingFirstBar(BeatDetector& d, double bpm)
{
    const int d0 = d.getFirstBarPosition();
    if (d0 != -1)
        d.setFirstBarPosition(-1);
    d.setBpm(bpm, -1);
    if (d0 != -1)
        d.setFirstBarPosition(d0);
}

} // namespace

void TimeStretchableAudioSource::movePhase(const DeckGrid::Change& change)
{
    if (!m_deck || !hasBeatGrid())
        return;
    m_deck->grid().userEdit(change);
    // A grid without anchors had its first bar moved.
    if (anchorCount() == 0) {
        setPositionDirty();
        markDeck();
    }
}

void TimeStretchableAudioSource::offsetPhase(int frames)
{
    const int p = position();
    const int len = length();
    movePhase([p, len, frames](BeatDetector& d) { shiftPhase(d, p, len, frames); });
}

void TimeStretchableAudioSource::offsetPhaseByBeats(int beats)
{
    // Whole beats of the grid it moves, which an analysis may still replace.
    const int p = position();
    const int len = length();
    movePhase([p, len, beats](BeatDetector& d) { shiftPhase(d, p, len, beats * truncToInt(beatLengthOf(d, p))); });
}

void TimeStretchableAudioSource::setDownbeat(int frame)
{
    if (m_deck)
        m_deck->grid().userEdit([frame](BeatDetector& d) { d.setFirstBarPosition(frame); });
    setPositionDirty();
    markDeck();
}

void TimeStretchableAudioSource::resetPhase()
{
    setDownbeat(-1);
}

void TimeStretchableAudioSource::tapTempo(bool on)
{
    if (!on || !hasBeatGrid())
        return;
    const int p = position();
    m_tapPosition.store(p);
    const int offset = truncToInt(double(p) - nextBarPosition());
    m_tapOffset.store(offset);
    // The tap starts a bar at p on the grid it moves, which an analysis may
    // still replace: the move is measured there.
    const int len = length();
    movePhase([p, len](BeatDetector& d) {
        const double bl = beatLengthOf(d, p);
        const BeatDetector::BeatInfo b = d.findBeatBefore(p);
        const int next = truncToInt(truncToInt(b.position - bl * b.placeInBar) + 4.0 * bl);
        shiftPhase(d, p, len, truncToInt(double(p) - next));
    });
    notify([&](EngineListener& l) { l.deckPhaseChanged(m_deckIndex); });
}

void TimeStretchableAudioSource::setTempo(double bpm, int anchor, bool keepPhase)
{
    if (!m_deck || !std::isfinite(bpm))
        return;
    if (anchor == -1)
        anchor = m_tapPosition.load();
    if (!m_deck->grid().current())
        return;
    notePress(GridPressed);
    if (!keepPhase)
        m_deck->grid().userEdit([=](BeatDetector& d) { d.setBpm(bpm, anchor); });
    else
        m_deck->grid().userEdit([=](BeatDetector& d) { setBpmKeepingFirstBar(d, bpm); });
    tempoEdited();
}

void TimeStretchableAudioSource::tempoEdited()
{
    // A paused deck reports its tempo only when told to: the deck's BPM and
    // its tempo controls take the new one at the next idle.
    setPositionDirty();
    markDeck();
}

void TimeStretchableAudioSource::multiplyTempoTo(double multiplier, double highestTempo)
{
    if (!m_deck || !(multiplier > 0.0) || !std::isfinite(multiplier) || !m_deck->grid().current())
        return;
    notePress(GridPressed);
    // Measured on the grid it changes, at the place the deck stands now: an
    // analysis still building the grid lays it over each grid it finds, and
    // one that has no tempo yet gets it once it has. The step is taken from
    // the multiplier the grid holds, so a step refused past the highest
    // tempo is not counted by the next one.
    const int p = position();
    m_deck->grid().userEdit([p, multiplier, highestTempo](BeatDetector& d) {
        const double factor = multiplier / d.controlsMultiplier();
        if (factor == 1.0)
            return;
        const double here = d.localBpm(p) * factor;
        if (!(here > 0.0) || here > highestTempo || d.getCurrentBpm() * factor > highestTempo)
            return;
        setBpmKeepingFirstBar(d, here);
        d.setControlsMultiplier(multiplier);
    });
    // Reported at the next idle even where the step was refused and the
    // tempo stayed: the controls show the multiplier the grid took.
    m_lastReportedTempo.store(-1.0);
    tempoEdited();
}

double TimeStretchableAudioSource::controlsTempoMultiplier() const
{
    const vyr::ref_ptr<BeatDetector> grid = m_deck ? m_deck->grid().current() : nullptr;
    return grid ? grid->controlsMultiplier() : -1.0;
}

void TimeStretchableAudioSource::touchTempo(double bpm)
{
    if (m_deck)
        if (vyr::ref_ptr<BeatDetector> grid = m_deck->grid().current())
            grid->setStoredBpm(bpm);
    if (m_deckIndex >= 0 && m_deckIndex <= 3) {
        setPositionDirty();
        markDeck();
    }
}

void TimeStretchableAudioSource::setDefinedTempo(double bpm)
{
    if (m_deck)
        m_deck->grid().userEdit([bpm](BeatDetector& d) { d.setDefinedTempo(bpm); });
    tempoEdited();
}

void TimeStretchableAudioSource::setTempoMultiplier(double multiplier)
{
    if (m_deck)
        m_deck->grid().userEdit([multiplier](BeatDetector& d) { d.setTempoMultiplier(multiplier); });
    tempoEdited();
}

void TimeStretchableAudioSource::sendBeatList(int maxValues)
{
    if (m_deckIndex == -1 || maxValues <= 0 || !m_deck)
        return;
    vyr::ref_ptr<BeatDetector> grid = m_deck->grid().current();
    std::vector<BeatRecord> records(static_cast<size_t>(maxValues));
    int count = 0;
    if (grid)
        grid->getBeats(records.data(), maxValues, count);
    juce::MemoryOutputStream data(size_t(std::max(0, count)) * 12 + 1);
    for (int i = 0; i < count; ++i) {
        data.writeInt(records[size_t(i)].position);
        data.writeInt(records[size_t(i)].number);
        data.writeInt(records[size_t(i)].anchor ? 1 : 0);
    }
    notify([&](EngineListener& l) {
        l.phaseGridChanged(m_deckIndex, static_cast<const char*>(data.getData()), int(data.getDataSize()));
    });
}
