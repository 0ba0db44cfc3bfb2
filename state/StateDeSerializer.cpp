/*
 * Restores saved values from an XML document into a StateMap. A reader is built from a file or a
 * document and may attach itself to the map; restoreProperty() and restoreNode() then look up the
 * element for a path, copy what they need under the document mutex, and apply it after releasing
 * the lock. The load functions instead walk a document of their own from an element down. These
 * routes and the stream reader meet in restoreValue(), which checks size, Base64 text and version
 * before a property is touched. A refused value leaves its property as it was.
 */
#include "state/StateDeSerializer.h"

#include "state/ChildList.h"
#include "state/DamagedFile.h"
#include "state/PathFunctions.h"
#include "state/Property.h"
#include "state/StateNode.h"
#include "state/StateProgress.h"
#include "state/StateTypes.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace {

const QString StateTag = QStringLiteral("state");
const QString NodeTag = QStringLiteral("node");
const QString NameAttribute = QStringLiteral("name");

// A decimal attribute; a text that is not a number reads as 0.
int32_t decimal(const QString& text)
{
    // A version part such as "2b" therefore counts as 0, and so does an unreadable type or size
    // attribute.
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? int32_t(v) : 0;
}

// Walks down one path element per call and follows the first child that carries the name, without
// trying later ones if the rest of the path fails below it. The leaf rule applies only when no
// child has the first name: for "decks/left", a top-level subset named "left" is found if there is
// no "decks", but not if "decks" exists without a "left". A null result means not found.
QDomElement findBelow(const QDomElement& parent, const QString& path, bool topLevel)
{
    if (parent.isNull() || path.isEmpty())
        return QDomElement();
    const QString leaf = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString rest = path;
    QString first = vyr::takeFirstPathElement(rest);
    // When no first element is split off, the whole path is matched as one name.
    if (first.isEmpty())
        first = path;

    QDomElement byLeaf;
    for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isElement())
            continue;
        const QDomElement e = n.toElement();
        if (!e.hasAttribute(NameAttribute))
            continue;
        const QString name = e.attribute(NameAttribute);
        if (name == first)
            return rest.isEmpty() ? e : findBelow(e, rest, false);
        // The leaf rule: only where a subtree saved on its own sits, and only
        // for a subtree. Deeper down, or for a value, a sibling that shares
        // the leaf's name belongs to another path.
        if (topLevel && byLeaf.isNull() && !leaf.isEmpty() && name == leaf
            && StateDeSerializer::isContainerElement(e.tagName()))
            byLeaf = e;
    }
    return byLeaf;
}

QString readingText(const QString& name)
{
    return QCoreApplication::translate("StateDeSerializer", "Reading %1...", "Progress in state de-serializer")
        .arg(name);
}

} // namespace

// ---------------------------------------------------------------- opening

StateDeSerializer::StateDeSerializer(const QString& fileName, StateMap* map, const QString& appVersion,
                                     const QString& rootPath, bool strict, bool attach)
    : m_map(map)
    , m_fileName(fileName)
    , m_rootPath(rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/'))
    , m_appVersion(appVersion)
{
    QFile file(fileName);
    if (!file.exists()) {
        qDebug().noquote() << "StateDeSerializer: no state file" << fileName;
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "StateDeSerializer: cannot read" << fileName << "-" << file.errorString();
        m_unreadableReason = file.errorString();
        m_cannotOpen = true;
        return;
    }
    QString error;
    int line = 0;
    int column = 0;
    if (!m_document.setContent(&file, &error, &line, &column)) {
        m_unreadableReason = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(error);
        qWarning().noquote() << QStringLiteral("StateDeSerializer: %1 is not a readable state file (%2); nothing restored from it")
                                    .arg(fileName, m_unreadableReason);
        // An empty document has a null root element, so later lookups find nothing instead of
        // meeting a half-parsed tree.
        m_document = QDomDocument();
        return;
    }
    file.close();

    const QDomElement root = m_document.documentElement();
    const bool isStateXml = root.tagName() == QLatin1String("StateXML");
    const QString rev = root.attribute(QStringLiteral("rev"));
    if (strict) {
        if (isStateXml && rev == appVersion) {
            m_fileRev = rev;
            m_accepted = true;
            if (m_map && attach)
                m_map->setDeSerializer(this);
        } else {
            qWarning().noquote() << QStringLiteral("StateSerializer denied the File due to version mismatch. FileName: ") + fileName;
            qWarning().noquote() << QStringLiteral("File Version: ") + rev;
            qWarning().noquote() << QStringLiteral("Application Version: ") + appVersion;
        }
        return;
    }
    // The revision is set before the map gets the reader, because values restored through it are
    // migrated by that revision.
    if (isStateXml)
        m_fileRev = rev;
    m_accepted = true;
    if (m_map && attach)
        m_map->setDeSerializer(this);
}

// Reads from a deep clone, since copies of a QDomDocument share their nodes and a later edit by
// the caller would otherwise show up here. Unlike the file constructor, it takes rootPath as it
// stands, adding no slash, and it attaches to the map without being asked.
StateDeSerializer::StateDeSerializer(const QDomDocument& document, StateMap* map, const QString& rootPath)
    : m_map(map)
    , m_document(document.cloneNode(true).toDocument())
    , m_rootPath(rootPath)
{
    m_accepted = true;
    if (m_map)
        m_map->setDeSerializer(this);
}

StateDeSerializer::~StateDeSerializer() = default;

// Answers an empty string when there is nothing to complain about, otherwise a translated reason
// that can be put into a message. Only direct children of the root are searched for the subset,
// and any container element with that name will do.
QString StateDeSerializer::shapeProblem(const QString& subset) const
{
    std::lock_guard<std::mutex> lock(m_documentMutex);
    const QDomElement root = m_document.documentElement();
    // No document: the file is missing or does not parse, which is no matter of shape.
    if (root.isNull())
        return QString();
    if (root.tagName() != QLatin1String("StateXML"))
        return QCoreApplication::translate("ZorletGUI", "the root element is <%1>, not <%2>")
            .arg(root.tagName(), QStringLiteral("StateXML"));
    // An empty file of the right kind holds nothing to lose; one that holds
    // something must hold the part this reader restores from, else the
    // next save drops all of it.
    if (subset.isEmpty() || root.firstChildElement().isNull())
        return QString();
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (isContainerElement(e.tagName()) && e.attribute(NameAttribute) == subset)
            return QString();
    }
    return QCoreApplication::translate("ZorletGUI", "it holds no <subset name=\"%1\">").arg(subset);
}

namespace {

// Tells that the file was set aside as aside, and why: once, the mark beside
// aside stays until the message is taken to be shown.
void tellSetAside(const QString& what, const QString& file, const QString& reason, const QString& aside)
{
    // The callback keeps its own copy of aside, because it can run after this function has
    // returned.
    vyr::postUserMessage(QCoreApplication::translate("ZorletGUI", "%1 %2 cannot be read: %3. It is set aside as %4, "
                                                                  "and the defaults are used.",
                                                     "%1 names the file, as in \"The device configuration\"; %3 "
                                                     "says why")
                             .arg(what, file, reason, aside),
                         [aside] { vyr::markDamagedFileTold(aside); });
}

} // namespace

// Deals with a file that did not load or has the wrong shape. If it can be moved aside, the user
// is told where it went. If it may not be opened or the move fails, it stays in place and is
// registered with keepUnsaved(), and the user is told that instead. A reader built from a document
// has no file to look after and returns at once.
void StateDeSerializer::setAsideIfUnreadable(const QString& what, const QString& subset) const
{
    if (m_fileName.isEmpty())
        return;
    // What an earlier run set aside and ended before telling is told first.
    for (const vyr::UntoldDamagedFile& untold : vyr::untoldDamagedFiles(m_fileName)) {
        if (untold.setAside)
            tellSetAside(what, m_fileName, untold.reason, untold.file);
    }
    // An empty file holds nothing to keep and is left to be saved over.
    if (isUnreadable() && QFileInfo(m_fileName).size() == 0)
        return;
    const QString shape = isUnreadable() ? QString() : shapeProblem(subset);
    if (!isUnreadable() && shape.isEmpty())
        return;
    // Two wordings are kept: the user reads this translated reason, while the parser's line and
    // column go along separately when the file is set aside.
    const QString reason = shape.isEmpty() ? QCoreApplication::translate("ZorletGUI", "it is damaged") : shape;
    // A file that may not be opened is not damaged: moved aside, the user's
    // values would be gone once the rights are mended. It stays where it is.
    const QString aside = m_cannotOpen ? QString()
                                       : vyr::setAsideDamagedFile(m_fileName, what,
                                                                  shape.isEmpty() ? m_unreadableReason : shape,
                                                                  QStringList(), reason);
    if (aside.isEmpty()) {
        vyr::keepUnsaved(m_fileName);
        const QString told =
            m_cannotOpen
                ? QCoreApplication::translate("ZorletGUI", "%1 %2 cannot be read: the program may not open it. The "
                                                           "defaults are used in this run; the file is left as it is "
                                                           "and not saved over.",
                                              "%1 names the file, as in \"The device configuration\"")
                : QCoreApplication::translate("ZorletGUI", "%1 %2 cannot be read, and no copy of it could be kept. "
                                                           "The defaults are used in this run; the file is left as it "
                                                           "is.",
                                              "%1 names the file, as in \"The device configuration\"");
        vyr::postUserMessage(told.arg(what, m_fileName));
        return;
    }
    tellSetAside(what, m_fileName, reason, aside);
}

// Asks the map each time, since another reader can take this one's place there. The cast brings
// this to the base type the map hands out, so that the two pointers can be compared.
bool StateDeSerializer::isAttached() const
{
    return m_map && m_map->deSerializer().get() == static_cast<const StateReader*>(this);
}

// ---------------------------------------------------------------- restoring

bool StateDeSerializer::readStateElement(const QDomElement& element, SavedValue& out)
{
    // Nothing is written to out unless the element is a state. A missing type reads as -1, the
    // code of an unset State, and a missing size as 0; whether they are usable is left to
    // restoreValue().
    if (element.isNull() || element.tagName() != StateTag)
        return false;
    out.name = element.attribute(NameAttribute);
    out.type = decimal(element.attribute(QStringLiteral("type"), QStringLiteral("-1")));
    out.size = decimal(element.attribute(QStringLiteral("size"), QStringLiteral("0")));
    out.text = element.text();
    return true;
}

// Restores one value by its full path. The part up to and including the root path is cut off
// first, as the document holds only what lies below it: with the root "app/", "app/deck/gain" is
// looked up as "deck/gain". A path that does not contain the root is looked up unchanged. False
// means that nothing was restored.
bool StateDeSerializer::restoreProperty(const QString& path)
{
    if (!m_map)
        return false;
    QString relative = path;
    if (!path.isEmpty()) {
        const int at = path.indexOf(m_rootPath);
        if (at >= 0)
            relative = path.mid(at + m_rootPath.size());
    }
    // The value is copied out under the lock and applied after it, so property code never runs
    // while the document is locked.
    SavedValue saved;
    {
        std::lock_guard<std::mutex> lock(m_documentMutex);
        const QDomElement element = findElement(m_document.documentElement(), relative);
        if (element.isNull())
            return false;
        if (!readStateElement(element, saved)) {
            qWarning().noquote() << "StateDeSerializer: the saved element for" << path << "is a" << element.tagName()
                                 << "element, not a value; skipped";
            return false;
        }
    }
    return restoreValue(m_map.get(), path, saved.type, saved.size, saved.text, m_fileRev, m_appVersion);
}

// Makes a node's children match its saved element. It first copies the child elements under the
// lock, then restores them in file order, and last removes the children the file does not name.
// With a, b and c present and only a and d saved, b and c go, and d is listed if its value is
// accepted. An element without children thus empties the node, while a missing element returns
// false and leaves the node alone.
bool StateDeSerializer::restoreNode(StateNode* node, bool recursive, StateProgress* sink)
{
    if (!node || !m_map)
        return false;
    const QByteArray nodePath = node->path();

    // Holds what is needed of a child element once the lock is released; a state's value is
    // already read out, a node's element is only passed on.
    struct Child
    {
        bool isNode = false;
        QString name;
        QString type;           // of a node
        SavedValue value;       // of a state
        QDomElement element;    // of a node, dereferenced only under the lock
    };
    std::vector<Child> items;
    bool hasChildNodes = false;
    int nodeElements = 0;
    bool nested = false;
    {
        std::lock_guard<std::mutex> lock(m_documentMutex);
        // An entry here means that an outer restoreNode() call is restoring this node as a child.
        // Its element is then known exactly, without a search from the root, and the call must not
        // start the progress anew.
        auto known = m_childElements.find(node);
        nested = known != m_childElements.end();
        const QDomElement element = nested
                                        ? known->second
                                        : findElement(m_document.documentElement(), QString::fromUtf8(nodePath));
        // A node's values come only from a node's element: a value or a
        // foreign element that happens to carry its name says nothing about
        // which children the node has.
        if (element.isNull() || !isContainerElement(element.tagName()))
            return false;
        hasChildNodes = element.hasChildNodes();
        if (sink && !nested && !sink->isRunning())
            nodeElements = countNodeElements(element);
        for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (!n.isElement())
                continue;
            const QDomElement e = n.toElement();
            const QString tag = e.tagName();
            // Other tags are skipped in silence, including a subset: it is accepted as the element
            // of the node itself but not as a child of one.
            if (tag != NodeTag && tag != StateTag)
                continue;
            if (!e.hasAttribute(NameAttribute) || e.attribute(NameAttribute).isEmpty()) {
                qWarning().noquote() << "StateDeSerializer: a" << tag << "element without a name below" << nodePath
                                     << "; skipped";
                continue;
            }
            Child c;
            c.isNode = tag == NodeTag;
            c.name = e.attribute(NameAttribute);
            if (c.isNode) {
                c.type = e.attribute(QStringLiteral("type"));
                c.element = e;
            } else {
                // The result needs no check, as only state elements reach this branch.
                readStateElement(e, c.value);
            }
            items.push_back(std::move(c));
        }
    }

    const vyr::ref_ptr<Property> children = m_map->property(nodePath + "/children");
    // Starts with every name now listed; the loop strikes out those the file names, and what is
    // left at the end is removed.
    QStringList pending = ChildList::names(children->state());

    // The restore that starts a run counts the whole subtree; the child
    // restores it starts belong to that run, also after its last step.
    if (hasChildNodes && sink && !nested && !sink->isRunning()) {
        sink->current = 0;
        sink->total = float(nodeElements);
    }
    for (const Child& c : items) {
        const QByteArray name = c.name.toUtf8();
        if (c.isNode) {
            // The total counts node elements at every depth, so with 4 of them each step adds
            // 0.25. Checking isRunning() first keeps an idle sink out of the division.
            if (sink && sink->isRunning())
                sink->advance(1.0f / sink->total, readingText(c.name));
            // The list is read afresh for each child because the loop itself adds to it, so a name
            // that occurs twice in the file is added once.
            if (!ChildList::contains(children->state(), name))
                ChildList::add(children.get(), name, c.type.toUtf8());
            auto* child = dynamic_cast<StateNode*>(node->child(name));
            if (child && recursive) {
                {
                    // This lock has to end before the child is restored: restoreNode() takes the
                    // same mutex, which is not recursive.
                    std::lock_guard<std::mutex> lock(m_documentMutex);
                    m_childElements[child] = c.element;
                }
                // A reader kept apart from the map walks the subtree itself
                // (the child would ask the map for its reader and find none).
                if (isAttached())
                    child->restoreState(recursive, sink);
                else
                    restoreNode(child, recursive, sink);
                std::lock_guard<std::mutex> lock(m_documentMutex);
                // The entry lasts only as long as the child's restore. Left behind, it would make
                // a later restore of that child count as nested, and its key could point to a node
                // that no longer exists.
                m_childElements.erase(child);
            }
            pending.removeOne(c.name);
        } else {
            const QString path = QString::fromUtf8(nodePath + '/' + name);
            const bool restored = restoreValue(m_map.get(), path, c.value.type, c.value.size, c.value.text,
                                               m_fileRev, m_appVersion);
            // The file names the property, so the node keeps it even when
            // its saved value was refused; but a refused value lists nothing new.
            pending.removeOne(c.name);
            if (restored && !ChildList::contains(children->state(), name))
                ChildList::add(children.get(), name, QByteArray("Property"));
        }
    }

    // Nodes and properties are removed by different calls, so the cast decides which kind the name
    // stands for.
    for (const QString& name : qAsConst(pending)) {
        const QByteArray bytes = name.toUtf8();
        if (auto* child = dynamic_cast<StateNode*>(node->child(bytes)))
            node->removeChildNode(child);
        else
            node->removeProperty(bytes);
    }
    return true;
}

QDomElement StateDeSerializer::findElement(const QDomElement& parent, const QString& path)
{
    return findBelow(parent, path, true);
}

// Takes no lock itself, so a caller must make sure that nobody else changes the element's document
// meanwhile.
bool StateDeSerializer::restoreStateElement(StateMap* map, const QDomElement& element, const QString& path,
                                            const QString& fileRev, const QString& appVersion)
{
    if (element.isNull())
        return false;
    SavedValue saved;
    if (!readStateElement(element, saved)) {
        qWarning().noquote() << "StateDeSerializer: the saved element for" << path << "is a" << element.tagName()
                             << "element, not a value; skipped";
        return false;
    }
    return restoreValue(map, path, saved.type, saved.size, saved.text, fileRev, appVersion);
}

// The one way by which saved values enter the map. The checks run from cheap to costly: the size
// against the type, the decoded text against the declared size, the structure of a child list,
// then the version. The first that fails returns false with a log line, before the property is
// looked up.
bool StateDeSerializer::restoreValue(StateMap* map, const QString& path, int32_t type, int32_t size,
                                     const QString& text, const QString& fileRev, const QString& appVersion)
{
    if (!map)
        return false;
    if (!StateType::sizeFits(type, size)) {
        if (StateType::minimumSize(type) < 0)
            qWarning().noquote() << "StateDeSerializer: saved value for" << path << "has type" << type
                                 << "which is no value type; skipped";
        else
            qWarning().noquote() << "StateDeSerializer: saved value for" << path << "of type" << type << "has"
                                 << size << "bytes, fewer than the" << StateType::minimumSize(type)
                                 << "its type needs; skipped";
        return false;
    }
    // Characters outside the Base64 alphabet are skipped by the decoder.
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    // The text "AACAPw==" decodes to 4 bytes, so it passes with a declared size of 4 and is
    // refused with 8. This catches text that was cut short or edited by hand.
    if (bytes.size() != size) {
        qWarning().noquote() << "StateDeSerializer: saved value for" << path << "declares" << size
                             << "bytes but its text holds" << bytes.size() << "; skipped";
        return false;
    }
    State value = State::fromBytes(type, bytes.constData(), size);
    // A child list has inner structure that the size checks do not see, so it is parsed once here;
    // the entries themselves are not used.
    if (type == StateType::ChildList) {
        std::vector<ChildList::Entry> entries;
        if (!ChildList::parse(value, entries)) {
            qWarning().noquote() << "StateDeSerializer: saved child list for" << path << "is malformed; skipped";
            return false;
        }
    }
    value = migrate(fileRev, appVersion, path, value);
    if (value.isUnset()) {
        qDebug().noquote() << "StateDeSerializer: saved value for" << path << "of version" << fileRev
                           << "is not taken by version" << appVersion;
        return false;
    }

    const vyr::ref_ptr<Property> property = map->property(path);
    property->restoreValue(value);
    if (vyr::ref_ptr<ITranslator> translator = property->translatorInterface())
        translator->resetNonValueRelated();
    return true;
}

// ---------------------------------------------------------------- versions

State StateDeSerializer::migrate(const QString& fileRev, const QString& appVersion, const QString& path,
                                 const State& value)
{
    if (compareVersions(fileRev, appVersion) == 0)
        return value;
    QString version = fileRev;
    State out = value;
    // Files before 1.0.2 saved the MP3 quality in a form that is not read any more.
    if (compareVersions(version, QStringLiteral("1.0.2")) == 1 && path.contains(QLatin1String("QualityLevelMp3")))
        out = State();
    // 2.0.0 saved the double-instance target as a string list; 2.1.0 reads it otherwise.
    if (compareVersions(version, QStringLiteral("2.0.0")) == 0) {
        if (path.contains(QLatin1String("DoubleInstanceTarget")) && out._type == StateType::StringList)
            out = State();
        // Moves the running version on, so the check below compares the value in its migrated
        // form.
        version = QStringLiteral("2.1.0");
    }
    // Nothing tells what a newer release meant by its values.
    if (compareVersions(version, appVersion) == -1)
        return State();
    return out;
}

// An empty string gives the single part 0, because split() returns one empty piece for it.
QVector<int> StateDeSerializer::parseVersion(const QString& version)
{
    QVector<int> parts;
    for (const QString& part : version.split(QLatin1Char('.')))
        parts.append(decimal(part));
    return parts;
}

// The sign is the reverse of the usual one: 1 when a is older than b, -1 when a is newer, 0 when
// they are equal. Parts compare as numbers, so "1.10" is newer than "1.9". The shorter version is
// padded: "1.0" against "1.0.2" becomes 1.0.0 against 1.0.2 and gives 1.
int StateDeSerializer::compareVersions(const QString& a, const QString& b)
{
    QVector<int> pa = parseVersion(a);
    QVector<int> pb = parseVersion(b);
    const int n = std::max(pa.size(), pb.size());
    pa.resize(n); // pads with zeros
    pb.resize(n);
    for (int i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? 1 : -1;
    }
    return 0;
}

bool StateDeSerializer::isNewerVersion(const QString& a, const QString& b)
{
    return compareVersions(a, b) == -1;
}

// Counts node elements at every depth but not the element itself: two nodes, one of which holds a
// third, make 3. restoreNode() uses this as its progress total.
int StateDeSerializer::countNodeElements(const QDomElement& element)
{
    return element.isNull() ? 0 : element.elementsByTagName(NodeTag).count();
}

// Tells elements that hold children from those that hold a value. The leaf rule, the shape check,
// restoreNode() and loadSubtree() all rely on it, so a new container tag has to be added here.
bool StateDeSerializer::isContainerElement(const QString& name)
{
    return name == QLatin1String("StateXML") || name == NodeTag || name == QLatin1String("subset");
}

// ---------------------------------------------------------------- direct loading

bool StateDeSerializer::loadFile(const QString& fileName, const QString& path, const QString& prefix)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    if (!document.setContent(&file)) {
        qWarning().noquote() << "StateDeSerializer:" << fileName << "is not a readable state file; not loaded";
        return false;
    }
    return loadDocument(document, path, prefix);
}

bool StateDeSerializer::loadText(const QString& text, const QString& path, const QString& prefix)
{
    QDomDocument document;
    if (!document.setContent(text))
        return false;
    return loadDocument(document, path, prefix);
}

bool StateDeSerializer::loadDocument(const QDomDocument& document, const QString& path, const QString& prefix)
{
    // An empty path finds no element and so returns false; it does not stand for the root.
    const QDomElement element = findElement(document.documentElement(), path);
    if (element.isNull())
        return false;
    return loadSubtree(m_map.get(), element, prefix, m_fileRev, m_appVersion);
}

// Loads an element and everything below it, with prefix as the path of the place it goes to. The
// prefix must be empty or end in a slash, since names are appended directly. The container's own
// name is not added; a caller puts it into the prefix. A null or foreign element counts as done
// and returns true.
bool StateDeSerializer::loadSubtree(StateMap* map, const QDomElement& element, const QString& prefix,
                                    const QString& fileRev, const QString& appVersion)
{
    if (element.isNull())
        return true;
    if (!map)
        return false;
    const QString tag = element.tagName();
    if (isContainerElement(tag)) {
        const vyr::ref_ptr<Property> children = map->property(prefix + QStringLiteral("children"));
        const int32_t code = children->type();
        // A children property that holds some other kind of value is not overwritten: the
        // container is refused before anything below it is loaded.
        if (code != StateType::ChildList && code != State::Unset)
            return false;
        // Starts from an empty list, so names from before the load drop out of it and those in the
        // file are listed in their order.
        children->setValue(makeChildListState(), true);
        for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (!n.isElement())
                continue;
            const QDomElement child = n.toElement();
            const QString name = child.attribute(NameAttribute);
            ChildList::add(children.get(), name.toUtf8(), QByteArray());
            // Only a container lengthens the prefix: below "app/", a node "deck" continues with
            // "app/deck/", while a state "gain" keeps "app/" and appends its own name when it is
            // restored.
            const QString childPrefix =
                isContainerElement(child.tagName()) ? prefix + name + QLatin1Char('/') : prefix;
            // The result is not passed on, so one refused value does not stop its siblings, and
            // the container still returns true.
            loadSubtree(map, child, childPrefix, fileRev, appVersion);
        }
        return true;
    }
    if (tag == StateTag)
        return restoreStateElement(map, element, prefix + element.attribute(NameAttribute), fileRev, appVersion);
    return true;
}

// The same restore for a stream, without building a document. The reader must stand on the start
// tag of a state element. If the tag or a needed attribute is missing, it returns false without
// moving the reader; otherwise the reader ends up on the matching end tag, even when the value is
// refused. In contrast to readStateElement(), a missing type or size is not replaced by a default.
bool StateDeSerializer::restoreStreamElement(StateMap* map, QXmlStreamReader& reader, const QString& prefix)
{
    if (!reader.isStartElement() || reader.name() != StateTag)
        return false;
    const QXmlStreamAttributes attributes = reader.attributes();
    if (!attributes.hasAttribute(NameAttribute) || !attributes.hasAttribute(QStringLiteral("type"))
        || !attributes.hasAttribute(QStringLiteral("size")))
        return false;
    const QString name = attributes.value(NameAttribute).toString();
    const int32_t type = decimal(attributes.value(QStringLiteral("type")).toString());
    const int32_t size = decimal(attributes.value(QStringLiteral("size")).toString());
    // Moves the reader on, so the attributes are read before it. Text inside nested elements is
    // included instead of raising a reader error.
    const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
    // Two empty versions compare as equal, so migrate() hands the value back unchanged.
    return restoreValue(map, prefix + name, type, size, text, QString(), QString());
}
