// "{{name}}" variables in the values of a send test.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace drelk {

// Variables by name, values UTF-8: an environment's [vars], then the captures of earlier tests.
using Variables = std::map<std::string, std::string, std::less<>>;

// The values of the built-in variables for one request.
struct BuiltinValues {
  long seq = 1;     // {{seq}}: the run's request number, from 1
  std::string now;  // {{now}}: the date as the date row shows it ("2024-3-7 9:5:8")
  // {{random}} (a random decimal) and {{uuid}} (a random version 4 UUID), a new one at each use;
  // empty: the process's own generator.
  std::function<std::string()> random, uuid;
};

// True for the names the built-in variables take: seq, random, uuid, now.
bool IsBuiltinVariable(std::string_view name);

// True for a name a variable may have: letters, digits, "_", "-" and ".", not starting with a
// digit, "-" or ".".
bool IsVariableName(std::string_view name);

// `text` with each "{{name}}" replaced by its value (spaces inside the braces are ignored) and
// each "{{{{" by a literal "{{"; a built-in name gives its built-in value, any other the value
// in `vars`. Nothing, with the reason in `error` (UTF-8, naming the variable), for an unknown
// variable, a name that is not one, or a "{{" that is never closed.
std::optional<std::string> ExpandVariables(std::string_view text, const Variables& vars,
                                           const BuiltinValues& builtins, std::string* error);

// A random decimal (0 to 2^31-1) and a random version 4 UUID, from a generator of the calling
// thread seeded by the system.
std::string RandomDecimal();
std::string RandomUuid();

}  // namespace drelk
