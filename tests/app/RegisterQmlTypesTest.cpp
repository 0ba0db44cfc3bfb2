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

// A skin may name the type of a deck's sampler, never create one.
TEST(RegisterQmlTypesTest, SamplerIsAnUncreatableTypeOfTheZorletModule)
{
    registerQmlTypes();
    QQmlEngine engine;
    QQmlComponent holder(&engine);
    holder.setData("import QtQuick 2.0\nimport Zorlet 1.0\nItem { property Sampler sampler }\n", QUrl());
    QScopedPointer<QObject> object(holder.create());
    EXPECT_TRUE(object) << holder.errorString().toStdString();
    QQmlComponent maker(&engine);
    maker.setData("import QtQuick 2.0\nimport Zorlet 1.0\nSampler {}\n", QUrl());
    QScopedPointer<QObject> made(maker.create());
    EXPECT_FALSE(made);
    EXPECT_TRUE(maker.errorString().contains("FATAL ERROR!!!")) << maker.errorString().toStdString();
}

} // namespace
