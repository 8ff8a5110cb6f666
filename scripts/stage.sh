# Sourced by the build and test scripts. `stage NAME COMMAND...` runs the command between two
# lines that name it, the second with its wall time, the CPU time of everything it ran and the
# machine's load then (other work on the machine stretches the wall time).
stage() {
  local name=$1
  shift
  echo "== $name"
  local TIMEFORMAT="== $name: %0R s, CPU %0U s user + %0S s system"
  time "$@"
  echo "   (load average $(cut -d' ' -f1-3 /proc/loadavg))"
}
