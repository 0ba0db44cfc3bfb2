#include "waveform/RegisterWaveformQmlTypes.h"

#include "waveform/QmlWaveformOverviewWidget.h"
#include "waveform/QmlWaveformWidget.h"
#include "waveform/SVGMarker.h"
#include "waveform/WaveformSampler.h"

#include <QCoreApplication>
#include <QtQml>

void registerWaveformQmlTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // Skins reach the decks' samplers through the script root; one declared
    // in a skin is a QML error of that skin, not the end of the program.
    qmlRegisterUncreatableType<WaveformSampler>("Zorlet", 1, 0, "Sampler",
                                                QCoreApplication::translate("FatalWarning", "FATAL ERROR!!!"));
    qmlRegisterType<QmlWaveformWidget>("Zorlet", 1, 0, "QmlWaveformWidget");
    qmlRegisterType<QmlWaveformOverviewWidget>("Zorlet", 1, 0, "QmlWaveformOverviewWidget");
    qmlRegisterType<SVGMarker>("Zorlet", 1, 0, "SVGMarker");
}
