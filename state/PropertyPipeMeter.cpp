/*
 * Gathers running totals per path and turns them into histories without a timer: the recording
 * thread does the sampling itself. Each record finds or creates the entry of its path, adds to its
 * totals and, once an interval has passed, samples all entries together, so their histories stay
 * aligned in time. Readers see averages and histories, which change with a sample or a reset, not
 * with each record.
 */
#include "state/PropertyPipeMeter.h"

#include <boost/circular_buffer.hpp>

#include <array>

struct PropertyPipeMeter::Entry
{
    explicit Entry(int32_t length)
    {
        // Filled with zeros at full length, so each push_back in sample() drops the oldest value
        // and a new path has as many samples as an old one.
        for (auto& h : histories)
            h = boost::circular_buffer<int32_t>(size_t(length), 0);
    }

    void sample()
    {
        const int32_t count = messageCount + changedCount + setCount;
        const int32_t bytes = messageBytes + changedBytes + setBytes;
        // Must follow the order of the Series enum, since history() indexes by it.
        const int32_t values[SeriesCount] = {count, messageCount, changedCount, setCount,
                                             bytes, messageBytes, changedBytes, setBytes};
        for (int i = 0; i < SeriesCount; ++i)
            histories[size_t(i)].push_back(values[i]);
        // Mostly the last interval, a little of the smoothed past.
        averageCount = uint32_t(double(averageCount) * 0.25 + double(count) * 0.75);
        // Fractions are cut off: an average of 8 followed by an interval of 10 becomes 2 + 7.5,
        // stored as 9.
        averageBytes = uint32_t(double(averageBytes) * 0.25 + double(bytes) * 0.75);
        messageCount = changedCount = setCount = 0;
        messageBytes = changedBytes = setBytes = 0;
    }

    std::array<boost::circular_buffer<int32_t>, SeriesCount> histories;
    int32_t messageCount = 0;
    int32_t changedCount = 0;
    int32_t setCount = 0;
    int32_t messageBytes = 0;
    int32_t changedBytes = 0;
    int32_t setBytes = 0;
    uint32_t averageBytes = 0;
    uint32_t averageCount = 0;
};

PropertyPipeMeter::PropertyPipeMeter(QObject* parent)
    : PropertyPipeMeter(HighPerformanceTimer::steadyClock(), parent)
{
}

// The clock is held by reference and must outlive the meter.
PropertyPipeMeter::PropertyPipeMeter(const HighPerformanceTimer::Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock)
{
}

// Defined here because the map's unique_ptr needs the complete Entry to delete it.
PropertyPipeMeter::~PropertyPipeMeter() = default;

void PropertyPipeMeter::record(const char* path, const State& value, int32_t kind)
{
    bool added = false;
    bool sampled = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_enabled)
            return;
        const QString name = QString::fromLatin1(path ? path : "");
        auto it = m_entries.find(name);
        if (it == m_entries.end()) {
            it = m_entries.emplace(name, std::make_unique<Entry>(m_historyLength)).first;
            // Rows are numbered by first appearance, so a new path does not shift the existing
            // rows, as the sorted map would.
            m_names.append(name);
            added = true;
        }
        Entry& entry = *it->second;
        const int32_t bytes = value._size > 0 ? value._size : 0;
        switch (kind) {
        case MessageKind:
            ++entry.messageCount;
            entry.messageBytes += bytes;
            break;
        case SetKind:
            ++entry.setCount;
            entry.setBytes += bytes;
            break;
        case ChangedKind:
            ++entry.changedCount;
            entry.changedBytes += bytes;
            break;
        }
        const int64_t now = m_clock.milliseconds();
        // The very first record samples at once. After a sample at 5000 ms, a record at 5999 does
        // not sample and one at 6000 does, its own operation included. Idle paths get zeros; a
        // pause of several intervals yields one sample.
        if (!m_clockStarted || now - m_clockStart >= m_interval) {
            for (auto& e : m_entries)
                e.second->sample();
            m_clockStart = now;
            m_clockStarted = true;
            sampled = true;
        }
    }
    if (added)
        emit numEntriesChanged();
    if (sampled)
        emit dataUpdated();
}

void PropertyPipeMeter::resetLocked()
{
    m_entries.clear();
    m_names.clear();
    // Starting the clock here makes the first sample after a reset wait a full interval.
    m_clockStart = m_clock.milliseconds();
    m_clockStarted = true;
}

void PropertyPipeMeter::reset()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        resetLocked();
    }
    emit numEntriesChanged();
}

void PropertyPipeMeter::setEnabled(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_enabled == on)
            return;
        m_enabled = on;
        // Switching off keeps the old figures readable; they are cleared on switching on again.
        if (!on)
            return;
        resetLocked();
    }
    emit numEntriesChanged();
}

bool PropertyPipeMeter::isEnabled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled;
}

int PropertyPipeMeter::rowCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

QVariant PropertyPipeMeter::data(int row, int column) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (row < 0 || row >= m_names.size())
        return QVariant(QString());
    const QString& name = m_names.at(row);
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return QVariant(QString());
    switch (column) {
    case 0:
        return name;
    case 1:
        return it->second->averageBytes;
    case 2:
        return it->second->averageCount;
    default:
        return QVariant();
    }
}

QVector<int32_t> PropertyPipeMeter::history(int row, Series series) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<int32_t> out;
    // SeriesCount is the length of the enum, not a history, so it is refused too.
    if (row < 0 || row >= m_names.size() || series < 0 || series >= SeriesCount)
        return out;
    auto it = m_entries.find(m_names.at(row));
    if (it == m_entries.end())
        return out;
    const auto& h = it->second->histories[size_t(series)];
    out.reserve(int(h.size()));
    for (int32_t v : h)
        out.append(v);
    return out;
}
