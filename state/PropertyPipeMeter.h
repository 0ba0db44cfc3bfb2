#pragma once
// Counts, per property path, the operations and value bytes that pass through
// a state map, and keeps a history of these figures (one sample per interval
// of at least a second) for a diagnostic display.
//
//   PropertyPipeMeter meter;
//   meter.recordSet(p->path(), value);          // from the map, per operation
//   meter.data(row, 0 / 1 / 2);                 // path, average bytes, average count
//
// A display model shows rowCount() rows of three columns and refreshes on
// numEntriesChanged() (a path appeared, or a reset) and dataUpdated() (a new
// sample). Every member may be called from any thread; the figures are
// guarded by one mutex, and the signals are emitted after it is let go, so a
// receiver connected directly may read the meter.

#include "state/HighPerformanceTimer.h"
#include "state/State.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class PropertyPipeMeter : public QObject
{
    Q_OBJECT
public:
    enum Kind : int32_t { MessageKind = 0, SetKind = 1, ChangedKind = 2 };
    // The eight histories of a path, in this order.
    enum Series : int {
        TotalCount, MessageCount, ChangedCount, SetCount,
        TotalBytes, MessageBytes, ChangedBytes, SetBytes,
        SeriesCount
    };
    static constexpr int HistoryLength = 512;
    static constexpr int IntervalMs = 1000;

    explicit PropertyPipeMeter(QObject* parent = nullptr);
    // With the clock the intervals are measured on (tests give their own).
    PropertyPipeMeter(const HighPerformanceTimer::Clock& clock, QObject* parent = nullptr);
    ~PropertyPipeMeter() override;

    virtual void recordSet(const char* path, const State& value) { record(path, value, SetKind); }
    virtual void recordMessage(const char* path, const State& value) { record(path, value, MessageKind); }
    virtual void recordChanged(const char* path, const State& value) { record(path, value, ChangedKind); }
    void record(const char* path, const State& value, int32_t kind);

    // Forgets every path and starts a new interval.
    void reset();
    // Switching on resets; while off, records are ignored.
    void setEnabled(bool on);
    bool isEnabled() const;

    int rowCount() const;
    // Column 0 the path, 1 its smoothed bytes, 2 its smoothed count per
    // interval; an empty text for a row outside the table, an invalid value
    // for any other column.
    QVariant data(int row, int column) const;
    // The samples of one history of a row, oldest first; empty outside the table.
    QVector<int32_t> history(int row, Series series) const;

signals:
    void numEntriesChanged();
    void dataUpdated();

private:
    struct Entry;

    void resetLocked();

    mutable std::mutex m_mutex;
    std::map<QString, std::unique_ptr<Entry>> m_entries;
    QStringList m_names;
    const HighPerformanceTimer::Clock& m_clock;
    int64_t m_clockStart = 0;
    bool m_clockStarted = false; // until the first sample or reset, every record samples
    bool m_enabled = true;
    const int32_t m_historyLength = HistoryLength;
    const int32_t m_interval = IntervalMs;
};
