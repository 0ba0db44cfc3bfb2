#include "app/RegisterQmlTypes.h"

#include "qml/RegisterQmlBridgeTypes.h"

void registerQmlTypes()
{
    registerQmlBridgeTypes();
}
