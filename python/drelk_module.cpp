// The `drelk` Python module: the Drelk transforms and the decoding stages of drelk-cli, for
// scripts and for Locust workers. Every transform is the programs' own code.
//
// Passwords pass as a `bytearray` (or a `Credentials` object made from bytearrays): the module
// copies what it needs into memory it wipes, and clears the bytearray it was given, so no
// immutable copy of the secret stays behind in the interpreter.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>

#include "codec/charset.h"
#include "load/locust_export.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/decode_stages.h"
#include "pipeline/detect_mode.h"
#include "pipeline/secret.h"
#include "python/credentials.h"

namespace py = pybind11;

namespace drelk {

// The secret in `array`, taken over: the bytearray is zeroed and emptied.
Secret TakeSecret(py::bytearray& array) {
  PyObject* object = array.ptr();
  char* data = PyByteArray_AsString(object);
  const Py_ssize_t size = PyByteArray_Size(object);
  Secret secret(Text(data, static_cast<size_t>(size)));
  std::memset(data, 0, static_cast<size_t>(size));
  if (PyByteArray_Resize(object, 0) != 0) throw py::error_already_set();
  return secret;
}

// A password argument: a Credentials object, a bytearray (taken over), or None for none.
Secret PasswordOf(const py::object& password) {
  if (password.is_none()) return Secret();
  if (py::isinstance<Credentials>(password)) return password.cast<const Credentials&>().password;
  if (py::isinstance<py::bytearray>(password)) {
    py::bytearray array = password.cast<py::bytearray>();
    return TakeSecret(array);
  }
  throw py::type_error("the password passes as a bytearray or a drelk.Credentials");
}

namespace {

CipherMode ModeOf(const std::string& name) {
  std::optional<CipherMode> mode = CipherModeFromName(name);
  if (!mode) throw py::value_error("unknown mode '" + name + "' (plain, base64, rc4, des)");
  return *mode;
}

py::bytes PyBytes(std::string_view data) {
  return py::bytes(data.data(), data.size());
}

py::list StageList(const std::vector<Stage>& stages) {
  py::list out;
  for (const Stage& stage : stages) {
    py::list problems;
    for (const StageProblem& problem : stage.problems)
      problems.append(py::dict(py::arg("step") = problem.step, py::arg("at") = problem.at,
                               py::arg("what") = problem.what));
    out.append(py::dict(py::arg("title") = stage.title, py::arg("text") = PyBytes(stage.text),
                        py::arg("text_utf8") = Utf8(stage.text), py::arg("problems") = problems));
  }
  return out;
}

bool AnyProblem(const std::vector<Stage>& stages) {
  for (const Stage& stage : stages)
    if (!stage.problems.empty()) return true;
  return false;
}

py::dict Decoded(StageDirection direction, const py::bytes& input, const std::string& mode,
                 const py::object& password) {
  const Secret secret = PasswordOf(password);
  const std::string data = input;
  std::vector<Stage> stages;
  {
    py::gil_scoped_release unlocked;
    stages = DecodeStages(direction, data, ModeOf(mode), secret.Reveal());
  }
  const Text& last = stages.back().text;
  return py::dict(py::arg("stages") = StageList(stages), py::arg("text") = PyBytes(last),
                  py::arg("text_utf8") = Utf8(last), py::arg("fault") = AnyProblem(stages));
}

}  // namespace
}  // namespace drelk

PYBIND11_MODULE(drelk, m) {
  using namespace drelk;
  m.doc() = "The Drelk transforms and decoding stages of the Drelk API tester.";
  m.attr("__version__") = DRELK_VERSION;
  m.attr("modes") = CipherModeNames();

  py::class_<Credentials>(m, "Credentials",
                          "The password and the mutualkey, kept in memory that is wiped; the "
                          "bytearrays given are cleared.")
      .def(py::init([](py::bytearray password, std::optional<py::bytearray> mutualkey) {
             Credentials credentials;
             credentials.password = TakeSecret(password);
             if (mutualkey) credentials.mutualkey = TakeSecret(*mutualkey);
             return credentials;
           }),
           py::arg("password"), py::arg("mutualkey") = py::none())
      .def("__repr__",
           [](const Credentials&) { return std::string("<drelk.Credentials ******>"); });

  m.def(
      "encrypt",
      [](const std::string& mode, const py::bytes& data, const py::object& password) {
        const Secret secret = PasswordOf(password);
        return PyBytes(EncryptForSend(ModeOf(mode), std::string(data), secret.Reveal()));
      },
      py::arg("mode"), py::arg("data"), py::arg("password") = py::none(),
      "The send-side transform of `mode` (plain, base64, rc4, des) of `data` (GBK bytes).");
  m.def(
      "decrypt",
      [](const std::string& mode, const py::bytes& data, const py::object& password) {
        const Secret secret = PasswordOf(password);
        return PyBytes(Decrypt(ModeOf(mode), std::string(data), secret.Reveal()));
      },
      py::arg("mode"), py::arg("data"), py::arg("password") = py::none(),
      "The reverse transform of `mode`: every byte it gives.");
  m.def(
      "decode_reply",
      [](const py::bytes& body, const std::string& mode, const py::object& password) {
        return Decoded(StageDirection::Reply, body, mode, password);
      },
      py::arg("body"), py::arg("mode"), py::arg("password") = py::none(),
      "A reply body through every receive stage: {'stages': [...], 'text': GBK bytes, "
      "'text_utf8': str, 'fault': bool}; each stage lists its problems with their byte offset.");
  m.def(
      "decode_request",
      [](const py::bytes& value, const std::string& mode, const py::object& password) {
        return Decoded(StageDirection::Request, value, mode, password);
      },
      py::arg("value"), py::arg("mode"), py::arg("password") = py::none(),
      "A request's parameter value (as sent) back to its parameters, stage by stage.");
  m.def(
      "detect_mode",
      [](const py::bytes& value, const py::object& password) -> py::object {
        const Secret secret = PasswordOf(password);
        std::optional<DetectedMode> found = DetectMode(std::string(value), secret.Reveal());
        if (!found) return py::none();
        return py::make_tuple(CipherModeName(found->mode), PyBytes(found->parameters));
      },
      py::arg("value"), py::arg("password") = py::none(),
      "The mode whose decoding of a parameter value gives a parameter string, and that string; "
      "None when no mode does.");

  m.def(
      "export_locust",
      [](const std::string& test, const std::string& environment, const std::string& dir,
         const std::string& root) {
        std::string error;
        bool unreadable = false;
        if (!ExportLocust(test, root, environment, dir, &error, &unreadable))
          throw py::value_error(error);
      },
      py::arg("test"), py::arg("environment") = "", py::arg("dir") = ".", py::arg("root") = "",
      "DIR/locustfile.py for a send test file, as drelk-cli load TEST --export-locust DIR.");

  AddTestClass(m);
}
