/*
 * Packs an assignment's fields and path into one value and unpacks them again. Each getter decodes
 * the property's current state afresh through fieldsOf and readAssignmentInfo, so no field is
 * cached here. A state change therefore only has to emit the signal and pass on to the base class.
 */
#include "translators/AssignmentInfoTranslator.h"

#include "state/ByteIO.h"
#include "state/StateTypes.h"

#include <QDebug>

namespace {

constexpr int32_t HeaderSize = 16;

AssignmentInfo fieldsOf(const State& s)
{
    AssignmentInfo info;
    // On failure the fields are left at zero, so pathToAssignment then yields
    // "/Engine/Device0/Assignment0". Each getter call logs again.
    if (!readAssignmentInfo(s, info))
        qWarning() << "AssignmentInfoTranslator: value of type" << s._type << "and" << s._size
                   << "bytes does not hold its fields and path; read as empty";
    return info;
}

} // namespace

bool readAssignmentInfo(const State& value, AssignmentInfo& out)
{
    out = AssignmentInfo();
    // Filled separately and copied out only after all checks, so a failed read never leaves half
    // the fields set.
    AssignmentInfo info;
    int32_t length = 0;
    if (!vyr::readLE(value, 0, info.device) || !vyr::readLE(value, 1, info.type)
        || !vyr::readLE(value, 4, info.flags) || !vyr::readLE(value, 8, info.assignment)
        || !vyr::readLE(value, 12, length))
        return false;
    // The path and its zero byte must lie inside the value.
    if (length < 0 || int64_t(HeaderSize) + length + 1 > value._size)
        return false;
    // The 64-bit sum above cannot wrap for a huge length; a 5-byte path needs 22 bytes in all.
    info.path = QByteArray(value.data() + HeaderSize, length);
    out = info;
    return true;
}

AssignmentInfoTranslator::~AssignmentInfoTranslator() = default;

void AssignmentInfoTranslator::onStateChanged()
{
    emit changed();
    Translator::onStateChanged();
}

QString AssignmentInfoTranslator::path() const
{
    return QString::fromUtf8(fieldsOf(propertyState()).path);
}

QString AssignmentInfoTranslator::pathToAssignment() const
{
    const AssignmentInfo info = fieldsOf(propertyState());
    return QStringLiteral("/Engine/Device%1/Assignment%2").arg(int(info.device)).arg(info.assignment);
}

int AssignmentInfoTranslator::type() const
{
    return fieldsOf(propertyState()).type;
}

int AssignmentInfoTranslator::flags() const
{
    return fieldsOf(propertyState()).flags;
}

int AssignmentInfoTranslator::device() const
{
    return fieldsOf(propertyState()).device;
}

int AssignmentInfoTranslator::assignment() const
{
    return fieldsOf(propertyState()).assignment;
}

State makeAssignmentInfoState(const QString& path, int assignment, uint8_t device, uint8_t type, int flags)
{
    const QByteArray utf8 = path.toUtf8();
    State s = State::allocate(StateType::AssignmentInfo, HeaderSize + utf8.size() + 1);
    vyr::writeLE(s, 0, device);
    vyr::writeLE(s, 1, type);
    vyr::writeLE<int32_t>(s, 4, flags);
    vyr::writeLE<int32_t>(s, 8, assignment);
    // Counts UTF-8 bytes, not characters, and leaves out the closing zero byte.
    vyr::writeLE<int32_t>(s, 12, utf8.size());
    std::memcpy(s.mutableData() + HeaderSize, utf8.constData(), size_t(utf8.size()));
    return s;
}
