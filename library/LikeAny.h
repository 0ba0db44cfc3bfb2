#pragma once
// The SQL function like_any(pattern, text, ...) on a library connection: 1
// when any of the texts is LIKE pattern ESCAPE '\', else 0. The library
// search asks it once a row for each word, with every field of the row,
// instead of one LIKE per field: on a large library the statement machine's
// call of each LIKE cost more than the matching itself. It finds exactly
// what the chain of LIKEs found (case folded for ASCII only, a text ending at
// its first zero, no match in a null, nor in a blob where this SQLite says so,
// an error for a pattern over the connection's limit).
//
//   addLikeAny(connection);   // once, on the thread that uses the connection
//   select * from Songs where like_any(:pattern, title, artist, path)

#include <QSqlDatabase>

// False (logged) when the connection is no SQLite connection.
bool addLikeAny(const QSqlDatabase& connection);
