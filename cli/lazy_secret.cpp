// libsecret and the GLib libraries it stands on, loaded by the first call of the commands that
// read or store a credential through the Secret Service.
#include <libsecret/secret.h>

#include <cstring>

#include "cli/lazy_library.h"

DRELK_LAZY_FORWARD(kGlib, GHashTable*, g_hash_table_new, (GHashFunc hash, GEqualFunc equal),
                   (hash, equal), nullptr)
DRELK_LAZY_FORWARD(kGlib, gboolean, g_hash_table_insert,
                   (GHashTable * table, gpointer key, gpointer value), (table, key, value), FALSE)
DRELK_LAZY_FORWARD_VOID(kGlib, g_hash_table_unref, (GHashTable * table), (table))
// Called through a table made by the loaded library, so the library is there by then; the
// answers without it keep a table usable all the same.
DRELK_LAZY_FORWARD(kGlib, guint, g_str_hash, (gconstpointer text), (text), 0)
DRELK_LAZY_FORWARD(kGlib, gboolean, g_str_equal, (gconstpointer a, gconstpointer b), (a, b),
                   std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0)
DRELK_LAZY_FORWARD_VOID(kGlib, g_error_free, (GError * error), (error))

DRELK_LAZY_FORWARD_VOID(kGobject, g_object_unref, (gpointer object), (object))

DRELK_LAZY_FORWARD(kGio, GCancellable*, g_cancellable_new, (void), (), nullptr)
DRELK_LAZY_FORWARD_VOID(kGio, g_cancellable_cancel, (GCancellable * cancellable), (cancellable))

DRELK_LAZY_FORWARD(kSecret, SecretValue*, secret_password_lookupv_binary_sync,
                   (const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
                    GError** error),
                   (schema, attributes, cancellable, error), nullptr)
DRELK_LAZY_FORWARD(kSecret, gboolean, secret_password_storev_binary_sync,
                   (const SecretSchema* schema, GHashTable* attributes, const gchar* collection,
                    const gchar* label, SecretValue* value, GCancellable* cancellable,
                    GError** error),
                   (schema, attributes, collection, label, value, cancellable, error), FALSE)
DRELK_LAZY_FORWARD(kSecret, SecretValue*, secret_value_new,
                   (const gchar* secret, gssize length, const gchar* contentType),
                   (secret, length, contentType), nullptr)
DRELK_LAZY_FORWARD(kSecret, const gchar*, secret_value_get, (SecretValue * value, gsize* length),
                   (value, length), nullptr)
DRELK_LAZY_FORWARD_VOID(kSecret, secret_value_unref, (gpointer value), (value))
DRELK_LAZY_FORWARD(kSecret, gboolean, secret_password_clearv_sync,
                   (const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
                    GError** error),
                   (schema, attributes, cancellable, error), FALSE)
