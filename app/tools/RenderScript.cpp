/*
 * Turns a timed text script into events and carries them out one at a time on a property map or an
 * engine facade object. parse cuts a line into time, target and rest; a facade call is looked up
 * in the static operation table and its arguments are converted once as a test, then the events
 * are sorted by time. apply resolves the target text again, fetches the object from the engine and
 * converts the same arguments for the real call, so an event holds no pointers. Property values
 * are tested in apply, since parse is given no map. Nothing here waits for a load; asksForLoad and
 * loadPending let the caller do so.
 */
#include "app/tools/RenderScript.h"

#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TextPropertyFile.h"
#include "translators/TwoStateTranslator.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace {

// The value picks the script name and also the class that apply's object is cast to. A new one
// needs a name in facadeName, a branch in facadeOf and a case in apply's switch.
enum class Facade { Engine, Master, Deck, Channel };

// Letter case is ignored, so "ON" reads as true. Other words give nullopt rather than false, which
// lets callers tell a typing mistake from "off".
std::optional<bool> parseBool(const QString& text)
{
    const QString t = text.toLower();
    if (t == "1" || t == "true" || t == "on" || t == "yes")
        return true;
    if (t == "0" || t == "false" || t == "off" || t == "no")
        return false;
    return std::nullopt;
}

// Reads one script word as a C++ parameter type. The general template is left undefined, so adding
// an operation with an unsupported parameter type stops the build instead of failing when a script
// runs.
template <class T>
struct Arg;

template <>
struct Arg<double>
{
    static const char* name() { return "number"; }
    static std::optional<double> parse(const QString& text)
    {
        bool ok = false;
        const double v = text.toDouble(&ok);
        return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
};

template <>
struct Arg<int32_t>
{
    static const char* name() { return "integer"; }
    static std::optional<int32_t> parse(const QString& text)
    {
        bool ok = false;
        const int v = text.toInt(&ok);
        return ok ? std::optional<int32_t>(v) : std::nullopt;
    }
};

template <>
struct Arg<int8_t>
{
    static const char* name() { return "small integer"; }
    static std::optional<int8_t> parse(const QString& text)
    {
        // Goes through int32_t so that the range can be tested before narrowing: "200" reads as
        // 200 and is refused, where a bare cast would turn it into -56.
        const std::optional<int32_t> v = Arg<int32_t>::parse(text);
        return v && *v >= -128 && *v <= 127 ? std::optional<int8_t>(int8_t(*v)) : std::nullopt;
    }
};

template <>
struct Arg<bool>
{
    static const char* name() { return "on/off"; }
    static std::optional<bool> parse(const QString& text) { return parseBool(text); }
};

template <>
struct Arg<std::string>
{
    static const char* name() { return "text"; }
    // Text converts without a failure case, even when empty, so for an all-text operation only the
    // number of arguments can be wrong.
    static std::optional<std::string> parse(const QString& text) { return text.toUtf8().toStdString(); }
};

// Converts all words first and unwraps them only when each conversion succeeded. With no
// parameters the fold over && is true, so the result is an empty tuple that still has a value, not
// nullopt. Indexing args relies on parseArgs having compared the count.
template <class... T, std::size_t... I>
std::optional<std::tuple<T...>> parseEach(const QStringList& args, std::index_sequence<I...>)
{
    std::tuple<std::optional<T>...> parsed{Arg<T>::parse(args[int(I)])...};
    if (!(std::get<I>(parsed).has_value() && ...))
        return std::nullopt;
    return std::tuple<T...>{*std::get<I>(parsed)...};
}

// The single conversion behind both check and call, so what passes in parse is read the same way
// in apply. The count must match exactly; there are no default arguments.
template <class... T>
std::optional<std::tuple<T...>> parseArgs(const QStringList& args)
{
    if (args.size() != int(sizeof...(T)))
        return std::nullopt;
    return parseEach<T...>(args, std::index_sequence_for<T...>{});
}

// One facade operation a script may call: how its arguments read and how
// it is called on its facade object.
struct Operation
{
    Facade facade;
    QString name;
    QStringList argumentNames;
    bool lastTakesRest = false;
    std::function<bool(const QStringList&)> check;
    std::function<void(void*, const QStringList&)> call;
};

// Derives everything from the member function's signature: the argument names, how the line is
// split, the test and the call. Decaying the parameter types lets a const std::string& be read as
// a std::string value.
template <class Obj, class R, class... A>
Operation op(Facade facade, const char* name, R (Obj::*fn)(A...))
{
    Operation o;
    o.facade = facade;
    o.name = QString::fromLatin1(name);
    o.argumentNames = QStringList{QString::fromLatin1(Arg<std::decay_t<A>>::name())...};
    // Has to be if constexpr: for an operation without parameters, sizeof...(A) - 1 would wrap
    // round and tuple_element would not compile.
    if constexpr (sizeof...(A) > 0)
        o.lastTakesRest = std::is_same_v<std::decay_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>,
                                         std::string>;
    o.check = [](const QStringList& args) { return parseArgs<std::decay_t<A>...>(args).has_value(); };
    // The void* carries no type, so the object passed must be of the very class the member pointer
    // belongs to; apply ensures that by choosing it from the same Facade value. The converted
    // values live in the tuple for the length of the call, so reference parameters bind to them,
    // and the return value is dropped. Arguments that do not convert make the call do nothing,
    // hence the check beforehand.
    o.call = [fn](void* object, const QStringList& args) {
        if (auto values = parseArgs<std::decay_t<A>...>(args))
            std::apply([&](auto&... v) { (static_cast<Obj*>(object)->*fn)(v...); }, *values);
    };
    return o;
}

// Built at the first call and constant afterwards, so the Operation pointers that findOperation
// hands out stay valid. To offer another operation, add one entry; the text is what scripts must
// write and is not compared with the member's name by the compiler. The entry's facade must fit
// the class of its member pointer. An overloaded member would need a cast to choose one.
const std::vector<Operation>& operationTable()
{
    using E = EngineWrapper;
    using M = MasterSectionWrapper;
    using D = DeckWrapper;
    using C = MixerChannelWrapper;
    const Facade e = Facade::Engine, m = Facade::Master, d = Facade::Deck, c = Facade::Channel;
    static const std::vector<Operation> table = {
        op(e, "setRelativeModeBehaviour", &E::setRelativeModeBehaviour), op(e, "setSkipProtection", &E::setSkipProtection),
        op(e, "setTripletMode", &E::setTripletMode), op(e, "setSyncMode", &E::setSyncMode),
        op(e, "setNormalQuality", &E::setNormalQuality), op(e, "setSyncAll", &E::setSyncAll),
        op(e, "setMidiClockOutputOffset", &E::setMidiClockOutputOffset),
        op(e, "setMidiClockInputPhaseOffset", &E::setMidiClockInputPhaseOffset),
        op(e, "setMidiStopBehaviour", &E::setMidiStopBehaviour), op(e, "setMidiClockSourceDeck", &E::setMidiClockSourceDeck),
        op(e, "setMidiClockTempo", &E::setMidiClockTempo), op(e, "requestMidiClockStart", &E::requestMidiClockStart),
        op(e, "sendMidiClockStop", &E::sendMidiClockStop),

        op(m, "setInternalMixer", &M::setInternalMixer), op(m, "setCrossfaderStyle", &M::setCrossfaderStyle),
        op(m, "setCrossfaderStyleOption", &M::setCrossfaderStyleOption), op(m, "setCrossfaderPfl", &M::setCrossfaderPfl),
        op(m, "setCrossfaderPosition", &M::setCrossfaderPosition), op(m, "setCrossfaderCurve", &M::setCrossfaderCurve),
        op(m, "setCrossfaderTransform", &M::setCrossfaderTransform),
        op(m, "resetCrossfaderTransform", &M::resetCrossfaderTransform), op(m, "setMasterVolume", &M::setMasterVolume),
        op(m, "setHeadphoneVolume", &M::setHeadphoneVolume), op(m, "setCueMix", &M::setCueMix),
        op(m, "setSplitCue", &M::setSplitCue), op(m, "setMetronomeActive", &M::setMetronomeActive),
        op(m, "setDeckCrossfaderLeft", &M::setDeckCrossfaderLeft), op(m, "setDeckCrossfaderRight", &M::setDeckCrossfaderRight),
        op(m, "setDeckSync", &M::setDeckSync), op(m, "setMasterDeck", &M::setMasterDeck),
        op(m, "setAutoMasterDeck", &M::setAutoMasterDeck), op(m, "setClockSourceDeck", &M::setClockSourceDeck),
        op(m, "setRecordingFile", &M::setRecordingFile), op(m, "setRecording", &M::setRecording),
        op(m, "setTimecodeControlType", &M::setTimecodeControlType),
        op(m, "setTimecodePowerThreshold", &M::setTimecodePowerThreshold),
        op(m, "setTimecodeLeadIn", &M::setTimecodeLeadIn), op(m, "setMetronomeSamplePath", &M::setMetronomeSamplePath),

        op(d, "loadTrack", &D::loadTrack), op(d, "play", &D::play), op(d, "pause", &D::pause),
        op(d, "seekForward", &D::seekForward), op(d, "seekBackward", &D::seekBackward),
        op(d, "offsetForward", &D::offsetForward), op(d, "offsetBackward", &D::offsetBackward),
        op(d, "moveScratchWheel", &D::moveScratchWheel), op(d, "setWheelSpeed", &D::setWheelSpeed),
        op(d, "setMouseScratch", &D::setMouseScratch), op(d, "setWheelTouched", &D::setWheelTouched),
        op(d, "releaseScratchWheel", &D::releaseScratchWheel), op(d, "setScratchSpeed", &D::setScratchSpeed),
        op(d, "startNudge", &D::startNudge), op(d, "stopNudge", &D::stopNudge),
        op(d, "setSongPosition", &D::setSongPosition), op(d, "copyDeckFrom", &D::copyDeckFrom),
        op(d, "setKeyTempoLock", &D::setKeyTempoLock), op(d, "setAbsoluteMode", &D::setAbsoluteMode),
        op(d, "setKey", &D::setKey), op(d, "setSpeed", &D::setSpeed), op(d, "resetTempo", &D::resetTempo),
        op(d, "setTempo", &D::setTempo), op(d, "setAnchorPosition", &D::setAnchorPosition),
        op(d, "addAnchor", &D::addAnchor), op(d, "setAnchor", &D::setAnchor), op(d, "tapTempo", &D::tapTempo),
        op(d, "offsetPhase", &D::offsetPhase), op(d, "flattenTempo", &D::flattenTempo),
        op(d, "setControlMode", &D::setControlMode), op(d, "setCuePoint", &D::setCuePoint),
        op(d, "clearQuickCues", &D::clearQuickCues), op(d, "jumpToQuickCue", &D::jumpToQuickCue),
        op(d, "setQuickCue", &D::setQuickCue), op(d, "setLoopActive", &D::setLoopActive),
        op(d, "setLoopIn", &D::setLoopIn), op(d, "setLoopOut", &D::setLoopOut),
        op(d, "setLoopLength", &D::setLoopLength), op(d, "resizeLoop", &D::resizeLoop),
        op(d, "prepareInstantDouble", &D::prepareInstantDouble), op(d, "restorePeakData", &D::restorePeakData),
        op(d, "beginManualMove", &D::beginManualMove), op(d, "endManualMove", &D::endManualMove),
        op(d, "setAwayFromCue", &D::setAwayFromCue), op(d, "setTimecodeChannel", &D::setTimecodeChannel),
        op(d, "setExternalControl", &D::setExternalControl), op(d, "setRelativeSpeedMode", &D::setRelativeSpeedMode),
        op(d, "setAutoRelativeSpeed", &D::setAutoRelativeSpeed), op(d, "setSpeedHold", &D::setSpeedHold),

        op(c, "setGain", &C::setGain), op(c, "setVolume", &C::setVolume), op(c, "setLineInput", &C::setLineInput),
        op(c, "setPfl", &C::setPfl), op(c, "setGainKill", &C::setGainKill), op(c, "setEqLow", &C::setEqLow),
        op(c, "setEqMid", &C::setEqMid), op(c, "setEqHigh", &C::setEqHigh), op(c, "setEqLowKill", &C::setEqLowKill),
        op(c, "setEqMidKill", &C::setEqMidKill), op(c, "setEqHighKill", &C::setEqHighKill),
        op(c, "setEffect", &C::setEffect), op(c, "setEffectParameter", &C::setEffectParameter),
        op(c, "setEffectButton", &C::setEffectButton), op(c, "setEffectExtraParameter", &C::setEffectExtraParameter),
        op(c, "setEffectMix", &C::setEffectMix), op(c, "setEffectEnabled", &C::setEffectEnabled),
        op(c, "setEffectSendMode", &C::setEffectSendMode), op(c, "setEffectsChained", &C::setEffectsChained),
        op(c, "setEffectsBypass", &C::setEffectsBypass),
    };
    return table;
}

// These spellings are shared: facadeOf builds its "deck" and "channel" prefixes from them and
// operations lists them. The "engine" and "master" literals in facadeOf must be kept equal by
// hand.
const char* facadeName(Facade f)
{
    switch (f) {
    case Facade::Engine: return "engine";
    case Facade::Master: return "master";
    case Facade::Deck: return "deck";
    case Facade::Channel: return "channel";
    }
    return "";
}

// "deck3" gives (Deck, 2); a name that is no facade gives nothing.
std::optional<std::pair<Facade, int>> facadeOf(const QString& object)
{
    if (object == "engine")
        return std::make_pair(Facade::Engine, 0);
    if (object == "master")
        return std::make_pair(Facade::Master, 0);
    for (Facade f : {Facade::Deck, Facade::Channel}) {
        const QString prefix = QString::fromLatin1(facadeName(f));
        // Exactly one character may follow the prefix, so "deck" and "deck12" are refused by
        // length. digitValue gives -1 for a character that is no digit, which the range test
        // refuses along with "deck0" and "deck5".
        if (object.size() == prefix.size() + 1 && object.startsWith(prefix)) {
            const int n = object.at(prefix.size()).digitValue();
            if (n >= 1 && n <= 4)
                return std::make_pair(f, n - 1);
        }
    }
    return std::nullopt;
}

// The match is case-sensitive and needs the right facade, so a deck operation is not found under
// "master". The pointer refers to the static table and must not be deleted.
const Operation* findOperation(Facade f, const QString& name)
{
    for (const Operation& o : operationTable())
        if (o.facade == f && o.name == name)
            return &o;
    return nullptr;
}

// The line's first `count` words (a word in double quotes may hold spaces),
// and what follows them (inner spacing kept).
QStringList words(const QString& text, int count, QString* rest)
{
    QStringList out;
    int i = 0;
    const int n = text.size();
    // May end with fewer than count words, so callers compare the size. With a count of 0 nothing
    // is consumed and rest gets the whole trimmed text. For "4.25 @master.setDeckCrossfaderLeft 2
    // 1" and a count of 2, the words are the time and the target, and rest is "2 1".
    while (out.size() < count) {
        while (i < n && text.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        if (text.at(i) == QLatin1Char('"')) {
            // A quoted word may hold spaces (a path); an open quote runs to the end.
            const int close = text.indexOf(QLatin1Char('"'), i + 1);
            // For "a b" in quotes at position 0 the closing quote is at 4, so mid(1, 3) yields a b
            // and reading goes on at 5. An empty pair of quotes still adds an empty word, which
            // counts.
            const int end = close < 0 ? n : close;
            out << text.mid(i + 1, end - i - 1);
            i = close < 0 ? n : close + 1;
            continue;
        }
        const int start = i;
        while (i < n && !text.at(i).isSpace())
            ++i;
        out << text.mid(start, i - start);
    }
    if (rest)
        *rest = text.mid(i).trimmed();
    return out;
}

bool fail(QString* error, int line, const QString& message)
{
    // The message is filled in last, so a "%1" in text quoted from the script is left as it
    // stands. The result is false in every case, which lets callers return it directly.
    if (error)
        *error = QStringLiteral("line %1: %2").arg(line).arg(message);
    return false;
}

// The facade call's arguments as the operation takes them.
bool splitArguments(const Operation& o, const QString& text, QStringList& arguments)
{
    const int arity = o.argumentNames.size();
    QString rest;
    // With a text last, only the words before it are split off: an (integer, text) operation given
    // "3 a b" gets "3" and "a b". The rest must not be empty, so such a text cannot be left out.
    if (o.lastTakesRest && arity > 0) {
        arguments = words(text, arity - 1, &rest);
        if (arguments.size() != arity - 1 || rest.isEmpty())
            return false;
        arguments << rest;
        return true;
    }
    // Surplus words are an error here: "1 2" for a single integer leaves "2" in rest. An operation
    // without arguments has an arity of 0 and accepts only empty text.
    arguments = words(text, arity, &rest);
    return arguments.size() == arity && rest.isEmpty();
}

// Chooses the reading by the property's type, then asks for the matching translator. When the
// property has a translator of another kind, the case breaks out to the general message at the
// end. error is written without a null test, so it must point to a string; apply passes its own.
bool setPropertyText(StateMap* map, const QString& path, const QString& text, QString* error)
{
    vyr::ref_ptr<Property> p = map->property(path.toUtf8().constData());
    switch (p->type()) {
    case -1:
    case StateType::String:
        setPropertyFromText(map, path, text);
        return true;
    case StateType::TwoState:
    case StateType::HoldAction:
    case StateType::TriggerAction:
        if (auto t = p->translator<TwoStateTranslator>()) {
            if (const std::optional<bool> on = parseBool(text)) {
                t->setOn(*on);
                return true;
            }
            *error = QStringLiteral("%1 takes on or off, not \"%2\"").arg(path, text);
            return false;
        }
        break;
    case StateType::StringList:
        if (auto t = p->translator<StringListTranslator>()) {
            bool isNumber = false;
            const int index = text.toInt(&isNumber);
            // A number is taken as an index even if an entry bears that text, so "5" in a list of
            // three fails instead of being looked up. The range test below covers both the number
            // and the result of indexOf.
            const int entry = isNumber ? index : t->indexOf(text.toUtf8().constData());
            if (entry >= 0 && entry < t->entries().size()) {
                t->setIndex(entry);
                return true;
            }
            *error = QStringLiteral("%1 has no entry \"%2\"").arg(path, text);
            return false;
        }
        break;
    case StateType::Integer:
        if (auto t = p->translator<IntegerTranslator>()) {
            if (const std::optional<int32_t> v = Arg<int32_t>::parse(text)) {
                t->setValue(*v);
                return true;
            }
            *error = QStringLiteral("%1 takes an integer, not \"%2\"").arg(path, text);
            return false;
        }
        break;
    default:
        // Types without a case of their own can be set only through an external controller
        // translator. The bounds are inclusive, and a value outside them is refused, not clamped:
        // "1.2" is an error.
        if (vyr::ref_ptr<Translator> t = p->translator()) {
            if (auto* controller = dynamic_cast<ExternalControllerTranslator*>(t.get())) {
                const std::optional<double> v = Arg<double>::parse(text);
                if (v && *v >= 0.0 && *v <= 1.0) {
                    controller->setValue(float(*v), 0, 0);
                    return true;
                }
                *error = QStringLiteral("%1 takes a value from 0 to 1, not \"%2\"").arg(path, text);
                return false;
            }
        }
        break;
    }
    *error = QStringLiteral("%1 cannot be set from text").arg(path);
    return false;
}

} // namespace

// Stops at the first bad line. events is emptied at the start and after a failure holds the lines
// read before that one, unsorted, so use it only when the result is true.
bool RenderScript::parse(const QString& text, std::vector<RenderScriptEvent>& events, QString* error)
{
    events.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        // Trimming also removes the carriage return of Windows line ends. Skipped lines still
        // count towards lineNumber, so messages agree with a text editor.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString rest;
        const QStringList head = words(line, 2, &rest);
        bool ok = false;
        const double seconds = head.value(0).toDouble(&ok);
        // The test for a finite number also protects the sort below: a NaN compares false with
        // everything, which would break the ordering std::stable_sort depends on.
        if (!ok || !std::isfinite(seconds) || seconds < 0.0)
            return fail(error, lineNumber, QStringLiteral("\"%1\" is not a time in seconds").arg(head.value(0)));
        if (head.size() < 2)
            return fail(error, lineNumber, QStringLiteral("a time needs a target"));

        RenderScriptEvent event;
        event.seconds = seconds;
        event.line = lineNumber;
        const QString target = head.at(1);
        if (target.startsWith(QLatin1Char('/'))) {
            if (target.size() < 2)
                return fail(error, lineNumber, QStringLiteral("\"/\" is no property path"));
            if (rest.isEmpty())
                return fail(error, lineNumber, QStringLiteral("%1 needs a value").arg(target));
            event.target = target;
            // The whole rest goes in as one argument with its inner spaces, since apply reads only
            // the first argument of a property event.
            event.arguments << rest;
        } else if (target.startsWith(QLatin1Char('@'))) {
            const int dot = target.indexOf(QLatin1Char('.'));
            // In "@deck1.play" the dot is at 6, so mid(1, 5) is "deck1" and the name starts at 7.
            const std::optional<std::pair<Facade, int>> facade = facadeOf(target.mid(1, dot - 1));
            if (dot < 0 || !facade)
                return fail(error, lineNumber,
                            QStringLiteral("\"%1\" names no facade (engine, master, deck1-4, channel1-4)").arg(target));
            const QString name = target.mid(dot + 1);
            const Operation* o = findOperation(facade->first, name);
            if (!o)
                return fail(error, lineNumber,
                            QStringLiteral("%1 has no operation \"%2\"").arg(target.mid(1, dot - 1), name));
            // Splitting only settles the number of words; check then converts them. The three
            // texts go to one arg call, so a "%" sequence in the script's own words is not
            // replaced in turn.
            if (!splitArguments(*o, rest, event.arguments) || !o->check(event.arguments))
                return fail(error, lineNumber,
                            QStringLiteral("%1 takes (%2), not \"%3\"")
                                .arg(target.mid(1), o->argumentNames.join(QStringLiteral(", ")), rest));
            // Stored without the "@", because apply takes the text up to the dot as the facade's
            // name.
            event.target = target.mid(1);
            event.facadeCall = true;
        } else {
            return fail(error, lineNumber,
                        QStringLiteral("\"%1\" is neither a property path (/...) nor a facade call (@...)").arg(target));
        }
        events.push_back(std::move(event));
    }
    // Times may stand in any order in the file, and sorting after the loop means errors are met in
    // file order. Stability matters: of two changes at 2 seconds, the later line has to win.
    std::stable_sort(events.begin(), events.end(),
                     [](const RenderScriptEvent& a, const RenderScriptEvent& b) { return a.seconds < b.seconds; });
    return true;
}

// True for a facade call means that the call was made; what the operation returned is not known
// here. error may be null.
bool RenderScript::apply(const RenderScriptEvent& event, EngineWrapper* engine, StateMap* map, QString* error)
{
    QString message;
    bool ok = false;
    if (!event.facadeCall) {
        ok = map && setPropertyText(map, event.target, event.arguments.value(0), &message);
        if (!map)
            message = QStringLiteral("no state map");
    } else {
        const int dot = event.target.indexOf(QLatin1Char('.'));
        const std::optional<std::pair<Facade, int>> facade = facadeOf(event.target.left(dot));
        // An event that did not come from parse may name no facade or operation; o is then null. A
        // non-null o implies that facade has a value, which the switch below relies on.
        const Operation* o = facade ? findOperation(facade->first, event.target.mid(dot + 1)) : nullptr;
        void* object = nullptr;
        if (o && engine) {
            switch (facade->first) {
            case Facade::Engine: object = engine; break;
            case Facade::Master: object = engine->masterSection(); break;
            case Facade::Deck: object = engine->deck(facade->second); break;
            case Facade::Channel: object = engine->mixerChannel(facade->second); break;
            }
        }
        // The arguments are checked again because call reports nothing when they do not convert. A
        // null engine or a null object from it also ends in the message below.
        if (object && o->check(event.arguments)) {
            o->call(object, event.arguments);
            ok = true;
        } else {
            message = QStringLiteral("%1 cannot be called").arg(event.target);
        }
    }
    if (!ok && error)
        *error = QStringLiteral("line %1: %2").arg(event.line).arg(message);
    return ok;
}

// Covers only the property route: a "loadTrack" facade call gives false. An empty name asks for no
// load.
bool RenderScript::asksForLoad(const RenderScriptEvent& event)
{
    static const QRegularExpression trackName(QStringLiteral("^/Engine/Deck[1-4]/Deck/TrackName$"));
    return !event.facadeCall && trackName.match(event.target).hasMatch() && !event.arguments.value(0).isEmpty();
}

// Meant to be asked repeatedly, as it only compares the present state. The deck is counted from 0
// here but from 1 in the path, so deck 0 reads "/Engine/Deck1/Deck/TrackName". An invalid deck, a
// null pointer or an empty name gives false, so a caller does not wait for them.
bool RenderScript::loadPending(Device* device, StateMap* map, int deck)
{
    if (!device || !map || deck < 0 || deck > 3)
        return false;
    vyr::ref_ptr<StringTranslator> name =
        map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/TrackName")->translator<StringTranslator>();
    const QString wanted = name ? name->string() : QString();
    if (wanted.isEmpty())
        return false;
    // A load the deck gave up on is over too: nothing more will come of it.
    vyr::ref_ptr<StringTranslator> failed =
        map->property("/Engine/Deck" + QByteArray::number(deck + 1) + "/Deck/LoadFailed")->translator<StringTranslator>();
    // Only a failure of the very name now wanted ends the wait; one left from an earlier track
    // differs and is passed over.
    if (failed && failed->string() == wanted)
        return false;
    SignalPath* path = device->signalPath(deck);
    // A missing signal path, an empty one and one still holding another track all count as
    // pending. The paths are compared as exact text.
    return !(path && path->hasTrack() && path->trackPath() == juce::String::fromUTF8(wanted.toUtf8().constData()));
}

QStringList RenderScript::operations()
{
    QStringList out;
    for (const Operation& o : operationTable()) {
        // "N" stands for the number 1 to 4, so an operation of all four decks or channels is
        // listed once, in table order, as in "@deckN.name (integer, text)".
        const QString object = QString::fromLatin1(facadeName(o.facade))
                               + (o.facade == Facade::Deck || o.facade == Facade::Channel ? "N" : "");
        out << QStringLiteral("@%1.%2 (%3)").arg(object, o.name, o.argumentNames.join(QStringLiteral(", ")));
    }
    return out;
}
