#pragma once
// For tests of what a start does with the user's files, the settings first:
// the settings format is the default one, as the program has it, the
// settings folder is given back afterwards, and no user message of another
// test is left waiting.

#include "state/SettingsFormat.h"
#include "state/UserMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

class UserSettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousFormat = QSettings::defaultFormat();
        vyr::useSettingsFormat();
        vyr::takeUserMessages();
    }

    void TearDown() override
    {
        QSettings::setDefaultFormat(previousFormat);
        QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        vyr::takeUserMessages();
    }

    // The settings file of a folder that the settings are now kept in.
    static QString settingsFileIn(const QTemporaryDir& folder)
    {
        QSettings::setPath(vyr::settingsFormat(), QSettings::UserScope, folder.path());
        const QString file = folder.filePath(QStringLiteral("BRUSEC/Vesklin.conf"));
        QDir().mkpath(QFileInfo(file).absolutePath());
        return file;
    }

    // What the program tells once its start-up has gone on to the event
    // loop and the skin has taken its messages.
    static QStringList toldAfterStart()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        return vyr::takeUserMessages();
    }

    // Where a file set or copied aside today went first.
    static QString asideOf(const QString& file)
    {
        return file + QStringLiteral(".damaged-") + QDate::currentDate().toString(Qt::ISODate);
    }

    QSettings::Format previousFormat = QSettings::NativeFormat;
};
