/*
 * Finds a plug-in library inside one folder, loads it, checks its version and then passes MIDI
 * messages and display requests through its C functions. The constructor settles everything once
 * through load: it binds the functions, sets the two usable flags and opens the device handle. The
 * translate and display methods test those flags, wrap their arguments in a lambda and give it to
 * callForResults, which turns the plug-in's pointers into copied messages. The destructor closes
 * the handle before it unloads the library.
 */
#include "controllers/MIDITranslator.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// The record borrows the message's storage, so it holds only while the message lives and its bytes
// stay unchanged.
MIDITranslatorMessage recordOf(const vyrMidiMessage& message)
{
    MIDITranslatorMessage record;
    record.begin = message.bytes.data();
    record.end = record.begin + message.bytes.size();
    record.storageEnd = record.begin + message.bytes.capacity();
    record.time = message.time;
    return record;
}

template <class F>
F resolved(QLibrary& library, const char* name)
{
    return reinterpret_cast<F>(library.resolve(name));
}

long addressOf(const void* function)
{
    return long(reinterpret_cast<uintptr_t>(function));
}

} // namespace

// Works in two stages: the name is first checked as text, then links are resolved and the real
// path is compared with the folder. "Sub\Mixer.DLL" becomes "Sub/Mixer.so" below the folder.
QString MIDIDevice::MIDITranslator::resolveLibrary(const QString& folder, const QString& name, QString* why)
{
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return QString();
    };
    // Controller files written on Windows separate with backslashes.
    QString relative = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (relative.isEmpty())
        return refuse(QStringLiteral("no library named"));
    // A colon as second character marks a drive letter, as in "C:Mixer.dll", which the absolute
    // path test alone need not catch.
    if (QDir::isAbsolutePath(relative) || relative.startsWith(QLatin1Char('/'))
        || (relative.size() > 1 && relative.at(1) == QLatin1Char(':')))
        return refuse(QStringLiteral("an absolute name is not allowed"));
    // Compares whole steps, so "a..b.dll" passes while "../b.dll" is refused. The backslashes must
    // already be slashes here, or "..\b.dll" would count as one step.
    const QStringList steps = relative.split(QLatin1Char('/'));
    if (steps.contains(QStringLiteral("..")))
        return refuse(QStringLiteral("a \"..\" step leaves the translator folder"));
    if (relative.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive))
        relative = relative.left(relative.size() - 4) + QStringLiteral(".so");

    // Root and target both have their links resolved, so the prefix test below compares real
    // places.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (folder.isEmpty() || root.isEmpty())
        return refuse(QStringLiteral("the translator folder \"%1\" does not exist").arg(folder));
    const QFileInfo file(QDir(root).filePath(relative));
    const QString target = file.canonicalFilePath();
    if (target.isEmpty())
        return refuse(QStringLiteral("\"%1\" does not exist").arg(file.filePath()));
    // The added slash keeps a sibling out: with root "/opt/tr", "/opt/tr2/a.so" begins with the
    // root's text but not with "/opt/tr/".
    if (!target.startsWith(root + QLatin1Char('/')))
        return refuse(QStringLiteral("\"%1\" leads out of the translator folder").arg(file.filePath()));
    if (!QFileInfo(target).isFile())
        return refuse(QStringLiteral("\"%1\" is not a file").arg(target));
    return target;
}

MIDIDevice::MIDITranslator::MIDITranslator(const QString& folder, const QString& name)
{
    load(folder, name);
}

// Each early return leaves both usable flags false, and with them every translate and display call
// answers false without entering the library.
void MIDIDevice::MIDITranslator::load(const QString& folder, const QString& name)
{
    QString why;
    m_path = resolveLibrary(folder, name, &why);
    if (m_path.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Translator: library \"%1\" refused: %2").arg(name, why);
        return;
    }
    m_library.setFileName(m_path);
    if (!m_library.load()) {
        qWarning("Translator: Cannot load lib %s", m_path.toUtf8().constData());
        qWarning().noquote() << "Translator:" << m_library.errorString();
        return;
    }
    m_loaded = true;

    m_newDevice = resolved<MIDITranslatorNewDevice>(m_library, "newDevice");
    m_closeDevice = resolved<MIDITranslatorCloseDevice>(m_library, "closeDevice");
    m_handleIncoming = resolved<MIDITranslatorHandleIncoming>(m_library, "handleIncomingMidi");
    m_handleOutgoing = resolved<MIDITranslatorHandleOutgoing>(m_library, "handleOutcomingMidi");
    m_setText = resolved<MIDITranslatorSetText>(m_library, "setText");
    m_setNumber = resolved<MIDITranslatorSetNumber>(m_library, "setNumber");
    m_setTime = resolved<MIDITranslatorSetTime>(m_library, "setTime");
    m_getVersion = resolved<MIDITranslatorGetVersion>(m_library, "getVersion");
    qDebug(" Translator: Functions found %ld %ld %ld %ld", addressOf(reinterpret_cast<const void*>(m_newDevice)),
           addressOf(reinterpret_cast<const void*>(m_closeDevice)),
           addressOf(reinterpret_cast<const void*>(m_handleIncoming)),
           addressOf(reinterpret_cast<const void*>(m_handleOutgoing)));

    // The two parts are judged separately: a plug-in with only getVersion, newDevice and setText
    // is usable for displays, while its messages pass untranslated.
    const bool midiPart = m_getVersion && m_newDevice && m_closeDevice && m_handleIncoming && m_handleOutgoing;
    const bool displayPart = m_newDevice && (m_setText || m_setNumber || m_setTime);

    // A plug-in built for another contract is asked nothing else: its other
    // functions may take other arguments.
    const int32_t version = m_getVersion ? m_getVersion() : -1;
    // A missing getVersion counts as -1 and fails here too. The function pointers keep their
    // values after the unload, so the usable flags must stay false on this path.
    if (version != SupportedVersion) {
        if (m_getVersion)
            qWarning("Translator: %s has interface version %d, %d is needed; not used",
                     m_path.toUtf8().constData(), int(version), int(SupportedVersion));
        else
            qWarning("Translator: %s has no getVersion; not used", m_path.toUtf8().constData());
        m_library.unload();
        m_loaded = false;
        return;
    }
    // Both parts share the one handle, so newDevice runs once even when both are usable.
    m_midiUsable = midiPart;
    m_displayUsable = displayPart;
    if (m_midiUsable || m_displayUsable)
        m_newDevice(MIDI_TRANSLATOR_DEVICE_NAME, &m_handle);
}

MIDIDevice::MIDITranslator::~MIDITranslator()
{
    if (!m_loaded)
        return;
    // The flags tell that newDevice ran. A plug-in used only for displays may lack closeDevice,
    // hence the extra test.
    if ((m_midiUsable || m_displayUsable) && m_closeDevice) {
        std::lock_guard<std::mutex> lock(m_callMutex);
        m_closeDevice(m_handle);
    }
    m_library.unload();
}

// Appends to out and leaves its earlier content alone. A count of 200 becomes 127 and -3 becomes
// 0; unusable entries are skipped and the rest keep their order.
void MIDIDevice::MIDITranslator::copyResults(const MIDITranslatorMessage* const* results, int32_t count,
                                             std::vector<vyrMidiMessage>& out)
{
    // A plug-in is outside code: a count beyond the array or below zero, a
    // missing or backwards message must not take the program with it.
    count = std::clamp<int32_t>(count, 0, MaxResults);
    for (int32_t i = 0; i < count; ++i) {
        const MIDITranslatorMessage* r = results[i];
        if (!r || !r->begin || r->end <= r->begin)
            continue;
        const ptrdiff_t length = r->end - r->begin;
        // Exactly 65536 bytes still pass. The test comes before the narrowing to int, so the cast
        // cannot lose bits.
        if (length > MaxResultBytes)
            continue;
        out.emplace_back(r->begin, int(length), std::isfinite(r->time) ? r->time : 0.0);
    }
}

template <class Call>
void MIDIDevice::MIDITranslator::callForResults(Call&& call, std::vector<vyrMidiMessage>& out)
{
    // Zeroed, so a count larger than the number of entries written meets null pointers, which
    // copyResults skips.
    MIDITranslatorResults results = {};
    int32_t count = 0;
    std::lock_guard<std::mutex> lock(m_callMutex);
    call(results, &count);
    copyResults(results, count, out);
}

// A false return leaves out and *resend untouched. The plug-in writes to a local flag, so a caller
// may pass a null resend.
bool MIDIDevice::MIDITranslator::translateIncoming(const vyrMidiMessage& message, std::vector<vyrMidiMessage>& out,
                                                   int32_t* resend)
{
    if (!m_midiUsable)
        return false;
    const MIDITranslatorMessage record = recordOf(message);
    int32_t flag = 0;
    callForResults([&](const MIDITranslatorMessage** r, int32_t* n) { m_handleIncoming(m_handle, &record, r, n, &flag); },
                   out);
    if (resend)
        *resend = flag;
    return true;
}

bool MIDIDevice::MIDITranslator::translateOutgoing(const vyrMidiMessage& message, std::vector<vyrMidiMessage>& out)
{
    if (!m_midiUsable)
        return false;
    const MIDITranslatorMessage record = recordOf(message);
    callForResults([&](const MIDITranslatorMessage** r, int32_t* n) { m_handleOutgoing(m_handle, &record, r, n); },
                   out);
    return true;
}

bool MIDIDevice::MIDITranslator::displayText(int32_t channel, int32_t index, const char* utf8Text,
                                             std::vector<vyrMidiMessage>& out)
{
    if (!m_displayUsable || !m_setText)
        return false;
    const char* text = utf8Text ? utf8Text : "";
    callForResults([&](const MIDITranslatorMessage** r, int32_t* n) { m_setText(m_handle, channel, index, text, r, n); },
                   out);
    return true;
}

bool MIDIDevice::MIDITranslator::displayNumber(int32_t channel, int32_t index, float value,
                                               std::vector<vyrMidiMessage>& out)
{
    if (!m_displayUsable || !m_setNumber)
        return false;
    callForResults([&](const MIDITranslatorMessage** r, int32_t* n) { m_setNumber(m_handle, channel, index, value, r, n); },
                   out);
    return true;
}

// The array must hold four values; they are handed over one by one, so the off value -99999, 0, 0,
// 0 arrives unchanged.
bool MIDIDevice::MIDITranslator::displayTime(int32_t channel, int32_t index, const int32_t time[4],
                                             std::vector<vyrMidiMessage>& out)
{
    if (!m_displayUsable || !m_setTime)
        return false;
    callForResults(
        [&](const MIDITranslatorMessage** r, int32_t* n) {
            m_setTime(m_handle, channel, index, time[0], time[1], time[2], time[3], r, n);
        },
        out);
    return true;
}
