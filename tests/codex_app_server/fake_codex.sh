#!/bin/sh
# A stand-in for the coding agent, installed as `codex` first on PATH by the client tests.
# FAKE_CODEX_MODE picks how the app-server behaves, FAKE_CODEX_HELP how `--help` ends;
# everything it sees is written into FAKE_CODEX_DIR.
dir="$FAKE_CODEX_DIR"
mode="$FAKE_CODEX_MODE"

if [ "$1" = "app-server" ] && [ "$2" = "--help" ]; then
  # First of all, so a probe killed before anything else is known to have started nothing.
  echo $$ > "$dir/probe-pid"
  readlink /proc/$$/fd/0 > "$dir/probe-stdin"
  case "$FAKE_CODEX_HELP" in
    fail) exit 3 ;;
    hang)
      sleep 30 &
      echo $! > "$dir/probe-grandchild"
      wait
      ;;
  esac
  exit 0
fi

printf '%s\n' "$*" > "$dir/args"
pwd > "$dir/cwd"
echo $$ > "$dir/pid"
# A grandchild holding our stdout and stderr, as helpers of real agents do.
sleep 300 &
echo $! > "$dir/grandchild"

reply() { printf '%s\n' "$1"; }

if [ "$mode" = early-exit ]; then
  # Both opening messages are taken first, so the exit finds the client awaiting an answer
  # rather than still writing to us.
  for _ in initialize initialized; do
    IFS= read -r line
    printf '%s\n' "$line" >> "$dir/received"
  done
  echo "fatal: cannot continue" >&2
  exit 7
fi

# Each message is logged before it is answered: once the client has its last answer it kills
# us, and a log written after the answer (as tee does) could be cut off.
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$dir/received"
  case "$line" in
  *'"id":"velmora-initialize"'*)
    case "$mode" in
    stderr)
      printf '%s\n' '{"level":"ERROR","msg":"boom"}' '{"level": "ERROR","msg":"spaced"}' \
        '{"level":"WARN","msg":"warn"}' 'plain log line' >&2
      ;;
    init-error)
      reply '{"error":{"code":-32600,"message":"unsupported client"},"id":"velmora-initialize"}'
      continue
      ;;
    esac
    reply '{"id":"velmora-initialize","result":{"userAgent":"fake"}}'
    ;;
  *'"id":"velmora-account"'*)
    case "$mode" in
    no-account) reply '{"id":"velmora-account","result":{}}' ;;
    account-error) reply '{"error":{"code":-1,"message":"not signed in"},"id":"velmora-account"}' ;;
    *) reply '{"id":"velmora-account","result":{"account":null}}' ;;
    esac
    ;;
  *'"id":"velmora-thread-start"'*)
    case "$mode" in
    no-thread-id) reply '{"id":"velmora-thread-start","result":{"thread":{"id":42}}}' ;;
    bad-json) reply 'not json' ;;
    empty-line) reply '' ;;
    huge-line)
      head -c 17000000 /dev/zero | tr '\0' a
      echo
      ;;
    *)
      reply '{"method":"thread/started","params":{"thread":{"id":"thr_1"}}}'
      reply '{"id":"velmora-thread-start","result":{"thread":{"id":"thr_1"}}}'
      ;;
    esac
    ;;
  *'"id":"velmora-turn-start"'*)
    reply '{"id":"velmora-turn-start","result":{"turn":{"id":"turn_1"}}}'
    case "$mode" in
    timeout) ;;
    flood)
      i=0
      while [ $i -lt 10050 ]; do
        reply '{"method":"item/delta","params":{"n":'$i'}}'
        i=$((i + 1))
      done
      reply '{"method":"turn/completed","params":{}}'
      ;;
    idle)
      reply '{"method":"thread/status/changed","params":{"status":{"type":"active"}}}'
      reply '{"method":"thread/status/changed","params":{"status":{}}}'
      reply '{"method":"thread/status/changed","params":{"status":{"type":"idle"}}}'
      ;;
    approval)
      reply '{"id":"srv-1","method":"item/commandExecution/requestApproval","params":{"command":"rm -rf ."}}'
      reply '{"id":7,"method":"item/fileChange/requestApproval","params":{}}'
      reply '{"id":"srv-3","method":"item/tool/requestUserInput","params":{}}'
      ;;
    *)
      reply '{"method":"item/completed","params":{"item":{"text":"working"}}}'
      reply '{"method":"turn/completed","params":{"turn":{"id":"turn_1"}}}'
      ;;
    esac
    ;;
  *'"id":"srv-3"'*)
    # The client answered the last request of the approval mode: the turn can end.
    reply '{"method":"turn/completed","params":{}}'
    ;;
  *'"id":"velmora-thread-read"'*)
    # The log lines travel on another pipe and another reader thread than the answers: the
    # test lets us give the answer that ends the run once the client has taken them.
    if [ "$mode" = stderr ]; then read -r _ < "$dir/go"; fi
    case "$mode" in
    thread-read-error)
      reply '{"error":{"code":-32602,"message":"thread not found"},"id":"velmora-thread-read"}'
      ;;
    no-text) reply '{"id":"velmora-thread-read","result":{"thread":{"id":"thr_1","turns":[]}}}' ;;
    # The caller wrote the whole answer line, with the agent's text of its choosing.
    answer-file) cat "$dir/thread-read.json" ;;
    *)
      reply '{"id":"velmora-thread-read","result":{"thread":{"turns":[{"items":[{"text":"The answer."},{"content":"   "},{"message":"Second part."}]}]}}}'
      ;;
    esac
    ;;
  esac
done
