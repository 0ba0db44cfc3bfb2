#include "qml/ZorletStringListPropertyModel.h"

#include "translators/StringListTranslator.h"

ZorletStringListPropertyModel::ZorletStringListPropertyModel(QObject* parent)
    : QStringListModel(parent), m_relay(this, "_applyPending")
{
}

ZorletStringListPropertyModel::~ZorletStringListPropertyModel()
{
    stopObserving();
}

Property* ZorletStringListPropertyModel::property() const
{
    std::lock_guard<std::mutex> lock(m_observedMutex);
    return m_observed;
}

void ZorletStringListPropertyModel::setStateProperty(QObjProperty* stateProperty)
{
    if (stateProperty == m_stateProperty)
        return;
    if (Property* old = property())
        old->removeObserver(this);
    m_stateProperty = stateProperty;
    Property* fresh = stateProperty ? stateProperty->property() : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_observedMutex);
        m_observed = fresh;
    }
    if (fresh)
        fresh->addObserver(this);
    emit statePropertyChanged();
}

void ZorletStringListPropertyModel::stateChanged(Property* property)
{
    if (property == this->property() && m_relay.arrive(1))
        update();
}

void ZorletStringListPropertyModel::_applyPending()
{
    if (m_relay.take())
        update();
}

void ZorletStringListPropertyModel::update()
{
    Property* p = property();
    vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr;
    if (t)
        setStringList(t->entries());
}
