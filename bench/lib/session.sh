# Shared by the benchmark scripts (sourced, not run).
#
# mv_bench_display CMD [ARGS...] runs CMD on the display that MV_BENCH_DISPLAY
# names, so that a benchmark can run beside other X servers:
#   unset or empty   a fresh Xvfb on the first free display (xvfb-run -a);
#   a number N       a fresh Xvfb on display :N (xvfb-run -n N), for machines
#                    where several jobs race for the first free number;
#   :N or HOST:N     an X server that already runs there; none is started.
#
# mv_bench_load prints the 1-minute load average, which the benchmarks report
# beside their figures: a figure taken on a busy machine says so itself.

mv_bench_display() {
  local screen="-screen 0 1600x1200x24"
  local chosen="${MV_BENCH_DISPLAY:-}"
  if [[ -z "$chosen" ]]; then
    xvfb-run -a -s "$screen" "$@"
  elif [[ "$chosen" =~ ^[0-9]+$ ]]; then
    xvfb-run -n "$chosen" -s "$screen" "$@"
  elif [[ "$chosen" == *:* ]]; then
    DISPLAY="$chosen" "$@"
  else
    echo "MV_BENCH_DISPLAY must be a display number or an X display such as :5, not '$chosen'" >&2
    return 2
  fi
}

mv_bench_load() {
  cut -d' ' -f1 /proc/loadavg
}
