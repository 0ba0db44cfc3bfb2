import QtQuick 2.15
import Zorlet 1.0

// The audio page: the output device and, for it, the sample rate and the
// buffer size, as the host lists them.
FocusScope {
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 8

        PreferencesChoice {
            objectName: "PreferencesAudioDevice"
            width: parent.width
            label: qsTr("Audio device")
            path: "/Host/AudioDevices"
        }
        PreferencesChoice {
            objectName: "PreferencesSampleRate"
            width: parent.width
            label: qsTr("Sample rate")
            path: "/Host/AudioDeviceSampleRates"
        }
        PreferencesChoice {
            objectName: "PreferencesBufferSize"
            width: parent.width
            label: qsTr("Buffer size")
            path: "/Host/AudioDeviceBufferSizes"
        }
    }
}
