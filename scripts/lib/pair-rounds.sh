# Times two commands against each other over rounds, the one that goes first
# changing every round, so that neither always meets a warmer or a busier
# machine; sourced by the benchmark scripts.
#   pair_rounds ROUNDS OURS REFERENCE   OURS and REFERENCE name arrays holding
#                                       the commands; prints "OURS_S REF_S":
#                                       the median seconds of each
pair_rounds() {
  local rounds=$1
  local -n ours_command=$2 reference_command=$3
  local ours=() reference=() round start end
  for ((round = 0; round < rounds; round++)); do
    for side in 0 1; do
      start=$(date +%s%N)
      if [ $(((round + side) % 2)) -eq 0 ]; then
        "${ours_command[@]}" >/dev/null
        end=$(date +%s%N)
        ours+=($((end - start)))
      else
        "${reference_command[@]}" >/dev/null
        end=$(date +%s%N)
        reference+=($((end - start)))
      fi
    done
  done
  echo "$(median_seconds "${ours[@]}") $(median_seconds "${reference[@]}")"
}

# The median of nanosecond counts, in seconds.
median_seconds() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e9 }'
}
