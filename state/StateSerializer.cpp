/*
 * Saves by walking the map, not the node objects: each child list names what lies below a path,
 * and writeNode follows those names recursively until it meets values. write wraps one such walk
 * per root in an XML document and a QSaveFile, while writeToText wraps a single walk in a string.
 * A child list that cannot be read makes writeNode return false through every level, closing
 * elements on the way; write then cancels the file, so the previous one is replaced only after a
 * complete walk and a successful commit.
 */
#include "state/StateSerializer.h"

#include "state/ChildList.h"
#include "state/DamagedFile.h"
#include "state/PathFunctions.h"
#include "state/SaveFileCommit.h"
#include "state/StateProgress.h"
#include "state/StateTypes.h"

#include <QDebug>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <vector>

StateSerializer::StateSerializer(StateMap* map) : m_map(map) {}

StateSerializer::~StateSerializer() = default;

bool StateSerializer::write(const QString& fileName, const QStringList& rootPaths, const QString& rev,
                            StateProgress* sink)
{
    if (!m_map)
        return false;
    if (vyr::isKeptUnsaved(fileName)) {
        qWarning().noquote() << "StateSerializer:" << fileName
                             << "could not be read and no copy of it could be kept; it is not saved over in this run";
        return false;
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "StateSerializer: cannot write" << fileName << "-" << file.errorString() << ";"
                             << vyr::keptAfterFailedSave(fileName);
        return false;
    }

    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("StateXML"));
    writer.writeAttribute(QStringLiteral("rev"), rev);

    const int count = rootPaths.size();
    if (sink) {
        sink->current = 0;
        // One unit per root: with four roots each advance gets 0.25, and the base class moves
        // current by 0.25 * 4 = 1. With no roots the total is 0 and the loop never divides by it.
        sink->total = float(count);
    }
    // A subtree that cannot be written whole would leave a file that restores
    // part of the state as if it were all of it: the save is cancelled and
    // the previous file stays as it was.
    bool complete = true;
    for (const QString& root : rootPaths) {
        if (!writeNode(m_map.get(), writer, root, true, QString(), sink)) {
            qWarning().noquote() << "StateSerializer:" << fileName << "- the subtree" << root
                                 << "holds a child list that cannot be read; the save is cancelled and"
                                 << vyr::keptAfterFailedSave(fileName);
            complete = false;
            break;
        }
        if (sink)
            sink->advance(1.0f / float(count), QStringLiteral("Writing ") + root + QStringLiteral("..."));
    }
    if (!complete) {
        file.cancelWriting();
        // After an early break current stands below total, which isRunning would go on reporting
        // as a run under way.
        if (sink)
            sink->current = sink->total; // the run is over
        return false;
    }
    writer.writeEndElement();
    writer.writeEndDocument();

    QString reason;
    // A writer error is tested first so that a document with failed writes is never committed;
    // reason is then still empty and the file's own error text is logged.
    if (writer.hasError() || !vyr::commitSaveFile(file, &reason)) {
        qWarning().noquote() << "StateSerializer: writing" << fileName << "failed -"
                             << (reason.isEmpty() ? file.errorString() : reason) << ";"
                             << vyr::keptAfterFailedSave(fileName);
        if (writer.hasError())
            file.cancelWriting();
        return false;
    }
    return true;
}

bool StateSerializer::writeNode(StateMap* map, QXmlStreamWriter& writer, const QString& path, bool isRoot,
                                const QString& type, StateProgress* sink)
{
    if (!map)
        return false;
    // For "/Host" and "/Host/" alike, nodePath is "/Host/", valuePath "/Host" and childrenPath
    // "/Host/children". For "/" the value path is empty and the child list is sought at
    // "/children".
    const QString nodePath = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QString name = vyr::lastPathElement(nodePath);
    if (name.isEmpty())
        name = QStringLiteral("/");
    const QString valuePath = nodePath.left(nodePath.size() - 1);

    // A property without a value at a node's own path (a mere look-up made it)
    // holds nothing to save; the node's children are written instead, so a
    // stray look-up never drops a whole subtree from the file.
    if (map->hasProperty(valuePath)) {
        const State value = map->property(valuePath)->state();
        if (!value.isUnset()) {
            writer.writeStartElement(QStringLiteral("state"));
            writer.writeAttribute(QStringLiteral("name"), name);
            writer.writeAttribute(QStringLiteral("type"), QString::number(value._type));
            writer.writeAttribute(QStringLiteral("size"), QString::number(value._size));
            // fromRawData does not copy, so value has to outlive bytes. Base64 keeps the CDATA
            // free of its end mark and within Latin-1: a 76-byte NormalizedFloat becomes 104
            // characters.
            const QByteArray bytes = value._size > 0 && value.data()
                                         ? QByteArray::fromRawData(value.data(), value._size)
                                         : QByteArray();
            writer.writeCDATA(QString::fromLatin1(bytes.toBase64()));
            writer.writeEndElement();
            return true;
        }
    }

    const QString childrenPath = nodePath + QStringLiteral("children");
    // Asked first because property() creates a missing path, and a save must not add entries to
    // the map. A path with neither a value nor a child list writes nothing and still counts as
    // success.
    if (!map->hasProperty(childrenPath))
        return true;
    const State list = map->property(childrenPath)->state();
    std::vector<ChildList::Entry> entries;
    if (list._type != StateType::ChildList
        || !ChildList::parseLogged(list, entries, "StateSerializer::writeNode"))
        return false;

    writer.writeStartElement(isRoot ? QStringLiteral("subset") : QStringLiteral("node"));
    writer.writeAttribute(QStringLiteral("name"), name);
    writer.writeAttribute(QStringLiteral("type"), type);
    for (const ChildList::Entry& e : entries) {
        const QString child = QString::fromUtf8(e.name);
        if (!writeNode(map, writer, nodePath + child + QLatin1Char('/'), false, QString::fromUtf8(e.type), sink)) {
            writer.writeEndElement();
            return false;
        }
    }
    writer.writeEndElement();
    return true;
}

bool StateSerializer::writeToText(QString& text, const QString& rootPath)
{
    if (!m_map)
        return false;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("StateXML"));
    // Even when this is false, text holds a closed document with what was written up to the
    // unreadable list, so callers have to check the result.
    const bool result = writeNode(m_map.get(), writer, rootPath, true, QString(), nullptr);
    writer.writeEndElement();
    writer.writeEndDocument();
    return result;
}
