/*
 * Ties a keyboard state made by the script root to a reference-counted record, and passes raise
 * and reset on to the root under the id that create() got from it.
 */
#include "qml/KeyboardState.h"

#include "qml/ZorletScriptRoot.h"

#include <QPointer>
#include <QSharedData>

class KeyboardStateData : public QSharedData
{
public:
    // Runs when the last handle sharing the record lets go; a root already deleted reads as null
    // here, and the id is just dropped.
    ~KeyboardStateData()
    {
        if (root)
            root->destroyKeyboardState(id);
    }

    QPointer<ZorletScriptRoot> root;
    int id = 0;
};

KeyboardState::KeyboardState() = default;
KeyboardState::KeyboardState(const KeyboardState& other) = default;
KeyboardState& KeyboardState::operator=(const KeyboardState& other) = default;
KeyboardState::~KeyboardState() = default;

KeyboardState KeyboardState::create(const QString& stateName, ZorletScriptRoot* root)
{
    KeyboardState state;
    state.d = new KeyboardStateData;
    state.d->root = root;
    // Without a root the handle still has a record, so isNull() is false while id() is 0.
    state.d->id = root ? root->createKeyboardState(stateName) : 0;
    return state;
}

void KeyboardState::raise() const
{
    if (d && d->root)
        d->root->raiseKeyboardState(d->id);
}

void KeyboardState::reset() const
{
    if (d && d->root)
        d->root->resetKeyboardState(d->id);
}

void KeyboardState::setRaised(bool raised) const
{
    if (raised)
        raise();
    else
        reset();
}

int KeyboardState::id() const
{
    return d ? d->id : 0;
}
