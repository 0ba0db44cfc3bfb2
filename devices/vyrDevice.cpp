/*
 * Keeps a device's named properties in a private map and takes the mutex for each lookup or store.
 * Writes and reads convert the key the same way, so they meet at the same entry.
 */
#include "devices/vyrDevice.h"

class vyrDevicePrivate
{
public:
    explicit vyrDevicePrivate(vyrDevice* q) : q(q) {}
    vyrDevice* q;
    mutable std::mutex lock;
    std::map<std::string, boost::any> properties; // keys UTF-8, byte-wise order
};

vyrDevice::vyrDevice() : d(new vyrDevicePrivate(this)) {}

vyrDevice::~vyrDevice() = default;

boost::any vyrDevice::getProperty(const QString& key) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    auto it = d->properties.find(key.toUtf8().toStdString());
    return it == d->properties.end() ? boost::any() : it->second;
}

QString vyrDevice::getPropertyString(const QString& key) const
{
    const boost::any v = getProperty(key);
    // The pointer form of any_cast yields null on a type mismatch instead of throwing, so a stored
    // int, for example, falls through to the empty string.
    if (const QString* s = boost::any_cast<QString>(&v))
        return *s;
    if (const std::string* s = boost::any_cast<std::string>(&v))
        return QString::fromStdString(*s);
    return QString();
}

void vyrDevice::setProperty(const QString& key, const boost::any& value)
{
    std::lock_guard<std::mutex> guard(d->lock);
    d->properties[key.toUtf8().toStdString()] = value;
}
