// Locust with two workers beside drelk-cli load, each against drelk-mock (Drelk_rc4) for the same
// send test with the same number of users and connections for the same time: the two request
// rates side by side. No target: Locust's users are Python, ours a libcurl event loop; the figure
// tells a user what one Locust worker costs against one drelk-cli load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench/spawn.h"

namespace {

constexpr const char* kUsers = "16";
constexpr const char* kSeconds = "8";

drelk::bench::ScratchDir& Scratch() {
  static drelk::bench::ScratchDir dir("drelk-bench-locust");
  return dir;
}

// One bash script does the whole run (processes, ports, clean-up) and writes "NAME RATE" lines.
constexpr const char* kScript = R"SH(
set -u
bin=$1; py=$2; dir=$3; users=$4; seconds=$5
cd "$dir" || exit 1
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mockport=$(port)
"$bin/drelk-mock" --port "$mockport" --mode rc4 --password pw12 >/dev/null 2>mock.err &
mock=$!
trap 'kill $mock 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$mockport) 2>/dev/null && break; sleep 0.05; done
printf '%s\n' "url = \"http://127.0.0.1:$mockport/api\"" 'method = "POST"' 'mode = "rc4"' \
  'api = "user.query"' 'session = "s-1"' '' '[[param]]' 'name = "n"' 'value = "{{seq}}"' '' \
  '[expect]' 'status = 200' 'contains = "成功"' > q.drelk.toml
mkdir -p environments
printf '%s\n' 'password = "env:DRELK_BENCH_PASSWORD"' 'mutualkey = "env:DRELK_BENCH_MUTUALKEY"' \
  > environments/default.toml
# drelk-cli takes the credentials from the collection's environment, Locust's workers from theirs.
export DRELK_BENCH_PASSWORD=pw12 DRELK_BENCH_MUTUALKEY=mk-1 DRELK_PASSWORD=pw12 DRELK_MUTUALKEY=mk-1
"$bin/drelk-cli" load q.drelk.toml --duration "${seconds}s" --concurrency "$users" --json load.json >/dev/null 2>&1
/usr/bin/python3 -c 'import json; print("drelk-cli", json.load(open("load.json"))["rate"])' >> rates
"$bin/drelk-cli" load q.drelk.toml --export-locust . >/dev/null 2>&1 || exit 1
export PYTHONPATH=$py
master=$(port)
/usr/bin/locust -f locustfile.py --headless --master --master-bind-host 127.0.0.1 \
  --master-bind-port "$master" --expect-workers 2 -u "$users" -r "$users" -t "${seconds}s" \
  --csv run --only-summary >/dev/null 2>&1 &
m=$!
/usr/bin/locust -f locustfile.py --worker --master-host 127.0.0.1 --master-port "$master" >/dev/null 2>&1 &
/usr/bin/locust -f locustfile.py --worker --master-host 127.0.0.1 --master-port "$master" >/dev/null 2>&1 &
wait $m
/usr/bin/python3 -c '
import csv
for row in csv.DictReader(open("run_stats.csv")):
    if row["Name"] == "Aggregated":
        print("locust", row["Requests/s"], row["Failure Count"])' >> rates
)SH";

std::map<std::string, double> RunBoth() {
  std::ofstream(Scratch() / "run.sh") << kScript;
  std::remove((Scratch() / "rates").c_str());
  drelk::bench::RunProcess({"/bin/bash", Scratch() / "run.sh", DRELK_BIN_DIR,
                            DRELK_BIN_DIR "/../python", Scratch() / "", kUsers, kSeconds},
                           "", "");
  std::map<std::string, double> rates;
  std::ifstream in(Scratch() / "rates");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    double rate = 0;
    if (words >> name >> rate) rates[name] = rate;
  }
  return rates;
}

void BM_LocustBesideLoad(benchmark::State& state) {
  std::map<std::string, double> rates;
  for (auto _ : state) rates = RunBoth();
  if (!rates.count("drelk-cli") || !rates.count("locust")) {
    state.SkipWithError("a run gave no rate (is python3-locust installed?)");
    return;
  }
  state.counters["load_req_per_s"] = rates["drelk-cli"];
  state.counters["locust_req_per_s"] = rates["locust"];
  state.counters["locust_over_load"] = rates["locust"] / rates["drelk-cli"];
}
BENCHMARK(BM_LocustBesideLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
