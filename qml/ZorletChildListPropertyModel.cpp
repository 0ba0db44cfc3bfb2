#include "qml/ZorletChildListPropertyModel.h"

#include "translators/ChildListTranslator.h"

ZorletChildListPropertyModel::ZorletChildListPropertyModel(QObject* parent) : StatePropertyListModel(parent) {}

vyr::ref_ptr<ChildListTranslator> ZorletChildListPropertyModel::childListTranslator() const
{
    Property* p = property();
    return p ? p->translator<ChildListTranslator>() : nullptr;
}

void ZorletChildListPropertyModel::takeChange(Property* property)
{
    // Taken now, in the order of the changes: the rows move step by step, and
    // a skipped step could leave names that are gone.
    if (vyr::ref_ptr<ChildListTranslator> t = property->translator<ChildListTranslator>())
        m_taken.push_back(t->toStringList());
}

void ZorletChildListPropertyModel::applyChanges()
{
    for (;;) {
        QStringList names;
        {
            std::lock_guard<std::mutex> lock(changeMutex());
            if (m_taken.empty())
                return;
            names = std::move(m_taken.front());
            m_taken.pop_front();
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
