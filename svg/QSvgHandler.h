#pragma once

// Turns one SVG text into one QSvgTinyDocument. The whole parse runs in the
// constructor on the caller's thread: the XML is read token by token, every
// element name is looked up in the element tables, nodes and styles are built
// and attached to the open element, style sheets are collected and matched,
// and paint references that pointed forward are connected at the end.
//
// Skins are outside input: the handler warns (through qWarning, at most 100
// lines per document and then one counting the rest), keeps what is valid and
// never stops on bad content. Only malformed XML, a root element other than
// "svg" and an input over 32 MiB refuse a document; nesting, element count,
// numbers, root sides, font sizes and text lengths are bounded.
//
//     QSvgHandler handler(&file, file.fileName());
//     if (handler.ok())
//         doc = handler.takeDocument();    // else the handler frees what it built
//
// The document it built belongs to the handler until taken; a handler frees
// a document it still holds when destroyed.

#include "svg/QSvgRefCounted.h"
#include "svg/QSvgStyleProperty.h"
#include "svg/SvgLengthUnit.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringRef>
#include <QVector>
#include <QXmlStreamAttributes>

#include <memory>

class QIODevice;
class QXmlStreamReader;

namespace QCss {
class Parser;
}

namespace Zorlet {

class QSvgNode;
class QSvgStyleProperty;
class QSvgStyleSelector;
class QSvgTinyDocument;

class QSvgHandler
{
public:
    enum class ElementKind { Unrecognised = 0, Graphics = 1, Style = 2 };

    // Bounds on what one document may hold.
    static constexpr qint64 kMaxInputBytes = 32 * 1024 * 1024;
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxElements = 100000;
    static constexpr int kMaxTextLength = 65536;
    static constexpr int kMaxWarnings = 100;
    static constexpr qint64 kMaxStyleSheetBytes = 1024 * 1024;
    static constexpr int kMaxRootSide = 32767;
    static constexpr qreal kMaxFontSize = 10000;
    // Images: file or data size, and pixels as the image's header states
    // them.
    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
    static constexpr qint64 kMaxImagePixels = 16 * 1024 * 1024;
    // Nodes that uses may add to the drawing, nested uses multiplied out.
    static constexpr qint64 kMaxUseExpansion = 100000;

    enum class InputFile { Found, Missing, Refused };

    // fileName names the input in warnings and gives the folder that style
    // sheets are looked for in; empty means the working directory.
    QSvgHandler(QIODevice* device, const QString& fileName = QString());
    explicit QSvgHandler(const QByteArray& data);
    // Reads from the caller's reader and stops after the first end tag
    // named "svg", so the caller can read on.
    explicit QSvgHandler(QXmlStreamReader* reader);
    ~QSvgHandler();
    QSvgHandler(const QSvgHandler&) = delete;
    QSvgHandler& operator=(const QSvgHandler&) = delete;

    QSvgTinyDocument* document() const { return m_doc; }
    // Hands the document to the caller.
    QSvgTinyDocument* takeDocument();
    // A document was built and neither the reader nor a limit refused the
    // input.
    bool ok() const;
    QString errorString() const;
    qint64 lineNumber() const;
    int animationDuration() const { return m_animationEnd; }

    // The colour that "currentColor" stands for: each element start pushes
    // the enclosing one again, each end pops it; an element with a "color"
    // pops and pushes its own.
    void pushColor(const QColor& color);
    void pushCurrentColor();
    void popColor();
    QColor currentColor() const;

    void noteAnimationEnd(int ms);
    bool inStyle() const { return m_inStyle; }
    // Starting a "style" element's sheet restarts the count of its text.
    void setInStyle(bool inStyle);
    QSvgStyleSelector* selector() const { return m_selector.get(); }
    SvgLengthUnit defaultLengthUnit() const { return m_defaultUnit; }
    void setDefaultLengthUnit(SvgLengthUnit unit) { m_defaultUnit = unit; }
    // The tokenizer of "style" attributes, shared by the whole parse.
    QCss::Parser& cssParser();

    // A warning of the parse (counted against the document's limit).
    void warning(const QString& message);
    // A warning about the input, naming the file, the element (the one
    // being started unless given) and the line.
    void warnInput(const QString& what, const QString& element = QString());
    // An attribute whose value holds a number out of range; it sets
    // nothing.
    void warnNumberOutOfRange(const QString& attribute, const QStringRef& value);
    // Resolves a file that the document names against the document's folder
    // (the working directory for bytes and readers). A file outside that
    // folder, through a symbolic link too, one that is no regular file and
    // one over maxBytes are refused with a warning naming what it is.
    InputFile resolveInputFile(const QString& href, const QString& what, qint64 maxBytes, QString* resolved);
    // Whether a use of link may be made inside parent: not when link is
    // parent or one of its ancestors, nor when the nodes drawn through uses
    // would pass kMaxUseExpansion. Warns when it refuses.
    bool admitUse(const QSvgNode* parent, const QSvgNode* link, const QString& linkId);
    // The element being started, for warnings.
    QString currentElementName() const { return m_currentElement; }

    // The tokens of one parse, in the order the loop meets them.
    bool startElement(const QString& name, const QXmlStreamAttributes& attributes);
    void endElement(const QStringRef& name);
    void characters(const QStringRef& text);
    void processingInstruction(const QString& target, const QString& data);

private:
    void init();
    void parse();
    void resolvePaintReferences(QSvgNode* node);
    void attributePass(QSvgNode* node, const QXmlStreamAttributes& attributes);
    void cssPass(QSvgNode* node);
    void loadStyleSheetFile(const QString& href);
    qint64 expandedNodeCount(const QSvgNode* node);
    void refuse(const QString& reason);
    void finish();
    QString inputName() const;

    QSvgTinyDocument* m_doc = nullptr;
    QVector<QSvgNode*> m_nodes;
    QVector<ElementKind> m_skip;
    QVector<int> m_whitespaceMode;
    QSvgRefPtr<QSvgStyleProperty> m_style; // the last style element's product
    SvgLengthUnit m_defaultUnit = SvgLengthUnit::Px;
    QVector<QColor> m_colorStack;
    QVector<int> m_colorTagCount;
    bool m_inStyle = false;
    int m_styleTextLength = 0;  // of the open "style" element
    bool m_styleTextRefused = false;
    std::unique_ptr<QSvgStyleSelector> m_selector;
    int m_animationEnd = 0;
    QXmlStreamReader* m_xml = nullptr;
    QByteArray m_data; // what a sequential device held
    std::unique_ptr<QCss::Parser> m_cssParser;
    bool m_ownsReader = false;

    QString m_fileName;    // empty for bytes and readers
    QString m_baseFolder;  // where style sheets may come from
    QString m_currentElement;
    QString m_refusal;     // a limit that refused the whole input
    QList<QSvgNode*> m_orphans; // groups under nodes that take no children
    QVector<int> m_textLengths;  // characters so far, per open node
    QHash<const QSvgNode*, qint64> m_expandedCounts; // nodes a closed element draws, uses expanded
    qint64 m_useExpansion = 0;
    int m_elements = 0;
    int m_warnings = 0;
    bool m_elementLimitWarned = false;
};

} // namespace Zorlet
