/*
 * Loads and saves the mapping files of MIDI controllers and the keyboard. A load parses and checks
 * the document before it clears the device, so a refused file leaves the present assignments
 * alone. The user's file is tried before the preset of the same name; one that cannot be used is
 * set aside or, failing that, remembered in m_unreadFiles so that the save functions do not write
 * over it. A save builds a document, writes it to a temporary file, reads that back and then
 * renames it over the old file.
 */
#include "controllers/AssignmentFiles.h"

#include "controllers/GuardedXml.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIOutputAssignment.h"
#include "state/DamagedFile.h"
#include "state/SaveFileCommit.h"
#include "state/UserMessages.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The loaders search for these element names and the savers write them, so changing one makes
// existing files lose the entries stored under it.
const QString InputTag = QStringLiteral("ZorletMIDIInputAssignment");
const QString OutputTag = QStringLiteral("ZorletMIDIOutputAssignment");
const QString KeyTag = QStringLiteral("KeyAssignment");
const QString DelayTag = QStringLiteral("InitialOutputSendDelay");
const QString DeviceRoot = QStringLiteral("ZorletMIDIDeviceAssignments");
const QString KeyboardRoot = QStringLiteral("ZorletKeyboardAssignments");

// Room for every assignment with its four conditions, the root and the delay.
GuardedXmlLimits fileLimits()
{
    GuardedXmlLimits limits;
    // Five elements per assignment: its own and up to four Condition children.
    limits.maxElements = AssignmentFiles::MaxAssignments * 5 + 16;
    return limits;
}

// Both bounds are inclusive. They are 64-bit so that a number beyond the int range can still be
// compared and reported.
struct Range
{
    const char* attribute;
    int64_t low;
    int64_t high;
};

// Attributes missing from these tables are not checked here. The lower bounds differ on purpose of
// the table: InputIndex2 may be -1, InputIndex1 may not.
const Range InputRanges[] = {{"InputChannel", -1, 15},       {"InputIndex1", 0, 127},
                             {"InputIndex2", -1, 127},       {"DirectFeedbackIndex", -1, 127},
                             {"NoteRange", 1, 128},          {"ChangeIndex", -127, 127}};
const Range OutputRanges[] = {{"OutputChannel", 0, 15}, {"NoteRange", 1, 128}};
const Range KeyRanges[] = {{"Key", 0, INT_MAX}};

// Why the element cannot be used, or empty. An absent attribute is fine.
template <size_t N>
QString outOfRange(const QDomElement& e, const Range (&ranges)[N])
{
    for (const Range& r : ranges) {
        const QString name = QLatin1String(r.attribute);
        // An empty attribute counts as absent, so it does not make the element unusable.
        if (!e.hasAttribute(name) || e.attribute(name).isEmpty())
            continue;
        const QString text = e.attribute(name);
        bool ok = false;
        // " 12 " passes after trimming and "12a" fails to parse. An InputIndex1 of 200 gives
        // "InputIndex1 200 outside 0..127". The first problem found ends the check, and the quoted
        // text is cut to 32 characters to keep the log line short.
        const qlonglong value = text.trimmed().toLongLong(&ok);
        if (!ok || value < r.low || value > r.high)
            return QStringLiteral("%1 %2 outside %3..%4").arg(name, text.left(32)).arg(r.low).arg(r.high);
    }
    return QString();
}

// The usable elements of a file: those of tag in document order, at any depth,
// less the ones with a value out of range (each logged).
template <size_t N>
std::vector<QDomElement> usableElements(const QDomDocument& doc, const QString& tag, const Range (&ranges)[N],
                                        const QString& path, int32_t& counted)
{
    std::vector<QDomElement> usable;
    const QDomNodeList nodes = doc.elementsByTagName(tag);
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomElement e = nodes.at(i).toElement();
        // The caller passes the same counter for inputs and outputs, so numbering runs on: after
        // three inputs the first output is logged as element 4. Skipped elements are counted too.
        ++counted;
        const QString problem = outOfRange(e, ranges);
        if (problem.isEmpty())
            usable.push_back(e);
        else
            qWarning().noquote() << QStringLiteral("file %1: element %2: %3, skipped").arg(path).arg(counted).arg(problem);
    }
    return usable;
}

// Reads the file; logs the reason and answers false when it is not usable.
bool readDocument(const QString& path, QDomDocument& doc, const char* cannotOpen)
{
    QString reason;
    switch (readGuardedXml(path, doc, "ZorletEngine", &reason, fileLimits())) {
    case GuardedXmlResult::Ok:
        return true;
    case GuardedXmlResult::CannotOpen:
        // cannotOpen is used as a printf format and must contain exactly one %s, for the path.
        qDebug().noquote() << QString::asprintf(cannotOpen, qUtf8Printable(path));
        return false;
    case GuardedXmlResult::Refused:
    case GuardedXmlResult::Malformed:
        qDebug().noquote() << "ZorletEngine: Cannot init dom document!";
        return false;
    }
    return false;
}

bool tooMany(const QString& path, int32_t count)
{
    // The callers pass the raw tag count, taken before the range check, so elements that would be
    // skipped still count. Exactly MaxAssignments is accepted.
    if (count <= AssignmentFiles::MaxAssignments)
        return false;
    qWarning().noquote() << QStringLiteral("file %1: %2 assignments, more than %3: not loaded")
                                .arg(path)
                                .arg(count)
                                .arg(AssignmentFiles::MaxAssignments);
    return true;
}

int countTag(const QDomDocument& doc, const QString& tag)
{
    return doc.elementsByTagName(tag).count();
}

// Attributes in the order the files have always had them; others after
// them by name. The DOM keeps no order of its own.
const QStringList& attributeOrder(const QString& tag)
{
    // The names must match the attributes letter for letter. One that is missing or misspelt here
    // is not lost; writeElement puts it after the listed ones.
    static const QStringList input{"DestinationPath", "RangeMax", "RangeMin", "ControllerType", "ButtonInteraction",
                                   "ButtonValue1", "ButtonValue2", "IncDecResolution", "IncDecFineResolution",
                                   "JogInteraction", "InputType", "InputIndex1", "InputIndex2", "InputChannel",
                                   "DirectFeedbackIndex", "NoteRange", "JogType", "ResetAfterJogUse", "JogSensivity",
                                   "JogAcceleration", "AutoRepeat", "Invert", "SoftTakeOver", "ResetOnDeckSwitch",
                                   "ConditionOperator", "TellExpression", "DeckSwitch"};
    static const QStringList output{"SourcePath", "Mode", "OutputType", "OutputIndex", "OutputChannel", "NoteRange",
                                    "Invert", "FlashInBeatSpeed", "PulseLength", "MaxValue", "MinValue",
                                    "ConditionOperator", "DeckSwitch"};
    static const QStringList key{"DestinationPath", "Key", "KeyValue1", "KeyValue2", "IncDecResolution",
                                 "IncDecFineResolution", "KeyInteraction", "AutoRepeat", "ConditionOperator",
                                 "UseScanCode", "TellExpression", "DeckSwitch", "ResetOnDeckSwitch"};
    static const QStringList condition{"Name", "Value"};
    static const QStringList none;
    if (tag == InputTag)
        return input;
    if (tag == OutputTag)
        return output;
    if (tag == KeyTag)
        return key;
    if (tag == QLatin1String("Condition"))
        return condition;
    // Other elements, such as the roots, get an empty list, and their attributes are then written
    // in name order.
    return none;
}

void writeElement(QXmlStreamWriter& w, const QDomElement& e)
{
    const bool hasChildren = !e.firstChildElement().isNull();
    // Children are checked first because text() also gathers the text of descendants. An element
    // with text is written without its attributes, which suits the delay element: it has none.
    const bool hasText = !hasChildren && !e.text().isEmpty();
    if (hasText) {
        w.writeTextElement(e.tagName(), e.text());
        return;
    }
    if (hasChildren)
        w.writeStartElement(e.tagName());
    else
        w.writeEmptyElement(e.tagName());
    const QDomNamedNodeMap attributes = e.attributes();
    QStringList names;
    for (int i = 0; i < attributes.count(); ++i)
        names << attributes.item(i).nodeName();
    // Sorting makes the result independent of the order the DOM hands out, so an unchanged mapping
    // is written the same way each time. A Condition with Value, Extra and Name comes out as Name,
    // Value, Extra.
    std::sort(names.begin(), names.end());
    const QStringList& order = attributeOrder(e.tagName());
    for (const QString& name : order) {
        if (names.contains(name))
            w.writeAttribute(name, e.attribute(name));
    }
    for (const QString& name : names) {
        if (!order.contains(name))
            w.writeAttribute(name, e.attribute(name));
    }
    // writeEmptyElement opens nothing that needs closing; an end call here would close the parent
    // instead.
    if (!hasChildren)
        return;
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        writeElement(w, c);
    w.writeEndElement();
}

// The document's text as the files are laid out: a doctype named after the
// root, no XML declaration, one space per level.
QByteArray serialise(const QDomDocument& doc)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(1);
    const QDomElement root = doc.documentElement();
    w.writeDTD(QStringLiteral("<!DOCTYPE %1>").arg(root.tagName()));
    writeElement(w, root);
    w.writeEndDocument();
    // Auto-formatting starts the doctype on a new line of its own.
    while (out.startsWith('\n'))
        out.remove(0, 1);
    return out;
}

// Writes all of text into the open, still empty file and makes it durable;
// false with the system's reason otherwise. A disk that fills up during a
// write takes part of it first, and QFile reports such a short write without
// a reason ("Unknown error"): the write of the rest is what meets the refusal.
bool writeDurably(QFile& file, const QByteArray& text, QString* why)
{
    // If 4096 of 10000 bytes are taken, data moves on by 4096 and left becomes 5904. The next call
    // then either continues or returns the real error. Writing to the handle directly also leaves
    // nothing waiting in QFile's own buffer when fsync runs.
    const char* data = text.constData();
    size_t left = size_t(text.size());
    while (left > 0) {
        const ssize_t written = ::write(file.handle(), data, left);
        // A signal interrupted the call before it took any byte, so the same range is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // Zero has to end the loop as well, since without progress it would never finish.
        if (written <= 0) {
            *why = written < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("nothing was written");
            return false;
        }
        data += written;
        left -= size_t(written);
    }
    // The data must reach the disk before the caller renames the file; otherwise a crash could
    // leave the final name on incomplete content.
    if (::fsync(file.handle()) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

// A folder's entry holding the rename, made durable.
void syncFolder(const QString& path)
{
    // Best effort: the rename has already happened, so a failure here is not reported and does not
    // undo the save.
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Why a mapping that parsed holds nothing its reader can take, in words for
// the user; empty when it is of its kind. The reader takes its entries at any
// depth below any root and every attribute is optional, so only a file that
// gives it nothing at all counts: no entry under a root that is not the
// mapping's own, a mapping's root holding only elements the reader does not
// know, or entries of which not one names what it answers to (the key of a
// key entry; the note or controller of a MIDI input; a MIDI output takes its
// defaults by design).
QString mappingShapeProblem(const QDomDocument& doc, AssignmentFiles::MappingKind kind)
{
    const bool keyboard = kind == AssignmentFiles::MappingKind::Keyboard;
    const QDomElement root = doc.documentElement();
    const QString expected = keyboard ? KeyboardRoot : DeviceRoot;
    // A MIDI mapping counts inputs and outputs together, so a file with outputs alone is not
    // treated as empty.
    const int entries = keyboard ? countTag(doc, KeyTag) : countTag(doc, InputTag) + countTag(doc, OutputTag);
    if (entries == 0) {
        if (root.tagName() != expected)
            return QCoreApplication::translate("ZorletGUI", "the root element is <%1>, not <%2>")
                .arg(root.tagName(), expected);
        const QDomElement first = root.firstChildElement();
        // The right root with nothing in it is a valid mapping, the one saved after the last
        // assignment was removed.
        if (first.isNull())
            return QString();
        for (QDomElement e = first; !e.isNull(); e = e.nextSiblingElement()) {
            // saveMIDIAssignments writes a delay even for a controller without assignments, so a
            // delay alone is accepted.
            if (!keyboard && e.tagName() == DelayTag)
                return QString();
        }
        return QCoreApplication::translate("ZorletGUI", "it holds no assignment, only <%1>").arg(first.tagName());
    }
    const QString needed = keyboard ? QStringLiteral("Key") : QStringLiteral("InputIndex1");
    const QDomNodeList needing = doc.elementsByTagName(keyboard ? KeyTag : InputTag);
    // A file that holds nothing but outputs ends here, as there is no input that would have to
    // name a note.
    if (needing.isEmpty())
        return QString();
    for (int i = 0; i < needing.count(); ++i) {
        // One named entry is enough to accept the file. Its value is not judged here: an
        // InputIndex1 of 200 passes, and usableElements skips that element later.
        if (!needing.at(i).toElement().attribute(needed).isEmpty())
            return QString();
    }
    return keyboard ? QCoreApplication::translate("ZorletGUI", "no entry names its key")
                    : QCoreApplication::translate("ZorletGUI", "no input entry names its note or controller");
}

// Tells that the user's own mapping file was set aside as aside, and why:
// once, the mark beside aside stays until the message is taken to be shown.
void tellSetAside(const QString& path, bool keyboard, const QString& reason, const QString& aside)
{
    // The callback copies aside because it may run long after this function has returned.
    vyr::postUserMessage(
        keyboard ? QCoreApplication::translate("ZorletGUI", "Your keyboard mapping %1 cannot be read: %2. It is set "
                                                            "aside as %3; the preset mapping is used.",
                                               "%2 says why")
                       .arg(path, reason, aside)
                 : QCoreApplication::translate("ZorletGUI", "Your controller mapping %1 cannot be read: %2. It is set "
                                                            "aside as %3; the controller's preset mapping is used "
                                                            "where there is one.",
                                               "%2 says why")
                       .arg(path, reason, aside),
        [aside] { vyr::markDamagedFileTold(aside); });
}

} // namespace

AssignmentFiles::AssignmentFiles()
    : m_sleep([](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
}

bool AssignmentFiles::loadMIDIAssignments(MIDIDevice* device, const QString& path)
{
    if (!device)
        return false;
    QDomDocument doc;
    if (!readDocument(path, doc, "ZorletEngine: Cannot open Input Assignment file %s !"))
        return false;
    // Parsing and applying are separate so that loadUserFile can examine a document and then apply
    // it without reading the file again.
    return applyMIDIDocument(device, doc, path);
}

bool AssignmentFiles::applyMIDIDocument(MIDIDevice* device, const QDomDocument& doc, const QString& path)
{
    // Must precede every change to the device, because a false return promises that its
    // assignments are untouched.
    if (tooMany(path, countTag(doc, InputTag) + countTag(doc, OutputTag)))
        return false;

    int32_t counted = 0;
    const std::vector<QDomElement> inputs = usableElements(doc, InputTag, InputRanges, path, counted);
    const std::vector<QDomElement> outputs = usableElements(doc, OutputTag, OutputRanges, path, counted);
    bool hasDelay = false;
    int32_t delay = 0;
    // An empty node list yields a null element here, so no count is needed. When there are several
    // delays, the first one counts.
    const QDomElement delayElement = doc.elementsByTagName(DelayTag).at(0).toElement();
    if (!delayElement.isNull()) {
        hasDelay = true;
        bool ok = false;
        const qlonglong asked = delayElement.text().trimmed().toLongLong(&ok);
        // Text that is no number gives 0, and so does -5, the latter with a warning. hasDelay
        // stays true in both cases, so the device's delay is set to 0; without the element its
        // delay is left as it was.
        delay = ok ? int32_t(std::clamp<qlonglong>(asked, 0, MaxInitialOutputSendDelayMs)) : 0;
        if (ok && asked != delay)
            qWarning().noquote() << QStringLiteral("file %1: InitialOutputSendDelay %2 clamped to %3 ms")
                                        .arg(path)
                                        .arg(asked)
                                        .arg(delay);
    }

    // From here on nothing can fail: the device is changed.
    const bool wasEnabled = device->setInputEnabled(false);
    device->clearAssignments(false);
    if (hasDelay)
        device->setInitialOutputSendDelay(delay);
    for (const QDomElement& e : inputs) {
        MIDIInputAssignment* a = device->createInputAssignment(m_counter, nullptr, QString());
        // An input uses up two numbers and an output one: starting at 10, two inputs get 10 and 12
        // and the first output gets 14. The counter runs on across loads.
        m_counter += 2;
        a->readXml(e);
    }
    // Has to follow the last readXml, so that the tables are built from the settings just read.
    // Input is live again before the outputs are paced, so a long delay does not hold it up.
    device->rebuildAssignmentTables();
    device->setInputEnabled(wasEnabled);

    // The pacing is counted in the delays asked for, so a slow machine
    // cannot stretch a load without end.
    int64_t paced = 0;
    bool pacingStopped = false;
    for (const QDomElement& e : outputs) {
        MIDIOutputAssignment* o = device->createOutputAssignment(m_counter++, nullptr);
        o->readXml(e);
        o->conditionChanged();
        if (delay <= 0 || pacingStopped)
            continue;
        // With a limit of 1000 and a delay of 300, three pauses make 900; the fourth would reach
        // 1200, so pausing ends. The remaining outputs are still created, just without waiting,
        // and the flag keeps the warning to one.
        if (paced + delay > MaxPacingMs) {
            pacingStopped = true;
            qWarning().noquote() << QStringLiteral("file %1: feedback pacing stopped after %2 ms").arg(path).arg(paced);
            continue;
        }
        m_sleep(delay);
        paced += delay;
    }
    // Sent once at the end, when inputs and outputs are both in place.
    device->notifyAssignmentsChanged();
    return true;
}

bool AssignmentFiles::loadKeyboardAssignments(KeyboardDevice* keyboard, const QString& path)
{
    if (!keyboard)
        return false;
    // Checked before the file is read, so a call from the wrong thread changes nothing.
    if (!keyboard->onOwnerThread()) {
        qWarning().noquote() << QStringLiteral("file %1: the keyboard's assignments are loaded on its own thread only")
                                    .arg(path);
        return false;
    }
    QDomDocument doc;
    if (!readDocument(path, doc, "ZorletEngine: Cannot open Keyboard Assignment file %s !"))
        return false;
    return applyKeyboardDocument(keyboard, doc, path);
}

bool AssignmentFiles::applyKeyboardDocument(KeyboardDevice* keyboard, const QDomDocument& doc, const QString& path)
{
    // As with the MIDI document, the refusal comes before clearAssignments.
    if (tooMany(path, countTag(doc, KeyTag)))
        return false;
    int32_t counted = 0;
    const std::vector<QDomElement> keys = usableElements(doc, KeyTag, KeyRanges, path, counted);

    keyboard->clearAssignments(false);
    for (const QDomElement& e : keys) {
        KeyInputAssignment* a = keyboard->createAssignment(m_counter++);
        // Creation may yield no assignment; that entry is skipped, though its number is used up.
        if (a)
            a->readXml(e);
    }
    keyboard->rebuildAssignmentTables();
    keyboard->notifyAssignmentsChanged();
    return true;
}

bool AssignmentFiles::saveMIDIAssignments(MIDIDevice* device, const QString& path)
{
    if (!device)
        return false;
    // Asked before anything is built: the file on disk is still the user's own, which this run
    // could not load.
    if (isKeptUnsaved(path))
        return false;
    QDomDocument doc(DeviceRoot);
    QDomElement root = doc.createElement(DeviceRoot);
    doc.appendChild(root);
    // These counts are taken while writing and compared with the file read back in writeChecked.
    int32_t inputs = 0;
    int32_t outputs = 0;
    for (MIDIInputAssignment* a : device->inputAssignments()) {
        QDomElement e = doc.createElement(InputTag);
        a->writeXml(e);
        root.appendChild(e);
        ++inputs;
    }
    // A delay of 0 is left out of the file.
    if (device->initialOutputSendDelay() > 0) {
        QDomElement e = doc.createElement(DelayTag);
        e.appendChild(doc.createTextNode(QString::number(device->initialOutputSendDelay())));
        root.appendChild(e);
    }
    for (Assignment* a : device->outputAssignmentList()) {
        // The list is typed by the base class. An entry that is no MIDI output is neither written
        // nor counted, so the count agrees with the file.
        auto* o = dynamic_cast<MIDIOutputAssignment*>(a);
        if (!o)
            continue;
        QDomElement e = doc.createElement(OutputTag);
        o->writeXml(e);
        root.appendChild(e);
        ++outputs;
    }
    // The -1 for the keys tells writeChecked to compare inputs and outputs.
    return writeChecked(path, serialise(doc), inputs, outputs, -1);
}

bool AssignmentFiles::saveKeyboardAssignments(KeyboardDevice* keyboard, const QString& path)
{
    if (!keyboard)
        return false;
    // Off its thread the keyboard lists nothing: an empty file would replace the user's.
    if (!keyboard->onOwnerThread()) {
        qWarning().noquote() << QStringLiteral("file %1: the keyboard's assignments are saved on its own thread only")
                                    .arg(path);
        return false;
    }
    if (isKeptUnsaved(path))
        return false;
    QDomDocument doc(KeyboardRoot);
    QDomElement root = doc.createElement(KeyboardRoot);
    doc.appendChild(root);
    int32_t keys = 0;
    for (KeyInputAssignment* a : keyboard->assignments()) {
        QDomElement e = doc.createElement(KeyTag);
        a->writeXml(e);
        root.appendChild(e);
        ++keys;
    }
    // A count of 0 still selects the keyboard comparison, so an empty keyboard mapping can be
    // saved.
    return writeChecked(path, serialise(doc), -1, -1, keys);
}

bool AssignmentFiles::writeChecked(const QString& path, const QByteArray& text, int32_t inputs, int32_t outputs,
                                   int32_t keys)
{
    const QString temp = path + QLatin1String(TempSuffix);
    // Common exit for failures after the temporary file was opened: removes it, logs the reason
    // and returns false, so the old file remains.
    auto fail = [&](const QString& why) {
        QFile::remove(temp);
        qWarning().noquote() << QStringLiteral("file %1 not saved: %2; %3")
                                    .arg(path, why, vyr::keptAfterFailedSave(path));
        return false;
    };
    {
        // The inner block closes the file before it is read back and renamed.
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // Does not go through fail, which would remove a file this call could not even open.
            qWarning().noquote() << QStringLiteral("file %1 not saved: cannot write %2: %3")
                                        .arg(path, temp, file.errorString());
            return false;
        }
        QString why;
        if (!writeDurably(file, text, &why))
            return fail(QStringLiteral("cannot write %1: %2").arg(temp, why));
    }
    if (m_tempWritten)
        m_tempWritten(temp);

    QDomDocument back;
    GuardedXmlLimits limits = fileLimits();
    // Lifts the byte limit where needed, so that the read-back judges the content and not the
    // length: a text of 1500 bytes under a limit of 1000 is read with 1501.
    limits.maxBytes = std::max<int64_t>(limits.maxBytes, text.size() + 1);
    QString reason;
    if (readGuardedXml(temp, back, "ZorletEngine", &reason, limits) != GuardedXmlResult::Ok)
        return fail(QStringLiteral("read-back of %1 failed: %2").arg(temp, reason));
    // Compares counts, not contents: 12 inputs written and 11 found means failure, while a changed
    // attribute value would go unnoticed here.
    const bool same = keys >= 0 ? countTag(back, KeyTag) == keys
                                : countTag(back, InputTag) == inputs && countTag(back, OutputTag) == outputs;
    if (!same)
        return fail(QStringLiteral("read-back of %1 holds other assignments than were written").arg(temp));
    // One step: the old file stays whole until the new one takes its name.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QStringLiteral("cannot rename %1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(errno))));
    // After the rename, since it is the folder's new entry that has to be stored.
    syncFolder(path);
    qDebug().noquote() << QStringLiteral("ZorletEngine: saved %1").arg(path);
    return true;
}

QString AssignmentFiles::midiFileName(const QString& displayName)
{
    QString name;
    name.reserve(displayName.size());
    // "My Pad/2" becomes "MyPad_2Assignments.xml". Names that differ only in spaces share one
    // file.
    for (const QChar c : displayName) {
        if (c == QLatin1Char(' '))
            continue;
        // A slash or backslash could otherwise act as a path separator and lead out of the mapping
        // folder.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            name += QLatin1Char('_');
        else
            name += c;
    }
    // Only the first character matters: a leading dot would make the file hidden.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name + QStringLiteral("Assignments.xml");
}

QString AssignmentFiles::baseFileName(const QString& displayName)
{
    const QString name = midiFileName(displayName);
    // "Pad (2)" has already lost its space, so the stem is "Pad(2)" with n = 6: the bracket is at
    // 3, the digit at 4, and the result is "PadAssignments.xml". "Pad (12)" has a 1 at n - 3 and
    // gives an empty string.
    const QString stem = name.left(name.size() - int(qstrlen("Assignments.xml")));
    const int n = stem.size();
    // The length test comes first to keep the indexes valid. isDigit also accepts digits of other
    // scripts, which the comparison with '9' excludes.
    if (n < 3 || stem[n - 3] != QLatin1Char('(') || !stem[n - 2].isDigit() || stem[n - 2].unicode() > '9'
        || stem[n - 1] != QLatin1Char(')'))
        return QString();
    return stem.left(n - 3) + QStringLiteral("Assignments.xml");
}

QString AssignmentFiles::fileIn(const QString& folder, const QString& fileName)
{
    return QDir(folder).filePath(fileName);
}

QStringList AssignmentFiles::midiFileCandidates(const QString& displayName, const QString& userFolder,
                                                const QString& presetFolder)
{
    const QString name = midiFileName(displayName);
    // The order is the one loadMIDIDeviceFile tries, so the two must be changed together. "Pad
    // (2)" gives four paths, "Pad" two.
    QStringList files{fileIn(userFolder, name), fileIn(presetFolder, name)};
    const QString base = baseFileName(displayName);
    if (!base.isEmpty())
        files << fileIn(userFolder, base) << fileIn(presetFolder, base);
    return files;
}

bool AssignmentFiles::loadMIDIDeviceFile(MIDIDevice* device, const QString& displayName, const QString& userFolder,
                                         const QString& presetFolder)
{
    if (!device)
        return false;
    QStringList names{midiFileName(displayName)};
    const QString base = baseFileName(displayName);
    if (!base.isEmpty())
        names << base;
    // For each name the user's file goes before the preset, but a full name's preset still wins
    // over a user file under the base name.
    for (const QString& name : qAsConst(names)) {
        const QString user = fileIn(userFolder, name);
        if (loadUserFile(user, MappingKind::MIDI,
                         [&](const QDomDocument& doc) { return applyMIDIDocument(device, doc, user); }))
            return true;
        if (loadMIDIAssignments(device, fileIn(presetFolder, name)))
            return true;
    }
    return false;
}

bool AssignmentFiles::loadKeyboardFile(KeyboardDevice* keyboard, const QString& userFolder,
                                       const QString& presetFolder)
{
    const QString name = QLatin1String(KeyboardFileName);
    const QString user = fileIn(userFolder, name);
    // Off its thread the keyboard takes nothing: its file is no worse for that.
    if (keyboard && keyboard->onOwnerThread()
        && loadUserFile(user, MappingKind::Keyboard,
                        [&](const QDomDocument& doc) { return applyKeyboardDocument(keyboard, doc, user); }))
        return true;
    // Also reached with no keyboard or on the wrong thread; loadKeyboardAssignments then refuses
    // by itself.
    return loadKeyboardAssignments(keyboard, fileIn(presetFolder, name));
}

bool AssignmentFiles::loadUserFile(const QString& path, MappingKind kind,
                                   const std::function<bool(const QDomDocument&)>& apply)
{
    // A missing file is the normal case and is passed over without a message.
    if (!QFileInfo::exists(path))
        return false;
    const bool keyboard = kind == MappingKind::Keyboard;
    QDomDocument doc;
    QString logReason;
    QString reason;
    switch (readGuardedXml(path, doc, "ZorletEngine", &logReason, fileLimits())) {
    case GuardedXmlResult::Ok:
        reason = mappingShapeProblem(doc, kind);
        if (reason.isEmpty()) {
            // Both apply functions return false for too many assignments alone, which is why that
            // reason can be named below. Another way for them to fail would need its own text
            // here.
            if (apply(doc))
                return true;
            reason = QCoreApplication::translate("ZorletGUI", "it holds more than %1 assignments")
                         .arg(MaxAssignments);
        }
        logReason = reason;
        break;
    case GuardedXmlResult::CannotOpen:
        // No right to read it: not damaged, so it stays where it is (below).
        break;
    case GuardedXmlResult::Refused:
    case GuardedXmlResult::Malformed:
        reason = QCoreApplication::translate("ZorletGUI", "it is damaged");
        break;
    }

    // The file the program saves at exit or when the device closes: what the
    // device takes instead would replace the user's own mapping.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (m_unreadFiles.contains(absolute))
        return false; // told already
    const QString what = keyboard ? QStringLiteral("The keyboard mapping") : QStringLiteral("The controller mapping");
    const QString aside =
        reason.isEmpty() ? QString() : vyr::setAsideDamagedFile(path, what, logReason, QStringList(), reason);
    // Reached in two ways: the file could not be opened, or setting it aside failed. In both it is
    // still in its place, so it is recorded against later saves.
    if (aside.isEmpty()) {
        m_unreadFiles << absolute;
        qWarning().noquote() << QStringLiteral("%1 %2 cannot be read (%3): it is left as it is and not saved over in "
                                               "this run")
                                    .arg(what, path, logReason);
        vyr::postUserMessage(
            keyboard ? QCoreApplication::translate("ZorletGUI", "Your keyboard mapping %1 cannot be read. The preset "
                                                                "mapping is used; your file is left as it is.")
                           .arg(path)
                     : QCoreApplication::translate("ZorletGUI", "Your controller mapping %1 cannot be read. The "
                                                                "controller's preset mapping is used where there is "
                                                                "one; your file is left as it is.")
                           .arg(path));
        return false;
    }
    tellSetAside(path, keyboard, reason, aside);
    // False although the file was dealt with, because the caller has to go on to the preset.
    return false;
}

void AssignmentFiles::tellUntoldSetAside(const QString& userFolder)
{
    // Covers files set aside earlier whose message was never marked as told, for instance because
    // the program ended first.
    for (const vyr::UntoldDamagedFile& untold : vyr::untoldDamagedFilesIn(userFolder)) {
        const QString name = QFileInfo(untold.path).fileName();
        // The folder may hold other damaged files; the ending picks out the mappings, and the
        // keyboard's fixed name then selects the wording.
        if (!untold.setAside || !name.endsWith(QLatin1String("Assignments.xml")))
            continue;
        tellSetAside(untold.path, name == QLatin1String(KeyboardFileName), untold.reason, untold.file);
    }
}

bool AssignmentFiles::isKeptUnsaved(const QString& path) const
{
    // Nothing in these functions takes a path off the list, so the refusal lasts as long as this
    // object.
    if (!m_unreadFiles.contains(QFileInfo(path).absoluteFilePath()))
        return false;
    qWarning().noquote() << QStringLiteral("file %1 not saved: it could not be read in this run and could not be set "
                                           "aside")
                                .arg(path);
    return true;
}

bool AssignmentFiles::loadPresetAssignments(MIDIDevice* device, KeyboardDevice* keyboard, int32_t kind,
                                            const QString& displayName, const QString& presetFolder)
{
    // Kind 1 is the keyboard and 0 a MIDI controller; other kinds load nothing. The user's files
    // are not looked at, so this brings back the preset even where a user mapping exists.
    if (kind == 1)
        return loadKeyboardAssignments(keyboard, fileIn(presetFolder, QLatin1String(KeyboardFileName)));
    if (kind != 0 || !device)
        return false;
    if (loadMIDIAssignments(device, fileIn(presetFolder, midiFileName(displayName))))
        return true;
    const QString base = baseFileName(displayName);
    // For "Pad (2)" this tries the preset of "Pad"; a name without such a number has an empty base
    // and ends with false.
    return !base.isEmpty() && loadMIDIAssignments(device, fileIn(presetFolder, base));
}

bool AssignmentFiles::hasPresetAssignments(int32_t kind, bool hasPortIndex, const QString& displayName,
                                           const QString& presetFolder)
{
    // Answered without looking at the disk, so a true here does not prove that loading will
    // succeed.
    if (kind == 1)
        return true;
    return kind == 0 && hasPortIndex && QFileInfo(fileIn(presetFolder, midiFileName(displayName))).isFile();
}
