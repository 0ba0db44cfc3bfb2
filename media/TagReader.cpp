#include "media/TagReader.h"

#include "media/AACTagReader.h"
#include "media/AudioHelpers.h"
#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "media/FMODReaderImpl.h"
#include "media/PeakFileStore.h"
#include "media/TagLibReaderImpl.h"
#include "media/TrackMetaData.h"
#include "media/WMATagReader.h"
#include "platform/NativePath.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QDebug>
#include <QFileInfo>
#include <QSaveFile>

#include "state/SaveFileCommit.h"

#include <cmath>

namespace {

// Frames per channel of one analysis read: about a megabyte of samples.
constexpr int kBlockFrames = 0x3ff00;
constexpr int kOverviewChunk = 256;
constexpr int kFieldCount = 16;

// TrackMetaData field i answers field number kFieldNumberOf[i].
constexpr int kFieldNumberOf[TrackMetaData::NumFields] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15};

const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
    "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk",
    "Beat", "Christian Gangsta", "Heavy Metal", "Black Metal", "Crossover", "Contemporary C",
    "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "SynthPop",
};
static_assert(sizeof(kGenres) / sizeof(kGenres[0]) == 148, "genre codes 0 to 147");

QString absolutePath(const QString& path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

juce::String juceText(const QString& text)
{
    return toJuceString(text);
}

// A tempo as the analysis files and the BPM field store it: one decimal, and
// no text at all for a track without tempo.
juce::String bpmText(double tempo)
{
    return tempo > 0.0 ? juce::String(tempo, 1) : juce::String();
}

// "3:45" or "1:02:03" in milliseconds, as text; empty when the text is no
// such time.
QString lengthInMilliseconds(const QString& length)
{
    const qint64 seconds = songLengthSeconds(length);
    return seconds < 0 ? QString() : QString::number(seconds * 1000);
}

} // namespace

TagReader::TagReader(vyr::ref_ptr<StateMap> stateMap, const QStringList& list)
    : m_stateMap(std::move(stateMap)), m_list(list), m_tagLibReader(std::make_unique<TagLibReaderImpl>())
{
    m_currentReader = m_tagLibReader.get();
}

TagReader::~TagReader()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_currentReader = nullptr;
    m_wmaReader.reset();
    m_aacReader.reset();
    m_fmodReader.reset();
    m_tagLibReader.reset();
}

vyr::ref_ptr<BeatDetector> TagReader::beatDetector() const
{
    std::lock_guard<std::mutex> hold(m_detectorLock);
    return m_beatDetector;
}

vyr::ref_ptr<BeatAnalysisData> TagReader::analysisData() const
{
    std::lock_guard<std::mutex> hold(m_detectorLock);
    return m_analysisData;
}

TagReader::AnalysisLimits TagReader::readAnalysisLimits(StateMap* stateMap)
{
    AnalysisLimits limits;
    if (stateMap == nullptr)
        return limits;
    // The limits are controls: their value in BPM comes from the controller
    // interface. The variance is a constant, read from its text.
    auto read = [stateMap](const char* path, bool controller, float& value) {
        vyr::ref_ptr<Property> property = stateMap->property(path);
        if (!property)
            return false;
        vyr::ref_ptr<Translator> translator = property->translator();
        if (!translator)
            return false;
        ExternalControllerTranslator* control = controller ? ExternalControllerTranslator::of(translator.get()) : nullptr;
        value = control != nullptr ? control->unnormalized() : translator->toFloat();
        return true;
    };
    float low = 0.0f, high = 0.0f, variance = 0.0f;
    const bool haveLow = read("/Engine/Preferences/BPMLowLimit", true, low);
    const bool haveHigh = read("/Engine/Preferences/BPMHighLimit", true, high);
    if (haveLow && haveHigh) {
        // Whole BPM: a position that stands for 100 may come back as 99.99998.
        const int lowLimit = int(low + 0.001f);
        const int highLimit = int(high + 0.001f);
        // A range the detector cannot work with would give every track a
        // tempo of 0; the defaults give it a tempo.
        if (lowLimit > 0 && highLimit > lowLimit) {
            limits.bpmLow = lowLimit;
            limits.bpmHigh = highLimit;
        } else {
            qWarning() << "TagReader: BPM limits" << low << "to" << high << "unusable, analysing with"
                       << limits.bpmLow << "to" << limits.bpmHigh;
        }
    }
    if (read("/Constants/BpmDetectionVariance", false, variance)) {
        if (variance > 0.0f && std::isfinite(variance))
            limits.variance = variance;
        else
            qWarning() << "TagReader: BpmDetectionVariance" << variance << "unusable, analysing with"
                       << limits.variance;
    }
    return limits;
}

bool TagReader::loadCachedFields(const QString& path)
{
    m_cachedFields.clear();
    const std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    if (path.isEmpty() || store == nullptr || !QFileInfo::exists(songZadPath(path)))
        return false;

    TrackMetaData record;
    const int version = store->readTags(juceText(path), record, false);
    if (version == 0)
        return false;
    if (version < PeakFileStore::oldestVersion) {
        qDebug() << "invalid ZAD file version:" << version;
        return false;
    }
    const int taken = version < 6 ? 10 : version == 6 ? 12 : TrackMetaData::NumFields;
    m_cachedFields.assign(kFieldCount, QString());
    for (int i = 0; i < taken; ++i) {
        const QString text = toQString(record[i]);
        if (i == TrackMetaData::Comment)
            splitCustomFields(text, m_cachedFields[8], m_cachedFields[9], m_cachedFields[10]);
        else
            m_cachedFields[size_t(kFieldNumberOf[i])] = text;
    }
    return true;
}

AbstractReader* TagReader::tryBackEnds(const QString& path, bool needPcm)
{
    if (!m_wmaReader)
        m_wmaReader = std::make_unique<WMATagReader>();
    if (m_wmaReader->open(path))
        return m_wmaReader.get();
    if (!needPcm && m_tagLibReader->open(path))
        return m_tagLibReader.get();
    if (!m_fmodReader)
        m_fmodReader = std::make_unique<FMODReaderImpl>();
    if (m_fmodReader->open(path))
        return m_fmodReader.get();
    if (!m_aacReader)
        m_aacReader = std::make_unique<AACTagReader>();
    if (m_aacReader->open(path))
        return m_aacReader.get();
    return nullptr;
}

bool TagReader::open(const QString& givenPath, bool needPcm, bool skipCache)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    const QString path = absolutePath(givenPath);
    // The back ends open the file by its name: a named pipe would hold the
    // reading thread until a writer came, a device be read as if it were one.
    if (path.isEmpty() || !vyr::platform::nativeIsFile(path))
        return false;

    // The cached fields belong to the track being opened: a refused track
    // leaves the open one with its own.
    std::vector<QString> previousFields = m_cachedFields;
    const bool previousUse = m_useCachedFields;
    m_useCachedFields = skipCache ? false : loadCachedFields(path);
    if (skipCache)
        m_cachedFields.clear();

    if (path == m_path && m_currentReader != nullptr) {
        const bool tagLibCurrent = m_currentReader == m_tagLibReader.get();
        if (needPcm != tagLibCurrent)
            return true;
    }
    AbstractReader* reader = tryBackEnds(path, needPcm);
    if (reader == nullptr) {
        m_cachedFields.swap(previousFields);
        m_useCachedFields = previousUse;
        return false;
    }
    m_currentReader = reader;
    m_path = path;
    return true;
}

void TagReader::close()
{
    if (m_path.isEmpty() && m_currentReader == nullptr)
        return;
    m_path.clear();
    if (m_currentReader != nullptr)
        m_currentReader->close();
    m_currentReader = nullptr;
}

QString TagReader::getField(int number)
{
    if (number < 0 || number >= kFieldCount) {
        qWarning() << "TagReader::getField: no field" << number;
        return QString();
    }
    QString text;
    if (m_useCachedFields && !m_cachedFields.empty())
        text = m_cachedFields[size_t(number)];
    if (text.isEmpty() && m_currentReader != nullptr)
        text = m_currentReader->getField(number);
    text.remove(QChar('\r'));
    text.replace(QChar('\n'), QChar(' '));

    switch (number) {
    case 0:
        if (text.isEmpty()) {
            const QString name = QFileInfo(m_path).fileName();
            const int dot = name.lastIndexOf(QChar('.'));
            text = dot >= 0 ? name.left(dot) : name;
        }
        break;
    case 3:
    case 4:
    case 13:
        if (text == QLatin1String("0"))
            text.clear();
        break;
    case 6:
        if (text.startsWith(QChar('('))) {
            text.remove(0, 1);
            const int close = text.indexOf(QChar(')'));
            if (close >= 0)
                text.truncate(close);
        }
        if (!text.isEmpty()) {
            bool isNumber = false;
            const qlonglong code = text.toLongLong(&isNumber, 10);
            if (isNumber)
                text = code >= 0 && code < 148 ? QString::fromLatin1(kGenres[code]) : QString();
        }
        break;
    default: break;
    }
    return text;
}

QString TagReader::getTagValue(const QString& key, int index)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_currentReader != nullptr ? m_currentReader->getTagValue(key, index) : QString();
}

QStringList TagReader::list()
{
    return m_currentReader != nullptr ? m_currentReader->list() : QStringList();
}

bool TagReader::writeM3UPlaylist(const QString& path, const SongsVector& songs)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning().noquote() << "Playlist" << path << "cannot be written:" << file.errorString();
        return false;
    }
    QByteArray text("#EXTM3U\n\n");
    for (const SongPtr& song : songs) {
        if (!song)
            continue;
        text += "#EXTINF:" + song->length().toUtf8() + ',' + song->artist().toUtf8() + " - "
            + song->title().toUtf8() + '\n';
        text += song->path().toUtf8() + '\n';
    }
    QString reason;
    if (file.write(text) != text.size() || !vyr::commitSaveFile(file, &reason)) {
        qWarning().noquote() << "Playlist" << path << "cannot be written:"
                             << (reason.isEmpty() ? file.errorString() : reason) << "- the old file is kept";
        return false;
    }
    return true;
}

bool TagReader::cancelAnalysis()
{
    m_cancelRequested.store(true);
    std::lock_guard<std::mutex> hold(m_detectorLock);
    if (m_beatDetector)
        m_beatDetector->stopRequested.store(true);
    return true;
}

bool TagReader::analyse(IProgressWatcher* progress)
{
    m_cancelRequested.store(false);
    // A run that ends early leaves no tempo of an earlier track behind.
    m_bpm = 0.0;
    AbstractReader* reader = m_currentReader;
    if (reader == nullptr || !reader->isOpen())
        return false;

    int lengthMs = reader->lengthMs();
    const juce::int64 lengthBytes = reader->lengthBytes();
    const int lengthFrames = reader->lengthSamples();
    const int channels = reader->channels();
    m_lengthSamples = uint32_t(std::max(lengthFrames, 0));
    if (lengthMs == 0 && lengthFrames > 0)
        lengthMs = 1;
    if ((channels != 1 && channels != 2) || lengthMs <= 0 || reader->bitsPerSample() <= 0 || lengthFrames <= 0) {
        m_cancelRequested.store(true);
        return false;
    }
    const int sampleRate = reader->sampleRate();
    if (sampleRate <= 0) {
        m_cancelRequested.store(true);
        return false;
    }
    m_peakCount = m_lengthSamples / kOverviewChunk + 1;
    // Progress counts the reader's bytes; frames are what the reads answer.
    const double progressTotal = lengthBytes > 0 ? double(lengthBytes) : double(lengthFrames);
    const double progressPerFrame = progressTotal / lengthFrames;
    if (progress != nullptr)
        progress->begin(float(progressTotal));

    const AnalysisLimits limits = readAnalysisLimits(m_stateMap.get());
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(lengthMs * 0.001, sampleRate, limits.bpmLow,
                                                             limits.bpmHigh));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(sampleRate, lengthFrames, limits.variance, data));
    {
        std::lock_guard<std::mutex> hold(m_detectorLock);
        m_analysisData = data;
        m_beatDetector = detector;
    }
    // A cancel between the publication and this line is still seen through
    // m_cancelRequested.
    detector->stopRequested.store(false);

    std::vector<float> left(static_cast<size_t>(kBlockFrames));
    std::vector<float> right(channels == 2 ? size_t(kBlockFrames) : 0);
    float* rightData = channels == 2 ? right.data() : nullptr;
    m_peaks.assign(m_peakCount, 0.0f);
    uint32_t overviewIndex = 0;
    int framesRead = 0;

    for (;;) {
        if (m_cancelRequested.load())
            return false;
        const int wanted = std::min(kBlockFrames, lengthFrames - framesRead);
        int frames = 0;
        try {
            frames = reader->readPcm(left.data(), rightData, wanted);
        } catch (...) {
            qCritical() << "Analyse: exception while reading PCM data from" << m_path;
            return false;
        }
        // Never more than the buffers hold, whatever a back end answers.
        frames = std::clamp(frames, 0, wanted);
        framesRead += frames;
        if (progress != nullptr)
            progress->update(framesRead >= lengthFrames ? float(progressTotal) : float(framesRead * progressPerFrame));
        if (frames <= 0)
            break;
        if (m_cancelRequested.load())
            return false;
        // The block that reaches the track's length is the last one, also
        // when it happens to be a full block.
        const bool lastBlock = frames < kBlockFrames || framesRead >= lengthFrames;
        try {
            detector->addSamples(left.data(), rightData, frames, lastBlock);
        } catch (...) {
            qCritical() << "Analyse: exception while analyzing PCM data from" << m_path;
            return false;
        }
        if (m_cancelRequested.load())
            return false;

        for (int offset = 0; offset < frames; offset += kOverviewChunk) {
            const int n = std::min(frames - offset, kOverviewChunk);
            const float value = overviewPeak(left.data() + offset, rightData ? rightData + offset : nullptr, n);
            if (overviewIndex < m_peakCount)
                m_peaks[overviewIndex++] = value;
        }
        if (framesRead >= lengthFrames)
            break;
    }

    m_peakCount = overviewIndex;
    // A track in which no beat was found has no tempo: the detector answers
    // none (-1), and it is kept as 0.
    m_bpm = std::max(detector->getCurrentBpm(), 0.0);
    if (progress != nullptr)
        progress->end();
    return true;
}

bool TagReader::runAnalysis(IProgressWatcher* progress)
{
    const bool ran = analyse(progress);
    if (!ran || m_cancelRequested.load()) {
        m_cancelRequested.store(false);
        return false;
    }
    const std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    const juce::String trackPath = juceText(m_path);
    vyr::ref_ptr<BeatDetector> detector = beatDetector();
    const double tempo = m_bpm; // 0: no tempo, stored as none

    // The analysis brings a tempo; every other tag is kept as the track and
    // the user left it, the custom texts included.
    TrackMetaData tags;
    for (int i = 0; i <= 3; ++i)
        tags[i] = juceText(getField(i));
    tags[TrackMetaData::Bpm] = bpmText(tempo);
    for (int i = 5; i <= 7; ++i)
        tags[i] = juceText(getField(i));
    tags[TrackMetaData::Comment] = juceText(joinCustomFields(getField(8), getField(9), getField(10)));
    for (int i = TrackMetaData::Type; i <= TrackMetaData::Label; ++i)
        tags[i] = juceText(getField(kFieldNumberOf[i]));

    juce::MemoryOutputStream block;
    block.writeDouble(tempo);
    block.writeInt(0);                     // loop start
    block.writeInt(int(m_lengthSamples)); // loop end
    block.writeInt(0);                     // cue point
    for (int i = 0; i < 5; ++i)
        block.writeInt(-1);                // quick cues
    block.writeInt(int(m_peakCount * 4));
    for (uint32_t i = 0; i < m_peakCount; ++i)
        block.writeFloat(m_peaks[i]);

    // The beat grid and the analysis file tell one tempo: both are written
    // beside their old files first, where a folder that stopped answering
    // makes this thread wait, and both old files are replaced only after the
    // last look at the cancel. Cancelled meanwhile (whoever cancelled may no
    // longer wait for this thread, and the library may be going), neither
    // file changes; once the first is replaced, the other follows.
    BeatAnalysisData::PendingFile grid(m_path, detector->fileContent(m_path));
    if (!grid.isWritten())
        qWarning() << "beatDetector save failed!!";
    bool replacing = false;
    const auto replaceGrid = [&] {
        if (m_cancelRequested.load())
            return false;
        replacing = true;
        if (grid.isWritten() && !grid.place())
            qWarning() << "beatDetector save failed!!";
        return true;
    };
    // Tags and block in one replacement: the file is read, locked and
    // rewritten once per analysis.
    if (store != nullptr)
        store->writeTagsAndAnalysis(trackPath, tags, block.getMemoryBlock(), replaceGrid);
    // No analysis file was replaced (none is written here, or it could not
    // be): the grid is placed alone, as ever, unless cancelled.
    if (!replacing && !replaceGrid()) {
        m_cancelRequested.store(false);
        return false;
    }
    m_peakCount = 0;
    m_useCachedFields = true;
    return true;
}

bool TagReader::buildZad(IProgressWatcher* progress)
{
    if (m_currentReader == m_tagLibReader.get() && !open(m_path, true, false))
        return false;

    std::lock_guard<std::mutex> hold(m_mutex);
    m_cancelRequested.store(false);
    const bool ok = runAnalysis(progress);
    // Only a finished run brings a tempo (or none); after a failed or
    // cancelled one the track keeps the text it had.
    if (m_cachedFields.empty())
        loadCachedFields(m_path);
    else if (ok)
        m_cachedFields[4] = toQString(bpmText(m_bpm));
    return ok;
}

QStringList genreList()
{
    QStringList names;
    for (const char* name : kGenres)
        names << QString::fromLatin1(name);
    return names;
}

QString songZadPath(const QString& trackPath)
{
    return toQString(PeakFileStore::peakFilePath(juceText(trackPath)));
}

bool songNeedsAnalysis(const SongPtr& song, bool force)
{
    if (force || !song)
        return true;
    const QFileInfo analysisFile(songZadPath(song->path()));
    if (!analysisFile.exists())
        return true;
    if (!song->bpm().isEmpty())
        return false;
    // No tempo: never analysed, or analysed without finding a beat. Only the
    // analysis block tells them apart; without one, or once the track has
    // changed since, it is analysed (again).
    const std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    if (!store)
        return true;
    int version = 0;
    if (store->readAnalysis(juceText(song->path()), version).isEmpty())
        return true;
    const QFileInfo track(song->path());
    return track.exists() && track.lastModified() > analysisFile.lastModified();
}

void writeSongToPeakFile(const SongPtr& song)
{
    if (!song || song->fullPath().isEmpty() || song->path().isEmpty())
        return;
    const std::shared_ptr<PeakFileStore> store = PeakFileStore::hold();
    if (store == nullptr)
        return;
    TrackMetaData tags;
    tags[TrackMetaData::Artist] = juceText(song->artist());
    tags[TrackMetaData::Title] = juceText(song->title());
    tags[TrackMetaData::Album] = juceText(song->album());
    tags[TrackMetaData::TrackNumber] = juceText(song->track());
    tags[TrackMetaData::Bpm] = juceText(song->bpm());
    tags[TrackMetaData::Key] = juceText(song->key());
    tags[TrackMetaData::Genre] = juceText(song->genre());
    tags[TrackMetaData::Length] = juceText(lengthInMilliseconds(song->length()));
    tags[TrackMetaData::Comment] = juceText(joinCustomFields(song->custom1(), song->custom2(), song->custom3()));
    tags[TrackMetaData::Type] = juceText(song->type());
    tags[TrackMetaData::Bitrate] = juceText(song->bitrate());
    tags[TrackMetaData::Year] = juceText(song->year());
    tags[TrackMetaData::Label] = juceText(song->label());
    store->writeTags(juceText(absolutePath(song->path())), tags);
}
