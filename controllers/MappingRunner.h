#pragma once
// Runs a mapping file on a MIDI device outside the program: every property
// the file drives or feeds back is made when the state has none (a 0..1
// value), and each change is reported as "<path> <value>". vesklin-midi run
// uses it; the controller's own messages do the rest.
//
//   MappingRunner runner(map, [](const QString& line) { puts(qPrintable(line)); });
//   if (runner.load(device, "MyControllerAssignments.xml", files))
//       ...   // the device's worker reports the changes
//
// Threads: load on the owner's thread; reports come on the threads that
// change the properties (the device's worker), one at a time.

#include "controllers/AssignmentFiles.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

class MIDIDevice;
class StateMap;

class MappingRunner : public Property::Observer
{
public:
    using Report = std::function<void(const QString& line)>;
    MappingRunner(StateMap* map, Report report);
    ~MappingRunner() override;

    // Makes the file's properties, then loads it into the device.
    bool load(MIDIDevice* device, const QString& mappingPath, AssignmentFiles& files);
    // The paths the file names, in file order, each once.
    static QStringList pathsOf(const QString& mappingPath);
    const std::vector<vyr::ref_ptr<Property>>& properties() const { return m_properties; }

    void stateChanged(Property* p) override;

private:
    StateMap* const m_map;
    const Report m_report;
    std::mutex m_reportMutex;
    std::vector<vyr::ref_ptr<Property>> m_properties;
};
