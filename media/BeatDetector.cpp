/*
 * Cuts decoded samples into windows of about 5 ms, lets three band lines look for a beat in each,
 * and merges their hits into raw beats that vote for a tempo. About every 30 seconds of audio, and
 * at the last block, the tempo estimate goes to a walker that lays the beat grid. Queries and
 * edits then work on that grid, or on an evenly spaced one when a defined tempo is set. Grid
 * positions are stored without the phase offset, which is kept in beats, so methods convert it to
 * frames and subtract or add it when they cross between track and grid positions.
 */
#include "media/BeatDetector.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// One row per band line, indexed by kLow, kMiddle and kHigh. The first three fields go to the
// line's own detector; weight and band are used here when hits are combined.
struct LineSetup
{
    double envelopeFactor;
    double riseFactor;
    double minimumEnergy;
    // Scales the line's energy in the summed strength, so a low hit counts four times as much as a
    // middle hit of equal energy (2.0 against 0.5).
    double weight;
    // A single bit per line, so the bands of several hits can be joined with OR and tested later,
    // as addDetectedBeat does for the low band.
    int band;
};

// Low band (kick drums and bass), middle band, high band (hats, transients).
constexpr LineSetup kLineSetup[BeatDetector::kLines] = {
    {1.2, 1.5, 0.01, 2.0, 1},
    {1.5, 1.8, 0.01, 0.5, 2},
    {1.2, 1.3, 0.0001, 1.0, 4},
};
constexpr int kLow = 0, kMiddle = 1, kHigh = 2;

constexpr double kVoteWeight = 4.0;
// Only low-band beats less than this far back vote; at 44100 Hz that is 176400 frames.
constexpr double kVoteSeconds = 4.0;
constexpr double kUpdateSeconds = 30.0;
// Hits this close to the pending beat count as the same beat. With 220-frame windows at 44100 Hz
// that is 5280 frames, about 0.12 s.
constexpr int kMergeWindows = 24;

// Remainder in 0..3 for negative numbers too, where % alone would give a negative place in the
// bar: -1 gives 3, -5 gives 3.
int mod4(long long v)
{
    return int(((v % 4) + 4) % 4);
}

// Converting an out-of-range double to int is undefined in C++, so positions computed in double
// pass through here. Fractions are cut toward zero, and values outside the range stick at its
// ends.
int clampToInt(double v)
{
    // The negated test also catches NaN, which fails every comparison and becomes 0.
    if (!(v > double(INT_MIN)))
        return v != v ? 0 : INT_MIN;
    if (v >= double(INT_MAX))
        return INT_MAX;
    return int(v);
}

} // namespace

// Sizes derive from the rate: at 44100 Hz a window is 220 frames (220.5 cut) and the update
// interval 1323000. Both are kept at 1 or more, so a tiny or invalid rate can't give an empty
// window that addSamples would write past.
BeatDetector::BeatDetector(double sampleRate, int lengthFrames, double variance, vyr::ref_ptr<BeatAnalysisData> data)
    : m_data(std::move(data))
    , m_windowSize(std::max(1, clampToInt(sampleRate * 0.005)))
    , m_sampleRate(sampleRate)
    , m_lengthFrames(std::max(0, lengthFrames))
    , m_decay(std::pow(0.1, 0.01))
    , m_variance(variance)
    , m_updateInterval(std::max(1, clampToInt(sampleRate * kUpdateSeconds)))
    , m_nextUpdateAt(m_updateInterval)
    , m_windowLeft(size_t(m_windowSize), 0.0f)
    , m_windowRight(size_t(m_windowSize), 0.0f)
{
    // Without data from the owner, the detector makes its own with limits of 60 and 250 BPM. The
    // rest of the class uses m_data without a null test.
    if (!m_data)
        m_data = new BeatAnalysisData(double(m_lengthFrames) / std::max(1.0, sampleRate), clampToInt(sampleRate), 60, 250);

    m_lines[kLow].reset(new BeatDetectorLine(vyr::ref_ptr<TSEFilterRMS>(new TSEFilterRMS(BiquadKind::LowPass, 2, sampleRate, 200.0)),
                                             kLineSetup[kLow].envelopeFactor, kLineSetup[kLow].riseFactor, m_windowSize,
                                             m_decay, kLineSetup[kLow].minimumEnergy, sampleRate));
    vyr::ref_ptr<TSEBandPassRMS> band(new TSEBandPassRMS(sampleRate, 1));
    band->setBand(250.0, 4000.0);
    m_lines[kMiddle].reset(new BeatDetectorLine(band, kLineSetup[kMiddle].envelopeFactor, kLineSetup[kMiddle].riseFactor,
                                                m_windowSize, m_decay, kLineSetup[kMiddle].minimumEnergy, sampleRate));
    m_lines[kHigh].reset(new BeatDetectorLine(vyr::ref_ptr<TSEFilterRMS>(new TSEFilterRMS(BiquadKind::HighPass, 1, sampleRate, 6000.0)),
                                              kLineSetup[kHigh].envelopeFactor, kLineSetup[kHigh].riseFactor, m_windowSize,
                                              m_decay, kLineSetup[kHigh].minimumEnergy, sampleRate));
}

// The half-filled window, the pending beat and both result slots are carried over, so feeding can
// go on in mid-window. stopRequested is not copied and starts false in the new object.
BeatDetector::BeatDetector(Copy, const BeatDetector& other)
    : m_data(other.m_data->clone())
    , m_windowSize(other.m_windowSize)
    , m_framesProcessed(other.m_framesProcessed)
    , m_sampleRate(other.m_sampleRate)
    , m_lengthFrames(other.m_lengthFrames)
    , m_decay(other.m_decay)
    , m_lines(other.m_lines)
    , m_variance(other.m_variance)
    , m_lineBeats(other.m_lineBeats)
    , m_slot(other.m_slot)
    , m_updateInterval(other.m_updateInterval)
    , m_nextUpdateAt(other.m_nextUpdateAt)
    , m_pendingBeat(other.m_pendingBeat)
    , m_pendingStrength(other.m_pendingStrength)
    , m_pendingBands(other.m_pendingBands)
    , m_windowLeft(other.m_windowLeft)
    , m_windowRight(other.m_windowRight)
    , m_windowFill(other.m_windowFill)
    , m_tempoMultiplier(other.m_tempoMultiplier)
    , m_controlsMultiplier(other.m_controlsMultiplier)
{
    // The copy needs a walker built on its own cloned data; taking over the other's pointer would
    // tie both detectors to one grid.
    if (other.m_walker)
        m_walker = new BeatWalker(m_data, m_sampleRate, m_lengthFrames, m_variance);
}

BeatDetector::~BeatDetector() = default;

vyr::ref_ptr<BeatDetector> BeatDetector::clone() const
{
    return vyr::ref_ptr<BeatDetector>(new BeatDetector(Copy{}, *this));
}

// ---------------------------------------------------------------------------
// Feeding

void BeatDetector::addSamples(const float* left, const float* right, int frames, bool lastBlock)
{
    if (!left)
        frames = 0;
    for (int i = 0; i < frames; ++i) {
        if (stopRequested.load(std::memory_order_relaxed))
            return;
        m_windowLeft[size_t(m_windowFill)] = left[i];
        // With no right channel the right window keeps its contents, which are zeros if none was
        // ever given.
        if (right)
            m_windowRight[size_t(m_windowFill)] = right[i];
        if (++m_windowFill == m_windowSize) {
            m_windowFill = 0;
            analyseWindow();
            m_framesProcessed += m_windowSize;
        }
    }
    updateTempo(lastBlock);
}

// Works one window behind: a beat is placed from the previous window's hits, while the current
// window's hits only add strength and bands to it. A hit found now can therefore place a beat only
// on the next call.
void BeatDetector::analyseWindow()
{
    for (int l = 0; l < kLines; ++l) {
        LineBeat& b = m_lineBeats[size_t(l)][size_t(m_slot)];
        b = LineBeat();
        int position = -1;
        double energy = 0.0;
        if (m_lines[size_t(l)]->processWindow(m_windowLeft.data(), m_windowRight.data(), position, energy)) {
            b.found = true;
            b.position = position;
            b.energy = energy;
        }
    }
    // After the flip m_slot names the older result, which is also the slot the next call
    // overwrites.
    m_slot ^= 1;
    const int previous = m_slot;
    const int current = m_slot ^ 1;

    double strength = 0.0;
    int bands = 0;
    int position = -1;
    for (int l : {kLow, kMiddle, kHigh}) {
        const LineBeat& b = m_lineBeats[size_t(l)][size_t(previous)];
        if (!b.found)
            continue;
        strength += kLineSetup[l].weight * b.energy;
        bands |= kLineSetup[l].band;
        position = b.position; // the last found of low, middle, high wins
    }
    // Nothing in the previous window means no beat yet, even if the current window has hits; those
    // are looked at again as the previous ones next time.
    if (bands == 0)
        return;
    for (int l = 0; l < kLines; ++l) {
        const LineBeat& b = m_lineBeats[size_t(l)][size_t(current)];
        if (!b.found)
            continue;
        strength += kLineSetup[l].weight * b.energy;
        bands |= kLineSetup[l].band;
    }

    // Distance is measured from the pending beat's position, so a run of close hits can't extend
    // the merge range unless a much stronger one moves it. The 64-bit arithmetic avoids overflow
    // late in a long track.
    if (m_pendingBeat >= 0 && (long long)position - m_pendingBeat <= (long long)kMergeWindows * m_windowSize) {
        // A close hit takes over the position only when over eight times stronger: against a
        // pending strength of 0.1 it needs more than 0.8. Otherwise the earlier position stays,
        // and only bands and the highest strength are merged.
        if (strength > 8.0 * m_pendingStrength)
            m_pendingBeat = position;
        m_pendingBands |= bands;
        if (strength > m_pendingStrength)
            m_pendingStrength = strength;
    } else {
        // A pending beat is stored only once a hit beyond the merge range shows that nothing more
        // will join it. The last one is flushed by updateTempo.
        if (m_pendingBeat >= 0)
            addDetectedBeat(m_pendingBeat, m_pendingStrength, m_pendingBands);
        m_pendingBeat = position;
        m_pendingStrength = strength;
        m_pendingBands = bands;
    }
}

// Adds the beat to the raw map and, if it has low-band content, votes for the tempo implied by its
// distance to each earlier low-band beat in reach. With beats 22050 frames apart at 44100 Hz, the
// nearest votes for 120 BPM, the next for 60 and the one after for 40.
void BeatDetector::addDetectedBeat(int position, double strength, int bands)
{
    const vyr::ref_ptr<BeatMap> raw = m_data->getRawMap();
    raw->add(position, strength, bands);
    if (!(bands & BeatMap::kLowBand))
        return;
    const double limit = m_sampleRate * kVoteSeconds;
    for (Beat b = raw->findPreviousLowBand(position); b.valid(); b = raw->findPreviousLowBand(b.position)) {
        const double distance = double(position) - b.position;
        if (distance >= limit)
            break;
        if (distance > 0.0)
            m_data->addBpmCandidate(60.0 * m_sampleRate / distance, kVoteWeight);
    }
}

// Runs after each block but does the full work only when the next update point has been passed or
// the track ends. The order matters: the pending beat must be in the map before the estimate, and
// the walk must precede the multiplier, which edits the grid just laid.
void BeatDetector::updateTempo(bool lastBlock)
{
    if (m_framesProcessed <= m_nextUpdateAt && !lastBlock) {
        // Between updates a doubled or halved tempo still follows the running estimate; at other
        // multipliers the BPM stays as the last update left it.
        if (m_tempoMultiplier == 2.0 || m_tempoMultiplier == 0.5)
            m_data->setBpm(m_data->estimateBpm() * m_tempoMultiplier);
        return;
    }
    // Clearing the pending beat keeps a second last-block call from adding it and its votes again.
    if (lastBlock && m_pendingBeat >= 0) {
        addDetectedBeat(m_pendingBeat, m_pendingStrength, m_pendingBands);
        m_pendingBeat = -1;
        m_pendingStrength = 0.0;
        m_pendingBands = 0;
    }
    const double estimate = m_data->estimateBpm();
    m_data->setOriginalPhase(0);
    m_data->setCurrentFirstBeatPostition(0);
    // Stops at INT_MAX instead of overflowing. At 44100 Hz that is reached after about 13 and a
    // half hours of audio.
    m_nextUpdateAt = m_nextUpdateAt > INT_MAX - m_updateInterval ? INT_MAX : m_nextUpdateAt + m_updateInterval;

    // The walker is there for the grid edits either way; but without a
    // single beat the estimate is only the lowest tempo of the range, and a
    // grid laid at it would show a tempo that nothing in the track has.
    if (!m_walker)
        m_walker = new BeatWalker(m_data, m_sampleRate, m_lengthFrames, m_variance);
    if (!m_data->getRawMap()->findNext(-1).valid())
        return;
    m_walker->walk(estimate, m_framesProcessed < m_lengthFrames / 2);

    // The walk starts from the unmultiplied estimate, so the multiplier is laid on again after
    // each one. The argument is half a beat in frames: at 120 BPM and 44100 Hz, 60 / 240 * 44100 =
    // 11025.
    if (m_tempoMultiplier == 2.0) {
        const double bpm = m_data->getBpm();
        if (bpm > 0.0)
            m_walker->doubleTempo(clampToInt(60.0 / (2.0 * bpm) * m_sampleRate));
    } else if (m_tempoMultiplier == 0.5) {
        m_walker->halveTempo();
    }
    m_data->rememberInitialTempo();
}

// ---------------------------------------------------------------------------
// Plain queries

double BeatDetector::getCurrentBpm() const
{
    // A defined tempo overrides the detected one without replacing it; getDetectedBpm still
    // returns the latter.
    return m_data->hasDefinedTempo() ? m_data->getDefinedTempo() : m_data->getBpm();
}

double BeatDetector::getDetectedBpm() const
{
    return m_data->getBpm();
}

double BeatDetector::getInitialTempo() const
{
    return m_data->getInitialTempo();
}

void BeatDetector::setDefinedTempo(double tempo)
{
    m_controlsMultiplier = 1.0;
    m_data->setDefinedTempo(tempo);
}

double BeatDetector::framesPerBeat() const
{
    return framesPerBeatFor(getCurrentBpm());
}

// Returns 0 for a tempo that is zero, negative, NaN or infinite, and callers test for that before
// dividing by it. 120 BPM at 44100 Hz gives 22050.
double BeatDetector::framesPerBeatFor(double tempo) const noexcept
{
    if (!(tempo > 0.0))
        return 0.0;
    const double f = m_sampleRate * 60.0 / tempo;
    return std::isfinite(f) ? f : 0.0;
}

bool BeatDetector::save(const QString& trackPath) const
{
    return m_data->save(trackPath);
}

QByteArray BeatDetector::fileContent(const QString& trackPath) const
{
    return m_data->fileContent(trackPath);
}

bool BeatDetector::load(const QString& trackPath, bool keepInitial)
{
    return m_data->load(trackPath, keepInitial) && takeLoadedData();
}

bool BeatDetector::loadContent(const QByteArray& content, const QString& trackPath, bool keepInitial)
{
    m_controlsMultiplier = 1.0;
    return m_data->loadContent(content, trackPath, keepInitial) && takeLoadedData();
}

// Builds a walker over the loaded data and derives the BPM from the loaded grid.
bool BeatDetector::takeLoadedData()
{
    m_walker = new BeatWalker(m_data, m_sampleRate, m_lengthFrames, m_variance);
    // In a grid with anchors the phase offset is worked into the beat positions and then zeroed;
    // leaving it set would shift the beats a second time in later queries.
    if (m_walker->countAnchors(true) > 0) {
        m_walker->shift(m_data->getPhaseOffset() * framesPerBeatFor(m_data->getBpm()));
        m_data->setPhaseOffset(0.0);
    }
    recomputeTempoFromGrid();
    return true;
}

double BeatDetector::lineEnergy(int line, const float* left, const float* right)
{
    if (line < 0 || line >= kLines || !left)
        return 0.0;
    return m_lines[size_t(line)]->bandEnergy(left, right ? right : m_windowRight.data());
}

void BeatDetector::recreateLineFilters(double sampleRate)
{
    for (auto& line : m_lines)
        line->recreateFilter(sampleRate);
}

// ---------------------------------------------------------------------------
// Tempo and beat-grid operations

int BeatDetector::phaseShift(double framesPerBeat) const noexcept
{
    return clampToInt(m_data->getPhaseOffset() * framesPerBeat);
}

// The beat whose number equals the phase offset, modulo 4, is the first of a bar. With offset 1,
// beat 5 has place 0 and beat 4 has place 3.
int BeatDetector::placeInBar(int number) const noexcept
{
    return mod4((long long)number - m_data->getBeatPhaseOffset() + 4);
}

int BeatDetector::firstBar() const noexcept
{
    return m_data->hasDefinedFirstBarPosition() ? m_data->getDefinedFirstBarPosition()
                                                : m_data->getCurrentFirstBeatPostition();
}

// Looks up a track position in the grid, subtracting the phase shift on the way in and adding it
// to the result. It needs a walker, and the shift applies only while a first bar is defined.
BeatWalker::Found BeatDetector::gridBeat(int position, double framesPerBeat) const
{
    if (m_data->hasDefinedFirstBarPosition()) {
        const int s = phaseShift(framesPerBeat);
        BeatWalker::Found f = m_walker->findBeat(clampToInt(double(position) - s));
        f.position = clampToInt(double(f.position) + s);
        return f;
    }
    return m_walker->findBeat(position);
}

// Sets the BPM to the mean of the tempos between neighbouring beats, so one uneven beat moves it
// only a little. Pairs without a positive distance are skipped, and with no usable pair the BPM
// stays as it was.
void BeatDetector::recomputeTempoFromGrid()
{
    if (!m_walker)
        return;
    const std::vector<Beat> beats = m_walker->correctedMap()->beats();
    double sum = 0.0;
    int pairs = 0;
    int anchors = 0;
    for (size_t k = 1; k < beats.size(); ++k) {
        const double distance = double(beats[k].position) - beats[k - 1].position;
        if (!(distance > 0.0))
            continue;
        sum += 60.0 * m_sampleRate / distance;
        ++pairs;
        if (beats[k].isAnchor())
            ++anchors;
    }
    if (pairs == 0)
        return;
    const double mean = sum / pairs;
    const double bpm = m_data->getBpm();
    // The offset keeps its length in frames.
    if (bpm > 0.0)
        m_data->setPhaseOffset(m_data->getPhaseOffset() * mean / bpm);
    m_data->setBpm(mean);
    // Recounts only when the walker's count disagrees with this loop. The loop never looks at the
    // first beat, so an anchor there also leads to a recount.
    if (m_walker->countAnchors(false) != anchors)
        m_walker->countAnchors(true);
}

BeatDetector::BeatInfo BeatDetector::findNearestBeat(int position) const
{
    BeatInfo out;
    if (m_data->getBpm() < 0.0)
        return out;
    position = std::clamp(position, 0, m_lengthFrames);
    const double L = framesPerBeatFor(getCurrentBpm());
    if (!(L > 0.0))
        return out;

    // A defined tempo skips the walker, because the evenly spaced grid below follows from that
    // tempo and the first bar alone.
    if (m_walker && !m_data->hasDefinedTempo()) {
        const BeatWalker::Found f = gridBeat(position, L);
        out.position = f.position;
        out.placeInBar = placeInBar(f.number);
        out.phase = f.phase;
        return out;
    }

    const int f = firstBar();
    // At or before the first bar the answer is the first bar itself, with place and phase 0.
    if (position <= f) {
        out.position = f;
        return out;
    }
    const double n = std::min(std::floor((double(position) - f) / L), double(INT_MAX));
    const double beatN = std::trunc(f + n * L);
    const double beatN1 = std::trunc(f + (n + 1.0) * L);
    // A tie goes to the later beat, while the phase still counts from the earlier one. With the
    // first bar at 1000 and 22050 frames per beat, position 34075 lies 11025 from both 23050 and
    // 45100: the result is 45100, place 2, phase 0.5.
    const bool later = beatN1 - position <= position - beatN;
    out.position = clampToInt(later ? beatN1 : beatN);
    out.placeInBar = int(std::fmod(later ? n + 1.0 : n, 4.0));
    out.phase = (double(position) - beatN) / L;
    return out;
}

BeatDetector::BeatInfo BeatDetector::findBeatBefore(int position) const
{
    BeatInfo out;
    if (m_data->getBpm() < 0.0 || position >= m_lengthFrames)
        return out;
    const double d = framesPerBeatFor(getCurrentBpm());
    if (!(d > 0.0))
        return out;

    if (m_walker && !m_data->hasDefinedTempo()) {
        const BeatWalker::Found f = gridBeat(position, d);
        long long beat = f.position;
        int place = placeInBar(f.number);
        // The grid lookup may return a beat at or after the position, so this steps back by local
        // beat lengths until the beat lies before it. The phase is left alone, since it belongs to
        // the asked position and not to the beat.
        while (beat >= position) {
            const double local = localBpm(clampToInt(double(beat)));
            const double step = local > 0.0 ? std::trunc(60.0 / local * m_sampleRate) : 0.0;
            if (!(step >= 1.0))
                break;
            beat -= (long long)step;
            place = mod4(place - 1);
        }
        out.position = clampToInt(double(beat));
        out.placeInBar = place;
        out.phase = f.phase;
        return out;
    }

    const int f = firstBar();
    const double step = std::trunc(d);
    if (f >= position) {
        if (!(step >= 1.0)) {
            out.position = f;
            return out;
        }
        // Counts whole beats back from the first bar to land before the position. First bar 1000,
        // position 500 and step 22050 give k = 1, beat -21050 and place 3; the result can be
        // negative.
        const double k = std::floor((double(f) - position) / step) + 1.0;
        out.position = clampToInt(f - k * step);
        out.placeInBar = mod4(-(long long)std::fmod(k, 4.0));
        return out;
    }
    const double h = std::floor((double(position) - f) / d);
    const double beat = std::trunc(f + h * d);
    out.position = clampToInt(beat);
    out.placeInBar = int(std::fmod(h, 4.0));
    out.phase = (double(position) - beat) / d;
    return out;
}

BeatDetector::BeatInfo BeatDetector::findBeatAfter(int position) const
{
    BeatInfo before = findBeatBefore(position);
    if (m_data->getBpm() < 0.0 || position >= m_lengthFrames)
        return BeatInfo();
    long long beat = before.position;
    int place = before.placeInBar;
    // Whole beats from the beat before; a beat shorter than a frame has no "next".
    for (int guard = 0; beat <= position && guard < 8; ++guard) {
        const double step = std::trunc(framesPerBeatAt(clampToInt(double(beat))));
        if (!(step >= 1.0))
            return BeatInfo();
        beat += (long long)step;
        place = mod4(place + 1);
    }
    // Still not past the position after eight steps: the default result, all zeros, stands for no
    // beat found.
    if (beat <= position)
        return BeatInfo();
    before.position = clampToInt(double(beat));
    before.placeInBar = place;
    return before;
}

int BeatDetector::barIndexAt(int position) const
{
    const long long number = beatNumberAt(position);
    // Integer division cuts toward zero, so negative numbers are rounded down by hand: -1 and -4
    // give bar -1, -5 gives -2. Plain division would put beats -3 to 3 all in bar 0.
    return int(number >= 0 ? number / 4 : -((-number + 3) / 4));
}

void BeatDetector::setBpmKeepGrid(double tempo)
{
    m_controlsMultiplier = 1.0;
    if (!(tempo > 0.0) || !std::isfinite(tempo))
        return;
    // A walker is there once feeding began; a track whose analysis found
    // nothing still gets a grid at the tempo it is given.
    if (!m_walker)
        m_walker = new BeatWalker(m_data, m_sampleRate, m_lengthFrames, m_variance);
    // Unlike setBpm, the given tempo is stored as it is and not replaced by the grid's mean.
    m_walker->fillGrid(tempo, -1);
    m_data->setBpm(tempo);
    m_walker->countAnchors(true);
}

void BeatDetector::shiftAnchors(int frames)
{
    if (m_walker && frames != 0)
        m_walker->shift(frames);
}

void BeatDetector::refreshGrid()
{
    if (!m_walker)
        return;
    const vyr::ref_ptr<BeatMap> grid = m_walker->correctedMap();
    grid->countAnchors(true);
    grid->rebuildIndex();
    m_data->getRawMap()->countAnchors(true);
}

int BeatDetector::beatNumberAt(int position) const
{
    if (!m_walker)
        return 0;
    const double local = localBpm(position);
    const int s = phaseShift(local > 0.0 ? 60.0 / local * m_sampleRate : 0.0);
    const int at = clampToInt(double(position) - s);
    int number = 0;
    const Beat before = m_walker->findPrevious(at);
    if (before.valid()) {
        // A grid beat's type field holds its number. Before the first grid beat, the number is one
        // less than that of the beat that follows.
        number = before.type;
    } else {
        const Beat after = m_walker->findNext(at);
        if (after.valid())
            number = after.type - 1;
    }
    // Adds 0 to 3 so that the number modulo 4 equals placeInBar. With offset 1, beat 5 becomes 8,
    // the start of a bar. getBeats renumbers its records the same way.
    return number + mod4(4 - m_data->getBeatPhaseOffset());
}

// Chooses between the tempo of the beat at the position, the mean over four beats from it, and the
// track's BPM. The valid flag is only ever set to false here, so the caller must initialise it to
// true.
double BeatDetector::localBpm(int position, bool* valid) const
{
    if (m_data->hasDefinedTempo())
        return m_data->getDefinedTempo();
    const double bpm = m_data->getBpm();
    if (!(bpm > 0.0) && valid)
        *valid = false;
    if (!m_walker)
        return bpm;

    const vyr::ref_ptr<BeatMap> grid = m_walker->correctedMap();
    const int p = clampToInt(double(position) - phaseShift(framesPerBeatFor(bpm)));
    const bool anchored = grid->countAnchors(false) > 0;

    double t1 = bpm;
    double t4 = bpm;
    const Beat b = grid->findPrevious(p);
    if (b.valid()) {
        const Beat next = grid->findNext(b.position);
        if (next.valid()) {
            t1 = 60.0 * m_sampleRate / (double(next.position) - b.position);
        } else {
            const Beat prev = grid->findPrevious(b.position);
            if (prev.valid())
                t1 = 60.0 * m_sampleRate / (double(b.position) - prev.position);
        }
        // With anchors in the grid the spacing is taken as it is, without smoothing against the
        // track's tempo.
        if (anchored)
            return t1;
        // Three more steps from the next beat reach the fourth beat after b. Near the end of the
        // grid, where there is none, t4 stays at the track's BPM.
        Beat e = next;
        for (int k = 0; k < 3 && e.valid(); ++k)
            e = grid->findNext(e.position);
        if (e.valid())
            t4 = 60.0 * m_sampleRate / ((double(e.position) - b.position) / 4.0);
    } else if (anchored) {
        return t1;
    }

    const auto differ = [](double a, double b) {
        if (!(a > 0.0) || !(b > 0.0))
            return a != b;
        return a / b > 1.01 || b / a > 1.01;
    };
    // Differences up to 1% count as noise. At 120 BPM and 44100 Hz, one beat of 21000 frames
    // followed by three of 22050 gives t1 = 126 and t4 of about 121.4, so 126 is returned; a lone
    // 22000-frame beat (120.27) gives 120.
    if (differ(t1, t4))
        return t1;
    if (differ(t4, bpm))
        return t4;
    return bpm;
}

double BeatDetector::framesPerBeatAt(int position, bool* valid) const
{
    const double local = localBpm(position, valid);
    // Falls back to half a second per beat, the length at 120 BPM, so callers get a usable step
    // even without a tempo.
    if ((valid && !*valid) || !(local > 0.0))
        return m_sampleRate / 2.0;
    return 60.0 / local * m_sampleRate;
}

void BeatDetector::getBeats(BeatRecord* records, int capacity, int& count) const
{
    count = 0;
    if (!m_walker)
        return;
    m_walker->getBeats(records, capacity, count);
    const int shift = phaseShift(framesPerBeatFor(m_data->getBpm()));
    const int renumber = mod4(4 - m_data->getBeatPhaseOffset());
    for (int k = 0; k < count; ++k) {
        records[k].position = clampToInt(double(records[k].position) + shift);
        records[k].number += renumber;
    }
}

int BeatDetector::countAnchors() const
{
    return m_walker ? m_walker->countAnchors(false) : 0;
}

// Maps a time counted at constant tempo onto the uneven grid, keeping beat number and fraction. At
// 120 BPM and 44100 Hz with grid beats at 0, 22000 and 44200, 0.75 s is halfway through beat 1 and
// gives 22000 + 11100 = 33100, not 33075. Times the grid doesn't cover are converted directly.
int BeatDetector::gridPositionForTime(double seconds) const
{
    const double plain = std::trunc(seconds * m_sampleRate);
    const double L = framesPerBeatFor(m_data->getBpm());
    const int q0 = m_walker ? m_walker->indexedPosition(0) : -1;
    if (q0 < 0 || !(L > 0.0) || !(seconds >= q0 / m_sampleRate))
        return clampToInt(plain);
    const double elapsed = std::trunc(m_data->getBpm() * (seconds - q0 / m_sampleRate) / 60.0);
    if (!(elapsed < double(INT_MAX - 1)))
        return clampToInt(plain);
    const int n = int(elapsed);
    const int qn = m_walker->indexedPosition(n);
    if (qn < 0)
        return clampToInt(plain);
    const int qn1 = m_walker->indexedPosition(n + 1);
    // When the next beat has no later position, as past the end of the index, the nominal beat
    // length stands in.
    const double g = qn1 > qn ? double(qn1 - qn) : std::trunc(L);
    const double h = m_data->getPhaseOffset() * L;
    return clampToInt(std::round((plain - (h + L * n + q0)) / L * g + (h + qn)));
}

void BeatDetector::setBpm(double tempo, int anchor)
{
    // A tempo set here is the one later multipliers scale from.
    m_controlsMultiplier = 1.0;
    m_data->setBpm(tempo);
    if (!m_walker)
        return;
    // With an explicit anchor the old bar settings no longer fit the grid and are dropped; -1
    // keeps them.
    if (anchor != -1) {
        m_data->setBeatPhaseOffset(0);
        m_data->setPhaseOffset(0.0);
        m_data->clearDefinedFirstBarPosition();
    }
    m_walker->fillGrid(tempo, anchor);
    // The BPM ends up as the mean of the filled grid, which can differ slightly from the tempo
    // asked for.
    recomputeTempoFromGrid();
}

void BeatDetector::setInitialBpm(double tempo)
{
    m_controlsMultiplier = 1.0;
    m_data->setBpm(tempo);
    if (m_walker) {
        m_data->setBeatPhaseOffset(0);
        m_data->setPhaseOffset(0.0);
        m_data->clearDefinedFirstBarPosition();
        m_walker->fillGrid(tempo, 0);
        recomputeTempoFromGrid();
    }
    m_data->rememberInitialTempo();
}

void BeatDetector::resetToInitialTempo()
{
    // The first bar is read before setBpm runs, which matters because setBpm clears the defined
    // first bar.
    setBpm(m_data->getInitialTempo(), getFirstBarPosition());
}

void BeatDetector::setFirstBarPosition(int position)
{
    if (position == -1) {
        m_data->clearDefinedFirstBarPosition();
        m_data->restoreBeatPhaseOffset();
        return;
    }
    const double bar = std::trunc(framesPerBeatFor(m_data->getBpm()) * 4.0);
    if (bar > 0.0 && bar <= double(INT_MAX)) {
        const long long b = (long long)bar;
        // Folds the position into the first bar's length, negative ones included. With 88200
        // frames per bar, 100000 becomes 11800 and -1000 becomes 87200.
        position = int((((long long)position % b) + b) % b);
    }
    m_data->setDefinedFirstBarPosition(position);
    if (!m_walker)
        return;
    const BeatWalker::Found f = m_walker->findBeat(position);
    // Makes the found beat place 0 of a bar. If it lies after the position, the phase was counted
    // from the beat before, so 1 is taken off: a phase of 0.9 becomes an offset of -0.1.
    m_data->setBeatPhaseOffset(mod4(f.number));
    m_data->setPhaseOffset(position < f.position ? f.phase - 1.0 : f.phase);
}

int BeatDetector::getFirstBarPosition() const
{
    if (m_data->hasDefinedFirstBarPosition())
        return m_data->getDefinedFirstBarPosition();
    if (m_walker) {
        const double L = framesPerBeatFor(getCurrentBpm());
        double at = 0.0;
        // Steps through the grid one beat at a time from frame 0 until a beat with place 0 turns
        // up. A bar has four places, so five tries are normally enough.
        for (int tries = 0; tries < 5; ++tries) {
            const BeatWalker::Found f = m_walker->findBeat(clampToInt(at));
            if (placeInBar(f.number) == 0)
                return f.position;
            at = double(f.position) + L;
        }
    }
    return m_data->getCurrentFirstBeatPostition();
}

int BeatDetector::setBeatPhaseOffset(int offset)
{
    m_data->setBeatPhaseOffset(offset);
    return offset;
}

int BeatDetector::getBeatPhaseOffset() const
{
    return m_data->getBeatPhaseOffset();
}

int BeatDetector::restoreBeatPhaseOffset()
{
    return m_data->restoreBeatPhaseOffset();
}

void BeatDetector::doubleTempo()
{
    // Read before the grid is doubled, since the search for the first bar depends on the present
    // beats and tempo.
    const int firstBarPosition = getFirstBarPosition();
    if (m_data->hasDefinedTempo()) {
        m_data->setDefinedTempo(m_data->getDefinedTempo() * 2.0);
        return;
    }
    const double bpm = m_data->getBpm();
    if (!m_walker || !(bpm > 0.0))
        return;
    const int c = clampToInt(60.0 / (2.0 * bpm) * m_sampleRate);
    m_walker->doubleTempo(c);
    const long long bar = 4LL * c;
    // Folds the first bar into the new, shorter bar (four half beats) and sets it again, so that
    // both offsets are derived afresh from the doubled grid.
    setFirstBarPosition(bar > 0 ? int(((long long)firstBarPosition % bar + bar) % bar) : firstBarPosition);
}

void BeatDetector::halveTempo()
{
    if (m_data->hasDefinedTempo()) {
        m_data->setDefinedTempo(m_data->getDefinedTempo() / 2.0);
        return;
    }
    if (!m_walker)
        return;
    m_walker->halveTempo();
    setFirstBarPosition(getFirstBarPosition());
}

void BeatDetector::setTempoMultiplier(double multiplier)
{
    m_controlsMultiplier = 1.0;
    // -1 means back to normal: it undoes a doubling or halving and records 1.
    if (multiplier == -1.0) {
        if (m_tempoMultiplier == 2.0)
            halveTempo();
        else if (m_tempoMultiplier == 0.5)
            doubleTempo();
        m_tempoMultiplier = 1.0;
        return;
    }
    // A multiplier of zero or below has no ratio to the current one.
    if (!(multiplier > 0.0) || !std::isfinite(multiplier))
        return;
    // The grid already carries the current multiplier, so only the ratio is applied: from 0.5 to 2
    // it is 4, two doublings. Powers of two divide exactly in double, which makes the equality
    // tests reliable. Other ratios leave the grid as it is.
    const double ratio = multiplier / m_tempoMultiplier;
    if (ratio == 4.0) {
        doubleTempo();
        doubleTempo();
    } else if (ratio == 2.0) {
        doubleTempo();
    } else if (ratio == 0.5) {
        halveTempo();
    } else if (ratio == 0.25) {
        halveTempo();
        halveTempo();
    }
    m_tempoMultiplier = multiplier;
}

void BeatDetector::moveBeat(int from, int to)
{
    if (!m_walker)
        return;
    const int s = phaseShift(framesPerBeatFor(m_data->getBpm()));
    // Both positions come in as track positions and are moved to grid positions; the target is
    // held at frame 0 or later.
    from = clampToInt(double(from) - s);
    to = std::max(0, clampToInt(double(to) - s));
    m_walker->moveBeat(from, to);
    recomputeTempoFromGrid();
}

void BeatDetector::setAnchor(int position, bool on)
{
    if (!m_walker)
        return;
    const int s = phaseShift(framesPerBeatFor(m_data->getBpm()));
    // Before the first anchor is set, the offset is worked into the grid and zeroed, so track and
    // grid positions agree and the position needs no conversion. Once anchors exist the grid stays
    // put and the position is converted instead.
    if (m_walker->countAnchors(false) == 0) {
        m_walker->shift(s);
        m_data->setPhaseOffset(0.0);
    } else {
        position = clampToInt(double(position) - s);
    }
    m_walker->setAnchor(position, on);
}

void BeatDetector::renumberFrom(int offset)
{
    if (m_walker)
        m_walker->renumberFrom(offset);
}

bool BeatDetector::setBpmRange(int minimum, int maximum)
{
    return m_data->setBpmRange(minimum, maximum);
}

void BeatDetector::setStoredBpm(double)
{
}

int BeatDetector::firstBeatPosition() const
{
    return m_data->getCurrentFirstBeatPostition();
}

double BeatDetector::detectedFramesPerBeat() const
{
    return framesPerBeatFor(m_data->getBpm());
}

int BeatDetector::indexedPosition(int index) const
{
    // -1 stands for no grid; gridPositionForTime treats negative results from the walker the same
    // way.
    return m_walker ? m_walker->indexedPosition(index) : -1;
}
