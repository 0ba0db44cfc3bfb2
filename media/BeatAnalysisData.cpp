/*
 * Holds one track's beat analysis and converts it to and from an XML file beside the track. Saving
 * builds the whole content in memory, writes it to a temporary file and then renames that into
 * place. Loading goes the other way: the bytes are read up to a size limit, parsed into a separate
 * structure and applied only once everything has passed. Loaded grid beats go into the back map,
 * and a swap then makes it the current one. The parser takes most values by position, so the order
 * of writing in fileContent and the order of reading in FileReader must change together.
 */
#include "media/BeatAnalysisData.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "state/SaveFileCommit.h"
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <climits>
#include <cmath>
#include <vector>

namespace {

QString number(double v)
{
    // Six significant digits, so a saved value comes back rounded: 123.456789 is written as
    // 123.457.
    return QString::number(v, 'g', 6);
}

QString number(int v)
{
    return QString::number(v);
}

// Everything a file holds, checked before any of it touches the object.
struct ParsedFile
{
    double bpm = 0.0;
    int bpmMin = 0;
    int bpmMax = 0;
    double definedTempo = 0.0;
    double initialTempo = 0.0;
    int currentFirstBeatPostition = 0;
    // -1 stands for no user-defined first bar, as in BeatAnalysisData.
    int definedFirstBarPosition = -1;
    double phaseOffset = 0.0;
    int originalPhase = 0;
    int beatPhaseOffset = 0;
    int originalBeatPhaseOffset = 0;
    // Pairs of BPM and strength, in file order.
    std::vector<std::pair<double, double>> bpmItems;
    std::vector<Beat> rawBeats;
    std::vector<Beat> correctedBeats;
};

// Pulls the values out of the XML stream in the fixed order in which they were written. Each read
// method returns false on failure and leaves a reason in m_error, so calls can be chained with ||
// and stop at the first bad value.
class FileReader
{
public:
    FileReader(QXmlStreamReader& xml, const QString& path) : m_xml(xml), m_path(path) {}

    bool fail(const QString& why)
    {
        // The first reason is kept, since later failures are usually only its consequences. The
        // constant false lets callers write "return fail(...)".
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }
    const QString& error() const { return m_error; }

    bool readInt(const QString& text, int& out)
    {
        bool ok = false;
        out = text.trimmed().toInt(&ok);
        // Quoting at most 32 characters keeps a damaged file from flooding the log.
        return ok || fail(QStringLiteral("'%1' is not a whole number").arg(text.left(32)));
    }
    bool readDouble(const QString& text, double& out)
    {
        bool ok = false;
        out = text.trimmed().toDouble(&ok);
        return (ok && std::isfinite(out)) || fail(QStringLiteral("'%1' is not a finite number").arg(text.left(32)));
    }
    // A double within the range of a 32-bit int, truncated.
    bool readTruncated(const QString& text, int& out, double low = INT_MIN, double high = INT_MAX)
    {
        double d = 0.0;
        if (!readDouble(text, d))
            return false;
        // The range is checked before the cast, because converting a double that does not fit in
        // an int is undefined. Both bounds are allowed, and the fraction is dropped: "60.7"
        // becomes 60.
        if (d < low || d > high)
            return fail(QStringLiteral("'%1' is out of range").arg(text.left(32)));
        out = int(d);
        return true;
    }

    // The texts of the next `count` children of the current element, which
    // must have exactly that many.
    bool readChildren(int count, QString* texts)
    {
        for (int i = 0; i < count; ++i) {
            if (!m_xml.readNextStartElement())
                return fail(QStringLiteral("element '%1' has too few children").arg(m_xml.name().toString()));
            // By default readElementText raises an error when it meets a nested element, so a
            // child that holds anything but text ends up in the check below.
            texts[i] = m_xml.readElementText();
            if (m_xml.hasError())
                return fail(m_xml.errorString());
        }
        // This call is also what moves the stream past the parent's end tag. Without it, the
        // caller's next readNextStartElement would stop at that end tag instead of finding the
        // following sibling.
        if (m_xml.readNextStartElement())
            return fail(QStringLiteral("unexpected element '%1'").arg(m_xml.name().toString()));
        // readNextStartElement returns false both at the end tag and on malformed XML; only
        // hasError tells the two apart.
        return !m_xml.hasError() || fail(m_xml.errorString());
    }

    // Reads one list of beats, whatever the name of its enclosing element, and appends them to
    // beats. The raw list and the corrected list use different names for their values, which does
    // not matter here because the three children are taken by position. Only the name "Beat"
    // counts: the first element called anything else is taken as the closing count and must be the
    // last one.
    bool readBeats(std::vector<Beat>& beats, int capacity)
    {
        if (!m_xml.readNextStartElement())
            return fail(QStringLiteral("missing beat map"));
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("Beat")) {
                // The count that ends the list is not needed: the beats are.
                m_xml.readElementText();
                if (m_xml.hasError())
                    return fail(m_xml.errorString());
                if (m_xml.readNextStartElement())
                    return fail(QStringLiteral("unexpected element '%1' after the beat count").arg(m_xml.name().toString()));
                break;
            }
            // Checked before the beat is read, so the vector can't grow past what the map was
            // sized for.
            if (int(beats.size()) >= capacity)
                return fail(QStringLiteral("more beats than the track can hold"));
            QString t[3];
            if (!readChildren(3, t))
                return false;
            Beat b;
            if (!readInt(t[0], b.position) || !readDouble(t[1], b.value) || !readInt(t[2], b.type))
                return false;
            beats.push_back(b);
        }
        return !m_xml.hasError() || fail(m_xml.errorString());
    }

    // Walks the whole document once: root, basic values, BPM map, raw beats, corrected beats, end.
    // The capacities are those of the maps that will receive the beats. On false, out may be
    // partly filled and must be discarded.
    bool parse(ParsedFile& out, int rawCapacity, int correctedCapacity)
    {
        if (!m_xml.readNextStartElement())
            return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("no root element"));
        const QString correspondingFile = m_xml.attributes().value(QLatin1String("Filename")).toString();
        // The stored path must match exactly, so the file of a track that was since moved or
        // renamed is refused.
        if (correspondingFile != m_path)
            return fail(QStringLiteral("written for another file"));
        qDebug().noquote() << "filename:" << m_path;
        qDebug().noquote() << "correspondingFile:" << correspondingFile;

        // The eleven values are taken by position, as they were written.
        if (!m_xml.readNextStartElement())
            return fail(QStringLiteral("missing basic data"));
        QString v[11];
        if (!readChildren(11, v))
            return false;
        qDebug().noquote() << v[0];
        // The order here mirrors the BasicData elements written by fileContent. The two limits are
        // held to 0 to kMaxLimit, the range BPMMap accepts, which also bounds the number of map
        // items below.
        if (!readDouble(v[0], out.bpm) || !readTruncated(v[1], out.bpmMin, 0, BPMMap::kMaxLimit)
            || !readTruncated(v[2], out.bpmMax, 0, BPMMap::kMaxLimit) || !readDouble(v[3], out.definedTempo)
            || !readDouble(v[4], out.initialTempo) || !readInt(v[5], out.currentFirstBeatPostition)
            || !readInt(v[6], out.definedFirstBarPosition) || !readDouble(v[7], out.phaseOffset)
            || !readTruncated(v[8], out.originalPhase) || !readInt(v[9], out.beatPhaseOffset)
            || !readInt(v[10], out.originalBeatPhaseOffset))
            return false;
        if (out.bpmMin >= out.bpmMax)
            return fail(QStringLiteral("BPM range %1 to %2 is empty").arg(out.bpmMin).arg(out.bpmMax));

        if (!m_xml.readNextStartElement())
            return fail(QStringLiteral("missing BPM map"));
        // Limits of 60 and 250 allow 191 items. fileContent writes 190 of them, because it leaves
        // out the maximum.
        const int itemLimit = out.bpmMax - out.bpmMin + 1;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != QLatin1String("BpmMapItem"))
                return fail(QStringLiteral("unexpected element '%1' in the BPM map").arg(m_xml.name().toString()));
            if (int(out.bpmItems.size()) >= itemLimit)
                return fail(QStringLiteral("more BPM map items than its range"));
            QString t[2];
            double bpm = 0.0, strength = 0.0;
            // Strengths may be negative, since a tempo candidate also weakens related tempos.
            if (!readChildren(2, t) || !readDouble(t[0], bpm) || !readDouble(t[1], strength))
                return false;
            out.bpmItems.emplace_back(bpm, strength);
        }
        if (m_xml.hasError())
            return fail(m_xml.errorString());

        if (!readBeats(out.rawBeats, rawCapacity) || !readBeats(out.correctedBeats, correctedCapacity))
            return false;

        // The root must end here, and the document with it.
        if (m_xml.readNextStartElement())
            return fail(QStringLiteral("unexpected element '%1' after the beat maps").arg(m_xml.name().toString()));
        // Only comments and whitespace may follow the root. An Invalid token passes both tests,
        // the reader then counts as being at its end, and the check after the loop reports the
        // error.
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::EndDocument)
                break;
            if (token == QXmlStreamReader::Comment || (token == QXmlStreamReader::Characters && m_xml.isWhitespace()))
                continue;
            if (token != QXmlStreamReader::Invalid)
                return fail(QStringLiteral("content after the root element"));
        }
        if (m_xml.hasError() || !m_xml.atEnd())
            return fail(m_xml.hasError() ? m_xml.errorString() : QStringLiteral("document does not end"));
        // An object that was never analysed has a tempo of -1, and a file saved from it is
        // rejected here.
        if (!(out.bpm > 0.0))
            return fail(QStringLiteral("no tempo"));
        return true;
    }

private:
    QXmlStreamReader& m_xml;
    // The analysis file path that the Filename attribute has to equal.
    QString m_path;
    QString m_error;
};

// The largest file a track of this capacity can have, with room for
// indentation: anything bigger was not written for it.
qint64 maximumFileSize(int rawCapacity, int correctedCapacity)
{
    // Widened to 64 bits before adding and multiplying, so large capacities can't overflow. Two
    // capacities of 1000 give 16384 + 256256 + 1024000 = 1296640 bytes.
    return 16384 + qint64(BPMMap::kMaxLimit + 1) * 256 + (qint64(rawCapacity) + correctedCapacity) * 512;
}

} // namespace

BeatAnalysisData::BeatAnalysisData(double lengthSeconds, int sampleRate, int bpmMinimum, int bpmMaximum)
    : m_lengthSeconds(lengthSeconds)
    , m_sampleRate(sampleRate)
    , m_rawMap(new BeatMap(lengthSeconds, sampleRate, false))
    , m_correctedMaps{vyr::ref_ptr<BeatMap>(new BeatMap(lengthSeconds, sampleRate, false)),
                      vyr::ref_ptr<BeatMap>(new BeatMap(lengthSeconds, sampleRate, false))}
    , m_bpmMap(new BPMMap(bpmMinimum, bpmMaximum))
{
}

vyr::ref_ptr<BeatAnalysisData> BeatAnalysisData::clone() const
{
    // The constructor makes fresh maps, which are replaced at once by clones of this object's. A
    // member added to the class has to be copied here too, or the clone silently gets its default.
    vyr::ref_ptr<BeatAnalysisData> copy(new BeatAnalysisData(m_lengthSeconds, m_sampleRate, m_bpmMap->getMinBpm(),
                                                              m_bpmMap->getMaxBpm()));
    copy->m_rawMap = m_rawMap->clone();
    copy->m_correctedMaps[0] = m_correctedMaps[0]->clone();
    copy->m_correctedMaps[1] = m_correctedMaps[1]->clone();
    // Both corrected maps keep their slots, so the indices must be copied with them for the same
    // grid to stay current.
    copy->m_currentIndex.store(m_currentIndex.load());
    copy->m_backIndex.store(m_backIndex.load());
    copy->m_bpmMap = m_bpmMap->clone();
    copy->m_bpm = m_bpm;
    copy->m_definedTempo = m_definedTempo;
    copy->m_initialTempo = m_initialTempo;
    copy->m_currentFirstBeatPostition = m_currentFirstBeatPostition;
    copy->m_definedFirstBarPosition = m_definedFirstBarPosition;
    copy->m_phaseOffset = m_phaseOffset;
    copy->m_originalPhase = m_originalPhase;
    copy->m_beatPhaseOffset = m_beatPhaseOffset;
    copy->m_originalBeatPhaseOffset = m_originalBeatPhaseOffset;
    return copy;
}

vyr::ref_ptr<BeatMap> BeatAnalysisData::getCorrectedMap() const
{
    // The acquire pairs with the release in swapCorrectedMaps: whoever sees the new index also
    // sees the beats that were stored before the swap.
    return m_correctedMaps[m_currentIndex.load(std::memory_order_acquire)];
}

vyr::ref_ptr<BeatMap> BeatAnalysisData::getBackMap() const
{
    return m_correctedMaps[m_backIndex.load(std::memory_order_acquire)];
}

// Publishes the back map and recycles the other one. With back at 1, the current index becomes 1
// and the back index 0, and map 0 is then emptied.
void BeatAnalysisData::swapCorrectedMaps()
{
    const int back = m_backIndex.load(std::memory_order_relaxed);
    const int other = 1 - back;
    // The filled map is published before the old one is emptied, so a caller asking for the
    // current map after this point does not get the one about to be cleared.
    m_currentIndex.store(back, std::memory_order_release);
    m_backIndex.store(other, std::memory_order_release);
    // The complete flag goes first, so the map is not marked complete while it is empty.
    m_correctedMaps[other]->setComplete(false);
    m_correctedMaps[other]->clear();
}

QString BeatAnalysisData::analysisFilePath(const QString& trackPath)
{
    // On Windows "C:\Music\a.mp3" gives "C:/Music/a.mp3.xml". The same string is stored in the
    // file and compared on loading, so any change here makes existing files unloadable.
    return QDir::fromNativeSeparators(trackPath) + QStringLiteral(".xml");
}

bool BeatAnalysisData::save(const QString& trackPath) const
{
    return writeFile(trackPath, fileContent(trackPath));
}

// Builds the XML in the exact order that FileReader::parse expects. Values may not be reordered,
// added or left out on this side alone.
QByteArray BeatAnalysisData::fileContent(const QString& trackPath) const
{
    const QString path = analysisFilePath(trackPath);
    QByteArray content;
    QXmlStreamWriter xml(&content);
    xml.setAutoFormatting(false);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("BeatAnalysisData"));
    xml.writeAttribute(QStringLiteral("Filename"), path);

    xml.writeStartElement(QStringLiteral("BasicData"));
    xml.writeTextElement(QStringLiteral("Bpm"), number(m_bpm));
    xml.writeTextElement(QStringLiteral("BpmMin"), number(m_bpmMap->getMinBpm()));
    xml.writeTextElement(QStringLiteral("BpmMax"), number(m_bpmMap->getMaxBpm()));
    xml.writeTextElement(QStringLiteral("DefinedTempo"), number(m_definedTempo));
    xml.writeTextElement(QStringLiteral("InitialTempo"), number(m_initialTempo));
    xml.writeTextElement(QStringLiteral("CurrentFirstBeatPostition"), number(m_currentFirstBeatPostition));
    xml.writeTextElement(QStringLiteral("DefinedFirstBarPosition"), number(m_definedFirstBarPosition));
    xml.writeTextElement(QStringLiteral("PhaseOffset"), number(m_phaseOffset));
    xml.writeTextElement(QStringLiteral("OriginalPhase"), number(m_originalPhase));
    xml.writeTextElement(QStringLiteral("BeatPhaseOffset"), number(m_beatPhaseOffset));
    xml.writeTextElement(QStringLiteral("OriginalBeatPhaseOffset"), number(m_originalBeatPhaseOffset));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("BpmMap"));
    // Stops below the maximum because getStrength refuses it. Where getStrength has no entry, the
    // strength stays 0 and the item is still written.
    for (int bpm = m_bpmMap->getMinBpm(); bpm < m_bpmMap->getMaxBpm(); ++bpm) {
        double strength = 0.0;
        m_bpmMap->getStrength(bpm, strength);
        xml.writeStartElement(QStringLiteral("BpmMapItem"));
        xml.writeTextElement(QStringLiteral("Number"), number(bpm));
        xml.writeTextElement(QStringLiteral("Strength"), number(strength));
        xml.writeEndElement();
    }
    xml.writeEndElement();

    auto writeBeats = [&xml](const char* element, const BeatMap& map, const char* valueName, const char* typeName) {
        xml.writeStartElement(QLatin1String(element));
        int written = 0;
        for (const Beat& b : map.beats()) {
            // Beats at positions below 1 are left out, and the count written after the list covers
            // only those that were stored.
            if (b.position < 1)
                continue;
            xml.writeStartElement(QStringLiteral("Beat"));
            xml.writeTextElement(QStringLiteral("Position"), number(b.position));
            xml.writeTextElement(QLatin1String(valueName), number(b.value));
            xml.writeTextElement(QLatin1String(typeName), number(b.type));
            xml.writeEndElement();
            ++written;
        }
        xml.writeTextElement(QStringLiteral("NumOfBeats"), number(written));
        xml.writeEndElement();
    };
    writeBeats("RawBeatMap", *m_rawMap, "Energy", "BeatType");
    // The temporary reference returned by getCorrectedMap lives until the call ends, which keeps
    // the map alive while its beats are written.
    writeBeats("CorrectedBeatMap", *getCorrectedMap(), "Type", "Index");

    // The root closes the document; writeEndDocument would add a line break.
    xml.writeEndElement();
    return content;
}

bool BeatAnalysisData::writeFile(const QString& trackPath, const QByteArray& content)
{
    // If writing failed, place() returns false and the destructor drops the temporary, so no extra
    // check is needed.
    PendingFile file(trackPath, content);
    return file.place();
}

BeatAnalysisData::PendingFile::PendingFile(const QString& trackPath, const QByteArray& content)
    : m_path(analysisFilePath(trackPath)), m_file(std::make_unique<QSaveFile>(m_path))
{
    // m_written stays false on this and every other early return, which is how place() knows that
    // there is nothing to put in place.
    if (!m_file->open(QIODevice::WriteOnly))
        return;
    if (m_file->write(content) != content.size()) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: write failed, %2").arg(m_path, m_file->errorString());
        // After cancelWriting, QSaveFile will not replace the old file, even if a commit were
        // attempted.
        m_file->cancelWriting();
        return;
    }
    // Every byte on the disk now, so that placing it is a rename only.
    QString reason;
    if (!vyr::flushSaveFile(*m_file, &reason)) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: could not be saved, %2").arg(m_path, reason);
        m_file->cancelWriting();
        return;
    }
    m_written = true;
}

// An unplaced file's temporary goes with the QSaveFile.
BeatAnalysisData::PendingFile::~PendingFile() = default;

bool BeatAnalysisData::PendingFile::place()
{
    if (!m_written)
        return false;
    // Cleared before the commit, so the file is placed at most once: a second call returns false
    // whether or not the first succeeded. isWritten() is false from here on as well.
    m_written = false;
    QString reason;
    if (!vyr::commitSaveFile(*m_file, &reason)) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: could not be saved, %2").arg(m_path, reason);
        return false;
    }
    return true;
}

// Static, so the limit for readFile can be worked out from length and rate before any analysis
// object exists. The capacity counts twice, once for the raw and once for the corrected beats.
qint64 BeatAnalysisData::largestFile(double lengthSeconds, int sampleRate)
{
    const int capacity = BeatMap::capacityFor(lengthSeconds, sampleRate);
    return maximumFileSize(capacity, capacity);
}

QByteArray BeatAnalysisData::readFile(const QString& trackPath, qint64 maxBytes)
{
    const QString path = analysisFilePath(trackPath);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Refuses an oversized file before any memory is spent on its content.
    if (file.size() > maxBytes) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: too large for the track, not loaded").arg(path);
        return {};
    }
    // A file that grew since it was measured is read no further than it may be.
    QByteArray content = file.read(maxBytes + 1);
    if (content.size() > maxBytes) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: too large for the track, not loaded").arg(path);
        return {};
    }
    // An empty file is there, and loads as the damaged file it is.
    return content.isNull() ? QByteArray("") : content;
}

bool BeatAnalysisData::load(const QString& trackPath, bool keepInitial)
{
    qDebug().noquote() << "filename:" << trackPath;
    qDebug().noquote() << "filename:" << ("\"" + analysisFilePath(trackPath) + "\"");
    // The same two capacities that loadContent uses, so both steps apply the same size limit.
    const int rawCapacity = m_rawMap->capacity();
    const int correctedCapacity = getBackMap()->capacity();
    return loadContent(readFile(trackPath, maximumFileSize(rawCapacity, correctedCapacity)), trackPath, keepInitial);
}

bool BeatAnalysisData::loadContent(const QByteArray& content, const QString& trackPath, bool keepInitial)
{
    const QString path = analysisFilePath(trackPath);
    // A null array means that readFile delivered nothing, which is an ordinary case for a track
    // without a file and is not logged here. An empty but non-null array goes on to the parser and
    // is reported as damaged.
    if (content.isNull())
        return false;
    // This reference keeps hold of the map being filled; after the swap below, the same map is the
    // current one.
    const vyr::ref_ptr<BeatMap> back = getBackMap();
    const int rawCapacity = m_rawMap->capacity();
    const int correctedCapacity = back->capacity();
    // Checked again because the content may have been read under a different limit than this
    // object's maps allow.
    if (content.size() > maximumFileSize(rawCapacity, correctedCapacity)) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: too large for the track, not loaded").arg(path);
        return false;
    }

    QXmlStreamReader xml(content);
    FileReader reader(xml, path);
    ParsedFile parsed;
    if (!reader.parse(parsed, rawCapacity, correctedCapacity)) {
        qWarning().noquote() << QStringLiteral("Beat analysis file %1: %2, not loaded").arg(path, reader.error());
        return false;
    }

    // Everything was read and checked: apply it, adding to the table and the
    // maps as they are.
    m_bpm = parsed.bpm;
    // Must come before the strengths are added, since a changed range clears the table. An
    // unchanged range keeps the votes already there, and the file's are added on top.
    m_bpmMap->setRange(parsed.bpmMin, parsed.bpmMax);
    m_definedTempo = parsed.definedTempo;
    m_initialTempo = parsed.initialTempo;
    m_currentFirstBeatPostition = parsed.currentFirstBeatPostition;
    m_definedFirstBarPosition = parsed.definedFirstBarPosition;
    m_phaseOffset = parsed.phaseOffset;
    m_originalPhase = parsed.originalPhase;
    m_beatPhaseOffset = parsed.beatPhaseOffset;
    m_originalBeatPhaseOffset = parsed.originalBeatPhaseOffset;
    for (const auto& item : parsed.bpmItems)
        m_bpmMap->addStrength(item.first, item.second);
    std::vector<Beat> raw = m_rawMap->beats();
    raw.insert(raw.end(), parsed.rawBeats.begin(), parsed.rawBeats.end());
    m_rawMap->assign(raw);
    // A swap leaves the back map empty, so only beats put there since then precede the loaded
    // ones.
    std::vector<Beat> corrected = back->beats();
    corrected.insert(corrected.end(), parsed.correctedBeats.begin(), parsed.correctedBeats.end());
    back->assign(corrected);
    // Makes the loaded grid current and empties the previous one, which becomes the next back map.
    swapCorrectedMaps();

    // The file's initial tempo is used when it is positive. Otherwise the loaded tempo takes its
    // place, unless the caller asked to keep the value as stored.
    if (!keepInitial && !(m_initialTempo > 0.0))
        m_initialTempo = m_bpm;
    // Fetched after the swap, so this is the map just filled. The swap itself marks only the other
    // map, which leaves the complete flag and the position index to be set here.
    const vyr::ref_ptr<BeatMap> current = getCorrectedMap();
    current->setComplete(true);
    current->rebuildIndex();
    return true;
}
