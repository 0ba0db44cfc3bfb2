#pragma once
// An audio device of either direction that does what it is asked and, given
// a log, records each request as "<name>:rate48000", "<name>:size960",
// "<name>:start" or "<name>:stop". For tests of the code that drives devices.

#include "devices/vyrAudioDevice.h"

#include <QStringList>

#include <utility>

namespace devtest {

template <class Direction>
struct FakeAudioDevice : Direction
{
    explicit FakeAudioDevice(QString name, QStringList* log = nullptr, QList<int> rates = {44100, 48000})
        : m_name(std::move(name)), m_log(log), m_rates(std::move(rates))
    {
    }
    QString getName() const override { return m_name; }
    QString getQualifiedName() const override { return m_name; }
    int getNumChannels() const override { return 2; }
    int getSampleRate() const override { return rate; }
    int getBufferSize() const override { return 480; }
    QList<int> getSampleRates() const override { return m_rates; }
    QList<int> getBufferSizes() const override { return {480, 960}; }
    bool setSampleRate(int r) override
    {
        note("rate" + QString::number(r));
        rate = r;
        return true;
    }
    bool setBufferSize(int f) override
    {
        note("size" + QString::number(f));
        return true;
    }
    bool start() override
    {
        note("start");
        return startResult;
    }
    void stop() override { note("stop"); }
    bool isDefault() const override { return false; }
    void setDefault(bool) override {}

    // Device properties come from the enumerator in real devices; here the test sets them.
    using Direction::setProperty;

    int rate = 44100;
    bool startResult = true;
    QString m_name;
    QStringList* m_log;
    QList<int> m_rates;

private:
    void note(const QString& what)
    {
        if (m_log)
            m_log->append(m_name + ":" + what);
    }
};

using FakeAudioOut = FakeAudioDevice<vyrAudioOutDevice>;
using FakeAudioIn = FakeAudioDevice<vyrAudioInDevice>;

} // namespace devtest
