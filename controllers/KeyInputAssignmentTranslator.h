#pragma once
// The translator of a key input assignment's settings (value type 18): which
// key of the computer keyboard (or which scan code) it listens to, what the
// key does to the target, and the range it maps into. The assignment editor
// reads and writes them as Qt properties; the key input assignment reads them
// through the typed reads; learning a key or a scan code starts here.
//
//   map->createProperty(p, "/Engine/Device0/Assignment7", makeKeyInputAssignmentState(), true);
//   p->translator<KeyInputAssignmentTranslator>()->setKey(Qt::Key_Space);
//
// The value is the assignment value with a 40-byte block of its own in front.
// Everything lives in the property's value; any thread may read and write.

#include "controllers/InputAssignmentTranslatorInterface.h"
#include "translators/AssignmentTranslator.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace KeyInputMessage {
enum : int32_t {
    ResetBlock = 1077,
    SetKey = 1078,
    SetKeyInteractionType = 1079,
    SetKeyValue1 = 1080,
    SetKeyValue2 = 1081,
    SetResolution = 1082,
    SetFineResolution = 1083,
    SetRangeMin = 1084,
    SetRangeMax = 1085,
    SetAutoRepeat = 1086,
    SetUseScanCode = 1087,
    SetResetOnDeckSwitch = 1088,
    SetLearnKey = 1089,
    SetLearnCode = 1090,
};
} // namespace KeyInputMessage

// Offsets in the own block.
namespace KeyInputLayout {
constexpr int32_t Key = 0;
constexpr int32_t KeyInteraction = 4;
constexpr int32_t KeyValue1 = 8;
constexpr int32_t KeyValue2 = 12;
constexpr int32_t Resolution = 16;
constexpr int32_t FineResolution = 20;
constexpr int32_t RangeMin = 24;
constexpr int32_t RangeMax = 28;
constexpr int32_t AutoRepeat = 32;
constexpr int32_t UseScanCode = 33;
constexpr int32_t ResetOnDeckSwitch = 34;
constexpr int32_t LearnKey = 35;
constexpr int32_t LearnCode = 36;
constexpr int32_t DefaultedBytes = 37; // the reset leaves the reserved bytes behind
constexpr int32_t Size = 40;
} // namespace KeyInputLayout

// The default type-18 value: no key, a hold action from 0 to 1.
State makeKeyInputAssignmentState();

class KeyInputAssignmentTranslator : public AssignmentTranslator, public InputAssignmentTranslatorInterface
{
    Q_OBJECT
    Q_INTERFACES(InputAssignmentTranslatorInterface)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY changed)
    Q_PROPERTY(int key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(int keyInteractionType READ keyInteractionType WRITE setKeyInteractionType NOTIFY changed)
    Q_PROPERTY(float value1 READ keyValue1 WRITE setKeyValue1 NOTIFY changed)
    Q_PROPERTY(float value2 READ keyValue2 WRITE setKeyValue2 NOTIFY changed)
    Q_PROPERTY(float resolution READ resolution WRITE setResolution NOTIFY changed)
    Q_PROPERTY(float fineResolution READ fineResolution WRITE setFineResolution NOTIFY changed)
    Q_PROPERTY(float rangeMin READ rangeMin WRITE setRangeMin NOTIFY changed)
    Q_PROPERTY(float rangeMax READ rangeMax WRITE setRangeMax NOTIFY changed)
    Q_PROPERTY(bool autoRepeat READ autoRepeat WRITE setAutoRepeat NOTIFY changed)
    Q_PROPERTY(bool useScanCode READ useScanCode WRITE setUseScanCode NOTIFY changed)
    Q_PROPERTY(bool resetOnDeckSwitch READ resetOnDeckSwitch WRITE setResetOnDeckSwitch NOTIFY changed)
    Q_PROPERTY(QStringList entriesKeyInteractionType READ entriesKeyInteractionType NOTIFY menusChanged)
    Q_PROPERTY(QStringList entriesValue READ entriesValue NOTIFY menusChanged)
    Q_PROPERTY(QString value1_string READ value1String NOTIFY changed)
    Q_PROPERTY(QString value2_string READ value2String NOTIFY changed)
    Q_PROPERTY(QString min_string READ minString NOTIFY changed)
    Q_PROPERTY(QString max_string READ maxString NOTIFY changed)
    Q_PROPERTY(QString resolution_string READ resolutionString NOTIFY changed)
    Q_PROPERTY(QString fineResolution_string READ fineResolutionString NOTIFY changed)
    Q_PROPERTY(QString keyText READ keyText NOTIFY changed)
    Q_PROPERTY(bool learnKey READ learnKey WRITE setLearnKey NOTIFY changed)
    Q_PROPERTY(bool learnCode READ learnCode WRITE setLearnCode NOTIFY changed)
    Q_PROPERTY(float maxReso READ maxReso NOTIFY changed)
    Q_PROPERTY(float maxFineReso READ maxFineReso NOTIFY changed)
    Q_PROPERTY(int minMax_type READ minMaxType NOTIFY changed)
    Q_PROPERTY(int value1_type READ value1Type NOTIFY changed)
    Q_PROPERTY(int value2_type READ value2Type NOTIFY changed)
    Q_PROPERTY(int value1_index READ value1Index WRITE setValue1Index NOTIFY changed)
    Q_PROPERTY(int value2_index READ value2Index WRITE setValue2Index NOTIFY changed)
    Q_PROPERTY(int min_index READ minIndex WRITE setMinIndex NOTIFY changed)
    Q_PROPERTY(int max_index READ maxIndex WRITE setMaxIndex NOTIFY changed)
    Q_PROPERTY(bool show_resolution READ showResolution NOTIFY changed)
    Q_PROPERTY(bool show_resetOnDeckSwitch READ showResetOnDeckSwitch NOTIFY changed)
    Q_PROPERTY(bool show_autorepeat READ showAutoRepeat NOTIFY changed)

public:
    explicit KeyInputAssignmentTranslator(Property* property);

    // Translator
    State translateMessage(State current, const State& message) override;
    void onStateChanged() override;
    void emitAllChanged() override;

    // InputAssignmentTranslatorInterface
    void setRangeMin(float value) override;
    float rangeMin() const override;
    void setRangeMax(float value) override;
    float rangeMax() const override;
    void setResetOnDeckSwitch(bool on) override;
    bool resetOnDeckSwitch() const override;
    QString path() const override;
    void setPath(const QString& path) override;

    // Typed reads of the own block.
    int key() const;
    int keyInteractionType() const;
    float keyValue1() const;
    float keyValue2() const;
    float resolution() const;
    float fineResolution() const;
    bool autoRepeat() const;
    bool useScanCode() const;
    bool learnKey() const;
    bool learnCode() const;

    // Setters: one change message each.
    void resetKeyBlock();
    void setKey(int key);
    void setKeyInteractionType(int interaction);
    void setKeyValue1(float value);
    void setKeyValue2(float value);
    void setResolution(float step);
    void setFineResolution(float step);
    void setAutoRepeat(bool on);
    void setUseScanCode(bool on);
    // Learning a key or a scan code into this assignment: the learner's
    // property names this assignment while the flag is on. Starting one kind
    // ends the other.
    void setLearnKey(bool on);
    void setLearnCode(bool on);

    // "Unassigned", "Key: ..." or "Scan Code: ...".
    QString keyText() const;

    QStringList entriesKeyInteractionType() const;
    QStringList entriesValue() const;
    QString value1String() const;
    QString value2String() const;
    QString minString() const;
    QString maxString() const;
    QString resolutionString() const;
    QString fineResolutionString() const;
    float maxReso() const;
    float maxFineReso() const;
    int minMaxType() const;
    int value1Type() const;
    int value2Type() const;
    int value1Index() const;
    void setValue1Index(int index);
    int value2Index() const;
    void setValue2Index(int index);
    int minIndex() const;
    void setMinIndex(int index);
    int maxIndex() const;
    void setMaxIndex(int index);
    bool showResolution() const;
    bool showResetOnDeckSwitch() const;
    bool showAutoRepeat() const;

signals:
    void menusChanged();

private:
    bool isIncDec() const;
    // Names this assignment in (or clears) the learner property at path.
    void announceLearning(const char* learnerPath, bool on);
    // True when the learner property at path names some assignment.
    bool learnerBusy(const char* learnerPath) const;
};
