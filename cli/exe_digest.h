// The MD5 of drelk-cli's own executable (the md5 value of a send) without reading the whole
// program at every start: kept in the user's cache folder beside the identity of the file it was
// made of.
#pragma once

#include <string>

#include "codec/text.h"

namespace drelk::cli {

// The cache file: $XDG_CACHE_HOME/drelk-tester/exe-md5, else ~/.cache/drelk-tester/exe-md5;
// empty without a home.
std::string ExecutableDigestCacheFile();

// The digest of `exePath` (ComputeExecutableDigest's value): from the cache file when it names
// this very file (device, inode, size, modification and change times), else computed and, when
// the file did not change meanwhile, written there (a folder of mode 0700, a file of 0600,
// replaced atomically). A cache that cannot be read or written only costs the digest's time.
Text CachedExecutableDigest(const std::string& exePath = "/proc/self/exe");

}  // namespace drelk::cli
