#pragma once
// The style sheet of one SvgTreeDocument: a rule per node kind, a default
// rule and rules per class name, filled from the document's "style"
// elements. Only single element names (".g", "path", "rect", ...) and single
// classes (".hot") are understood as targets.
//
//     for (const auto& pair : SvgStyleSheet::splitRules(text))
//         if (SvgNodeStyle* rule = sheet.ruleFor(pair.first))
//             rule->parseDeclarations(pair.second);
//
// GUI thread only.

#include "svg/SvgNodeStyle.h"

#include <QPair>
#include <QString>
#include <QVector>

#include <array>
#include <map>
#include <memory>

class QXmlStreamReader;

namespace Zorlet {

class SvgStyleSheet
{
public:
    static constexpr int kKinds = 9;

    SvgStyleSheet();
    SvgStyleSheet(const SvgStyleSheet&) = delete;
    SvgStyleSheet& operator=(const SvgStyleSheet&) = delete;

    // The reader is at a "style" start element; reads its text into rules
    // and stops at its end element without consuming it.
    void readStyleElement(QXmlStreamReader& reader);
    static QVector<QPair<QString, QString>> splitRules(const QString& text);
    // The rule for a target, or null (combined, id and empty targets say so
    // on the debug channel).
    SvgNodeStyle* ruleFor(const QString& target);
    // Made empty on first use; null for an empty name.
    SvgNodeStyle* classRule(const QString& className);
    SvgNodeStyle* kindRule(int kind);
    SvgNodeStyle* defaultRule() { return &m_defaultRule; }

private:
    std::array<SvgNodeStyle, kKinds> m_kindRules;
    SvgNodeStyle m_defaultRule;
    std::map<QString, std::unique_ptr<SvgNodeStyle>> m_classRules;
};

} // namespace Zorlet
