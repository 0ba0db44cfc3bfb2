#include "qml/ZorletChildListPropertyModel.h"

#include "translators/ChildListTranslator.h"

ZorletChildListPropertyModel::ZorletChildListPropertyModel(QObject* parent)
    : QStringListModel(parent), m_relay(this, "_applyPending")
{
}

ZorletChildListPropertyModel::~ZorletChildListPropertyModel()
{
    stopObserving();
}

Property* ZorletChildListPropertyModel::property() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observed;
}

vyr::ref_ptr<ChildListTranslator> ZorletChildListPropertyModel::childListTranslator() const
{
    Property* p = property();
    return p ? p->translator<ChildListTranslator>() : nullptr;
}

void ZorletChildListPropertyModel::setStateProperty(QObjProperty* stateProperty)
{
    if (stateProperty == m_stateProperty)
        return;
    if (Property* old = property())
        old->removeObserver(this);
    m_stateProperty = stateProperty;
    Property* fresh = stateProperty ? stateProperty->property() : nullptr;
    {
        // Lists of the old property not shown yet are dropped with it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observed = fresh;
        m_queued.clear();
    }
    if (fresh)
        fresh->addObserver(this);
    emit statePropertyChanged();
}

void ZorletChildListPropertyModel::stateChanged(Property* property)
{
    vyr::ref_ptr<ChildListTranslator> t = property ? property->translator<ChildListTranslator>() : nullptr;
    if (!t)
        return;
    // Taken here, in the order of the changes: the rows are moved step by
    // step, and a skipped step could leave names that are gone.
    QStringList names = t->toStringList();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (property != m_observed)
            return;
        m_queued.push_back(std::move(names));
    }
    if (m_relay.arrive(1))
        applyQueued();
}

void ZorletChildListPropertyModel::_applyPending()
{
    if (m_relay.take())
        applyQueued();
}

void ZorletChildListPropertyModel::applyQueued()
{
    for (;;) {
        QStringList names;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queued.empty())
                return;
            names = std::move(m_queued.front());
            m_queued.pop_front();
        }
        apply(names);
    }
}

void ZorletChildListPropertyModel::apply(const QStringList& names)
{
    QStringList rows = stringList();
    if (rows.isEmpty() || names.isEmpty()) {
        setStringList(names);
        return;
    }
    if (rows.size() < names.size()) {
        // Grown: the new names are taken as appended; the rows already there
        // stay as they are.
        const int first = rows.size();
        insertRows(first, names.size() - first);
        for (int i = first; i < names.size(); ++i)
            setData(index(i), names.at(i), Qt::DisplayRole);
        return;
    }
    if (rows.size() > names.size()) {
        // Shrunk: keep the rows that follow the new order, take out the others
        // one at a time.
        int i = 0;
        int j = 0;
        while (i < rows.size()) {
            const QString expected = j < names.size() ? names.at(j) : QString();
            if (rows.at(i) == expected) {
                ++i;
                ++j;
            } else {
                removeRows(i, 1);
                rows.removeAt(i);
            }
        }
    }
}
