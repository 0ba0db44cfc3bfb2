#pragma once
// A handle to one keyboard-shortcut state instance: which keys go on to the
// focused widget while the state is on top of the main window's stack.
// Copies share the instance; the last copy destroys it.
//
//   KeyboardState state = KeyboardState::create("Dialog", root);
//   state.setRaised(isActiveWindow());     // raise or reset
//
// The handle reaches the keyboard handler through the script root and does
// nothing once the root is gone. Main thread only.

#include <QExplicitlySharedDataPointer>
#include <QString>

class KeyboardStateData;
class ZorletScriptRoot;

class KeyboardState
{
public:
    // An empty handle: every call does nothing.
    KeyboardState();
    KeyboardState(const KeyboardState& other);
    KeyboardState& operator=(const KeyboardState& other);
    ~KeyboardState();

    // A new instance of the named state, made through the root.
    static KeyboardState create(const QString& stateName, ZorletScriptRoot* root);

    void raise() const;
    void reset() const;
    // Raise for true, reset for false.
    void setRaised(bool raised) const;

    // The instance id; 0 for an empty handle.
    int id() const;
    bool isNull() const { return !d; }

private:
    QExplicitlySharedDataPointer<KeyboardStateData> d;
};
