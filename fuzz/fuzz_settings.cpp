// The settings file: its text read into settings (every value kind,
// "@Variant(...)" and "@DateTime(...)" data streams included) and written
// again, as every start writes what it read; the seeds hold dates in every
// time spec.
#include "FuzzSupport.h"

#include "state/SettingsFormat.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QSettings::SettingsMap read =
        vyr::settingsFromText(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    vyr::settingsFromText(vyr::settingsText(read));
    return 0;
}
