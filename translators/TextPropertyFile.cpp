/*
 * Moves properties between a state map and a text file. Loading splits each line into key and
 * value, filters the path by root and passes it to setPropertyFromText(), which sets the text
 * through the property's translator; keys with matching values are gathered for the result
 * property. Saving goes the other way: walk() follows the child lists and writes into a stream
 * over a QSaveFile, which replaces the old file at the commit, once the whole walk has succeeded.
 */
#include "translators/TextPropertyFile.h"

#include "state/ChildList.h"
#include "state/StateTypes.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include "state/SaveFileCommit.h"
#include <QSet>
#include <QTextStream>

namespace {

// Child lists nest no deeper than this in any tree the program builds; a
// deeper walk means a list that leads back into itself.
constexpr int MaxDepth = 256;

struct Walk
{
    StateMap* map;
    QTextStream& out;
    QSet<QString> open; // lists being walked right now, to notice a cycle
    QString fileName;
};

// Returns false for a child list of the wrong type at or below path, which makes the caller drop
// the whole save; a missing node or a cycle counts as success. "/Constants/NumFX/" is looked up
// first as the property "/Constants/NumFX", then as the list "/Constants/NumFX/children".
bool walk(Walk& w, const QString& path, int depth)
{
    const QString leaf = path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
    // A property at the path ends the descent, so a child list under the same name is not walked.
    // Without a translator it writes no line.
    if (w.map->hasProperty(leaf)) {
        vyr::ref_ptr<Property> p = w.map->property(leaf);
        if (vyr::ref_ptr<Translator> t = p->translator())
            w.out << leaf << '\t' << t->string() << '\n';
        return true;
    }
    const QString listPath = path + QStringLiteral("children");
    if (!w.map->hasProperty(listPath))
        return true;
    // The open set catches a list that is its own ancestor; the depth limit also stops a chain
    // whose paths keep differing.
    if (depth >= MaxDepth || w.open.contains(path)) {
        qWarning().noquote() << "Text property file" << w.fileName << ": child list" << listPath
                             << "leads back into itself; not followed";
        return true;
    }
    const State list = w.map->property(listPath)->state();
    if (list._type != StateType::ChildList)
        return false;
    std::vector<ChildList::Entry> entries;
    ChildList::parseLogged(list, entries, "savePropertiesToTextFile");
    w.open.insert(path);
    bool ok = true;
    for (const ChildList::Entry& e : entries) {
        if (!walk(w, QString::fromUtf8(e.name) + QLatin1Char('/'), depth + 1)) {
            ok = false;
            break;
        }
    }
    // Taken out on the way back, so that a list reached by two separate branches is not mistaken
    // for a cycle.
    w.open.remove(path);
    return ok;
}

} // namespace

bool loadPropertiesFromTextFile(const QString& fileName, StateMap* map, const QString& prefix, Property* result,
                                const QString& pattern, const QString& root)
{
    QFile file(fileName);
    if (!map || !file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    in.setAutoDetectUnicode(true);

    QRegularExpression match;
    if (!pattern.isEmpty()) {
        match.setPattern(QRegularExpression::anchoredPattern(pattern));
        if (!match.isValid())
            qWarning().noquote() << "Text property file" << fileName << ": pattern" << pattern
                                 << "is not a valid expression; no key is collected";
    }
    static const QRegularExpression blank(QStringLiteral("[\\s\\t]"));

    QStringList collected;
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString raw = in.readLine();
        ++lineNumber;
        // Tested before trimming, so an indented "#" starts a key instead of a comment.
        if (raw.startsWith(QLatin1Char('#')))
            continue;
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // With "/Constants/NumFX", a tab and 5, split is 16: the key is the 16 characters before
        // it, the value the trimmed rest. A line without white space gives its key an empty text.
        const int split = line.indexOf(blank);
        const QString key = split < 0 ? line : line.left(split);
        const QString value = split < 0 ? QString() : line.mid(split).trimmed();
        const QString path = prefix + key;
        // This compares plain text, so root needs its closing slash: "/Scheme" would also let
        // "/Schemes/A" through.
        if (!root.isEmpty() && !path.startsWith(root)) {
            qWarning().noquote() << "Text property file" << fileName << "line" << lineNumber << ": key" << path
                                 << "lies outside" << root << ", skipped";
            continue;
        }
        setPropertyFromText(map, path, value);
        if (!pattern.isEmpty() && match.isValid() && match.match(value).hasMatch())
            collected << key;
    }
    if (result)
        result->setValue(makeStringListState(0, 0, collected), true);
    return true;
}

bool loadPropertiesFromTextFileUnfiltered(const QString& fileName, StateMap* map, const QString& prefix,
                                          const QString& root)
{
    return loadPropertiesFromTextFile(fileName, map, prefix, nullptr, QString(), root);
}

void setPropertyFromText(StateMap* map, const QString& path, const QString& text)
{
    if (!map)
        return;
    vyr::ref_ptr<Property> p = map->property(path.toUtf8());
    // The type has to change before the translator is fetched, since the translator belongs to the
    // value's type. An existing string property is left alone and so keeps its repeat flag.
    if (p->type() != StateType::String)
        p->setValue(makeStringState("", false), true);
    vyr::ref_ptr<StringTranslator> t = p->translator<StringTranslator>();
    if (!t) {
        // A filter kept the old type, or the map's factory knows no texts.
        qWarning().noquote() << "setPropertyFromText:" << path << "is no text property; value" << text << "dropped";
        return;
    }
    t->setString(text);
}

bool savePropertiesToTextFile(const QString& fileName, StateMap* map, const QString& rootPath)
{
    if (!map)
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "Text property file" << fileName << "cannot be written:" << file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    Walk w{map, out, {}, fileName};
    // A root with neither a property nor a child list walks successfully, so the save then ends
    // with an empty file.
    if (!walk(w, rootPath, 0)) {
        qWarning().noquote() << "Text property file" << fileName << ": a child list below" << rootPath
                             << "is not a child list; the file was left as it was";
        file.cancelWriting();
        return false;
    }
    // Pushes the buffered text out, so that a write error shows in the status before the commit.
    out.flush();
    QString reason;
    if (out.status() != QTextStream::Ok) {
        // The stream flushes the file itself: the file knows why it failed.
        reason = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the text could not be written");
        file.cancelWriting();
    } else if (vyr::commitSaveFile(file, &reason)) {
        return true;
    }
    qWarning().noquote() << "Text property file" << fileName << "could not be saved:" << reason
                         << "- the previous file is kept";
    return false;
    return true;
}
