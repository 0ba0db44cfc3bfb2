/*
 * The contract between Vesklin and a MIDI translator plug-in: a shared
 * library in the translator folder that rewrites a controller's messages
 * (split, merge, translate) and builds the messages of its displays. A
 * plug-in exports the functions below under these names, with C linkage;
 * "getVersion" must answer MIDI_TRANSLATOR_VERSION, or nothing else is
 * called. A plug-in may leave out functions: without the five of the MIDI
 * part (getVersion, newDevice, closeDevice, handleIncomingMidi,
 * handleOutcomingMidi) messages pass unchanged; the display functions are
 * used when newDevice and the function exist.
 *
 * Messages are passed by address. The plug-in never changes or frees a
 * message it is given. It returns its results by writing the addresses of
 * messages of its own into the results array (room for
 * MIDI_TRANSLATOR_MAX_RESULTS) and their number into *count (0 before the
 * call); the program copies them before it calls the plug-in again, so they
 * need to live only until the call returns. The program serialises its
 * calls into one plug-in.
 */
#ifndef VESKLIN_MIDI_TRANSLATOR_PLUGIN_H
#define VESKLIN_MIDI_TRANSLATOR_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIDI_TRANSLATOR_VERSION 200
#define MIDI_TRANSLATOR_MAX_RESULTS 127
/* The name newDevice is given. */
#define MIDI_TRANSLATOR_DEVICE_NAME "None"
/* A number or time display shows "off" with this value (time: -99999, 0, 0, 0). */
#define MIDI_TRANSLATOR_OFF (-99999)

/* One MIDI message: its bytes (status byte first) and time stamp. */
typedef struct MIDITranslatorMessage
{
    const uint8_t* begin;      /* the first byte */
    const uint8_t* end;        /* just past the last byte: the length is end - begin */
    const uint8_t* storageEnd; /* just past the storage reserved for the bytes */
    double time;               /* seconds */
} MIDITranslatorMessage;

typedef const MIDITranslatorMessage* MIDITranslatorResults[MIDI_TRANSLATOR_MAX_RESULTS];

/* Creates the plug-in's state for one device and writes its handle. */
typedef void (*MIDITranslatorNewDevice)(const char* name, int32_t* handle);
/* Ends the device's state. */
typedef void (*MIDITranslatorCloseDevice)(int32_t handle);
/* One message from the controller. Setting bit 0 of *resend (0 before the
 * call) asks every feedback output of the device to send its value again. */
typedef void (*MIDITranslatorHandleIncoming)(int32_t handle, const MIDITranslatorMessage* message,
                                             const MIDITranslatorMessage** results, int32_t* count,
                                             int32_t* resend);
/* One message for the controller. */
typedef void (*MIDITranslatorHandleOutgoing)(int32_t handle, const MIDITranslatorMessage* message,
                                             const MIDITranslatorMessage** results, int32_t* count);
/* Display requests: channel 0 to 15, index of the feedback output. */
typedef void (*MIDITranslatorSetText)(int32_t handle, int32_t channel, int32_t index, const char* utf8Text,
                                      const MIDITranslatorMessage** results, int32_t* count);
typedef void (*MIDITranslatorSetNumber)(int32_t handle, int32_t channel, int32_t index, float value,
                                        const MIDITranslatorMessage** results, int32_t* count);
typedef void (*MIDITranslatorSetTime)(int32_t handle, int32_t channel, int32_t index, int32_t time0,
                                      int32_t time1, int32_t time2, int32_t time3,
                                      const MIDITranslatorMessage** results, int32_t* count);
typedef int32_t (*MIDITranslatorGetVersion)(void);

#ifdef __cplusplus
}
#endif

#endif
