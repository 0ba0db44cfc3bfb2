#pragma once
// Writes subtrees of the state map as a "StateXML" file: the values of the
// properties below one or more node paths, nested in the elements of the
// nodes between them, in the order of the nodes' child lists.
//
//   vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map));
//   if (!writer->write(fileName, {"/Host/"}, "1.0.0.0ca6d5c", nullptr))
//       qWarning() << "Device configuration not saved";
//
// The file is replaced atomically (QSaveFile): a write that fails for any
// reason leaves the previous file as it was. Exists for one write; runs on the
// calling thread and takes no lock of its own (the map's operations carry
// their own rules).

#include "state/StateMap.h"
#include "state/refcounted.h"

#include <QString>
#include <QStringList>

class QXmlStreamWriter;
class StateProgress;

class StateSerializer : public vyr::refcounted
{
public:
    explicit StateSerializer(StateMap* map);
    ~StateSerializer() override;

    // Writes one "subset" per root path (each a node path followed by "/"),
    // under a "StateXML" root whose "rev" is rev. False, with a log line, when
    // the file cannot be written or a root path meets a "children" property
    // that is not a child list; then nothing is written and the previous
    // file is kept. sink may be null.
    bool write(const QString& fileName, const QStringList& rootPaths, const QString& rev, StateProgress* sink);

    // Writes path (ending with "/") and everything below it: a "state"
    // element when a property with a value sits at the path, else a "subset"
    // (isRoot) or "node" element with the children of its child list. False
    // when a "children" property below holds no well-formed child list; the
    // enclosing elements are closed at once.
    static bool writeNode(StateMap* map, QXmlStreamWriter& writer, const QString& path, bool isRoot,
                          const QString& type, StateProgress* sink);

    // The document of write() for one root path, into text, with a root
    // element that has no "rev".
    bool writeToText(QString& text, const QString& rootPath);

private:
    const vyr::ref_ptr<StateMap> m_map;
};
