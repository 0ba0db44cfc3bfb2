/*
 * Draws one of its children, picked by testing their conditions in list order. The constructor
 * fixes the language to test against; draw walks the children and lets passes judge them, which in
 * turn asks isSupportedFeature about feature names. A child without conditions passes, so placed
 * last it serves as the fallback.
 */
#include "svg/QSvgSwitch.h"

#include <QLocale>
#include <QSet>

namespace Zorlet {

QSvgSwitch::QSvgSwitch(QSvgNode* parent) : QSvgStructureNode(parent)
{
    m_systemLanguage = QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    // "de-DE" gives dash 2 and the prefix "de"; a name without a dash, such as "C", is its own
    // prefix.
    const int dash = m_systemLanguage.indexOf(QLatin1Char('-'));
    m_systemLanguagePrefix = dash < 0 ? m_systemLanguage : m_systemLanguage.left(dash);
}

bool QSvgSwitch::isSupportedFeature(const QString& feature)
{
    // Built on the first call and then kept. The entries are full strings, so the lookup is exact
    // and case-sensitive.
    static const QSet<QString> features = [] {
        // The feature strings of SVG Tiny 1.2 this engine implements.
        static const char* const names[] = {
            "Text",
            "Shape",
            "SVG",
            "Structure",
            "SolidColor",
            "Hyperlinking",
            "CoreAttribute",
            "XlinkAttribute",
            "SVG-static",
            "OpacityAttribute",
            "Gradient",
            "Font",
            "Image",
            "ConditionalProcessing",
            "Extensibility",
            "GraphicsAttribute",
            "Prefetch",
            "PaintAttribute",
            "ConditionalProcessingAttribute",
            "ExternalResourcesRequiredAttribute",
        };
        QSet<QString> set;
        for (const char* name : names)
            set.insert(QStringLiteral("http://www.w3.org/Graphics/SVG/feature/1.2/#") + QLatin1String(name));
        return set;
    }();
    return features.contains(feature);
}

bool QSvgSwitch::passes(const QSvgNode* child) const
{
    for (const QString& feature : child->requiredFeatures()) {
        if (!isSupportedFeature(feature))
            return false;
    }
    // No extension is supported, so a single required one refuses the child.
    if (!child->requiredExtensions().isEmpty())
        return false;

    const QStringList languages = child->requiredLanguages();
    if (!languages.isEmpty()) {
        bool match = false;
        for (const QString& language : languages) {
            // The system's region does not count: on a de-DE system "de-AT" matches as well as
            // "de".
            if (language.startsWith(m_systemLanguagePrefix)) {
                match = true;
                break;
            }
        }
        if (!match)
            return false;
    }

    return child->requiredFormats().isEmpty() && child->requiredFonts().isEmpty();
}

void QSvgSwitch::draw(QPainter* p, QSvgPaintStates& states)
{
    applyStyle(p, states);
    for (QSvgNode* child : qAsConst(m_renderers)) {
        // Hidden children are passed over before the test, so they cannot use up the one choice.
        if (!child->isVisible() || child->displayMode() == NoneMode)
            continue;
        if (passes(child)) {
            child->draw(p, states);
            break;
        }
    }
    revertStyle(p, states);
}

} // namespace Zorlet
