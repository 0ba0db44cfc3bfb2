/*
 * Checks that a node finds the engine listener and the facade it was built with, yet keeps neither
 * alive. The fake listener owns its facade through a counted reference, as a test drops or
 * replaces these objects and then asks the node again. What the node can reach is settled when it
 * is built: a handle turns empty once its object is gone and does not move on to a successor.
 */
#include "core/ZorletNode.h"

#include "state/StateMap.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Stand-ins for the engine's fan-out and facade, which live one folder up.
class FakeWrapper : public IEngineWrapper
{
public:
    EngineWrapper* asEngineWrapper() noexcept override { return nullptr; }
};

class FakeListener : public IEngineListener
{
public:
    EngineListener* asEngineListener() noexcept override { return nullptr; }
    IEngineWrapper* engineWrapperInterface() const noexcept override { return wrapper.get(); }

    vyr::ref_ptr<IEngineWrapper> wrapper; // the one counted reference, as the engine's
};

class ZorletNodeTest : public ::testing::Test
{
protected:
    // Members are initialized in the order they are declared, so the factory has to stand before
    // the map built from it.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
};

} // namespace

TEST_F(ZorletNodeTest, NodeWithoutListenerHasNoEngine)
{
    vyr::ref_ptr<ZorletNode> node(new ZorletNode(nullptr, "Client", map.get()));
    EXPECT_FALSE(node->engineListener());
    EXPECT_FALSE(node->engineWrapper());
    // Without a parent the path is a slash followed by the node's own name.
    EXPECT_EQ(node->path(), QByteArray("/Client"));
}

TEST_F(ZorletNodeTest, NodeReachesListenerAndFacadeWithoutHoldingThem)
{
    vyr::ref_ptr<FakeListener> listener(new FakeListener);
    listener->wrapper = new FakeWrapper;
    vyr::ref_ptr<ZorletNode> node(new ZorletNode(nullptr, "Deck", map.get(), listener.get()));

    EXPECT_EQ(node->engineListener().get(), listener.get());
    EXPECT_EQ(node->engineWrapper().get(), listener->wrapper.get());
    // The handles returned above were temporaries that ended with their statements, so a count of
    // 1 shows that the node itself holds no reference.
    EXPECT_EQ(listener->refCount(), 1);
    EXPECT_EQ(listener->wrapper->refCount(), 1);
}

TEST_F(ZorletNodeTest, HandlesAnswerEmptyOnceTheEngineIsGone)
{
    struct Case { const char* what; bool dropWrapperFirst; };
    for (const Case c : {Case{"listener and its facade", false}, Case{"facade replaced", true}}) {
        vyr::ref_ptr<FakeListener> listener(new FakeListener);
        listener->wrapper = new FakeWrapper;
        vyr::ref_ptr<ZorletNode> node(new ZorletNode(nullptr, "Mixer", map.get(), listener.get()));
        if (c.dropWrapperFirst) {
            // The assignment drops the last reference to the first facade. The node still refers
            // to that one, so it answers empty although the listener has a new facade.
            listener->wrapper = new FakeWrapper;
            EXPECT_TRUE(node->engineListener()) << c.what;
            EXPECT_FALSE(node->engineWrapper()) << c.what;
        }
        // Destroying the listener also releases its wrapper member, so both handles turn empty in
        // either case.
        listener = nullptr;
        EXPECT_FALSE(node->engineListener()) << c.what;
        EXPECT_FALSE(node->engineWrapper()) << c.what;
    }
}

TEST_F(ZorletNodeTest, FacadeSetAfterTheNodeWasBuiltIsNotSeen)
{
    vyr::ref_ptr<FakeListener> listener(new FakeListener);
    vyr::ref_ptr<ZorletNode> node(new ZorletNode(nullptr, "Locations", map.get(), listener.get()));
    // The node was built while the wrapper was still null, and it does not ask the listener again
    // later.
    listener->wrapper = new FakeWrapper;
    EXPECT_TRUE(node->engineListener());
    EXPECT_FALSE(node->engineWrapper());
}

TEST_F(ZorletNodeTest, WeakHandleToADestroyedNodeYieldsNothing)
{
    vyr::ref_ptr<ZorletNode> node(new ZorletNode(nullptr, "Engine", map.get()));
    vyr::weak_ref<ZorletNode> weak(node);
    EXPECT_EQ(weak.lock().get(), node.get());
    node = nullptr;
    EXPECT_FALSE(weak.lock());
    EXPECT_FALSE(weak.get());
}

TEST_F(ZorletNodeTest, ConcurrentHandleReadsWhileTheEngineGoes)
{
    vyr::ref_ptr<FakeListener> listener(new FakeListener);
    listener->wrapper = new FakeWrapper;
    vyr::ref_ptr<ZorletNode> node(new ZorletNode(nullptr, "Deck", map.get(), listener.get()));
    // Holds the reader back until the main thread is about to drop the listener, so that the two
    // are likely to overlap.
    std::atomic<bool> go{false};
    std::thread reader([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 20000; ++i) {
            // An empty handle and a filled one are both valid here. A filled one counts as a
            // reference of its own, so the facade stays alive inside the branch.
            if (vyr::ref_ptr<IEngineWrapper> w = node->engineWrapper()) {
                EXPECT_GE(w->refCount(), 1);
            }
            (void)node->engineListener();
        }
    });
    go = true;
    listener = nullptr;
    // The answer is certain only when the reader has ended and given back its last handle.
    reader.join();
    EXPECT_FALSE(node->engineWrapper());
}
