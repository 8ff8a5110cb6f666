# Sourced by the build and test scripts. `stage NAME COMMAND...` runs the command between two
# lines that name it, the second with its wall time, the CPU time of everything it ran and the
# machine's load then (other work on the machine stretches the wall time). It returns the
# command's status; the failure is caught here so that the time line keeps this stage's name and
# an enclosing `time` reports with its own.
stage() {
  local name=$1
  shift
  echo "== $name"
  local TIMEFORMAT="== $name: %0R s, CPU %0U s user + %0S s system" status=0
  time "$@" || status=$?
  echo "   (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  return "$status"
}
