#include "state/PingPongQueue.h"

#include "state/StateMap.h"

#include <map>
#include <memory>
#include <vector>

PingPongQueue::PingPongQueue(StateMap* map) : m_map(map), m_first(new Node)
{
    m_divider.store(m_first, std::memory_order_relaxed);
    m_last.store(m_first, std::memory_order_relaxed);
}

PingPongQueue::~PingPongQueue()
{
    // The messages still in the queue are discarded with their nodes.
    while (m_first) {
        Node* next = m_first->next;
        delete m_first->message;
        delete m_first;
        m_first = next;
    }
}

void PingPongQueue::push(int32_t kind, const char* path, const State& value)
{
    Node* node = new Node;
    node->message = new Message{kind, value, std::string(path ? path : "")};
    m_last.load(std::memory_order_relaxed)->next = node;
    m_last.store(node, std::memory_order_release);
    Node* divider = m_divider.load(std::memory_order_acquire);
    while (m_first != divider) {
        Node* passed = m_first;
        m_first = m_first->next;
        delete passed; // its message went to the consumer
    }
}

void PingPongQueue::drain()
{
    // std::string orders by unsigned bytes, as the map orders its paths.
    std::map<std::string, std::vector<std::unique_ptr<Message>>> byPath;
    Node* divider = m_divider.load(std::memory_order_relaxed);
    while (divider != m_last.load(std::memory_order_acquire)) {
        Node* next = divider->next;
        std::unique_ptr<Message> message(next->message);
        next->message = nullptr;
        m_divider.store(next, std::memory_order_release);
        divider = next;
        std::vector<std::unique_ptr<Message>>& list = byPath[message->path];
        if (message->kind != ModifyMessage)
            list.clear(); // a whole value makes what came before it superfluous
        list.push_back(std::move(message));
    }

    vyr::ref_ptr<StateMap> map = m_map.lock();
    if (!map)
        return;
    for (auto& entry : byPath) {
        std::vector<std::unique_ptr<Message>>& list = entry.second;
        if (list.size() > 1) {
            vyr::ref_ptr<Property> property = map->property(entry.first.c_str());
            vyr::ref_ptr<ITranslator> translator = property ? property->translatorInterface() : nullptr;
            // From the newest pair back: a later message that absorbs the one
            // before it takes that one's place and is compared again.
            for (size_t later = list.size() - 1; translator && later > 0; --later) {
                if (translator->isMergeableMessage(list[later - 1]->state, list[later]->state))
                    list.erase(list.begin() + std::ptrdiff_t(later - 1));
            }
        }
        for (const std::unique_ptr<Message>& message : list) {
            switch (message->kind) {
            case ChangedMessage:
                map->sendChanged(message->path.c_str(), message->state);
                break;
            case SetMessage:
                map->sendSet(message->path.c_str(), message->state);
                break;
            case ModifyMessage:
                map->sendModify(message->path.c_str(), message->state);
                break;
            }
        }
    }
}
