// vesklin-keys: which key assignments a key runs, and what they set.
//
//   vesklin-keys KeyboardAssignments.xml Space Shift+F "Ctrl+Alt+1"
//   vesklin-keys KeyboardAssignments.xml scan:65 --hold
//   echo "Space Space" | vesklin-keys KeyboardAssignments.xml
//
// Loads the "KeyAssignment" elements of a keyboard assignments file into
// the program's keyboard device, as the program does, gives every
// destination that has no value yet a plain 0..1 value, then presses and
// releases each key (in the toolkit's portable form, or "scan:N" for a
// native scan code with no key code) with its modifiers held as the control
// states "Shift", "Control" and "Alt", and prints each assignment that took
// the press or release and the values its destinations then read. Keys come
// from the command line, or else from standard input (separated by blanks).

#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/ZorletTranslatorFactory.h"
#include "state/ZorletStateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QKeySequence>
#include <QTextStream>

#include <cstdio>
#include <set>
#include <vector>

namespace {

void print(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // A piped stdout is buffered in blocks; the flush lets a reading script see each line as soon
    // as it is printed.
    std::fflush(stdout);
}

// After a successful parse either key or scanCode is set and the other is 0. The modifiers stay
// apart because they are played through control states, not through the key event.
struct Stroke
{
    int32_t key = 0;
    int32_t scanCode = 0;
    bool shift = false;
    bool control = false;
    bool alt = false;
};

bool parseStroke(const QString& text, Stroke& s)
{
    if (text.startsWith(QLatin1String("scan:"))) {
        bool ok = false;
        // "scan:65" leaves "65" after the five characters of the prefix. Zero, negative numbers
        // and other text are refused.
        s.scanCode = text.mid(5).toInt(&ok);
        return ok && s.scanCode > 0;
    }
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Only the first chord of a sequence is used; text that Qt cannot read gives an empty sequence
    // or an unknown key.
    if (sequence.isEmpty() || sequence[0] == 0)
        return false;
    // One integer carries the key code and the modifier bits. "Ctrl+Alt+1" is 0x0C000031: the mask
    // leaves 0x31, the key 1, and the two high bits set control and alt.
    const int combined = sequence[0];
    s.key = combined & ~int(Qt::KeyboardModifierMask);
    s.shift = combined & Qt::ShiftModifier;
    s.control = combined & Qt::ControlModifier;
    s.alt = combined & Qt::AltModifier;
    return s.key != 0 && s.key != Qt::Key_unknown;
}

class KeysTool
{
public:
    KeysTool()
    {
        const QStringList states{QStringLiteral("Released"), QStringLiteral("Pressed")};
        // The order fixes the indexes run() uses: 0 Shift, 1 Control, 2 Alt. In each list entry 0
        // is "Released" and entry 1 "Pressed".
        for (const char* name : {"Shift", "Control", "Alt"})
            m_map->createProperty(m_states[m_stateCount++],
                                  QByteArray("/Engine/ControlStates/") + name, makeStringListState(0, 0, states), true);
        const QStringList decks{"Deck 1", "Deck 2", "Deck 3", "Deck 4"};
        vyr::ref_ptr<Property> p;
        // The left side starts on entry 0, "Deck 1", and the right side on entry 1, "Deck 2", so
        // destinations that follow a side have a deck to go to.
        m_map->createProperty(p, InputAssignment::DeckSwitchLeftPath, makeStringListState(0, 0, decks), true);
        m_map->createProperty(p, InputAssignment::DeckSwitchRightPath, makeStringListState(1, 1, decks), true);
    }

    bool load(const QString& path)
    {
        QFile file(path);
        QDomDocument document;
        QString error;
        int line = 0;
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, &error, &line)) {
            // The parser's text is empty when the file could not even be opened, so the line
            // number appears for XML errors alone.
            std::fprintf(stderr, "vesklin-keys: cannot read %s%s\n", qPrintable(path),
                         error.isEmpty() ? "" : qPrintable(QStringLiteral(" (line %1: %2)").arg(line).arg(error)));
            return false;
        }
        m_device.clearAssignments(false);
        const QDomNodeList elements = document.elementsByTagName(QStringLiteral("KeyAssignment"));
        // Numbers run on from 2 in file order: three elements become 2, 3 and 4.
        int32_t number = 2;
        for (int i = 0; i < elements.size(); ++i) {
            const QDomElement e = elements.at(i).toElement();
            // A destination the file names gets a plain value before it is bound.
            const QString destination = e.attribute(QStringLiteral("DestinationPath"));
            if (!destination.isEmpty())
                ensureValue(destination);
            m_device.createAssignment(number++)->readXml(e);
        }
        print(QStringLiteral("%1 key assignments from %2").arg(elements.size()).arg(path));
        return true;
    }

    void run(const QString& text, bool hold)
    {
        Stroke s;
        if (!parseStroke(text, s)) {
            print(QStringLiteral("%1: not a key").arg(text));
            return;
        }
        // Set before the press, because the key event passed on holds no modifiers: the
        // assignments can see them just through these states.
        setState(0, s.shift);
        setState(1, s.control);
        setState(2, s.alt);
        send(text, s, true);
        if (!hold)
            send(text, s, false);
        // Let go after the release, so that the next key starts without modifiers. With --hold the
        // key stays down but the modifiers are still let go.
        setState(0, false);
        setState(1, false);
        setState(2, false);
    }

private:
    void ensureValue(const QString& path)
    {
        vyr::ref_ptr<Property> p = m_map->property(path);
        // A destination that already has a controller value is left alone. When two elements name
        // the same path, the second finds the value made for the first and does not reset it.
        if (!ExternalControllerTranslator::of(p->translator().get())) {
            vyr::ref_ptr<Property> created;
            m_map->createProperty(created, path.toUtf8(),
                                  makeNormalizedFloatState(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, "%.2f", 0), true);
        }
    }

    void setState(int index, bool pressed)
    {
        // The translator is asked for at each change and referenced for the length of the call; a
        // state without a string list is left as it is.
        if (vyr::ref_ptr<StringListTranslator> list = m_states[index]->translator<StringListTranslator>())
            list->setIndex(pressed ? 1 : 0);
    }

    void send(const QString& text, const Stroke& s, bool pressed)
    {
        std::vector<KeyInputAssignment*> acted;
        // The device adds the assignments that took the event to the list; an empty list means
        // that the key is not mapped in this modifier state.
        m_device.handleKeyEvent(KeyEvent::fromKey(pressed, s.key, s.scanCode, false), &acted);
        const QString what = QStringLiteral("%1 %2").arg(pressed ? "press" : "release", text);
        if (acted.empty()) {
            print(what + QStringLiteral(": no assignment"));
            return;
        }
        for (KeyInputAssignment* a : acted) {
            const char* name = KeyInputAssignment::interactionName(a->keyInteraction());
            // The texts go in with a single arg() call, so a "%1" inside a path is printed as it
            // stands and not taken for a placeholder.
            QString line = QStringLiteral("%1: %2 (%3) -> %4").arg(what, a->nodePath(), QLatin1String(name ? name : "?"),
                                                                   a->destinationPath());
            vyr::ref_ptr<Property> destination = a->destinationProperty();
            // Read after the whole event has been handled. When two assignments set the same
            // destination, both lines show the value left by the last one.
            if (ExternalControllerTranslator* c =
                    ExternalControllerTranslator::of(destination ? destination->translator().get() : nullptr))
                line += QStringLiteral(" = %1").arg(double(c->value()), 0, 'g', 4);
            print(line);
        }
    }

    // The order of these members matters: the map is built from the factory and the device from
    // the map, and on destruction the device goes first.
    vyr::ref_ptr<TranslatorFactory> m_factory{new ZorletTranslatorFactory};
    vyr::ref_ptr<StateMap> m_map{new ZorletStateMap(m_factory, nullptr)};
    vyr::ref_ptr<Property> m_states[3];
    int m_stateCount = 0;
    KeyboardDevice m_device{0, QStringLiteral("Keyboard"), m_map.get(), nullptr, nullptr};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesklin-keys"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Presses and releases keys on the keyboard device loaded from a keyboard assignments file and prints the "
        "assignments that act and the values they set."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A keyboard assignments file (\"KeyAssignment\" elements)."));
    parser.addPositionalArgument(QStringLiteral("keys"),
                                 QStringLiteral("Keys such as Space, Shift+F, Ctrl+Alt+1 or scan:65; else from standard input."),
                                 QStringLiteral("[keys...]"));
    const QCommandLineOption hold(QStringLiteral("hold"), QStringLiteral("Press the keys without releasing them."));
    parser.addOption(hold);
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    // showHelp() ends the program with code 1, so args[0] exists from here on.
    if (args.isEmpty())
        parser.showHelp(1);
    KeysTool tool;
    if (!tool.load(args[0]))
        return 1;
    if (args.size() > 1) {
        // Starts at 1, since args[0] is the assignments file.
        for (int i = 1; i < args.size(); ++i)
            tool.run(args[i], parser.isSet(hold));
        return 0;
    }
    QTextStream in(stdin);
    QString word;
    // The comma expression reads a word and then tests it: at the end of input nothing is read,
    // the word is empty and the loop ends.
    while (!(in >> word, word.isEmpty())) {
        tool.run(word, parser.isSet(hold));
        word.clear();
    }
    // A word that is not a key is reported and passed over, without changing the exit code.
    return 0;
}
