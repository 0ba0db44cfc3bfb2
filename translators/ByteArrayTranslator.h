#pragma once
// The translator of a byte array (type 14): the value's bytes are the array
// itself, as the QML property `bytearray` (saved view layouts and the like).
//
// Thread safety: as for every translator.

#include "translators/Translator.h"

#include <QByteArray>

class ByteArrayTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(QByteArray bytearray READ bytearray WRITE setBytearray NOTIFY valueChanged)
public:
    using Translator::Translator;
    ~ByteArrayTranslator() override;

    void onStateChanged() override;

    // A copy of the bytes; empty for an empty value.
    QByteArray bytearray() const;
    // Sets a copy of the bytes, also when they equal the stored ones.
    void setBytearray(const QByteArray& bytes);

signals:
    void valueChanged();
};

// An empty byte array.
State makeByteArrayState();
