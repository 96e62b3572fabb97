// drelk.Test: one send test file, its requests built afresh and its replies checked by the same
// code as drelk-cli run and drelk-cli load.
#include <pybind11/stl.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "codec/charset.h"
#include "collection/checks.h"
#include "collection/resolve.h"
#include "collection/test_file.h"
#include "model/auto_values.h"
#include "net/http_exchange.h"
#include "pipeline/report.h"
#include "pipeline/send_run.h"
#include "python/credentials.h"

namespace py = pybind11;

namespace drelk {
namespace {

struct PyTest {
  SendTest test;
  Variables vars;
  Text md5, maxoror;
  std::vector<std::string> warnings;
};

Text NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatClockText(local);
}

// Header lines as libcurl is given them, as (name, value) pairs for an HTTP library: a removal
// line ("Name:" alone) is left out, "Name;" is the empty value; bytes kept through Latin-1.
py::list HeaderPairs(const RequestPlan& plan) {
  py::list pairs;
  auto text = [](std::string_view bytes) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr));
  };
  pairs.append(py::make_tuple("User-Agent", text(plan.userAgent)));
  for (const std::string& line : plan.headerList) {
    if (!line.empty() && line.back() == ';') {
      pairs.append(py::make_tuple(text(line.substr(0, line.size() - 1)), ""));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    if (value == line.size()) continue;
    pairs.append(py::make_tuple(text(line.substr(0, colon)), text(line.substr(value))));
  }
  return pairs;
}

py::dict Request(const PyTest& self, long seq, const Credentials& credentials) {
  ResolveInputs in;
  in.vars = &self.vars;
  in.builtins.seq = seq;
  in.builtins.now = Utf8(NowText());
  in.password = credentials.password;
  in.mutualkey = credentials.mutualkey;
  in.md5 = self.md5;
  in.maxoror = self.maxoror;
  std::string error;
  std::optional<SendRequest> request;
  {
    py::gil_scoped_release unlocked;
    request = ResolveSendTest(self.test, in, &error);
  }
  if (!request) throw py::value_error(error);
  const RequestStages stages = BuildRequestStages(*request);
  Text headers = stages.headers;
  ExchangeReport report;
  std::optional<RequestPlan> plan = PlanExchange(stages.url, stages.Method(), "", headers,
                                                 stages.post ? stages.body : Text(), {}, &report);
  if (!plan) throw py::value_error(ExchangeSummary(report));
  std::string base = plan->url;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return py::dict(py::arg("method") = plan->post ? "POST" : "GET",
                  py::arg("url") = py::bytes(base + plan->requestTarget).attr("decode")("latin-1"),
                  py::arg("target") = py::bytes(plan->requestTarget).attr("decode")("latin-1"),
                  py::arg("body") = py::bytes(plan->body), py::arg("headers") = HeaderPairs(*plan),
                  py::arg("parameters") = py::bytes(stages.parameters));
}

py::list Check(const PyTest& self, long status, const py::bytes& body, double milliseconds,
               const py::object& password) {
  SendRequest request;
  request.sendMode = request.receiveMode = CipherModeIndex(self.test.mode);
  request.sendModeText = CipherModeItemText(self.test.mode);
  request.password = PasswordOf(password);
  Bytes reply = body;
  CheckResult result;
  {
    py::gil_scoped_release unlocked;
    ExchangeReport report;
    report.httpStatus = status;
    SendEnv env;
    env.panes = {false, true, true};
    env.keepReply = true;
    SendTranscript transcript =
        DecodeExchange(request, BuildRequestStages(request), report, std::move(reply), env);
    transcript.runSeconds = milliseconds / 1000;
    result = CheckTranscript(self.test, request, transcript);
  }
  py::list failures;
  for (const CheckFailure& failure : result.failures)
    failures.append(failure.check + ": expected " + failure.expected + ", got " + failure.actual);
  return failures;
}

}  // namespace

void AddTestClass(py::module_& m) {
  py::class_<PyTest>(m, "Test",
                     "A send test file (NAME.drelk.toml text): request() builds a fresh request, "
                     "check() runs its [expect] checks on a reply.")
      .def(py::init([](const std::string& toml, const std::map<std::string, std::string>& vars,
                       std::optional<std::string> md5, std::optional<std::string> maxoror) {
             ParsedSendTest parsed = ParseSendTest(toml, "test");
             if (!parsed.Ok()) throw py::value_error(parsed.error);
             if (std::string problem = CheckProblems(*parsed.test); !problem.empty())
               throw py::value_error(problem);
             PyTest self;
             self.test = std::move(*parsed.test);
             self.vars.insert(vars.begin(), vars.end());
             self.md5 = md5 ? Gbk(*md5) : AutomaticDigest();
             self.maxoror = maxoror ? Gbk(*maxoror) : AutomaticMachineCode();
             self.warnings = std::move(parsed.warnings);
             return self;
           }),
           py::arg("toml"), py::arg("vars") = std::map<std::string, std::string>(),
           py::arg("md5") = py::none(), py::arg("maxoror") = py::none())
      .def_property_readonly("api", [](const PyTest& self) { return self.test.api; })
      .def_property_readonly("url", [](const PyTest& self) { return self.test.url; })
      .def_property_readonly("mode",
                             [](const PyTest& self) { return CipherModeName(self.test.mode); })
      .def_property_readonly("warnings", [](const PyTest& self) { return self.warnings; })
      .def("request", &Request, py::arg("seq"), py::arg("credentials"),
           "A fresh request: {'method', 'url', 'target', 'body': bytes, 'headers': [(name, "
           "value)], 'parameters': bytes}; the date as the window would show it now.")
      .def("check", &Check, py::arg("status"), py::arg("body"), py::arg("elapsed_ms"),
           py::arg("credentials"),
           "The test's checks on a reply: the failed ones in words (empty: passed).");
}

}  // namespace drelk
