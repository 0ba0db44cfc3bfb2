// State files ("StateXML", the saved engine state and every subtree saved on
// its own) as the engine reads them at start: the reader attaches to a map
// with the real translators, nodes named like the file's restore their
// subtrees, listed properties take their saved values, a subtree is loaded
// directly under another prefix, and what was restored is written again.
#include "FuzzSupport.h"

#include "core/EngineState.h"
#include "state/StateDeSerializer.h"
#include "state/StateNode.h"
#include "state/StateSerializer.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"

#include <QDomDocument>
#include <QFile>

#include <memory>
#include <vector>

namespace {

// Enough nodes to reach every level of a seed; a hostile file does not make
// the harness build a tree of its own size.
constexpr int MaxNodes = 256;
constexpr int MaxDepth = 24;
constexpr int MaxListed = 64;

bool usableName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

// Builds the state nodes the file names, the way the engine's fixed tree
// would stand ready for it, and lists some of the values it holds.
class Mirror
{
public:
    explicit Mirror(StateMap* map) : m_map(map) {}
    ~Mirror()
    {
        while (!m_nodes.empty())
            m_nodes.pop_back(); // children first
    }

    void build(const QDomElement& element, StateNode* parent, int depth)
    {
        for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            const QString name = e.attribute(QStringLiteral("name"));
            if (!usableName(name))
                continue;
            if (e.tagName() == QLatin1String("state")) {
                if (parent && m_listed.size() < size_t(MaxListed))
                    m_listed.push_back({parent, name.toUtf8()});
                continue;
            }
            if (!StateDeSerializer::isContainerElement(e.tagName()) || depth >= MaxDepth
                || m_nodes.size() >= size_t(MaxNodes))
                continue;
            m_nodes.push_back(std::make_unique<StateNode>(parent, name.toUtf8(), m_map, parent != nullptr));
            StateNode* node = m_nodes.back().get();
            if (!parent)
                m_roots.push_back(node);
            build(e, node, depth + 1);
        }
    }

    void restore()
    {
        for (StateNode* root : m_roots)
            root->restoreState(true, nullptr);
        vyr::ref_ptr<Property> out;
        for (const auto& l : m_listed)
            l.node->createProperty(out, l.name, State(), false, false, true);
    }

    const std::vector<StateNode*>& roots() const { return m_roots; }

private:
    struct Listed
    {
        StateNode* node;
        QByteArray name;
    };
    StateMap* const m_map;
    std::vector<std::unique_ptr<StateNode>> m_nodes;
    std::vector<StateNode*> m_roots;
    std::vector<Listed> m_listed;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString file = fuzz::scratchPath(QString::fromLatin1(EngineState::StateFileName));
    static const vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    if (!fuzz::writeFile(file, data, size))
        return 0;

    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
    QDomDocument document;
    {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            document.setContent(&f);
    }
    {
        vyr::ref_ptr<StateDeSerializer> reader(new StateDeSerializer(
            file, map.get(), QString::fromLatin1(EngineState::StateRevision), QString(), false));
        Mirror mirror(map.get());
        mirror.build(document.documentElement(), nullptr, 0);
        mirror.restore();

        for (StateNode* root : mirror.roots()) {
            const QString name = QString::fromUtf8(root->path().mid(1));
            reader->loadFile(file, name, QStringLiteral("/Copy/") + name + QLatin1Char('/'));
            vyr::ref_ptr<StateSerializer> writer(new StateSerializer(map.get()));
            QString text;
            writer->writeToText(text, QString::fromUtf8(root->path()) + QLatin1Char('/'));
        }
        map->setDeSerializer(nullptr);
    }
    return 0;
}
