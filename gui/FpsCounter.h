#pragma once
// Measures a rate of events, typically frames per second, over a sliding
// window of recent events (one second by default).
//
//   Zorlet::FpsCounter fps;
//   connect(view, &QQuickWindow::frameSwapped, &fps, qOverload<>(&Zorlet::FpsCounter::hit));
//   connect(&fps, &Zorlet::FpsCounter::valueChanged, label, ...);   // events per second
//
// hit(ms) records one event that took ms milliseconds; hit() measures the
// time since the previous hit on the counter's monotonic clock, which tests
// replace (setClock). The newest record always stays, even when it alone is
// longer than the window. Lives on one thread (a QObject's).

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>

namespace Zorlet {

class FpsCounter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(float value READ value NOTIFY valueChanged)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)

public:
    // Milliseconds on a monotonic scale; only differences count.
    using Clock = std::function<int64_t()>;

    explicit FpsCounter(QObject* parent = nullptr);
    ~FpsCounter() override;

    // Events per second over the records.
    float value() const { return float(m_rate * 1000.0); }
    int timeout() const { return m_timeout; }
    void setTimeout(int milliseconds);
    // Forgets every record; the clock measures from now.
    void reset();

    // The clock that hit() measures on; restarts the measurement.
    void setClock(Clock clock);
    int recordCount() const { return int(m_records.size()); }
    uint64_t totalEvents() const { return m_totalEvents; }
    int64_t totalTime() const { return m_totalTime; }

public slots:
    // duration -1 measures the time since the last hit; any other negative
    // duration records nothing. Returns the value after the hit.
    float hit(int duration);
    float hit();

signals:
    void valueChanged(float value);

private:
    struct Record
    {
        uint64_t count;
        int32_t duration;
    };

    void updateWindow();
    void emitIfChanged(double rateBefore);

    int m_timeout = 1000;
    std::deque<Record> m_records;
    uint64_t m_totalEvents = 0;
    int64_t m_totalTime = 0;
    double m_rate = 0.0;
    Clock m_clock;
    int64_t m_lastHit = 0;
};

} // namespace Zorlet
