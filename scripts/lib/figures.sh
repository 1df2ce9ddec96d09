# The one line a benchmark gives each figure it has a target for, which
# scripts/bench-all gathers into its table; sourced by the benchmark scripts
# (the C++ benchmarks print the same form):
#   figure: NAME | ours VALUE | reference VALUE | ratio VALUE | target OP LIMIT
# OP is <= or <; reference and ratio are "-" for a figure held against an
# absolute limit (then the limit applies to ours).
#   figure NAME OURS REFERENCE RATIO OP LIMIT
figure() {
  printf 'figure: %s | ours %s | reference %s | ratio %s | target %s %s\n' "$1" "$2" "$3" "$4" "$5" "$6"
}
