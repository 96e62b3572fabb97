// Drelk_rc4: plain RC4 keyed by the password's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "codec/heartbeat.h"
#include "codec/text.h"

namespace drelk {

// RC4 of `data` under the bytes of `password` (at most its first 256 bytes count; the empty
// password is the one-byte key 00). The result has the length of `data`. `heartbeat` is polled
// every block of work; when it says stop, the result is cut where the work stopped.
Bytes DrelkRc4Encrypt(std::string_view data, std::string_view password,
                      Heartbeat* heartbeat = nullptr);
// The same transformation, for the receiving direction.
Bytes DrelkRc4Decrypt(std::string_view data, std::string_view password,
                      Heartbeat* heartbeat = nullptr);
// The same transformation over `data` itself; false (with `data` partly transformed) when
// `heartbeat` said stop.
bool DrelkRc4InPlace(Bytes& data, std::string_view password, Heartbeat* heartbeat = nullptr);

// One RC4 keystream, for data that comes in pieces: Apply over consecutive pieces gives what one
// call over their concatenation gives.
class Rc4Stream {
 public:
  explicit Rc4Stream(std::string_view password);
  // XORs the next `size` keystream bytes into `data` (which may be `out`).
  void Apply(const char* data, char* out, size_t size);
  // The next `size` keystream bytes themselves: RC4 of zeros.
  void Keystream(char* out, size_t size);

 private:
  uint32_t s_[256];  // 32-bit cells: byte-wide loads and stores of the state are slower
  uint32_t i_ = 0, j_ = 0;
};

}  // namespace drelk
