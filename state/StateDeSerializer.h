#pragma once
// Reads one "StateXML" file and supplies its values to the state map while it
// is attached to it. Reading is passive: nothing is pushed into the map when
// the file is opened. While attached, every property created without force
// takes its saved value, and a state node asked to restore itself has the
// reader walk its saved subtree; stored values reach no observer until the
// user detaches the reader and notifies.
//
//   vyr::ref_ptr<StateDeSerializer> reader(
//       new StateDeSerializer(fileName, map, "1.0.0", QString(), false)); // attaches itself
//   ... create the control layer ...
//   map->setDeSerializer(nullptr);
//   map->notifyAllObservers();
//
// Only "state" elements give values, and only when their size fits their
// type (StateType::sizeFits) and their Base64 text decodes to that size;
// anything else is skipped with a log line and leaves the property as it was.
//
// Thread safety: while attached, any thread that creates a property may
// consult the reader. The parsed document is touched only under the reader's
// lock, and no filter, translator or observer runs under it.

#include "state/State.h"
#include "state/StateMap.h"
#include "state/StateReader.h"
#include "state/refcounted.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QVector>

#include <map>
#include <mutex>

class QXmlStreamReader;
class StateNode;
class StateProgress;

class StateDeSerializer : public vyr::refcounted, public StateReader
{
public:
    // Opens and parses the file and attaches to the map when the checks pass:
    // strict needs the root "StateXML" with a "rev" equal to appVersion as
    // text (else three warnings and no attaching); non-strict attaches every
    // well-formed document. rootPath gets a trailing "/" when it lacks one.
    // Without attach the reader stays apart from the map (which then goes on
    // notifying observers): only restoreNode/restoreProperty called on the
    // reader itself store values.
    StateDeSerializer(const QString& fileName, StateMap* map, const QString& appVersion, const QString& rootPath,
                      bool strict, bool attach = true);
    // Keeps a copy of the document, with no versions, and attaches at once.
    StateDeSerializer(const QDomDocument& document, StateMap* map, const QString& rootPath);
    ~StateDeSerializer() override;

    // The saved value of one property, stored without notification; true when
    // the file held a usable value for the path.
    bool restoreProperty(const QString& path) override;
    // Stores the values of the node's saved subtree, in document order, and
    // makes the node's child list match the file: names the file adds are
    // listed, listed names it lacks are removed. With recursive, each child
    // node that exists restores its own subtree first.
    bool restoreNode(StateNode* node, bool recursive, StateProgress* sink) override;

    // True while the map this reader was opened for has it attached.
    bool isAttached() const;
    // The file was read and passed the checks (whether attached or not).
    bool isAccepted() const noexcept { return m_accepted; }
    // The file is there but could not be opened or parsed (a missing file is not).
    bool isUnreadable() const noexcept { return !m_unreadableReason.isEmpty(); }
    // Why a file that parsed holds nothing this reader can take, in words for
    // the user (translated); empty when it is of the right kind. A root
    // element other than "StateXML" is of the wrong kind; so is one that
    // holds elements but none of them the container named subset (the part a
    // reader rooted at "/" restores from, "Engine" or "Host"), unless subset
    // is empty. An empty "StateXML" is of the right kind.
    QString shapeProblem(const QString& subset) const;
    // For a file the program later saves over by itself (the engine state,
    // the device configuration): when it could not be parsed, or is of the
    // wrong kind (shapeProblem with subset), sets it aside
    // (vyr::setAsideDamagedFile) and tells the user why. A file that cannot
    // be opened at all (no right to read it) is not damaged and stays where
    // it is; it, and a file that cannot be moved, is kept from every save of
    // this run (vyr::keepUnsaved), and the user is told so. what names the
    // file for the user, translated ("The device configuration"). An empty
    // file holds nothing to keep and is left to be saved over. A file set
    // aside is told of once: also one that an earlier run set aside and ended
    // before it told (vyr::untoldDamagedFiles), which is told here first.
    void setAsideIfUnreadable(const QString& what, const QString& subset = QString()) const;
    const QString& fileRev() const noexcept { return m_fileRev; }
    const QString& appVersion() const noexcept { return m_appVersion; }
    const QString& rootPath() const noexcept { return m_rootPath; }

    // The element of a path below parent, walking one "name" attribute per
    // path element. Only at parent's own level may a container element
    // ("subset" or "node") be found by the path's last element alone, when
    // no element there carries the path's first element: that is where a
    // subtree saved on its own sits. A value ("state") is found only by its
    // full path, so a sibling that merely shares the last element's name is
    // never taken for it. An empty path has no element.
    static QDomElement findElement(const QDomElement& parent, const QString& path);
    // Restores the value of a "state" element into the property at path;
    // any other element is refused.
    static bool restoreStateElement(StateMap* map, const QDomElement& element, const QString& path,
                                    const QString& fileRev, const QString& appVersion);
    // Decodes, checks, migrates and stores one saved value (filters asked at
    // stage 1). False, leaving the property as it was, for the unset type, a
    // type outside the table, a size that does not fit the type or differs
    // from the decoded Base64, a malformed child list, or a value that
    // migration drops.
    static bool restoreValue(StateMap* map, const QString& path, int32_t type, int32_t size, const QString& text,
                             const QString& fileRev, const QString& appVersion);
    // The value as the application expects it, or the unset value when it
    // must be dropped (a value the file's version saved in a form this
    // version does not read, or any value of a file newer than the application).
    static State migrate(const QString& fileRev, const QString& appVersion, const QString& path, const State& value);
    // 1 when b is the newer version, -1 when a is, 0 when equal; parts
    // compared as numbers, the shorter padded with zeros.
    static int compareVersions(const QString& a, const QString& b);
    static bool isNewerVersion(const QString& a, const QString& b);
    // The parts between "." as numbers (empty parts kept, non-numbers 0).
    static QVector<int> parseVersion(const QString& version);
    // The number of "node" elements below element, at any depth.
    static int countNodeElements(const QDomElement& element);
    static bool isContainerElement(const QString& name);

    // Direct loading, outside the map's look-ups: the element for path is
    // found in the document and its whole subtree stored under prefix, child
    // lists rebuilt from the elements. False when the file or text does not
    // parse or the path has no element.
    bool loadFile(const QString& fileName, const QString& path, const QString& prefix);
    bool loadText(const QString& text, const QString& path, const QString& prefix);
    bool loadDocument(const QDomDocument& document, const QString& path, const QString& prefix);
    static bool loadSubtree(StateMap* map, const QDomElement& element, const QString& prefix,
                            const QString& fileRev, const QString& appVersion);
    // Restores the "state" element at which the stream reader stands into
    // prefix followed by its name, without migration.
    static bool restoreStreamElement(StateMap* map, QXmlStreamReader& reader, const QString& prefix);

private:
    // What restoring needs of one element, copied out under the lock.
    struct SavedValue
    {
        QString name;
        int32_t type = State::Unset;
        int32_t size = 0;
        QString text;
    };
    static bool readStateElement(const QDomElement& element, SavedValue& out);

    const vyr::ref_ptr<StateMap> m_map;
    QString m_fileName;
    QString m_unreadableReason; // empty unless the file is there but could not be read
    bool m_cannotOpen = false;  // it is there, but opening it was refused
    QDomDocument m_document;
    QString m_rootPath;
    QString m_fileRev;
    bool m_accepted = false;
    QString m_appVersion;

    mutable std::mutex m_documentMutex; // guards the document and the two fields below
    // The element of a child node whose restore this reader has started from
    // its parent's element: the child finds its own subtree there, also in a
    // file that holds the parent's subtree alone.
    std::map<const StateNode*, QDomElement> m_childElements;
};
