// Messages from another process, as they arrive through a pipe: bytes in
// pieces of any size are framed by the regular or the waveform protocol,
// and the regular frames are applied to a state map whose properties carry
// the real translators, which answer requests through their own pipe.
//
// Input: one byte that picks the protocol (bit 0) and how the stream is cut
// into pieces (the rest), then the byte stream.
#include "FuzzSupport.h"

#include "tests/translators/BuiltValues.h"

#include "state/MessageHandler.h"
#include "state/MessageHandlerRegularProtocol.h"
#include "state/MessageHandlerWaveformProtocol.h"
#include "state/StateNode.h"
#include "state/StatePipe.h"
#include "state/ZorletStateMap.h"
#include "translators/TranslatorFactory.h"

#include <algorithm>
#include <memory>

namespace {

class DroppingPipe : public StatePipe
{
public:
    void write(const char*, int32_t length) override { written += length; }
    int64_t written = 0;
};

// A deck's worth of properties, one of each translated type.
struct Deck
{
    explicit Deck(StateMap* map) : engine(nullptr, "Engine", map, false), deck(&engine, "Deck1", map, true)
    {
        vyr::ref_ptr<Property> p;
        for (const auto& v : translatortest::builtValues())
            deck.createProperty(p, v.first, v.second, false, false, true);
    }
    StateNode engine;
    StateNode deck;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::initialise(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    if (size < 1)
        return 0;
    const bool regular = (data[0] & 1) == 0;
    uint32_t cut = data[0] >> 1;
    ++data;
    --size;

    DroppingPipe pipe;
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), &pipe));
    Deck deck(map.get());
    MessageHandler handler;
    if (regular)
        handler.setProtocol(new Zorlet::MessageHandlerRegularProtocol);
    else
        handler.setProtocol(new Zorlet::MessageHandlerWaveformProtocol);

    size_t at = 0;
    while (at < size) {
        // Piece sizes from 1 to 512 bytes, in a sequence the first byte picks.
        cut = cut * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(size - at, 1 + ((cut >> 16) & 511));
        handler.receive(reinterpret_cast<const char*>(data + at), int32_t(piece));
        handler.collect();
        if (regular && ((cut >> 8) & 3) == 0)
            map->processMessageHandler(&handler, 4);
        at += piece;
    }
    if (regular)
        map->processMessageHandler(&handler, -1);
    else
        handler.takeMessages(-1);
    handler.bufferedBytes();
    return 0;
}
