#pragma once
// The translator of a buffer (type 22): a sub-type number and raw payload
// bytes, with the sub-type as a QML property.
//
//   subType (int32), then the payload
//
// Thread safety: as for every translator.

#include "translators/Translator.h"

#include <QByteArray>

class BufferTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(int subType READ subType NOTIFY subTypeChanged)
public:
    using Translator::Translator;
    ~BufferTranslator() override;

    void onStateChanged() override;
    virtual const char* valueClassName() const;

    // 0 (with a log line) for a value too short to hold it.
    int subType() const;
    // A copy of the bytes after the sub-type.
    QByteArray payload() const;

signals:
    void subTypeChanged();
};

// n bytes of payload (a negative n counts as none).
State makeBufferState(int subType, const char* bytes, int n);
