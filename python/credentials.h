// Secrets handed over from Python: taken from a bytearray, which is cleared, into wiped memory.
#pragma once

#include <pybind11/pybind11.h>

#include "pipeline/secret.h"

namespace drelk {

// The two credentials of a send test, held in wiped memory for as many requests as needed.
struct Credentials {
  Secret password, mutualkey;
};

// The secret in `array`, taken over: the bytearray is zeroed and emptied.
Secret TakeSecret(pybind11::bytearray& array);

// A password argument: a Credentials object (its password), a bytearray (taken over), or None.
Secret PasswordOf(const pybind11::object& password);

// The module's Test class (a send test file's request building and checks).
void AddTestClass(pybind11::module_& m);

}  // namespace drelk
