/*
 * Turns the text of style elements into SvgNodeStyle rules and hands those rules out by target,
 * class name or kind number. readStyleElement passes each piece of text through splitRules, finds
 * the rule for each target with ruleFor and lets that rule parse the declarations. The sheet owns
 * the rules and callers get plain pointers to them, so a target that comes up twice is parsed into
 * the same rule object.
 */
#include "svg/SvgStyleSheet.h"

#include "svg/SvgTreeSyntax.h"

#include <QBrush>
#include <QXmlStreamReader>

namespace Zorlet {

SvgStyleSheet::SvgStyleSheet()
{
    m_defaultRule.setOwnValue(SvgNodeStyle::StrokeWidth, 1.0);
    m_defaultRule.setOwnValue(SvgNodeStyle::StrokeLineCap, int(Qt::FlatCap));
    m_defaultRule.setOwnValue(SvgNodeStyle::StrokeLineJoin, int(Qt::BevelJoin));
    m_defaultRule.setOwnValue(SvgNodeStyle::StrokeOpacity, 1.0);
    m_defaultRule.setOwnValue(SvgNodeStyle::FillOpacity, 1.0);
    m_defaultRule.setOwnValue(SvgNodeStyle::FillRule, 0);
    // Circles and ellipses are filled black unless something says otherwise.
    for (int kind : {2, 3})
        m_kindRules[size_t(kind)].setOwnValue(SvgNodeStyle::Fill, QBrush(Qt::black));
}

void SvgStyleSheet::readStyleElement(QXmlStreamReader& reader)
{
    // Elements inside the style element are stepped over, so the reader
    // stops at the style element's own end tag.
    int depth = 0;
    while (!reader.atEnd()) {
        if (reader.isCharacters()) {
            for (const auto& pair : splitRules(reader.text().toString())) {
                if (SvgNodeStyle* rule = ruleFor(pair.first))
                    rule->parseDeclarations(pair.second);
            }
        } else if (reader.isStartElement()) {
            // The style start tag itself brings depth to 1. A nested element takes it to 2 and
            // back to 1, and only the style's own end tag brings it to 0.
            ++depth;
        } else if (reader.isEndElement()) {
            if (--depth <= 0)
                return;
        }
        reader.readNext();
    }
}

// A state machine over single characters: ".hot { fill:red }" gives the pair ".hot" and " fill:red
// ", with the spaces inside the braces kept.
QVector<QPair<QString, QString>> SvgStyleSheet::splitRules(const QString& text)
{
    enum { BeforeTarget, InTarget, AfterTarget, InDeclarations } state = BeforeTarget;
    QVector<QPair<QString, QString>> rules;
    QString target;
    QString declarations;
    for (const QChar c : text) {
        switch (state) {
        case BeforeTarget:
            if (!c.isSpace()) {
                target.append(c);
                state = InTarget;
            }
            break;
        case InTarget:
            if (c.isSpace())
                state = AfterTarget;
            else
                target.append(c);
            break;
        case AfterTarget:
            if (c == QLatin1Char('{'))
                state = InDeclarations;
            break;
        case InDeclarations:
            if (c == QLatin1Char('}')) {
                rules.append(qMakePair(target, declarations));
                target.clear();
                declarations.clear();
                state = BeforeTarget;
            } else {
                declarations.append(c);
            }
            break;
        }
    }
    // A rule whose closing brace never came is not in the list, since pairs are added at the
    // brace.
    return rules;
}

SvgNodeStyle* SvgStyleSheet::ruleFor(const QString& target)
{
    QString element;
    QString className;
    QString id;
    QString* part = &element;
    for (const QChar c : target) {
        if (c == QLatin1Char('.'))
            part = &className;
        else if (c == QLatin1Char('#'))
            part = &id;
        else
            part->append(c);
    }
    const bool onlyClass = element.isEmpty() && !className.isEmpty() && id.isEmpty();
    // A target such as "rect." leaves the class name empty, so the marks are also looked for in
    // the target itself.
    const bool onlyElement = !element.isEmpty() && className.isEmpty() && id.isEmpty() && !target.contains(QLatin1Char('.'))
                             && !target.contains(QLatin1Char('#'));
    if (onlyClass)
        return classRule(className);
    if (onlyElement) {
        // The position in this table is the index into m_kindRules: circle and ellipse must stay
        // at 2 and 3, where the constructor put their black fill.
        static const char* const kinds[kKinds] = {"g",        "path", "circle", "ellipse", "line",
                                                  "polygon", "polyline", "rect", "text"};
        for (int k = 0; k < kKinds; ++k) {
            if (element.compare(QLatin1String(kinds[k]), Qt::CaseInsensitive) == 0)
                return &m_kindRules[size_t(k)];
        }
        return nullptr;
    }
    qCDebug(lcSvgTree) << "NOT IMPLEMENTED YET (Combined css targets)";
    return nullptr;
}

SvgNodeStyle* SvgStyleSheet::classRule(const QString& className)
{
    if (className.isEmpty())
        return nullptr;
    // The lookup inserts an empty slot for a new name, filled just below. Each rule is its own
    // heap object, so pointers handed out earlier stay valid as the map grows.
    std::unique_ptr<SvgNodeStyle>& rule = m_classRules[className];
    if (!rule)
        rule = std::make_unique<SvgNodeStyle>();
    return rule.get();
}

SvgNodeStyle* SvgStyleSheet::kindRule(int kind)
{
    return kind >= 0 && kind < kKinds ? &m_kindRules[size_t(kind)] : nullptr;
}

} // namespace Zorlet
