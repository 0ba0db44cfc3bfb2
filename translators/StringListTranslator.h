#pragma once
// The translator of a choice of one entry from a list of texts (value type 4):
// a mode switch, a list of devices, skins or languages. The value holds the
// list itself with the selected, default and stored entry, so the control can
// be shown as a drop-down in QML and stepped, reset and recalled by a
// controller, to which it presents itself as a "DiscreteValue".
//
//   map->createProperty(p, path, makeStringListState(0, 0, {"Off", "Low", "High"}), false);
//   p->translator<StringListTranslator>()->setIndex(2);
//
// The list is replaced as a whole value; index changes travel as messages.
// Indexes are stored as sent: readers treat one outside the list as no entry.
// Any thread may call any operation (reads copy the value, writes send one
// message or value).

#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace StringListMessage {
enum : int32_t {
    SetIndex = 1035,    // int32 index, int32 source word, int32 kind (note the order)
    StoreIndex = 1036,  // int32
    SetEditable = 1037, // byte
};
} // namespace StringListMessage

// A read-only view of a type-4 value whose layout has been checked: every
// entry offset and text lies inside the value.
class StringListView
{
public:
    static constexpr int32_t HeaderSize = 28;

    // False for a value without bytes and (with a log line) for a malformed one.
    bool read(const State& value);

    int32_t lastChangeKind = 0;
    int32_t lastSource = 0;
    bool editable = true;
    int32_t count = 0;
    int32_t defaultIndex = 0;
    int32_t index = 0;
    int32_t storedIndex = 0;

    // The UTF-8 bytes of entry i (0 <= i < count); empty when its offset is broken.
    QByteArray entry(int32_t i) const;
    int32_t find(const char* utf8Text) const;

private:
    State m_value;
};

// A fresh value from one comma-separated UTF-8 text: "a,b," gives a and b,
// ",a" gives an empty entry and a, the empty text no entries.
State makeStringListStateFromString(int index, int defaultIndex, const std::string& utf8Entries);
// A fresh value from a list: every entry stays one entry, commas included.
State makeStringListState(int index, int defaultIndex, const QStringList& entries);

// Helpers on type-4 values for code that holds a value and no translator.
int stringListIndexFromValue(float x, const State& value);
float stringListValueFromIndex(int index, const State& value);
int stringListFindEntry(const char* utf8Text, const State& value);
int stringListCurrentIndex(const State& value);

class StringListTranslator : public Translator, public ExternalControllerTranslator
{
    Q_OBJECT
    Q_INTERFACES(ExternalControllerTranslator)
    Q_PROPERTY(float value READ value WRITE setQmlValue NOTIFY valueChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY valueChanged)
    Q_PROPERTY(int defaultIndex READ defaultIndex NOTIFY valueChanged)
    Q_PROPERTY(int numEntries READ numEntries NOTIFY stringChanged)
    Q_PROPERTY(QStringList entries READ entries WRITE setEntries NOTIFY stringChanged)
    Q_PROPERTY(QStringList translatedEntries READ translatedEntries NOTIFY stringChanged)
    Q_PROPERTY(QString string READ string NOTIFY stringChanged)
    Q_PROPERTY(QString translatedString READ translatedString NOTIFY stringChanged)
    Q_PROPERTY(bool state READ state WRITE setOn NOTIFY toggled)

public:
    explicit StringListTranslator(Property* property);

    // Translator
    State translateMessage(State current, const State& message) override;
    // The selected entry; null for an index outside the list.
    QString string() const override;
    void onStateChanged() override;

    virtual QString entriesText() const;
    virtual QStringList entries() const;
    virtual QStringList translatedEntries() const;
    // Replaces the whole value: the new list with index 0 and default index 0.
    virtual void setEntries(const QStringList& entries);
    virtual void setOn(bool on);
    virtual bool state() const;

    int numEntries() const;
    int index() const;
    int defaultIndex() const;
    QString translatedString() const;
    int indexOf(const char* utf8Text) const;
    // Selects entry i (kind -1); an index outside the list sends nothing.
    void setIndex(int i);
    void setQmlValue(float value) { setValue(value, ChangeSource::Internal, ChangeKind::Plain); }

    // ExternalControllerTranslator
    void setValue(float value, int source, int changeKind) override;
    float value() const override;
    float defaultValue() const override;
    void resetToDefault() override;
    void storeValue() override;
    void recallStoredValue() override;
    void catchValue() override {}
    const char* valueClassName() const override { return "DiscreteValue"; }
    QString text() const override { return string(); }
    int32_t lastChangeKind() const override;
    bool flashing() const override { return false; }
    void setFlashing(bool) override {}
    bool editable() const override;
    void setEditable(bool on) override;
    void setShowSoft(bool) override {}
    float unnormalized() const override;

signals:
    void valueChanged();
    void stringChanged();
    void flashChanged();
    void toggled();
    void editableChanged();

public slots:
    // One entry per step, whatever diff; wraps to the opposite limit when roundRobin.
    void incValue(float diff, float limit, float lowLimit, bool roundRobin) override;
    void decValue(float diff, float limit, float highLimit, bool roundRobin) override;

private:
    bool current(StringListView& view) const;
    void sendIndex(int32_t index, int32_t source, int32_t kind);
};
