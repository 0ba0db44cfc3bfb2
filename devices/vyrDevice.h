#pragma once
// The base of every device object: audio endpoints and MIDI ports alike.
// A device has a name, a qualified name, a type code and a map of named
// properties that its subclass fills while it initialises, before other
// threads can reach it; afterwards the map is only read, from any thread.

#include "devices/vyrObserver.h"
#include "state/refcounted.h"

#include <QString>

#include <boost/any.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class vyrDevicePrivate;

class vyrDevice : public virtual vyr::refcounted, public vyrDeviceObservable
{
public:
    enum Type : int { AudioIn = 0, AudioOut = 1, MidiIn = 2, MidiOut = 3 };

    vyrDevice();
    ~vyrDevice() override;

    virtual QString getName() const = 0;
    virtual QString getQualifiedName() const = 0;
    virtual int getType() const = 0;
    // A copy of the value stored under key (exact, case-sensitive); empty when absent.
    virtual boost::any getProperty(const QString& key) const;
    // Convenience: the value under key as text, empty when absent or not text.
    QString getPropertyString(const QString& key) const;

protected:
    void setProperty(const QString& key, const boost::any& value);

private:
    std::unique_ptr<vyrDevicePrivate> d;
};

using vyrDevicePtr = vyr::ref_ptr<vyrDevice>;
