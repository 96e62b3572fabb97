// The history file's schema: its version, the steps that make it or bring an older file up to it,
// and the setup of a connection that reads or writes. Internal to the store (model/history*.cpp).
#pragma once

#include "model/history_sql.h"

namespace drelk::history_file {

inline constexpr int kSchemaVersion = 5;

// The version, before anything that writes: a file of a newer version is left as it is (kTooNew),
// a file without tables is an empty history (Conn::empty).
int ReadSetup(Conn& c);

// The version first (read only), then WAL and the schema, created or migrated under one write
// lock. Another program may be doing the same at the same moment.
int Setup(Conn& c);

}  // namespace drelk::history_file
