#include "app/RegisterQmlTypes.h"
#include "translators/Translator.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>

namespace {

TEST(RegisterQmlTypesTest, TranslatorIsATypeOfTheZorletModule)
{
    registerQmlTypes();
    registerQmlTypes(); // twice is harmless
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Zorlet 1.0\nTranslator {}\n", QUrl());
    QScopedPointer<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_NE(qobject_cast<Translator*>(object.data()), nullptr);
}

} // namespace
