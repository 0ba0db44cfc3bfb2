#include "qml/RegisterQmlTypes.h"

#include "translators/Translator.h"

#include <QtQml>

void registerQmlTypes()
{
    // The skins' own item types join this list as they are built; each type
    // keeps its place in the module "Zorlet" 1.0. Translators reach QML from
    // the property wrappers, which hand out the property's own translator.
    qmlRegisterType<Translator>("Zorlet", 1, 0, "Translator");
}
