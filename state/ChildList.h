#pragma once
// The child-list value (type 5): the names, and optional type texts, of a
// node's children and listed properties, published at "<node path>/children".
//
//   count (int32), then per entry: nameLength (int32, with the zero byte),
//   name bytes, typeLength (int32, 0 for no type), type bytes
//
// The layout lives here, in the state layer, because state nodes keep their
// own lists without knowing the translator classes; ChildListTranslator reads
// and changes lists through these functions too.
//
//   std::vector<ChildList::Entry> entries;
//   if (ChildList::parse(property->state(), entries)) ...
//
// Every count and length is checked against the value's size before it is
// used: a truncated or hostile list is refused as a whole (parse() answers
// false) and a message that does not fit its list leaves the list unchanged.
// Entries are copies; nothing points into a stored value.
// Thread safety: plain functions on values; safe on any thread.

#include "state/State.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

class Property;

namespace ChildList {

enum : int32_t {
    AddMessage = 1033,    // int32 nameLength, int32 typeLength, name bytes, type bytes
    RemoveMessage = 1034, // int32 index
};

struct Entry
{
    QByteArray name;       // up to its zero byte
    QByteArray type;       // up to its zero byte; null when the entry has no type
    int32_t nameLength = 0;
    int32_t typeLength = 0;
};

// The entries of a child list; an empty value (size 0) is an empty list.
// False, with no entries, for a value of another type or one whose counts and
// lengths do not add up to its size.
bool parse(const State& value, std::vector<Entry>& entries);
// Logs why a value is not a well-formed child list; what names where.
bool parseLogged(const State& value, std::vector<Entry>& entries, const char* where);

// True when some entry's name equals name byte for byte (false for a malformed list).
bool contains(const State& value, const QByteArray& name);
// Position of the first entry named name, or -1.
int indexOf(const State& value, const QByteArray& name);
// The names decoded from UTF-8, in list order (empty for a malformed list).
QStringList names(const State& value);

// A null text (QByteArray()) is absent: it gets length 0 and no bytes.
State makeAddMessage(const QByteArray& name, const QByteArray& type);
State makeRemoveMessage(int32_t index);

// The list that a message makes of current; current itself for another
// message code, and (with a log line) for a malformed list or message.
State translate(const State& current, const State& message);

// Changes a child-list property through its map, as its translator would:
// each change is one message that passes the property's filters.
void add(Property* list, const QByteArray& name, const QByteArray& type);
// Removes every entry named name; gives the number removed.
int removeAll(Property* list, const QByteArray& name);

} // namespace ChildList

// The empty list: type 5, size 4, count 0.
State makeChildListState();
// The names in the given order, each with a type of four zero bytes.
State makeChildListStateFromList(const QStringList& names);
