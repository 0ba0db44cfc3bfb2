/*
 * Collects the property paths a mapping file names, creates those the state lacks, observes them
 * and reports each change as a line of text. load calls pathsOf, keeps a reference to each
 * property and only then hands the file to the assignment loader. Later changes arrive in
 * stateChanged, where one mutex keeps reports from overlapping.
 */
#include "controllers/MappingRunner.h"

#include "controllers/GuardedXml.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"

#include <QDomDocument>

MappingRunner::MappingRunner(StateMap* map, Report report) : m_map(map), m_report(std::move(report)) {}

// Observing ends while the mutex and the report function still exist.
MappingRunner::~MappingRunner()
{
    stopObserving();
}

// Input destinations all come before output sources, whatever their order in the file.
QStringList MappingRunner::pathsOf(const QString& mappingPath)
{
    QDomDocument doc;
    if (readGuardedXml(mappingPath, doc, "MappingRunner") != GuardedXmlResult::Ok)
        return {};
    QStringList paths;
    const struct
    {
        const char* tag;
        const char* attribute;
    } sources[] = {{"ZorletMIDIInputAssignment", "DestinationPath"}, {"ZorletMIDIOutputAssignment", "SourcePath"}};
    for (const auto& s : sources) {
        const QDomNodeList nodes = doc.elementsByTagName(QLatin1String(s.tag));
        for (int i = 0; i < nodes.count(); ++i) {
            const QString path = nodes.at(i).toElement().attribute(QLatin1String(s.attribute));
            // Repeats are dropped, so load adds itself once per path.
            if (path.startsWith(QLatin1Char('/')) && !paths.contains(path))
                paths << path;
        }
    }
    return paths;
}

bool MappingRunner::load(MIDIDevice* device, const QString& mappingPath, AssignmentFiles& files)
{
    for (const QString& path : pathsOf(mappingPath)) {
        vyr::ref_ptr<Property> p;
        if (m_map->hasProperty(path))
            p = m_map->property(path);
        else
            m_map->createProperty(p, path.toUtf8(), makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.3f", 0),
                                  true);
        if (!p)
            continue;
        p->addObserver(this);
        m_properties.push_back(p);
    }
    // Even when no path was found the loader still runs, and its answer is the result.
    return files.loadMIDIAssignments(device, mappingPath);
}

void MappingRunner::stateChanged(Property* p)
{
    const auto* t = ExternalControllerTranslator::of(p->translator().get());
    const QString line = QStringLiteral("%1 %2").arg(QString::fromUtf8(p->name()),
                                                     t ? QString::number(double(t->value())) : QStringLiteral("?"));
    // The line is built before the lock, which covers only the report call.
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (m_report)
        m_report(line);
}
