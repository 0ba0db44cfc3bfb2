// Beat-analysis files ("<track>.xml") as a deck loads them: read into a
// detector for a long track and for a short one (whose maps hold fewer
// beats), then the grid is asked what a deck asks while playing and the
// loaded data is saved and read again.
//
// A beat file names the file it belongs to, and this process's scratch
// folder differs from run to run: the seeds name the placeholder TrackToken,
// which is replaced by the real name before the bytes are written.
#include "FuzzSupport.h"

#include "media/BeatAnalysisData.h"
#include "media/BeatDetector.h"
#include "media/BeatMap.h"

#include <QFile>

namespace {

constexpr int Rate = 44100;

void exercise(const QString& track, double seconds)
{
    const int frames = int(seconds * Rate);
    vyr::ref_ptr<BeatAnalysisData> data(new BeatAnalysisData(seconds, Rate, 60, 250));
    vyr::ref_ptr<BeatDetector> detector(new BeatDetector(Rate, frames, 5.0, data));
    if (!detector->load(track, false))
        return;
    for (int position : {-1, 0, 1, Rate, frames / 2, frames - 1, frames, frames + Rate}) {
        detector->findNearestBeat(position);
        detector->findBeatBefore(position);
        detector->beatNumberAt(position);
        detector->localBpm(position);
        detector->framesPerBeatAt(position);
    }
    detector->gridPositionForTime(seconds / 3);
    detector->countAnchors();
    BeatRecord records[64];
    int count = 0;
    detector->getBeats(records, 64, count);
    for (int i = 0; i < 8; ++i)
        detector->indexedPosition(i);
    detector->getCurrentBpm();
    detector->framesPerBeat();
    detector->firstBeatPosition();

    const QString copy = track + QStringLiteral(".copy");
    if (data->save(copy)) {
        vyr::ref_ptr<BeatAnalysisData> again(new BeatAnalysisData(seconds, Rate, 60, 250));
        again->load(copy, true);
        QFile::remove(BeatAnalysisData::analysisFilePath(copy));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString track = fuzz::scratchPath(QStringLiteral("track.mp3"));
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    bytes.replace(fuzz::TrackToken, track.toUtf8());
    if (!fuzz::writeFile(BeatAnalysisData::analysisFilePath(track), bytes))
        return 0;
    exercise(track, 240.0);
    exercise(track, 4.0);
    return 0;
}
