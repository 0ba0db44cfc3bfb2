#include "qml/StatePropertyListModel.h"

StatePropertyListModel::StatePropertyListModel(QObject* parent)
    : QStringListModel(parent), m_relay(this, "_applyPending")
{
}

StatePropertyListModel::~StatePropertyListModel()
{
    // First, so that no other thread calls into a model being taken apart.
    stopObserving();
}

Property* StatePropertyListModel::property() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observed;
}

void StatePropertyListModel::setStateProperty(QObjProperty* stateProperty)
{
    if (stateProperty == m_stateProperty)
        return;
    if (Property* old = property())
        old->removeObserver(this);
    m_stateProperty = stateProperty;
    Property* fresh = stateProperty ? stateProperty->property() : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observed = fresh;
        dropTakenChanges();
    }
    // A property with a value reports it at once: the rows follow it before
    // the signal goes out.
    if (fresh)
        fresh->addObserver(this);
    emit statePropertyChanged();
}

void StatePropertyListModel::stateChanged(Property* property)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (property != m_observed)
            return;
        takeChange(property);
    }
    if (m_relay.arrive(1))
        applyChanges();
}

void StatePropertyListModel::_applyPending()
{
    if (m_relay.take())
        applyChanges();
}
