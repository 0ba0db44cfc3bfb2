#pragma once
// The library's reader of one track at a time: opens it through the first
// back end that takes it, answers its tag fields by number (the values
// cached in the track's analysis file first), and runs the track analysis:
// the whole track decoded once into a beat detector and a waveform
// overview, then tags, tempo and overview written to the ".zad" file and
// the beat grid to the beat-analysis file.
//
//   TagReader reader(stateMap);
//   if (reader.open(path, true, false) && reader.buildZad(&progress))
//       song->setBpm(reader.getField(4));
//   reader.close();
//
// Field numbers: 0 artist, 1 title, 2 album, 3 track number, 4 BPM, 5 key,
// 6 genre, 7 length in ms, 8 custom text 1 (the comment), 9 custom text 2,
// 10 custom text 3, 11 type, 12 bit rate in kbit/s, 13 year, 14 label,
// 15 file name.
//
// Threads: a reader belongs to one thread at a time. cancelAnalysis is the
// one call another thread may make, while buildZad runs.

#include "media/IProgressWatcher.h"
#include "media/Song.h"
#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AbstractReader;
class AACTagReader;
class BeatAnalysisData;
class BeatDetector;
class FMODReaderImpl;
class TagLibReaderImpl;
class WMATagReader;

class TagReader
{
public:
    // The tempo range and the allowed beat-to-beat drift the analysis uses.
    struct AnalysisLimits
    {
        int bpmLow = 60;
        int bpmHigh = 250;
        double variance = 5.0;
    };

    // stateMap holds the BPM preferences and the detection variance; without
    // one the analysis takes the built-in defaults. The list is kept for
    // the caller and not read.
    explicit TagReader(vyr::ref_ptr<StateMap> stateMap, const QStringList& list = QStringList());
    virtual ~TagReader();
    TagReader(const TagReader&) = delete;
    TagReader& operator=(const TagReader&) = delete;

    // needPcm asks for a back end that can decode; skipCache neither loads
    // nor consults the analysis file's tags. False when no back end takes
    // the file; what was open stays open.
    virtual bool open(const QString& path, bool needPcm, bool skipCache);
    virtual void close();
    virtual QString getField(int number);
    virtual QString getTagValue(const QString& key, int index);
    virtual QStringList list();
    // Writes an extended M3U playlist in UTF-8.
    virtual bool writeM3UPlaylist(const QString& path, const SongsVector& songs);

    // Analyses the open track and writes its analysis files; false when the
    // track cannot be decoded or the run was cancelled (then nothing is
    // written; a cancel while the beat grid is written leaves the analysis
    // file alone). progress may be null.
    bool buildZad(IProgressWatcher* progress);
    // Asks a running analysis to stop; safe from any thread.
    bool cancelAnalysis();

    double bpm() const noexcept { return m_bpm; }
    int lengthSamples() const noexcept { return int(m_lengthSamples); }
    const QString& path() const noexcept { return m_path; }
    vyr::ref_ptr<BeatDetector> beatDetector() const;
    vyr::ref_ptr<BeatAnalysisData> analysisData() const;

    // "/Engine/Preferences/BPMLowLimit", "/Engine/Preferences/BPMHighLimit"
    // and "/Constants/BpmDetectionVariance" as the analysis reads them.
    static AnalysisLimits readAnalysisLimits(StateMap* stateMap);

private:
    bool analyse(IProgressWatcher* progress);
    bool loadCachedFields(const QString& path);
    bool runAnalysis(IProgressWatcher* progress);
    AbstractReader* tryBackEnds(const QString& path, bool needPcm);

    double m_bpm = 0.0;
    mutable std::mutex m_detectorLock; // the detector pointer, for cancelAnalysis
    vyr::ref_ptr<BeatDetector> m_beatDetector;
    vyr::ref_ptr<BeatAnalysisData> m_analysisData;
    uint32_t m_peakCount = 0;
    std::vector<float> m_peaks;
    uint32_t m_lengthSamples = 0;
    QString m_path;
    std::mutex m_mutex; // open, getTagValue and buildZad
    bool m_useCachedFields = false;
    std::atomic<bool> m_cancelRequested{false};
    vyr::ref_ptr<StateMap> m_stateMap;
    QStringList m_list;
    std::unique_ptr<TagLibReaderImpl> m_tagLibReader;
    std::unique_ptr<FMODReaderImpl> m_fmodReader;
    std::unique_ptr<AACTagReader> m_aacReader;
    std::unique_ptr<WMATagReader> m_wmaReader;
    AbstractReader* m_currentReader = nullptr;
    std::vector<QString> m_cachedFields;
};

// The 148 genre names of the numeric genre codes, in code order.
QStringList genreList();

// Stores the library song's tag texts in its track's analysis file.
void writeSongToPeakFile(const SongPtr& song);
// True when force, or when the song has no analysis file yet, or has no
// BPM and its analysis file holds no analysis newer than the track (a track
// in which the analysis found no beat is analysed once, and again only when
// the track changes).
bool songNeedsAnalysis(const SongPtr& song, bool force);
// The analysis-file path of a track path.
QString songZadPath(const QString& trackPath);
