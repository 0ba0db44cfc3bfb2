#include "library/LikeAny.h"

#include <QDebug>
#include <QSqlDriver>

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace {

unsigned char lowerAscii(unsigned char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// The word of a pattern "%word%" made of ASCII characters only (escaped as
// the search escapes them), lower-cased; false for any other pattern. For
// such a word LIKE's matching is a search for its bytes without regard to
// ASCII case: SQLite reads a byte below 0x80 always as the character it is,
// and no longer sequence as one below 0x80, so every match starts and ends
// on character boundaries. Other patterns go to SQLite's own matcher.
bool asciiWord(const char* pattern, std::string& word)
{
    const std::size_t n = std::strlen(pattern);
    if (n < 3 || pattern[0] != '%' || pattern[n - 1] != '%')
        return false;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c == '\\') {
            // An escape of the closing '%' leaves the pattern unclosed.
            if (i + 2 >= n)
                return false;
            c = static_cast<unsigned char>(pattern[++i]);
        } else if (c == '%' || c == '_') {
            return false;
        }
        if (c >= 0x80)
            return false;
        word += char(lowerAscii(c));
    }
    return !word.empty();
}

bool containsAscii(const char* text, const std::string& word) noexcept
{
    const unsigned char first = static_cast<unsigned char>(word[0]);
    const char stops[3] = {char(first), char(first >= 'a' && first <= 'z' ? first - ('a' - 'A') : first), 0};
    for (const char* p = text + std::strcspn(text, stops); *p; p += 1 + std::strcspn(p + 1, stops)) {
        std::size_t k = 1;
        // The text's zero ends the comparison: no character of word is zero.
        while (k < word.size() && lowerAscii(static_cast<unsigned char>(p[k])) == static_cast<unsigned char>(word[k]))
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

void likeAny(sqlite3_context* context, int count, sqlite3_value** values)
{
    static const bool blobsNeverMatch = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    const auto skipped = [](sqlite3_value* value) {
        return blobsNeverMatch && sqlite3_value_type(value) == SQLITE_BLOB;
    };
    // Where every LIKE would have answered 0 before looking at the pattern.
    int first = 1;
    while (first < count && skipped(values[first]))
        ++first;
    if (count < 1 || skipped(values[0]) || first == count) {
        sqlite3_result_int(context, 0);
        return;
    }
    if (sqlite3_value_bytes(values[0])
        > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    if (!pattern)
        return;
    // The pattern's word is read once a statement: SQLite keeps it with a
    // pattern that stays the same from row to row. Empty: another form.
    const auto* kept = static_cast<const std::string*>(sqlite3_get_auxdata(context, 0));
    std::string read;
    if (!kept && !asciiWord(pattern, read))
        read.clear();
    const std::string& word = kept ? *kept : read;
    bool found = false;
    for (int i = first; i < count && !found; ++i) {
        if (skipped(values[i]))
            continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        found = text && (word.empty() ? sqlite3_strlike(pattern, text, '\\') == 0 : containsAscii(text, word));
    }
    sqlite3_result_int(context, found ? 1 : 0);
    if (!kept)
        sqlite3_set_auxdata(context, 0, new std::string(std::move(read)),
                            [](void* p) { delete static_cast<std::string*>(p); });
}

} // namespace

bool addLikeAny(const QSqlDatabase& connection)
{
    const QVariant handle = connection.driver() ? connection.driver()->handle() : QVariant();
    sqlite3* db = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                      ? *static_cast<sqlite3* const*>(handle.constData())
                      : nullptr;
    if (db
        && sqlite3_create_function_v2(db, "like_any", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, likeAny, nullptr, nullptr, nullptr)
               == SQLITE_OK)
        return true;
    qCritical().noquote() << "Add the search function error: "
                                 + (db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no SQLite handle"));
    return false;
}
