#pragma once

// A conditional container ("switch"): draws the first drawable child whose
// required features, extensions, languages, formats and fonts all pass. The
// system language is taken from the default locale when the switch is made.

#include "svg/QSvgStructureNode.h"

#include <QString>

namespace Zorlet {

class QSvgSwitch : public QSvgStructureNode
{
public:
    explicit QSvgSwitch(QSvgNode* parent = nullptr);
    void draw(QPainter* p, QSvgPaintStates& states) override;
    Type type() const override { return SWITCH; }

    // The default locale's name with "-" for "_" (de-DE), and its part
    // before the first "-" (de).
    QString systemLanguage() const { return m_systemLanguage; }
    QString systemLanguagePrefix() const { return m_systemLanguagePrefix; }

    // Whether a "requiredFeatures" entry names a supported feature.
    static bool isSupportedFeature(const QString& feature);

private:
    bool passes(const QSvgNode* child) const;

    QString m_systemLanguage;
    QString m_systemLanguagePrefix;
};

} // namespace Zorlet
