#pragma once
// Everything the beat analysis knows about one track: detected, user-defined
// and initial tempo, the phase and bar settings of the grid, the BPM table,
// the raw beats and the corrected grid (two maps used as a double buffer).
// Saved beside the track as "<track path>.xml".
//
//   vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(lengthSeconds, 44100, 60, 250));
//   ... feed a BeatDetector ...
//   data->save(trackPath);
//
// Shared by one owner's detector and walker and used from that owner's
// threads one at a time; only the maps' position index may be read elsewhere
// (see BeatMap).

#include "media/BPMMap.h"
#include "media/BeatMap.h"
#include "state/refcounted.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class QSaveFile;

class BeatAnalysisData : public vyr::refcounted
{
public:
    BeatAnalysisData(double lengthSeconds, int sampleRate, int bpmMinimum, int bpmMaximum);
    BeatAnalysisData(const BeatAnalysisData&) = delete;
    BeatAnalysisData& operator=(const BeatAnalysisData&) = delete;

    // A deep copy: maps, BPM table and every value.
    vyr::ref_ptr<BeatAnalysisData> clone() const;

    double getBpm() const noexcept { return m_bpm; }
    void setBpm(double bpm) noexcept { m_bpm = bpm; }
    double getDefinedTempo() const noexcept { return m_definedTempo; }
    void setDefinedTempo(double tempo) noexcept { m_definedTempo = tempo; }
    bool hasDefinedTempo() const noexcept { return m_definedTempo > 0.0; }
    double getInitialTempo() const noexcept { return m_initialTempo; }
    int getCurrentFirstBeatPostition() const noexcept { return m_currentFirstBeatPostition; }
    void setCurrentFirstBeatPostition(int position) noexcept { m_currentFirstBeatPostition = position; }
    int getDefinedFirstBarPosition() const noexcept { return m_definedFirstBarPosition; }
    void setDefinedFirstBarPosition(int position) noexcept { m_definedFirstBarPosition = position; }
    bool hasDefinedFirstBarPosition() const noexcept { return m_definedFirstBarPosition >= 0; }
    void clearDefinedFirstBarPosition() noexcept { m_definedFirstBarPosition = -1; }
    double getPhaseOffset() const noexcept { return m_phaseOffset; }
    void setPhaseOffset(double offset) noexcept { m_phaseOffset = offset; }
    int getOriginalPhase() const noexcept { return m_originalPhase; }
    void setOriginalPhase(int position) noexcept { m_originalPhase = position; }
    int getBeatPhaseOffset() const noexcept { return m_beatPhaseOffset; }
    void setBeatPhaseOffset(int offset) noexcept { m_beatPhaseOffset = offset; }
    int getOriginalBeatPhaseOffset() const noexcept { return m_originalBeatPhaseOffset; }

    void rememberInitialTempo() noexcept { m_initialTempo = m_bpm; }
    void rememberBeatPhaseOffset() noexcept { m_originalBeatPhaseOffset = m_beatPhaseOffset; }
    int restoreBeatPhaseOffset() noexcept { return m_beatPhaseOffset = m_originalBeatPhaseOffset; }

    vyr::ref_ptr<BeatMap> getRawMap() const { return m_rawMap; }
    vyr::ref_ptr<BeatMap> getCorrectedMap() const;
    vyr::ref_ptr<BeatMap> getBackMap() const;
    // The back map becomes current; the old current map, cleared and not
    // complete, is the next back map.
    void swapCorrectedMaps();

    bool setBpmRange(int minimum, int maximum) { return m_bpmMap->setRange(minimum, maximum); }
    void addBpmCandidate(double bpm, double weight) noexcept { m_bpmMap->addCandidate(bpm, weight); }
    double estimateBpm() const { return m_bpmMap->estimateBpm(); }
    const BPMMap& bpmMap() const noexcept { return *m_bpmMap; }
    BPMMap& bpmMap() noexcept { return *m_bpmMap; }

    double lengthSeconds() const noexcept { return m_lengthSeconds; }
    int sampleRate() const noexcept { return m_sampleRate; }

    // The beat-analysis file of a track: the path with "/" separators and
    // ".xml" appended.
    static QString analysisFilePath(const QString& trackPath);

    // Writes the file atomically: a failed write leaves the old file as it was.
    bool save(const QString& trackPath) const;
    // What save writes, and the write itself, apart: the content taken where
    // the data is used, the file written where its folder may take its time.
    QByteArray fileContent(const QString& trackPath) const;
    static bool writeFile(const QString& trackPath, const QByteArray& content);

    // The file's new content written beside the old file, on the disk, but
    // not yet in its place: for a writer whose other file must change with
    // it or not at all. place() replaces the old file; going without place()
    // leaves the old file as it was and removes the new one.
    class PendingFile
    {
    public:
        PendingFile(const QString& trackPath, const QByteArray& content);
        ~PendingFile();
        PendingFile(const PendingFile&) = delete;
        PendingFile& operator=(const PendingFile&) = delete;

        // False when the content could not be written (said in the log).
        bool isWritten() const noexcept { return m_written; }
        bool place();

    private:
        QString m_path;
        std::unique_ptr<QSaveFile> m_file;
        bool m_written = false;
    };

    // Reads the file. The whole file is parsed and checked first; only a
    // file that loads completely changes this object.
    bool load(const QString& trackPath, bool keepInitial);
    // What load reads, and the reading itself, apart (as for save): the file
    // read where its folder may take its time, the content taken where the
    // data is used. readFile gives a null array for a file that is missing
    // or larger than maxBytes; largestFile is the most a track of that
    // length may have.
    static QByteArray readFile(const QString& trackPath, qint64 maxBytes);
    static qint64 largestFile(double lengthSeconds, int sampleRate);
    bool loadContent(const QByteArray& content, const QString& trackPath, bool keepInitial);

private:
    double m_lengthSeconds;
    int m_sampleRate;

    vyr::ref_ptr<BeatMap> m_rawMap;
    vyr::ref_ptr<BeatMap> m_correctedMaps[2];
    // Read by whoever asks for the current grid, possibly off the owner's thread.
    std::atomic<int> m_currentIndex{0};
    std::atomic<int> m_backIndex{1};
    std::unique_ptr<BPMMap> m_bpmMap;

    double m_bpm = -1.0;
    double m_definedTempo = 0.0;
    double m_initialTempo = 0.0;
    int m_currentFirstBeatPostition = 0;
    int m_definedFirstBarPosition = -1;
    double m_phaseOffset = 0.0;
    int m_originalPhase = 0;
    int m_beatPhaseOffset = 0;
    int m_originalBeatPhaseOffset = 0;
};
