#include "cli/exe_digest.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "model/auto_values.h"
#include "model/files.h"
#include "model/folders.h"

namespace drelk::cli {

namespace {

constexpr const char* kHeader = "drelk-exe-md5 1\n";

// The file's identity as one line; empty when it cannot be had.
std::string Identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char line[160];
  std::snprintf(line, sizeof line, "%llu %llu %lld %lld.%09ld %lld.%09ld",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return line;
}

bool IsDigest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string ExecutableDigestCacheFile() {
  std::string base = FolderVariable("XDG_CACHE_HOME");
  if (base.empty()) {
    const UserFolder home = UserHome();
    if (home.path.empty()) return {};
    base = home.path + "/.cache";
  }
  return base + "/drelk-tester/exe-md5";
}

Text CachedExecutableDigest(const std::string& exePath) {
  const std::string identity = Identity(exePath);
  const std::string cache = ExecutableDigestCacheFile();
  if (identity.empty() || cache.empty()) return ComputeExecutableDigest(exePath);
  // The file holds the header, then the identity and the digest on one line.
  const std::string prefix = kHeader + identity + " ";
  if (const std::optional<std::string> kept = TryReadRegularFile(cache)) {
    if (kept->size() == prefix.size() + 33 && kept->compare(0, prefix.size(), prefix) == 0 &&
        kept->back() == '\n') {
      const std::string_view digest = std::string_view(*kept).substr(prefix.size(), 32);
      if (IsDigest(digest)) return Text(digest);
    }
  }
  const Text digest = ComputeExecutableDigest(exePath);
  // Kept only when the file is still the one that was read.
  if (IsDigest(digest) && Identity(exePath) == identity) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(cache).parent_path();
    std::filesystem::create_directories(folder, ec);
    if (!ec) {
      chmod(folder.c_str(), 0700);
      WriteFileAtomically(cache, prefix + digest + "\n", 0600);
    }
  }
  return digest;
}

}  // namespace drelk::cli
