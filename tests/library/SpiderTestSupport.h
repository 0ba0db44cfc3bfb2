#pragma once
// What the scanner's tests share: the browser node's progress properties
// (the browser control's own leaves), a record of the spider's signals (taken on
// the spider's thread through direct connections), a record of property
// changes stamped with the spider's injected clock, a stepping clock, and
// what an analysis needs.

#include "library/DataSpider.h"
#include "library/tools/StandaloneBrowserNode.h"
#include "media/FModAudioFormat.h"
#include "media/PeakFileStore.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class SpiderProperties
{
public:
    SpiderProperties() = default;
    explicit SpiderProperties(vyr::ref_ptr<TranslatorFactory> translators) : node(std::move(translators)) {}

    bool isVisible() const { return visible->translator<TwoStateTranslator>()->isOn(); }
    float progressValue() const { return ExternalControllerTranslator::of(progress->translator().get())->value(); }
    QString infoText() const { return info->translator<StringTranslator>()->string(); }

    StandaloneBrowserNode node;
    vyr::ref_ptr<TranslatorFactory>& factory{node.factory};
    vyr::ref_ptr<StateMap>& map{node.map};
    vyr::ref_ptr<Property> busy{node.leaf("Busy")}, visible{node.leaf("BrowserAddingProgressVisible")},
        progress{node.leaf("BrowserAddingProgress")}, info{node.leaf("BrowserAddingProgressInfo")};
};

// The decoders and the analysis-file store that the application makes at its
// start, for a test whose spider analyses: made when missing, and the store
// deleted again when made here.
struct AnalysisSupport
{
    AnalysisSupport()
    {
        if (FModSystem::instance() == nullptr)
            decoders = std::make_unique<FModSystem>();
        if (PeakFileStore::instance() == nullptr) {
            PeakFileStore::makeInstance();
            ownStore = true;
        }
    }
    ~AnalysisSupport()
    {
        if (ownStore)
            PeakFileStore::deleteInstance();
    }
    AnalysisSupport(const AnalysisSupport&) = delete;
    AnalysisSupport& operator=(const AnalysisSupport&) = delete;

    std::unique_ptr<FModSystem> decoders;
    bool ownStore = false;
};

// A clock that moves on by step milliseconds each time it is read.
struct SteppingClock
{
    explicit SteppingClock(qint64 stepMs) : step(stepMs) {}
    DataSpider::Clock function()
    {
        return [this] { return now.fetch_add(step) + step; };
    }
    std::atomic<qint64> now{0};
    const qint64 step;
};

// One signal of the spider, as seen on its thread.
struct SpiderEvent
{
    SpiderEvent(const QString& name, const QString& path = QString(), int code = 0, float value = 0.0f)
        : name(name), path(path), code(code), value(value)
    {
    }
    QString name;
    QString path;
    int code = 0;
    float value = 0.0f;
};

class SpiderRecorder
{
public:
    // Records every signal; before runs first, on the spider's thread.
    explicit SpiderRecorder(DataSpider& spider)
    {
        QObject::connect(&spider, &DataSpider::addingFolder, &spider,
                         [this](bool on) { add({"addingFolder", QString(), on ? 1 : 0}); }, Qt::DirectConnection);
        QObject::connect(&spider, &DataSpider::arrivedSong, &spider,
                         [this](SongPtr s, int code) { add({"arrivedSong", s->path(), code}); }, Qt::DirectConnection);
        QObject::connect(&spider, &DataSpider::startedZad, &spider,
                         [this](SongPtr s) { add({"startedZad", s->path()}); }, Qt::DirectConnection);
        QObject::connect(&spider, &DataSpider::arrivedZad, &spider,
                         [this](SongPtr s, int code) { add({"arrivedZad", s->path(), code}); }, Qt::DirectConnection);
        QObject::connect(&spider, qOverload<float>(&DataSpider::zadProgress), &spider,
                         [this](float p) { add({"zadProgress", QString(), 0, p}); }, Qt::DirectConnection);
        QObject::connect(&spider, qOverload<SongPtr, float>(&DataSpider::zadProgress), &spider,
                         [this](SongPtr s, float p) { add({"songProgress", s->path(), 0, p}); }, Qt::DirectConnection);
        QObject::connect(&spider, &DataSpider::finishedQueue, &spider, [this] { add({"finishedQueue"}); },
                         Qt::DirectConnection);
        QObject::connect(&spider, &DataSpider::updateFoldersTree, &spider,
                         [this](FolderPtr f) { add({"updateFoldersTree", f ? f->path() : QString()}); },
                         Qt::DirectConnection);
    }

    // Runs on the spider's thread when an event comes, before it is recorded.
    std::function<void(const SpiderEvent&)> onEvent;

    std::vector<SpiderEvent> events() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    std::vector<SpiderEvent> named(const QString& name) const
    {
        std::vector<SpiderEvent> found;
        for (const SpiderEvent& e : events())
            if (e.name == name)
                found.push_back(e);
        return found;
    }
    int count(const QString& name) const { return int(named(name).size()); }

    // Waits until some event meets the predicate; the limit only ends a
    // test that would otherwise hang.
    bool waitFor(const std::function<bool(const SpiderEvent&)>& predicate)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(2), [&] {
            return std::any_of(m_events.begin(), m_events.end(), predicate);
        });
    }

    // Waits until n finishedQueue signals came. The limit only ends a test
    // that would otherwise hang.
    bool waitForFinished(int n = 1)
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::minutes(2), [&] {
            int seen = 0;
            for (const SpiderEvent& e : m_events)
                seen += e.name == QLatin1String("finishedQueue");
            return seen >= n;
        });
    }

private:
    // The reaction first, and the record last, notified under the lock: a
    // waiter that returns (and may destroy the recorder) finds nothing of
    // this call still running.
    void add(const SpiderEvent& event)
    {
        if (onEvent)
            onEvent(event);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SpiderEvent> m_events;
};

// Every change of the observed properties with the clock's time at that moment.
class PropertyLog : public Property::Observer
{
public:
    struct Change
    {
        QString property; // last path element
        QString text;
        float value = 0.0f;
        qint64 time = 0;
    };

    PropertyLog(SpiderProperties& properties, SteppingClock* clock) : m_properties(properties), m_clock(clock)
    {
        m_properties.visible->addObserver(this);
        m_properties.progress->addObserver(this);
        m_properties.info->addObserver(this);
        std::lock_guard<std::mutex> hold(m_mutex);
        m_changes.clear(); // observers hear the current values at once
    }
    ~PropertyLog() override { stopObserving(); }

    void stateChanged(Property* property) override
    {
        Change change;
        change.property = property->pathString().section(QLatin1Char('/'), -1);
        change.time = m_clock ? m_clock->now.load() : 0;
        if (property == m_properties.info.get())
            change.text = m_properties.infoText();
        else if (property == m_properties.progress.get())
            change.value = m_properties.progressValue();
        else
            change.value = m_properties.isVisible() ? 1.0f : 0.0f;
        std::lock_guard<std::mutex> hold(m_mutex);
        m_changes.push_back(change);
    }

    std::vector<Change> changes() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_changes;
    }

private:
    SpiderProperties& m_properties;
    SteppingClock* m_clock;
    mutable std::mutex m_mutex;
    std::vector<Change> m_changes;
};
