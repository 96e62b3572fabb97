// SQLite, loaded by the first call of the commands that read or write the history.
#include <sqlite3.h>

#include "cli/lazy_library.h"

#define DRELK_SQLITE(ret, name, params, args, fallback) \
  DRELK_LAZY_FORWARD(kSqlite, ret, name, params, args, fallback)
#define DRELK_SQLITE_VOID(name, params, args) DRELK_LAZY_FORWARD_VOID(kSqlite, name, params, args)

// Without the library no database opens: the handle stays null, and its messages say why.
DRELK_SQLITE(int, sqlite3_open_v2, (const char* file, sqlite3** db, int flags, const char* vfs),
             (file, db, flags, vfs), (db ? (void)(*db = nullptr) : (void)0, SQLITE_CANTOPEN))
DRELK_SQLITE(int, sqlite3_close_v2, (sqlite3 * db), (db), SQLITE_OK)
DRELK_SQLITE(int, sqlite3_errcode, (sqlite3 * db), (db), SQLITE_CANTOPEN)
DRELK_SQLITE(const char*, sqlite3_errmsg, (sqlite3 * db), (db), drelk::cli::kLazyUnavailable)
DRELK_SQLITE(const char*, sqlite3_errstr, (int code), (code), drelk::cli::kLazyUnavailable)
DRELK_SQLITE(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_exec,
             (sqlite3 * db, const char* sql, int (*row)(void*, int, char**, char**), void* data,
              char** error),
             (db, sql, row, data, error),
             (error ? (void)(*error = nullptr) : (void)0, SQLITE_MISUSE))
DRELK_SQLITE_VOID(sqlite3_free, (void* memory), (memory))
DRELK_SQLITE(int, sqlite3_changes, (sqlite3 * db), (db), 0)
DRELK_SQLITE(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db), 0)
DRELK_SQLITE(int, sqlite3_get_autocommit, (sqlite3 * db), (db), 1)
DRELK_SQLITE(int, sqlite3_create_function_v2,
             (sqlite3 * db, const char* name, int arguments, int encoding, void* data,
              void (*call)(sqlite3_context*, int, sqlite3_value**),
              void (*step)(sqlite3_context*, int, sqlite3_value**), void (*final)(sqlite3_context*),
              void (*destroy)(void*)),
             (db, name, arguments, encoding, data, call, step, final, destroy), SQLITE_MISUSE)

DRELK_SQLITE(int, sqlite3_prepare_v2,
             (sqlite3 * db, const char* sql, int bytes, sqlite3_stmt** statement,
              const char** tail),
             (db, sql, bytes, statement, tail),
             (statement ? (void)(*statement = nullptr) : (void)0, SQLITE_MISUSE))
DRELK_SQLITE(int, sqlite3_step, (sqlite3_stmt * statement), (statement), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_reset, (sqlite3_stmt * statement), (statement), SQLITE_OK)
DRELK_SQLITE(int, sqlite3_finalize, (sqlite3_stmt * statement), (statement), SQLITE_OK)
DRELK_SQLITE(int, sqlite3_clear_bindings, (sqlite3_stmt * statement), (statement), SQLITE_OK)
DRELK_SQLITE(int, sqlite3_bind_blob64,
             (sqlite3_stmt * statement, int at, const void* data, sqlite3_uint64 bytes,
              void (*owner)(void*)),
             (statement, at, data, bytes, owner), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_bind_text,
             (sqlite3_stmt * statement, int at, const char* text, int bytes, void (*owner)(void*)),
             (statement, at, text, bytes, owner), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_bind_double, (sqlite3_stmt * statement, int at, double value),
             (statement, at, value), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_bind_int, (sqlite3_stmt * statement, int at, int value),
             (statement, at, value), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_bind_int64, (sqlite3_stmt * statement, int at, sqlite3_int64 value),
             (statement, at, value), SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_bind_null, (sqlite3_stmt * statement, int at), (statement, at),
             SQLITE_MISUSE)
DRELK_SQLITE(int, sqlite3_column_type, (sqlite3_stmt * statement, int column), (statement, column),
             SQLITE_NULL)
DRELK_SQLITE(const void*, sqlite3_column_blob, (sqlite3_stmt * statement, int column),
             (statement, column), nullptr)
DRELK_SQLITE(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * statement, int column),
             (statement, column), nullptr)
DRELK_SQLITE(int, sqlite3_column_bytes, (sqlite3_stmt * statement, int column), (statement, column),
             0)
DRELK_SQLITE(double, sqlite3_column_double, (sqlite3_stmt * statement, int column),
             (statement, column), 0)
DRELK_SQLITE(int, sqlite3_column_int, (sqlite3_stmt * statement, int column), (statement, column),
             0)
DRELK_SQLITE(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * statement, int column),
             (statement, column), 0)

DRELK_SQLITE(const void*, sqlite3_value_blob, (sqlite3_value * value), (value), nullptr)
DRELK_SQLITE(int, sqlite3_value_bytes, (sqlite3_value * value), (value), 0)
DRELK_SQLITE_VOID(sqlite3_result_int, (sqlite3_context * context, int value), (context, value))
DRELK_SQLITE_VOID(sqlite3_result_error_nomem, (sqlite3_context * context), (context))
