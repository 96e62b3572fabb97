#!/usr/bin/env bash
# Opens drelk-tester against a local drelk-mock. On a first run the program gets demo settings
# that match the mock: its test API, POST, Drelk_rc4, a demo password and mutualkey.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
port=17380
demo_password=drelk-demo
demo_key=demo-mutualkey

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

mock_pid=
if ! listening; then
  DRELK_PASSWORD=$demo_password "$bin/drelk-mock" --port "$port" --mode rc4 \
    >"$build/drelk-mock.log" 2>&1 &
  mock_pid=$!
  trap 'kill "$mock_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    listening && break
    sleep 0.1
  done
  listening || { echo "drelk-mock did not start; see $build/drelk-mock.log" >&2; exit 1; }
  echo "drelk-mock listening on http://127.0.0.1:$port/ (mode rc4)"
fi

# The program keeps its settings beside itself; data.ini is GBK with CR LF line ends.
if [ ! -e "$bin/data.ini" ]; then
  printf '%s\r\n' \
    '[api]' \
    "uley=$demo_key" \
    'ssl=' \
    'POST=0' \
    "url=http://127.0.0.1:$port/drelk/api.php" \
    "加密密码=$demo_password" \
    '组合框_发送加密=2' \
    '组合框_接收解密=2' |
    iconv -f UTF-8 -t GBK >"$bin/data.ini.tmp"
  mv "$bin/data.ini.tmp" "$bin/data.ini"
  echo "wrote demo settings to $bin/data.ini"
fi

"$bin/drelk-tester"
