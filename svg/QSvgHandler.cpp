/*
 * Reads SVG from a device, a byte array or a caller's reader and builds the document's node tree.
 * Each constructor runs the whole parse unless the size is refused, so the caller asks ok first
 * and then takes the document. The parse loop passes tokens to startElement, endElement and
 * characters, which share stacks of open nodes, element kinds, whitespace modes and colours; one
 * element's pushes must match its pops. Style sheets gather in m_selector and reach only nodes
 * started later, while paints named before their server wait until the tree is complete.
 */
#include "svg/QSvgHandler.h"

#include "svg/QSvgFillStyle.h"
#include "svg/QSvgStrokeStyle.h"
#include "svg/QSvgStructureNode.h"
#include "svg/QSvgStyleSelector.h"
#include "svg/QSvgText.h"
#include "svg/QSvgTinyDocument.h"
#include "svg/QSvgTspan.h"
#include "svg/QSvgUse.h"
#include "svg/SvgAttributeSet.h"
#include "svg/SvgElementFactories.h"
#include "svg/SvgFactoryHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtDebug>


namespace Zorlet {

namespace {

// For a graphics element the factory may return null; startElement then opens no node, and the
// element's children go to the enclosing one.
struct NodeEntry
{
    const char* name;
    SvgNodeFactory factory;
};

// Elements that act on the open node or the handler rather than become nodes; a false result
// brings a warning and parsing goes on.
struct UtilEntry
{
    const char* name;
    SvgUtilParser parse;
};

// The factory gives a property that startElement hands to the open node and keeps in m_style for
// the elements inside it.
struct StyleEntry
{
    const char* name;
    SvgStyleFactory factory;
};

// These act on the style last opened, such as a stop on its gradient.
struct StyleUtilEntry
{
    const char* name;
    SvgStyleUtilParser parse;
};

const NodeEntry kGroupElements[] = {
    {"defs", createDefsNode},
    {"g", createGNode},
    {"svg", createSvgNode},
    {"switch", createSwitchNode},
};

const NodeEntry kGraphicsElements[] = {
    {"animation", createNoNode},      {"circle", createCircleNode},   {"ellipse", createEllipseNode},
    {"image", createImageNode},       {"line", createLineNode},       {"path", createPathNode},
    {"polygon", createPolygonNode},   {"polyline", createPolylineNode}, {"rect", createRectNode},
    {"text", createTextNode},         {"textArea", createTextAreaNode}, {"tspan", createTspanNode},
    {"use", createUseNode},           {"video", createNoNode},
};

// The children of an anchor go to the enclosing node.
const UtilEntry kUtilElements[] = {
    {"a", parseNothing},        {"animate", parseNothing},  {"animateColor", parseAnimateColor},
    {"animateMotion", parseNothing}, {"animateTransform", parseAnimateTransform},
    {"audio", parseNothing},    {"desc", parseNothing},     {"discard", parseNothing},
    {"foreignObject", parseNothing}, {"handler", parseNothing}, {"hkern", parseNothing},
    {"metadata", parseNothing}, {"mpath", parseNothing},    {"prefetch", parseNothing},
    {"script", parseNothing},   {"set", parseNothing},      {"style", parseStyleElement},
    {"tbreak", parseTbreak},    {"title", parseNothing},
};

const StyleEntry kStyleElements[] = {
    {"font", createFontStyle},
    {"linearGradient", createLinearGradient},
    {"radialGradient", createRadialGradient},
    {"solidColor", createSolidColor},
};

const StyleUtilEntry kStyleUtilElements[] = {
    {"font-face", parseFontFace},       {"font-face-name", parseFontFaceName},
    {"font-face-src", parseStyleNothing}, {"font-face-uri", parseStyleNothing},
    {"glyph", parseGlyph},              {"missing-glyph", parseGlyph},
    {"stop", parseStop},
};

// The entry for the name, dispatched on its first character.
template <typename Table>
auto findElement(const Table& table, const QString& name) -> decltype(&*std::begin(table))
{
    if (name.isEmpty())
        return nullptr;
    // Comparing one character first spares string comparisons on entries that cannot match. The
    // result points into a static table, so it stays valid.
    const ushort first = name.at(0).unicode();
    for (const auto& entry : table) {
        if (uchar(entry.name[0]) == first && name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

inline bool isTextType(int type)
{
    return type == QSvgNode::TEXT || type == QSvgNode::TEXTAREA;
}

} // namespace

QSvgHandler::QSvgHandler(QIODevice* device, const QString& fileName) : m_fileName(fileName)
{
    init();
    // A seekable device knows its size and is checked before a byte is read; a sequential one does
    // not, so its data is read up to the limit first.
    if (!device->isSequential()) {
        if (device->size() > kMaxInputBytes) {
            refuse(QStringLiteral("%1 bytes, over the limit of 32 MiB; refused unread").arg(device->size()));
            return;
        }
        m_xml = new QXmlStreamReader(device);
    } else {
        // One byte beyond the limit tells an input that is too long from one that just fits.
        m_data = device->read(kMaxInputBytes + 1);
        if (m_data.size() > kMaxInputBytes) {
            m_data.clear();
            refuse(QStringLiteral("over the limit of 32 MiB; refused"));
            return;
        }
        m_xml = new QXmlStreamReader(m_data);
    }
    m_ownsReader = true;
    parse();
}

QSvgHandler::QSvgHandler(const QByteArray& data)
{
    init();
    if (data.size() > kMaxInputBytes) {
        refuse(QStringLiteral("%1 bytes, over the limit of 32 MiB; refused unread").arg(data.size()));
        return;
    }
    m_xml = new QXmlStreamReader(data);
    m_ownsReader = true;
    parse();
}

QSvgHandler::QSvgHandler(QXmlStreamReader* reader)
{
    init();
    m_xml = reader;
    m_ownsReader = false;
    // The device is null when the reader was given its data directly; such input, like a
    // sequential device, is held to the limit by the offset check in parse.
    const QIODevice* device = reader->device();
    if (device && !device->isSequential() && device->size() > kMaxInputBytes) {
        refuse(QStringLiteral("%1 bytes, over the limit of 32 MiB; refused unread").arg(device->size()));
        return;
    }
    parse();
}

QSvgHandler::~QSvgHandler()
{
    // A document nobody took (a failed parse) goes with the handler.
    delete m_doc;
    if (m_ownsReader)
        delete m_xml;
}

void QSvgHandler::init()
{
    m_doc = nullptr;
    m_style = nullptr;
    m_animationEnd = 0;
    m_defaultUnit = SvgLengthUnit::Px;
    m_selector.reset(new QSvgStyleSelector);
    m_inStyle = false;
    // Relative style sheet names are resolved against this folder, the working directory when the
    // input has no file name.
    if (m_fileName.isEmpty())
        m_baseFolder = QDir::currentPath();
    else
        m_baseFolder = QFileInfo(m_fileName).absolutePath();
}

QSvgTinyDocument* QSvgHandler::takeDocument()
{
    // Ownership moves to the caller. The handler forgets the pointer, so its destructor does not
    // delete the document, a second call returns null and ok turns false.
    QSvgTinyDocument* doc = m_doc;
    m_doc = nullptr;
    return doc;
}

bool QSvgHandler::ok() const
{
    return m_doc && m_refusal.isEmpty() && m_xml && m_xml->error() == QXmlStreamReader::NoError;
}

QString QSvgHandler::errorString() const
{
    // A refused input may have no reader at all, so the refusal is asked first.
    if (!m_refusal.isEmpty())
        return m_refusal;
    return m_xml ? m_xml->errorString() : QString();
}

qint64 QSvgHandler::lineNumber() const
{
    return m_xml ? m_xml->lineNumber() : 0;
}

QCss::Parser& QSvgHandler::cssParser()
{
    if (!m_cssParser)
        m_cssParser.reset(new QCss::Parser);
    return *m_cssParser;
}

// The stacks run in parallel: a colour and the number of open elements that share it.
void QSvgHandler::pushColor(const QColor& color)
{
    m_colorStack.push_back(color);
    m_colorTagCount.push_back(1);
}

void QSvgHandler::pushCurrentColor()
{
    // Three nested elements without a colour of their own hold one entry, black, with a count of
    // 3.
    if (!m_colorTagCount.isEmpty())
        ++m_colorTagCount.last();
    else
        pushColor(Qt::black);
}

void QSvgHandler::popColor()
{
    if (m_colorTagCount.isEmpty())
        return;
    // The colour goes only when the last element that shares it has closed.
    if (--m_colorTagCount.last() == 0) {
        m_colorStack.pop_back();
        m_colorTagCount.pop_back();
    }
}

QColor QSvgHandler::currentColor() const
{
    return m_colorStack.isEmpty() ? QColor(Qt::black) : m_colorStack.last();
}

void QSvgHandler::noteAnimationEnd(int ms)
{
    if (ms > m_animationEnd)
        m_animationEnd = ms;
}

QString QSvgHandler::inputName() const
{
    return m_fileName.isEmpty() ? QStringLiteral("SVG data") : QStringLiteral("SVG file \"%1\"").arg(m_fileName);
}

void QSvgHandler::warning(const QString& message)
{
    // Counted past the limit as well, so finish can tell how many were held back.
    if (++m_warnings <= kMaxWarnings)
        qWarning("%s", qPrintable(message));
}

void QSvgHandler::warnInput(const QString& what, const QString& element)
{
    warning(QStringLiteral("%1, line %2, element \"%3\": %4")
                .arg(inputName())
                .arg(lineNumber())
                .arg(element.isEmpty() ? m_currentElement : element, what));
}

void QSvgHandler::warnNumberOutOfRange(const QString& attribute, const QStringRef& value)
{
    // Long values are cut: the warning names the attribute, not its whole text.
    QString shown = value.left(40).toString();
    if (value.size() > 40)
        shown += QStringLiteral("...");
    warnInput(QStringLiteral("attribute \"%1\" = \"%2\" holds a number that is not finite or beyond 1e9; ignored")
                  .arg(attribute, shown));
}

void QSvgHandler::refuse(const QString& reason)
{
    m_refusal = reason;
    warning(QStringLiteral("%1: %2").arg(inputName(), reason));
    finish();
}

void QSvgHandler::parse()
{
    // Names are compared as written, prefix included: svg:rect matches no table entry, and
    // xml:space is looked up under that full name.
    m_xml->setNamespaceProcessing(false);
    // Entity references expand at most this many characters (Qt's guard
    // against entity bombs), stated here so it never depends on a default.
    m_xml->setEntityExpansionLimit(4096);

    bool done = false;
    while (!m_xml->atEnd() && !done) {
        const QXmlStreamReader::TokenType token = m_xml->readNext();
        // Covers input whose size was not known beforehand. The raised error makes ok false, and
        // the break leaves the loop, not a switch.
        if (m_xml->characterOffset() > kMaxInputBytes) {
            m_xml->raiseError(QStringLiteral("input over the limit of 32 MiB"));
            warnInput(QStringLiteral("input over the limit of 32 MiB; refused"));
            break;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const QString name = m_xml->qualifiedName().toString();
            if (++m_elements > kMaxElements) {
                if (!m_elementLimitWarned) {
                    m_elementLimitWarned = true;
                    m_currentElement = name;
                    warnInput(QStringLiteral("more than %1 elements; this one and every later one skipped")
                                  .arg(kMaxElements));
                }
                // Takes the end tag as well, so endElement is not called for an element that never
                // pushed anything.
                m_xml->skipCurrentElement();
                break;
            }
            // Every element started pushes exactly one kind, so this size is the nesting depth;
            // the limit also bounds the recursion over the finished tree.
            if (m_skip.size() >= kMaxDepth) {
                m_currentElement = name;
                warnInput(QStringLiteral("nested deeper than %1 elements; skipped with its content").arg(kMaxDepth));
                m_xml->skipCurrentElement();
                break;
            }
            if (!startElement(name, m_xml->attributes())) {
                finish();
                return;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            endElement(m_xml->qualifiedName());
            // A caller's reader stops after an svg end tag, so what follows it stays unread for
            // the caller.
            if (!m_ownsReader && m_xml->qualifiedName() == QLatin1String("svg"))
                done = true;
            break;
        case QXmlStreamReader::Characters:
            characters(m_xml->text());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            processingInstruction(m_xml->processingInstructionTarget().toString(),
                                  m_xml->processingInstructionData().toString());
            break;
        default:
            break;
        }
    }
    // Waits for the end because a gradient may stand after the shape that names it.
    resolvePaintReferences(m_doc);
    finish();
}

void QSvgHandler::finish()
{
    // Groups that were built under a node taking no children are never
    // drawn; their content goes with them.
    qDeleteAll(m_orphans);
    m_orphans.clear();
    if (m_warnings > kMaxWarnings)
        qWarning("%s: %d more warnings not shown", qPrintable(inputName()), m_warnings - kMaxWarnings);
}

bool QSvgHandler::startElement(const QString& name, const QXmlStreamAttributes& attributes)
{
    m_currentElement = name;
    // Colour and whitespace mode are pushed for every element, known or not, and endElement pops
    // both for every element.
    pushCurrentColor();

    if (!attributes.hasAttribute(QLatin1String("xml:space"))) {
        m_whitespaceMode.push_back(m_whitespaceMode.isEmpty() ? QSvgTspan::Default : m_whitespaceMode.last());
    } else {
        const QStringRef space = attributes.value(QLatin1String("xml:space"));
        if (space == QLatin1String("preserve")) {
            m_whitespaceMode.push_back(QSvgTspan::Preserve);
        } else if (space == QLatin1String("default")) {
            m_whitespaceMode.push_back(QSvgTspan::Default);
        } else {
            warning(QStringLiteral("\"%1\" is an invalid value for attribute xml:space. "
                                   "Valid values are \"preserve\" and \"default\".")
                        .arg(space.toString()));
            m_whitespaceMode.push_back(QSvgTspan::Default);
        }
    }

    // This check makes the cast to QSvgTinyDocument below hold: without a document only an svg
    // element gets that far.
    if (!m_doc && name != QLatin1String("svg"))
        return false;

    QSvgNode* open = m_nodes.isEmpty() ? nullptr : m_nodes.last();

    if (const NodeEntry* group = findElement(kGroupElements, name)) {
        const bool attached = open && QSvgStructureNode::isStructureType(open->type());
        // A group under a node that takes no children is built without a
        // parent, so nothing of it reaches the document's tables, and freed
        // at the end.
        QSvgNode* node = group->factory(attached ? open : nullptr, attributes, this);
        if (!m_doc) {
            m_doc = static_cast<QSvgTinyDocument*>(node);
        } else if (attached) {
            static_cast<QSvgStructureNode*>(open)->addChild(node, elementIdOf(attributes));
        } else {
            m_orphans.append(node);
        }
        attributePass(node, attributes);
        // The three stacks are pushed together; the Graphics kind tells endElement to pop a node
        // and its text length again.
        m_nodes.push_back(node);
        m_textLengths.push_back(0);
        m_skip.push_back(ElementKind::Graphics);
    } else if (const NodeEntry* graphics = findElement(kGraphicsElements, name)) {
        QSvgNode* node = graphics->factory(open, attributes, this);
        if (node) {
            const int openType = open ? open->type() : -1;
            // A structure node takes whatever node was built, a text node just tspans, and another
            // parent none. A refused node is deleted and cleared here so that it is never opened
            // as a parent.
            if (open && QSvgStructureNode::isStructureType(openType)) {
                static_cast<QSvgStructureNode*>(open)->addChild(node, elementIdOf(attributes));
            } else if (isTextType(openType)) {
                if (node->type() == QSvgNode::TSPAN) {
                    static_cast<QSvgText*>(open)->addTspan(static_cast<QSvgTspan*>(node));
                } else {
                    warning(QStringLiteral("'text' or 'textArea' element contains invalid element type."));
                    delete node;
                    node = nullptr;
                }
            } else {
                warning(QStringLiteral("Could not add child element to parent element because the types are "
                                       "incorrect."));
                delete node;
                node = nullptr;
            }
        }
        if (node) {
            attributePass(node, attributes);
            const auto mode = QSvgTspan::WhitespaceMode(m_whitespaceMode.last());
            if (isTextType(node->type()))
                static_cast<QSvgText*>(node)->setWhitespaceMode(mode);
            else if (node->type() == QSvgNode::TSPAN)
                static_cast<QSvgTspan*>(node)->setWhitespaceMode(mode);
            m_nodes.push_back(node);
            m_textLengths.push_back(0);
            m_skip.push_back(ElementKind::Graphics);
        } else {
            // No node was opened, so the end tag must not pop one; elements inside it join the
            // enclosing node.
            m_skip.push_back(ElementKind::Style);
        }
    } else if (const UtilEntry* util = findElement(kUtilElements, name)) {
        if (!util->parse(open, attributes, this))
            warning(QStringLiteral("Problem parsing %1").arg(name));
        m_skip.push_back(ElementKind::Style);
    } else if (const StyleEntry* style = findElement(kStyleElements, name)) {
        // Without an open node there is nothing to attach a property to, and the factory is not
        // called.
        QSvgStyleProperty* prop = open ? style->factory(open, attributes, this) : nullptr;
        if (prop) {
            m_style = prop;
            open->appendStyleProperty(prop, elementIdOf(attributes));
        } else {
            warning(QStringLiteral("Could not parse node: %1").arg(name));
        }
        m_skip.push_back(ElementKind::Style);
    } else if (const StyleUtilEntry* styleUtil = findElement(kStyleUtilElements, name)) {
        // A stop or glyph outside a style element is dropped without a warning.
        if (m_style && !styleUtil->parse(m_style, attributes, this))
            warning(QStringLiteral("Problem parsing %1").arg(name));
        m_skip.push_back(ElementKind::Style);
    } else {
        // Its children count as children of the enclosing element.
        m_skip.push_back(ElementKind::Unrecognised);
    }
    return true;
}

void QSvgHandler::attributePass(QSvgNode* node, const QXmlStreamAttributes& attributes)
{
    QString xmlClass;
    QStringList features, extensions, languages, formats, fonts;
    for (const QXmlStreamAttribute& attribute : attributes) {
        const QStringRef name = attribute.qualifiedName();
        auto list = [&]() { return attribute.value().toString().split(QLatin1Char(','), Qt::SkipEmptyParts); };
        if (name == QLatin1String("class"))
            xmlClass = attribute.value().toString();
        else if (name == QLatin1String("requiredFeatures"))
            features = list();
        else if (name == QLatin1String("requiredExtensions"))
            extensions = list();
        else if (name == QLatin1String("requiredFormats"))
            formats = list();
        else if (name == QLatin1String("requiredFonts"))
            fonts = list();
        else if (name == QLatin1String("systemLanguage"))
            languages = list();
    }
    node->setRequiredFeatures(features);
    node->setRequiredExtensions(extensions);
    node->setRequiredLanguages(languages);
    node->setRequiredFormats(formats);
    node->setRequiredFonts(fonts);
    // Id and class go in before cssPass, which hands this node to the selector for matching.
    node->setNodeId(elementIdOf(attributes));
    node->setXmlClass(xmlClass);

    cssPass(node);
    // The element's own attributes come second: each style type they make
    // replaces the one the style sheets made, as a whole.
    applyPresentationAttributes(node, attributes, this);
}

// Turns the declarations that match the node into attributes and sends them down the same path as
// written ones: a rule with fill: red acts like fill="red".
void QSvgHandler::cssPass(QSvgNode* node)
{
    if (m_selector->styleSheets.isEmpty())
        return;
    QCss::StyleSelector::NodePtr cssNode;
    cssNode.ptr = node;
    const QVector<QCss::Declaration> declarations = m_selector->declarationsForNode(cssNode);
    if (declarations.isEmpty())
        return;

    QXmlStreamAttributes attributes;
    for (const QCss::Declaration& declaration : declarations) {
        if (declaration.d->property.isEmpty())
            continue;
        const QVector<QCss::Value>& values = declaration.d->values;
        QString text;
        if (values.size() == 1) {
            text = values.first().toString();
        } else {
            // The parser keeps a comma as an empty value and drops the white
            // space between the others, which has to come back: "12 8" is two
            // numbers, not "128".
            bool spaceBefore = false;
            for (const QCss::Value& value : values) {
                const QString part = value.toString();
                // The values 1, empty, 2, 3 become "1,2 3": no space follows a comma.
                if (part.isEmpty()) {
                    text += QLatin1Char(',');
                    spaceBefore = false;
                } else {
                    if (spaceBefore)
                        text += QLatin1Char(' ');
                    text += part;
                    spaceBefore = true;
                }
            }
        }
        if (!values.isEmpty()) {
            const QCss::Value& first = values.first();
            // The parsed value holds the bare address, so url( ) is put back around it.
            if (first.type == QCss::Value::Uri) {
                text = QStringLiteral("url(") + text + QLatin1Char(')');
            } else if (first.type == QCss::Value::Function) {
                // The list holds the function's name and then its arguments: translate, 10, 20
                // becomes translate(10,20).
                const QStringList parts = first.variant.toStringList();
                if (!parts.isEmpty()) {
                    text += parts.first() + QLatin1Char('(') + parts.mid(1).join(QLatin1Char(','))
                        + QLatin1Char(')');
                }
            } else if (first.type == QCss::Value::KnownIdentifier && first.variant.toInt() == QCss::Value_None) {
                // This keyword arrives as a known-identifier code, so the word is written out
                // again.
                text = QStringLiteral("none");
            }
        }
        attributes.append(declaration.d->property, text);
    }
    applyPresentationAttributes(node, attributes, this);
}

void QSvgHandler::endElement(const QStringRef& name)
{
    if (m_skip.isEmpty())
        return;
    // The kind recorded at the start tag decides what to undo: a node and its text length for
    // Graphics, none of that for the rest.
    const ElementKind kind = m_skip.takeLast();
    m_whitespaceMode.removeLast();
    popColor();

    if (kind == ElementKind::Unrecognised)
        return;
    if (m_inStyle && name == QLatin1String("style"))
        m_inStyle = false;

    // With a gradient in defs, the end of a stop leaves the gradient's Style kind on top and
    // m_style stays; the end of the gradient uncovers the Graphics kind of defs and clears it.
    if (kind == ElementKind::Graphics) {
        m_nodes.removeLast();
        m_textLengths.removeLast();
    } else if (m_style && !m_skip.isEmpty() && m_skip.last() != ElementKind::Style) {
        // The style's own element has ended: its stops have been read.
        m_style = nullptr;
    }
}

void QSvgHandler::characters(const QStringRef& text)
{
    if (m_inStyle) {
        // Adds up over all pieces of one style element, which the reader may deliver separately.
        // The piece that crosses the limit is left out whole, and the warning comes once.
        m_styleTextLength += text.size();
        if (m_styleTextLength > kMaxStyleSheetBytes) {
            if (!m_styleTextRefused) {
                m_styleTextRefused = true;
                warnInput(QStringLiteral("style text longer than 1 MiB; the rest not read"), QStringLiteral("style"));
            }
            return;
        }
        QCss::StyleSheet sheet;
        QCss::Parser parser(text.toString());
        parser.parse(&sheet, Qt::CaseInsensitive);
        // Nodes match style sheets at their start tag, so this sheet does not touch those already
        // read.
        m_selector->styleSheets.append(sheet);
        return;
    }
    // Text right inside an unknown element is dropped, even within a text node. An anchor opens no
    // node but counts as known, so its text goes to the text node around it.
    if (m_skip.isEmpty() || m_skip.last() == ElementKind::Unrecognised || m_nodes.isEmpty())
        return;

    QSvgNode* node = m_nodes.last();
    const int type = node->type();
    if (!isTextType(type) && type != QSvgNode::TSPAN)
        return;

    int& length = m_textLengths.last();
    if (length >= kMaxTextLength)
        return;
    QStringRef piece = text;
    if (length + piece.size() > kMaxTextLength) {
        // With 10 characters left, a piece of 25 keeps its first 10. The length then equals the
        // limit, and later pieces return above without another warning.
        piece = piece.left(kMaxTextLength - length);
        warnInput(QStringLiteral("text longer than %1 characters; the rest dropped").arg(kMaxTextLength),
                  QSvgStyleSelector::nodeName(type));
    }
    length += piece.size();
    if (isTextType(type))
        static_cast<QSvgText*>(node)->addText(piece.toString());
    else
        static_cast<QSvgTspan*>(node)->addText(piece.toString());
}

void QSvgHandler::processingInstruction(const QString& target, const QString& data)
{
    if (target != QLatin1String("xml-stylesheet"))
        return;

    static const QRegularExpression typePattern(QStringLiteral("type=\\\"(.+?)\\\""));
    bool isCss = false;
    QRegularExpressionMatchIterator it = typePattern.globalMatch(data);
    while (it.hasNext()) {
        // One type attribute of text/css is enough; it is compared in lower case, so Text/CSS
        // counts too.
        if (it.next().captured(1).toLower() == QLatin1String("text/css"))
            isCss = true;
    }
    if (!isCss)
        return;

    // The first href in double quotes is taken; a static pattern is compiled once.
    static const QRegularExpression hrefPattern(QStringLiteral("href=\\\"(.+?)\\\""));
    const QRegularExpressionMatch href = hrefPattern.match(data);
    if (href.hasMatch())
        loadStyleSheetFile(href.captured(1));
}

QSvgHandler::InputFile QSvgHandler::resolveInputFile(const QString& href, const QString& what, qint64 maxBytes,
                                                     QString* resolved)
{
    // A file comes from the document's folder or below it, never from
    // elsewhere on the machine.
    const QString base = QDir::cleanPath(m_baseFolder);
    const QString path = QDir::cleanPath(QDir(base).filePath(href));
    // The closing slash keeps /a/bc from passing as a path inside /a/b.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    auto refuse = [&](const QString& why) {
        warnInput(QStringLiteral("%1 \"%2\" %3; not read").arg(what, href, why));
        return InputFile::Refused;
    };
    if (!path.startsWith(prefix))
        return refuse(QStringLiteral("lies outside the document's folder"));
    const QFileInfo info(path);
    // Not warned about here; the caller learns it from the result.
    if (!info.exists())
        return InputFile::Missing;
    // A symbolic link inside the folder can lead out of it, which the test on the plain path
    // cannot see, so both ends are compared again with links resolved.
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    if (!canonicalBase.isEmpty() && !canonical.isEmpty()
        && !canonical.startsWith(canonicalBase.endsWith(QLatin1Char('/')) ? canonicalBase
                                                                          : canonicalBase + QLatin1Char('/'))) {
        return refuse(QStringLiteral("leads outside the document's folder"));
    }
    if (!info.isFile())
        return refuse(QStringLiteral("is not a regular file"));
    if (info.size() > maxBytes)
        return refuse(QStringLiteral("is larger than %1 MiB").arg(maxBytes / (1024 * 1024)));
    *resolved = path;
    return InputFile::Found;
}

void QSvgHandler::loadStyleSheetFile(const QString& href)
{
    QString path;
    // A missing file is passed over silently; a refused one has already been warned about.
    if (resolveInputFile(href, QStringLiteral("style sheet"), kMaxStyleSheetBytes, &path) != InputFile::Found)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    // The file may have grown since it was looked at.
    const QByteArray content = file.read(kMaxStyleSheetBytes + 1);
    if (content.size() > kMaxStyleSheetBytes) {
        warnInput(QStringLiteral("style sheet \"%1\" is larger than 1 MiB; not read").arg(href));
        return;
    }
    QCss::StyleSheet sheet;
    QCss::Parser parser(QString::fromUtf8(content));
    parser.parse(&sheet, Qt::CaseInsensitive);
    m_selector->styleSheets.append(sheet);
}

qint64 QSvgHandler::expandedNodeCount(const QSvgNode* node)
{
    // Only closed elements are counted (a use links to an earlier element
    // that is not its ancestor), so a count once made stays true.
    const auto known = m_expandedCounts.constFind(node);
    // Uses can double the total at each level of nesting. The stored counts keep the work to one
    // visit per node.
    if (known != m_expandedCounts.constEnd())
        return known.value();
    // The node itself, then its children, then what a use points at: a group of two shapes counts
    // 3, and a use of it 4.
    qint64 count = 1;
    for (const QSvgNode* child : node->children())
        count += expandedNodeCount(child);
    if (node->type() == QSvgNode::USE) {
        if (const QSvgNode* link = static_cast<const QSvgUse*>(node)->link())
            count += expandedNodeCount(link);
    }
    m_expandedCounts.insert(node, count);
    return count;
}

bool QSvgHandler::admitUse(const QSvgNode* parent, const QSvgNode* link, const QString& linkId)
{
    // Starts at the parent itself and climbs to the root. A use inside what it draws would recurse
    // without end.
    for (const QSvgNode* n = parent; n; n = n->parent()) {
        if (n == link) {
            warnInput(QStringLiteral("use of its own ancestor \"%1\"; refused").arg(linkId));
            return false;
        }
    }
    // Must follow the ancestor check: an ancestor is still open, and its count would be stored
    // before its later children are in.
    const qint64 added = expandedNodeCount(link);
    // The total runs over the whole document; a refused use adds nothing, so a smaller one after
    // it may still fit.
    if (m_useExpansion + added > kMaxUseExpansion) {
        warnInput(QStringLiteral("use of \"%1\" would draw more than %2 nodes through uses; refused")
                      .arg(linkId)
                      .arg(kMaxUseExpansion));
        return false;
    }
    m_useExpansion += added;
    return true;
}

void QSvgHandler::setInStyle(bool inStyle)
{
    // Each call starts a fresh text allowance; endElement lowers the flag directly and leaves the
    // counters.
    m_inStyle = inStyle;
    m_styleTextLength = 0;
    m_styleTextRefused = false;
}

void QSvgHandler::resolvePaintReferences(QSvgNode* node)
{
    // Also ends the recursion at shapes and copes with a null document after a failed parse.
    if (!node || !QSvgStructureNode::isStructureType(node->type()))
        return;
    // A paint named before its server was read: found now, or painting
    // nothing.
    auto resolve = [&](auto* style, auto paintNothing) {
        if (!style || style->isGradientResolved())
            return;
        if (QSvgFillStyleProperty* server = node->styleProperty(style->gradientId())) {
            style->setPaintServer(server);
        } else {
            warning(QStringLiteral("Could not resolve property : %1").arg(style->gradientId()));
            paintNothing(style);
        }
        // Set after a failure too, so the same style is not looked up and warned about again.
        style->setGradientResolved(true);
    };
    for (QSvgNode* child : static_cast<QSvgStructureNode*>(node)->renderers()) {
        resolve(child->styleSet().fill.get(), [](QSvgFillStyle* fill) { fill->setBrush(Qt::NoBrush); });
        resolve(child->styleSet().stroke.get(), [](QSvgStrokeStyle* stroke) { stroke->setStroke(Qt::NoBrush); });
        resolvePaintReferences(child);
    }
}

} // namespace Zorlet
