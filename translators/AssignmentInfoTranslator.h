#pragma once
// The translator of an assignment info (type 19): which controller device and
// assignment a value describes, the assignment's kind and flags, and the path
// it drives, as read-only QML properties.
//
//   device (uint8), type (uint8), 2 padding bytes, flags (int32),
//   assignment (int32), n (int32), n bytes of UTF-8 path, a zero byte
//
// The path length is checked against the value's size before the path is
// read: a short or hostile value reads as empty, with a log line.
// Thread safety: as for every translator.

#include "translators/Translator.h"

#include <QString>

class AssignmentInfoTranslator : public Translator
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString pathToAssignment READ pathToAssignment NOTIFY changed)
    Q_PROPERTY(int type READ type NOTIFY changed)
    Q_PROPERTY(int flags READ flags NOTIFY changed)
public:
    using Translator::Translator;
    ~AssignmentInfoTranslator() override;

    void onStateChanged() override;

    QString path() const;
    // "/Engine/Device<device>/Assignment<assignment>".
    QString pathToAssignment() const;
    int type() const;
    int flags() const;
    int device() const;
    int assignment() const;

signals:
    void changed();
};

State makeAssignmentInfoState(const QString& path, int assignment, uint8_t device, uint8_t type, int flags);

// The fields of an assignment-info value; false (all fields zero, no path)
// when the value is too short for its header or its path.
struct AssignmentInfo
{
    uint8_t device = 0;
    uint8_t type = 0;
    int32_t flags = 0;
    int32_t assignment = 0;
    QByteArray path;
};
bool readAssignmentInfo(const State& value, AssignmentInfo& out);
