#pragma once
// A MIDI device's translator plug-in: a shared library from the translator
// folder (contract in MIDITranslatorPlugin.h) that rewrites each incoming
// and outgoing message into up to 127 messages and builds the messages of
// the controller's displays.
//
//   MIDIDevice::MIDITranslator t(folder, "Mixer.dll");   // loads "Mixer.so" in folder
//   std::vector<vyrMidiMessage> out;
//   int32_t resend = 0;
//   if (!t.translateIncoming(message, out, &resend)) out = {message};
//
// The name comes from a controller file, so it is confined to the folder:
// an absolute name, a ".." step or a link that leads out is refused and
// logged. The plug-in's version is checked before anything else is called;
// a plug-in that fails it gets no other call. Every call into the plug-in
// runs under one lock, whatever thread it comes from (the MIDI input thread,
// the threads that send feedback), and its results are copied before the
// lock is released. Owned by its device.

#include "controllers/MIDIDevice.h"
#include "controllers/MIDITranslatorPlugin.h"

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

class MIDIDevice::MIDITranslator
{
public:
    static constexpr int32_t MaxResults = MIDI_TRANSLATOR_MAX_RESULTS;
    static constexpr int32_t SupportedVersion = MIDI_TRANSLATOR_VERSION;
    // The longest result taken over from a plug-in.
    static constexpr int32_t MaxResultBytes = 64 * 1024;

    // The library a name from a controller file stands for inside folder
    // (".dll" stands for ".so" of the same base name); empty, with the reason
    // in *why, when the name is refused or names nothing.
    static QString resolveLibrary(const QString& folder, const QString& name, QString* why);

    MIDITranslator(const QString& folder, const QString& name);
    virtual ~MIDITranslator();
    MIDITranslator(const MIDITranslator&) = delete;
    MIDITranslator& operator=(const MIDITranslator&) = delete;

    bool isLoaded() const noexcept { return m_loaded; }
    bool midiUsable() const noexcept { return m_midiUsable; }
    bool displayUsable() const noexcept { return m_displayUsable; }
    // The file that was loaded (or would have been); empty when the name was refused.
    const QString& libraryPath() const noexcept { return m_path; }

    // False when the MIDI part is unusable: the message then stands for itself.
    // Otherwise out holds the plug-in's results in order (none drops the message).
    bool translateIncoming(const vyrMidiMessage& message, std::vector<vyrMidiMessage>& out, int32_t* resend);
    bool translateOutgoing(const vyrMidiMessage& message, std::vector<vyrMidiMessage>& out);
    // False when the display part or that export is missing (out stays empty).
    bool displayText(int32_t channel, int32_t index, const char* utf8Text, std::vector<vyrMidiMessage>& out);
    bool displayNumber(int32_t channel, int32_t index, float value, std::vector<vyrMidiMessage>& out);
    bool displayTime(int32_t channel, int32_t index, const int32_t time[4], std::vector<vyrMidiMessage>& out);

private:
    void load(const QString& folder, const QString& name);
    // Runs one call into the plug-in under the call lock, with a results
    // array and count of its own, and copies the usable results.
    template <class Call>
    void callForResults(Call&& call, std::vector<vyrMidiMessage>& out);
    static void copyResults(const MIDITranslatorMessage* const* results, int32_t count,
                            std::vector<vyrMidiMessage>& out);

    std::mutex m_callMutex; // every call into the plug-in, and the copying of its results
    QLibrary m_library;
    QString m_path;
    bool m_loaded = false;
    bool m_midiUsable = false;
    bool m_displayUsable = false;
    int32_t m_handle = 0;

    MIDITranslatorNewDevice m_newDevice = nullptr;
    MIDITranslatorCloseDevice m_closeDevice = nullptr;
    MIDITranslatorHandleIncoming m_handleIncoming = nullptr;
    MIDITranslatorHandleOutgoing m_handleOutgoing = nullptr;
    MIDITranslatorSetText m_setText = nullptr;
    MIDITranslatorSetNumber m_setNumber = nullptr;
    MIDITranslatorSetTime m_setTime = nullptr;
    MIDITranslatorGetVersion m_getVersion = nullptr;
};
