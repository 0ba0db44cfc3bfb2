#pragma once
// The translator of texts (value type 7): paths, file names and the tunable
// "/Constants/" values. The value is the UTF-8 text followed by one flag
// byte; with the flag set, setting the same text again still counts as a
// change (a deck reloads a track that is loaded again).
//
//   map->createProperty(p, "/Engine/Deck1/TrackName", makeStringState("", true), false);
//   p->translator<StringTranslator>()->setString(fileName);
//   int n = map->property("/Constants/NumFX")->translator()->toInt();
//
// Any thread may call any operation (reads copy the value, writes set one
// whole value).

#include "translators/Translator.h"

#include <QByteArray>
#include <QString>

// A value of type 7: the text's bytes (taken as UTF-8) and the repeat flag.
State makeStringState(const char* utf8Text, bool repeatFlag = false);
State makeStringState(const QByteArray& utf8Text, bool repeatFlag = false);
// The text of a type-7 value of more than one byte; the null text otherwise.
QString stringFromState(const State& value);

class StringTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(QString string READ string WRITE setString NOTIFY stringChanged)
    Q_PROPERTY(QString translatedString READ translatedString NOTIFY stringChanged)
    Q_PROPERTY(bool isExistingPath READ isExistingPath NOTIFY stringChanged)
    Q_PROPERTY(bool isExistingFile READ isExistingFile NOTIFY stringChanged)

public:
    explicit StringTranslator(Property* property);

    // The text up to the flag byte or the first NUL; null for a value of one byte or none.
    QString string() const override;
    void onStateChanged() override;

    virtual const char* valueClassName() const { return "DiscreteValue"; }
    virtual QString text() const { return string(); }

    // A different text is set keeping the repeat flag; the same text is set
    // again only when the flag is on.
    void setString(const QString& text);
    void setStringUtf8(const char* utf8Text);
    QString translatedString() const;
    // The text, cleaned as a path, names an existing folder (the empty text: the working folder).
    bool isExistingPath() const;
    bool isExistingFile() const;

signals:
    void stringChanged();

private:
    void setText(const QByteArray& utf8);
};
