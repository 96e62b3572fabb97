#include "load/form_work.h"

#include "load/test_work.h"

namespace drelk {

std::optional<SendRequest> FormLoadWork::Build(uint64_t, std::string&) {
  SendRequest r = request_;
  // Row 2 holds the date; the window's clock rewrites it, so each send takes the date of its
  // own moment.
  if (!r.fixed[1].name.empty()) r.fixed[1].value = DateTextNow();
  return r;
}

}  // namespace drelk
