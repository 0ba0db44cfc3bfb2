/*
 * Collects a track's peaks, reduces them to levels of run maxima, and keeps the markers and beat
 * grid that go with them. A new file clears the track's data; the length must then be set before
 * the sample rate, because the rate handler derives the level count, the expected peak count and a
 * placeholder grid from both. Each batch of peaks updates the overall maximum and then extends the
 * levels, and peakValue() answers a drawing column from the level that suits its width. Real grid
 * data later replaces the placeholder beats. Signals tell the views when to read again.
 */
#include "waveform/WaveformSampler.h"

#include "waveform/WaveformViewControl.h"

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Converting an out-of-range double to int is undefined, hence the limits. The comparisons are
// negated so that NaN fails the first one and becomes INT_MIN.
int clampToInt(double v)
{
    if (!(v > double(INT_MIN)))
        return INT_MIN;
    if (!(v < double(INT_MAX)))
        return INT_MAX;
    return int(v);
}

int clampToInt(qint64 v)
{
    return int(std::max<qint64>(INT_MIN, std::min<qint64>(INT_MAX, v)));
}

} // namespace

WaveformSampler::WaveformSampler(int deck, ZorletScriptRoot*) : QObject(nullptr), m_deck(deck)
{
    // The list must hold all its entries from the start, because setQuickCueMarker() indexes into
    // it.
    resetQuickCues();
}

WaveformSampler::~WaveformSampler() = default;

// ---------------------------------------------------------------- track and peaks

void WaveformSampler::setTrackLength(int lengthInSamples)
{
    // Nothing is recomputed here; setSampleRate() reads the length and has to follow.
    m_trackLength = lengthInSamples;
}

void WaveformSampler::setSampleRate(double sampleRate)
{
    // A rate that is no audio rate would give beats of no length (a division
    // by zero below) or millions of placeholder beats; the half rate must
    // also fit an int for the placeholder's beat length.
    if (!std::isfinite(sampleRate) || sampleRate < MinimumSampleRate || sampleRate * 0.5 >= double(INT_MAX)) {
        qWarning("Waveform: deck %d: sample rate %g refused; no peak levels and no placeholder grid", m_deck,
                 sampleRate);
        // With no levels wanted, the next createMipMap() empties m_levels and peakValue() returns
        // 0.
        m_sampleRate = 0.0;
        m_levelCount = 0;
        m_firstHighLevel = 0;
        m_expectedPeakCount = std::max(0, m_trackLength / FramesPerPeak);
        return;
    }
    m_sampleRate = sampleRate;
    // One level per second of track, at least one. At 44100 Hz, 13230000 frames are 300 seconds:
    // 300 levels, a first high level of 280 and 51679 expected peaks.
    const int seconds = int(m_trackLength / sampleRate);
    m_levelCount = seconds > 1 ? seconds : 1;
    m_firstHighLevel = std::max(0, m_levelCount - 20);
    m_expectedPeakCount = std::max(0, int(m_trackLength * (1.0 / FramesPerPeak)));

    // The placeholder runs at 120 beats a minute: 22050 frames per beat at 44100 Hz, so 600 beats
    // for 13230000 frames. The minimum rate keeps the divisor well above zero.
    const int beatLength = int(sampleRate * 60.0 / 120.0);
    createFakedPhaseGridData(beatLength, std::max(0, m_trackLength / beatLength));
}

void WaveformSampler::addWaveformData(const QByteArray& data)
{
    // The order matters: findPeak() starts at m_processedPeaks, which createMipMap() moves to the
    // end of the data. A batch may end inside a float; peakCount() rounds down and the next batch
    // completes it.
    m_peaks.append(data);
    findPeak();
    createMipMap();
}

float WaveformSampler::peakAt(int index) const
{
    // Copied bytewise, since a byte array's data is not a float array to the language. The index
    // must be below peakCount(); nothing checks it here.
    float v;
    std::memcpy(&v, m_peaks.constData() + qsizetype(index) * qsizetype(sizeof(float)), sizeof v);
    return v;
}

void WaveformSampler::findPeak()
{
    // Only what arrived since the last update: the peaks the levels have not
    // seen yet. (Scaling the count by the loaded ratio would skip new peaks
    // whenever the length is unknown or shorter than the data.)
    const int n = peakCount();
    for (int i = std::min(m_processedPeaks, n); i < n; ++i)
        m_maxPeak = std::max(m_maxPeak, peakAt(i));
}

double WaveformSampler::loadedRatio() const
{
    if (m_trackLength <= 0)
        return 1.0;
    // 1000 processed peaks cover 256000 frames, half of a 512000-frame track. The clamp holds the
    // ratio at 1 when the peaks reach past the stated length.
    const double ratio = double(m_processedPeaks) * FramesPerPeak / double(m_trackLength);
    return std::min(1.0, std::max(0.0, ratio));
}

bool WaveformSampler::hasData() const
{
    return !m_peaks.isEmpty() && m_processedPeaks > 0 && m_trackLength > 0;
}

const QVector<float>* WaveformSampler::level(int d) const
{
    // Null stands both for an index out of range and for a level not built yet.
    if (d < 0 || d >= int(m_levels.size()))
        return nullptr;
    return m_levels[size_t(d)].get();
}

void WaveformSampler::setInitialZoom(float seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0f)
        seconds = 0.0f;
    // 8 seconds give 3.4, rounded up to 4 and doubled to 8 levels. The cap on seconds keeps the
    // result within int. It takes effect at the next createMipMap().
    m_eagerLevels = 2 * int(std::ceil(std::min(seconds, 1.0e6f) * 0.425f));
}

void WaveformSampler::appendToMipMapLevels(int level, QVector<float>* currentSamples)
{
    if (!currentSamples || level < 1)
        return;
    // Only full runs are stored: 10 peaks at level 3 give 3 entries and the tenth peak waits. Once
    // 12 peaks are there, only the fourth entry is computed, so finished entries must stay correct
    // as data is appended.
    const int runs = peakCount() / level;
    const int old = currentSamples->size();
    if (runs <= old)
        return;
    currentSamples->resize(runs);
    float* out = currentSamples->data();
    for (int i = old; i < runs; ++i) {
        // Starting from 0 makes negative peaks and NaN count as silence.
        float m = 0.0f;
        const int first = i * level;
        for (int j = 0; j < level; ++j)
            m = std::max(m, peakAt(first + j));
        out[i] = m;
    }
}

void WaveformSampler::createMipMap()
{
    if (int(m_levels.size()) != m_levelCount)
        m_levels.resize(size_t(std::max(0, m_levelCount)));

    // Takes run lengths counted from 1, both ends included; run length k lives in entry k - 1.
    // Entries already there are extended, not rebuilt.
    auto build = [this](int first, int last) {
        for (int k = std::max(1, first); k <= std::min(last, m_levelCount); ++k) {
            std::unique_ptr<QVector<float>>& entry = m_levels[size_t(k - 1)];
            if (!entry)
                entry.reset(new QVector<float>);
            appendToMipMapLevels(k, entry.get());
        }
    };
    // Short tracks get every level at once. Longer ones get the finest levels for the initial zoom
    // and the coarsest for wide views: with 300 levels and 8 eager ones, runs of 1 to 8 and 280 to
    // 300. The rest wait for peakValue() to ask.
    if (m_levelCount < 50) {
        build(1, m_levelCount);
        build(1, m_levelCount);
    } else {
        build(1, m_eagerLevels);
        build(m_firstHighLevel, m_levelCount);
    }
    // Levels that a look-up created must grow with the data too, or their columns would stay empty
    // past the point where they were built.
    for (int d : qAsConst(m_onDemandLevels)) {
        if (d >= 0 && d < int(m_levels.size()))
            appendToMipMapLevels(d + 1, m_levels[size_t(d)].get());
    }
    // Moved before the signal, so that listeners calling loadedRatio() or hasData() see the new
    // batch counted.
    m_processedPeaks = peakCount();
    emit newSamplesProcessed();
}

float WaveformSampler::peakValue(double start, double end)
{
    ++m_peakLookups;
    if (m_levels.empty())
        return 0.0f;
    const double span = end - start;
    // A column without width, or not a number, has no peak (the snapping
    // below would divide by it).
    if (!(span > 0.0) || !std::isfinite(start) || !std::isfinite(span))
        return 0.0f;
    const int last = int(m_levels.size()) - 1;
    // The level's run is about one column wide. With 1024 expected peaks and a span of 1/64 the
    // product is 16, so entry 16 with runs of 17 peaks is used, if that many levels exist, and n
    // is 60. Spans narrower than one peak use entry 0, the peaks themselves.
    const int d = std::max(0, std::min(last, clampToInt(span * m_expectedPeakCount)));
    const int n = int(std::floor(double(m_expectedPeakCount) / (d + 1) + 0.5));

    std::unique_ptr<QVector<float>>& entry = m_levels[size_t(d)];
    // Built from all peaks so far and noted in m_onDemandLevels, so that createMipMap() keeps
    // extending it.
    if (!entry) {
        entry.reset(new QVector<float>);
        appendToMipMapLevels(d + 1, entry.get());
        m_onDemandLevels.append(d);
    }
    // The start is snapped down to a multiple of the span, so a column keeps its value under small
    // shifts: in the example above, starts of 0.5 and 0.51 both give index 30.
    int i = clampToInt((start - std::fmod(start, span)) * n);
    if (i < 0)
        i = 0;
    if (i > n)
        i = n - 1;
    // An index past the entries built so far belongs to a part not loaded yet and reads as
    // silence.
    if (i < 0 || i >= entry->size())
        return 0.0f;
    const float v = entry->at(i);
    // Values outside 0 to 1 are drawn as silence; NaN fails both comparisons and goes the same
    // way.
    return v >= 0.0f && v <= 1.0f ? v : 0.0f;
}

int WaveformSampler::calculateMipMapIndex(double timeSpan) const
{
    // The same scale as in peakValue(): the product is the number of peaks in the span.
    const int index = clampToInt(double(m_expectedPeakCount) * timeSpan);
    if (index < 0)
        return 0;
    if (index >= int(m_levels.size()))
        return int(m_levels.size()) - 1;
    return index;
}

void WaveformSampler::newFile()
{
    // Cleared before the signal, so that listeners already find the sampler empty.
    reset();
    emit newTrack();
}

void WaveformSampler::abortingFileLoading()
{
    reset();
    emit fileLoadAborted();
}

void WaveformSampler::fileLoaded()
{
    // The real count replaces the estimate made from the length, so peakValue() scales its
    // positions to the peaks that actually arrived.
    m_expectedPeakCount = peakCount();
    emit newTrackLoaded();
}

void WaveformSampler::reset()
{
    // Sample rate, level count and expected peak count are not touched here; they stay until
    // something sets them again.
    m_peaks.clear();
    m_levels.clear();
    m_onDemandLevels.clear();
    m_cue.reset();
    m_loopIn.reset();
    m_loopOut.reset();
    m_grid.clear();
    m_parts.clear();
    m_visibleMarkers.clear();
    m_anchors.clear();
    resetQuickCues();
    m_maxPeak = 0.0f;
    m_processedPeaks = 0;
    m_anchorCount = 0;
    m_trackLength = 0;
}

void WaveformSampler::setMostLeftSample(int sample)
{
    if (sample == m_mostLeftSample)
        return;
    m_mostLeftSample = sample;
    emit mostLeftSampleChanged();
}

void WaveformSampler::setMostRightSample(int sample)
{
    if (sample == m_mostRightSample)
        return;
    m_mostRightSample = sample;
    emit mostRightSampleChanged();
}

void WaveformSampler::setViewControl(const vyr::weak_ref<WaveformViewControl>& control)
{
    // Held weakly because the control owns the sampler; a strong reference back would keep both
    // alive.
    m_viewControl = control;
}

// ---------------------------------------------------------------- markers

void WaveformSampler::resetQuickCues()
{
    m_quickCues.clear();
    for (int i = 0; i < QuickCueCount; ++i)
        m_quickCues.append(std::make_shared<CueMarker>(WaveformMarker::QuickCue, -1, i + 1));
}

void WaveformSampler::setLoopInMarker(int positionInSamples)
{
    // An existing marker is moved rather than replaced, so a view holding the pointer sees the new
    // position. The cue and quick-cue setters do the same.
    if (!m_loopIn)
        m_loopIn = std::make_shared<LoopMarker>(WaveformMarker::LoopIn, positionInSamples);
    m_loopIn->position = positionInSamples;
    emit markerPositionChanged();
}

void WaveformSampler::setLoopOutMarker(int positionInSamples)
{
    if (!m_loopOut)
        m_loopOut = std::make_shared<LoopMarker>(WaveformMarker::LoopOut, positionInSamples);
    m_loopOut->position = positionInSamples;
    emit markerPositionChanged();
}

void WaveformSampler::setCueMarker(int markerPosition)
{
    if (!m_cue)
        m_cue = std::make_shared<CueMarker>(WaveformMarker::Cue, markerPosition, -1);
    m_cue->position = markerPosition;
    emit markerPositionChanged();
}

void WaveformSampler::setQuickCueMarker(int quickCueIndex, int positionInSamples)
{
    if (quickCueIndex < 0 || quickCueIndex >= QuickCueCount)
        return;
    CueMarkerPtr& cue = m_quickCues[quickCueIndex];
    if (!cue)
        cue = std::make_shared<CueMarker>(WaveformMarker::QuickCue, positionInSamples, quickCueIndex + 1);
    cue->position = positionInSamples;
    emit markerPositionChanged();
}

void WaveformSampler::switchLoop()
{
    if (!m_loopIn || !m_loopOut)
        return;
    // A loop over the whole track, or one whose end is not after its start, cannot be switched.
    const bool wholeTrack = m_loopIn->position == 0 && m_loopOut->position == m_trackLength;
    if (wholeTrack || m_loopIn->position >= m_loopOut->position)
        return;
    m_loopActive = !m_loopActive;
}

void WaveformSampler::setRegularBeatLength(int length)
{
    m_regularBeatLength = length;
    emit regularBeatLengthChanged();
}

// ---------------------------------------------------------------- beat grid

void WaveformSampler::announceAnchors(bool hasAnchors)
{
    if (vyr::ref_ptr<WaveformViewControl> control = m_viewControl.lock())
        control->setTrackHasAnchors(m_deck, hasAnchors);
}

void WaveformSampler::replaceGrid(QList<BeatMarkerPtr>&& markers)
{
    // Whoever still holds an old marker keeps a valid object; it is simply
    // no grid marker any more.
    m_grid = std::move(markers);
    // These markers belong to the grid just dropped.
    m_visibleMarkers.clear();
}

void WaveformSampler::setPhaseGridData(const QByteArray& data)
{
    // Each beat is three 32-bit integers in the machine's byte order: position, beat number and a
    // flag that is 1 for an anchor. 36 bytes make 3 beats; leftover bytes are ignored. Empty data
    // clears the anchors but leaves the grid in place.
    const int n = int(data.size() / int(sizeof(qint32)));
    m_expectedGridCount = n / 3;
    m_anchors.clear();
    m_anchorCount = 0;
    announceAnchors(false);
    if (m_expectedGridCount == 0)
        return;

    const int heldBefore = m_grid.size();
    QList<BeatMarkerPtr> pending;
    pending.reserve(m_expectedGridCount);
    for (int offset = 0; offset < n - 2; offset += 3) {
        qint32 triplet[3];
        std::memcpy(triplet, data.constData() + qsizetype(offset) * qsizetype(sizeof(qint32)), sizeof triplet);
        auto marker = std::make_shared<BeatMarker>(triplet[0], triplet[1], triplet[2] == 1);
        if (marker->anchored) {
            if (m_anchorCount < heldBefore - 1)
                ++m_anchorCount;
            m_anchors.append(marker);
            if (m_anchors.size() == 1)
                m_firstAnchorPosition = marker->position;
            emit tempoAnchorsChanged();
        }
        pending.append(std::move(marker));
    }
    if (pending.size() < m_expectedGridCount)
        return;

    if (!m_anchors.isEmpty())
        announceAnchors(true);
    // Both ends are read now because the next call moves the list away.
    const int first = pending.first()->position;
    const int lastPosition = pending.last()->position;
    replaceGrid(std::move(pending));
    // Divided before the sentinels are added, so only real beats count: 96000 frames and 4 beats
    // give 24000. With beats from 0 to 72000 the sentinels land at -24000 and 96000.
    m_regularBeatLength = m_trackLength / m_grid.size();
    emit regularBeatLengthChanged();

    // One regular beat beyond each end, so that the spacing is known up to
    // the edges; painters never draw these.
    auto sentinel = [](qint64 position) {
        auto marker = std::make_shared<BeatMarker>(clampToInt(position), -1, false);
        marker->downbeat = false;
        return marker;
    };
    m_grid.prepend(sentinel(qint64(first) - m_regularBeatLength));
    m_grid.append(sentinel(qint64(lastPosition) + m_regularBeatLength));
    emit phaseGridMarkersLoaded();
}

void WaveformSampler::createFakedPhaseGridData(int beatLength, int count)
{
    m_anchors.clear();
    QList<BeatMarkerPtr> markers;
    count = std::max(0, count);
    markers.reserve(count);
    for (int i = 0; i < count; ++i)
        markers.append(std::make_shared<BeatMarker>(clampToInt(qint64(i) * beatLength), i, false));
    // Unlike setPhaseGridData(), this adds no sentinels; the first and last entries are real
    // beats.
    replaceGrid(std::move(markers));
    // Without beats there is no regular length; the painters lay out nothing then.
    m_regularBeatLength = count > 0 ? m_trackLength / count : 0;
    emit regularBeatLengthChanged();
    emit phaseGridMarkersLoaded();
}

void WaveformSampler::clearVisibleMarkers()
{
    // The markers may outlive this list, so their columns are set back to "not drawn" first.
    for (const BeatMarkerPtr& marker : qAsConst(m_visibleMarkers))
        marker->x = -1;
    m_visibleMarkers.clear();
}

void WaveformSampler::addVisibleMarker(const BeatMarkerPtr& marker)
{
    if (marker && !m_visibleMarkers.contains(marker))
        m_visibleMarkers.append(marker);
}

BeatMarkerPtr WaveformSampler::findGridMarker(int position, bool nearest) const
{
    if (m_grid.isEmpty())
        return nullptr;
    if (position < 1)
        return m_grid.first();
    // Together with the check above, this keeps lo inside the list when the search ends, provided
    // the grid is sorted by position.
    if (position >= m_grid.last()->position)
        return m_grid.last();
    int lo = 0;
    int hi = m_grid.size() - 1;
    while (hi >= lo) {
        const int mid = int((lo + hi) * 0.5);
        const int at = m_grid[mid]->position;
        if (position == at)
            return m_grid[mid];
        if (position < at)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    // hi is -1 when position lies before the first beat.
    const int before = std::max(hi, 0);
    // When the search ends without a hit, hi is the beat before and lo the one after. In a grid of
    // 0, 100, 200, 300, position 130 yields 100 either way, while 170 yields 200 with nearest and
    // 100 without. A tie goes to the earlier beat.
    if (nearest) {
        const qint64 toNext = std::abs(qint64(m_grid[lo]->position) - position);
        const qint64 toPrevious = std::abs(qint64(m_grid[before]->position) - position);
        if (toNext < toPrevious)
            return m_grid[lo];
    }
    return m_grid[before];
}

BeatMarkerPtr WaveformSampler::previousGridMarker(const BeatMarkerPtr& marker) const
{
    // Looked up by pointer, not by position. The first beat and a marker of an older grid both
    // give null.
    const int i = m_grid.indexOf(marker);
    return i > 0 ? m_grid[i - 1] : nullptr;
}

BeatMarkerPtr WaveformSampler::nextGridMarker(const BeatMarkerPtr& marker) const
{
    const int i = m_grid.indexOf(marker);
    // The test for i >= 0 matters: an unknown marker has index -1 and would otherwise get the
    // first beat.
    return i >= 0 && i + 1 < m_grid.size() ? m_grid[i + 1] : nullptr;
}

bool WaveformSampler::isGridMarker(const BeatMarkerPtr& marker) const
{
    return marker && m_grid.contains(marker);
}

bool WaveformSampler::isBetweenAnchors(const BeatMarkerPtr& marker) const
{
    if (!marker)
        return false;
    bool before = false;
    bool after = false;
    // The comparisons are strict, so an anchor at the marker's own position counts for neither
    // side.
    for (const BeatMarkerPtr& anchor : m_anchors) {
        before = before || anchor->position < marker->position;
        after = after || anchor->position > marker->position;
    }
    return before && after;
}

void WaveformSampler::decrementAnchorCount()
{
    if (m_anchorCount > 0)
        --m_anchorCount;
}

void WaveformSampler::removeAnchor(const BeatMarkerPtr& marker)
{
    // Only the list shrinks; m_anchorCount is lowered separately through decrementAnchorCount().
    m_anchors.removeAll(marker);
    if (m_anchors.isEmpty())
        announceAnchors(false);
    emit tempoAnchorsChanged();
}

bool WaveformSampler::isPositionInColumn(double start, double end, int position) const
{
    if (m_trackLength == 0)
        return false;
    const double w = end - start;
    const double p = double(position) / m_trackLength;
    return start - std::fmod(start, w) <= p && end + std::fmod(end, w) >= p;
}

bool WaveformSampler::isColumnInLoop(double start, double end, int in, int out) const
{
    if (m_trackLength == 0)
        return false;
    const double w = end - start;
    // Both edges are snapped to multiples of the column width and must lie within the loop, ends
    // included. In a track of 1000 frames with a loop from 250 to 750, the column 0.5 to 0.625 is
    // inside; 0.1875 to 0.3125 snaps to start at 0.125 and is not.
    const double s = start - std::fmod(start, w);
    const double e = end - std::fmod(end, w);
    const double l = double(in) / m_trackLength;
    const double m = double(out) / m_trackLength;
    return l <= s && l <= e && s <= m && e <= m;
}

int WaveformSampler::getIndexFromPath(const QString& path) const
{
    // The third field between slashes carries the deck number, counted from 1: "a/b/Deck2/c" gives
    // index 1. A missing field, other text or a number below 1 gives -1.
    QString section = path.section(QLatin1Char('/'), 2, 2);
    section.remove(QStringLiteral("Deck"), Qt::CaseInsensitive);
    bool ok = false;
    const int value = section.toInt(&ok, 10);
    return ok && value >= 1 ? value - 1 : -1;
}
