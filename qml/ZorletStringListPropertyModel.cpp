/*
 * Replaces the model's rows with the entries the bound property's string-list translator gives,
 * and leaves them alone without such a translator.
 */
#include "qml/ZorletStringListPropertyModel.h"

#include "translators/StringListTranslator.h"

ZorletStringListPropertyModel::ZorletStringListPropertyModel(QObject* parent) : StatePropertyListModel(parent) {}

void ZorletStringListPropertyModel::applyChanges()
{
    Property* p = property();
    if (vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr)
        setStringList(t->entries());
}
