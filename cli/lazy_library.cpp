#include "cli/lazy_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace drelk::cli {

namespace {

struct LibraryInfo {
  const char* soname;
  const char* package;  // the Debian package that ships it, for the message
};

constexpr LibraryInfo kLibraries[] = {
    {"libcurl.so.4", "libcurl4"},         {"libsecret-1.so.0", "libsecret-1-0"},
    {"libglib-2.0.so.0", "libglib2.0-0"}, {"libgobject-2.0.so.0", "libglib2.0-0"},
    {"libgio-2.0.so.0", "libglib2.0-0"},  {"libsqlite3.so.0", "libsqlite3-0"},
    {"libcrypto.so.3", "libssl3"},        {"libz.so.1", "zlib1g"},
    {"libzstd.so.1", "libzstd1"},         {"libssl.so.3", "libssl3"},
};
constexpr size_t kCount = sizeof kLibraries / sizeof kLibraries[0];

struct Loaded {
  std::once_flag once;
  LazyLoadHook hook = nullptr;
  void* handle = nullptr;
  bool missingSaid = false;  // a missing symbol was reported (once)
};

Loaded& State(LazyLibrary library) {
  static Loaded loaded[kCount];
  return loaded[static_cast<size_t>(library)];
}

const LibraryInfo& Info(LazyLibrary library) {
  return kLibraries[static_cast<size_t>(library)];
}

void Say(const std::string& message) {
  std::fputs(("drelk-cli: " + message + "\n").c_str(), stderr);
}

}  // namespace

void SetLazyLoadHook(LazyLibrary library, LazyLoadHook hook) {
  State(library).hook = hook;
}

void* HandleSymbol(void* handle, const char* name) {
  return dlsym(handle, name);
}

void* LazySymbol(LazyLibrary library, const char* name) {
  Loaded& state = State(library);
  const LibraryInfo& info = Info(library);
  std::call_once(state.once, [&] {
    // Bound lazily, as a linked library is: binding every function of libcurl's forty
    // dependencies at once costs more than the exchange itself. Kept for the life of the process
    // (its callers may hold its objects until exit).
    state.handle = dlopen(info.soname, RTLD_LAZY | RTLD_LOCAL);
    if (!state.handle) {
      const char* why = dlerror();
      Say(std::string(info.soname) + " could not be loaded (" + (why ? why : "no reason given") +
          "): this command needs it; install the package " + info.package);
    } else if (state.hook) {
      state.hook(state.handle);
    }
  });
  if (!state.handle) return nullptr;
  void* symbol = dlsym(state.handle, name);
  if (!symbol) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (!state.missingSaid) {
      state.missingSaid = true;
      Say(std::string(info.soname) + " has no " + name + ": install a current " + info.package);
    }
  }
  return symbol;
}

}  // namespace drelk::cli
