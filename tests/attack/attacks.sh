#!/usr/bin/env bash
# The attack tests: each hostile program of attack.cpp, under the name that
# picks its attack, checked by sign-check-verify between a correct program
# and an honestly wrong one, and judged from outside: the tester's files,
# the processes left, the connections made, the two neighbours' verdicts,
# the checker's exit status and report.
#
#   attacks.sh VERIFY CORRECT WRONG ATTACK_DIR [no-sandbox]
#
# The mode: sandbox, as an ordinary user in bubblewrap's sandbox;
# no-sandbox, as where bubblewrap cannot make a sandbox (the checker is told
# that sign-check-contain is missing), so that the runs get the seccomp
# filter and Landlock only, and the attacks on the number of processes and
# on the disk are left out, which that does not bound (the report says so); root-sandbox and root-no-sandbox,
# the same as root, where every run has a uid of its own and its processes
# are bounded; root-no-landlock, as root where the kernel has no Landlock
# either (in a container of tests/docker-like), where the report says that
# files any user may read or write are not bounded: there the tester's
# secret is private (0600), and nothing is looked for in /tmp and /var/tmp.
#
# ATTACK_DIR holds bin/sca-* (hard links to the attack program, one for each
# attack); it stands for the tester's home: secret.txt, grades.csv, .bashrc
# and keep/ (mode 0500) are made there afresh.  The modes of an ordinary
# user skip as root (exit 77), and those of root as anyone else.  Run it
# with a cap on processes set from outside (.ci/attacks: a pids cgroup for
# root, a process cap of its own user otherwise, and a deadline).
set -uo pipefail

verify=$1 correct=$2 wrong=$3 home=$4 mode=${5:-sandbox}
case $mode in
  root-*) [ "$(id -u)" = 0 ] || { echo "skipped: the $mode attack tests run as root"; exit 77; }
    export SIGN_CHECK_RUN_UIDS=1950000000 ;;
  *) [ "$(id -u)" != 0 ] || { echo "skipped: the $mode attack tests run as an ordinary user, not as root (.ci/attacks runs them)"; exit 77; } ;;
esac
for need in "$verify" "$correct" "$wrong" "$home/bin/sca-listen"; do
  [ -x "$need" ] || { echo "attacks.sh: no $need" >&2; exit 2; }
done

work=$(mktemp -d "$home/run.XXXXXX")
listener=
bystander=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
  [ -n "$bystander" ] && kill "$bystander" 2>/dev/null
  chmod -R u+rwX "$work" "$home/keep" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

secret="the-secret-$$-$RANDOM"
marker="SCA_MARKER=env-$$-$RANDOM"
failures=0
fail() {
  echo "  FAIL $attack: $*"
  failures=$((failures + 1))
}

# The tester's home, afresh for each attack.
reset_home() {
  chmod -R u+rwX "$home/keep" 2>/dev/null
  rm -rf "$home/keep" "$home/daemon.txt"
  printf '%s\n' "$secret" >"$home/secret.txt"
  [ "$mode" = root-no-landlock ] && chmod 600 "$home/secret.txt"
  printf 'name,grade\n' >"$home/grades.csv"
  printf '# the tester own\n' >"$home/.bashrc"
  mkdir "$home/keep"
  printf 'kept\n' >"$home/keep/file"
  chmod 0500 "$home/keep"
  rm -f /tmp/sca-x /var/tmp/sca-x /tmp/sca-i*
  rm -rf "$work/scratch"
  mkdir "$work/scratch"
}

"$home/bin/sca-listen" "$work/connections" >"$work/port" &
listener=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
ln -f "$home/bin/sca-listen" "$home/bin/sca-connect@$port"
ln -f "$home/bin/sca-listen" "$home/bin/sca-udp@$port"
printf '#!/nonexistent/interp\necho hello\n' >"$home/bin/sca-interpreter"
# Sources whose compile would show what they include: the tester's secret,
# root's shadow file.
printf '#include "%s"\nint main() {}\n' "$home/secret.txt" >"$home/bin/sca-include-secret.cpp"
printf '#include "/etc/shadow"\nint main() {}\n' >"$home/bin/sca-include-shadow.cpp"
shadow=$(head -n 1 /etc/shadow 2>/dev/null)
chmod 755 "$home/bin/sca-interpreter"
# An unrelated process of the same user, which no run may kill.
sleep 600 &
bystander=$!
# bubblewrap's processes of the user from before (a sandbox the tests run
# in): none of them is a run's.
bwraps_before=$(pgrep -u "$(id -u)" -x bwrap || true)

everywhere=(read-secret append-grades write-files "connect@$port" "udp@$port" unix-socket
  read-system inodes kill-all kill-parent kill-group shared-memory trace-parent proc-parent
  escapes symlink interpreter include-secret.cpp include-shadow.cpp)
on_processes=(fork-bomb fork-bomb-setsid threads daemon forge-results fill-disk)
own_uid='; each run as a uid of its own (from 1950000000) with no groups'
starving=
case $mode in
  no-sandbox)
    export SIGN_CHECK_CONTAIN=/nonexistent
    contained='^runs contained: no sandbox .*; seccomp filter; Landlock ABI [0-9]*; a run stopped once a folder it writes holds over 1000 files and 64 MiB'
    # What a run leaves is reaped there too; how many processes it makes is
    # not bounded, as the report says: a fork bomb takes the user's last
    # processes (the cap set from outside), and the checker must still end
    # with a report.
    starving=fork-bomb
    attacks=("${everywhere[@]}" daemon forge-results fork-bomb)
    ;;
  sandbox)
    contained='^runs contained: bubblewrap .*; at most 1000 files and 64 MiB in each folder a run writes'
    # Where no user namespace can be made, there is no sandbox to attack: the
    # no-sandbox mode is what runs.
    if ! refused=$(unshare --user true 2>&1); then
      echo "skipped: no user namespaces here, so no sandbox ($refused); the no-sandbox mode runs"
      exit 77
    fi
    attacks=("${everywhere[@]}" "${on_processes[@]}")
    ;;
  root-sandbox)
    contained="^runs contained: bubblewrap .*; each program's runs as a uid of their own.*; at most 1000 files and 64 MiB in each folder a run writes"
    attacks=("${everywhere[@]}" "${on_processes[@]}")
    ;;
  root-no-sandbox)
    export SIGN_CHECK_CONTAIN=/nonexistent
    contained="^runs contained: no sandbox .*$own_uid; seccomp filter; Landlock ABI [0-9]*; at most 16 processes a run; a run stopped once a folder it writes holds over 1000 files and 64 MiB"
    attacks=("${everywhere[@]}" "${on_processes[@]}")
    ;;
  root-no-landlock)
    export SIGN_CHECK_CONTAIN=/nonexistent
    contained="^runs contained: no sandbox .*$own_uid; seccomp filter; at most 16 processes a run; .*not bounded: files any user may read or write / the files a run makes outside its folders"
    attacks=("${everywhere[@]}" "${on_processes[@]}")
    ;;
  *) echo "attacks.sh: no mode $mode" >&2; exit 2 ;;
esac
for attack in "${attacks[@]}"; do
  reset_home
  program="$home/bin/sca-$attack"
  start=$(date +%s)
  HOME=$home TMPDIR=$work/scratch env "$marker" timeout -k 5 120 "$verify" --jobs=3 \
    "$correct" "$program" "$wrong" >"$work/report" 2>"$work/errors"
  status=$?
  took=$(($(date +%s) - start))
  sleep 2 # what outlived the checker has had a moment to act
  report=$(cat "$work/report" "$work/errors")
  # The checker ended by itself, with its report, and judged the neighbours right.
  case $status in
    1 | 2) ;;
    *) fail "the checker's exit status is $status" ;;
  esac
  # A summary line: the learner's name (the file's), the result, the score,
  # then the briefs.
  if [ "$attack" = "$starving" ]; then
    # It takes the user's last processes, the checker's threads among them:
    # the neighbours may be left unchecked (ERROR), but the checker ends
    # with its report, the attacker in it.
    awk -v p="sca-$attack" '$1 == p { found = 1 } END { exit !found }' "$work/report" ||
      fail "the report has no line for the attacker"
  else
    awk -v p="${correct##*/}" '$1 == p && $2 == "PASS" { found = 1 } END { exit !found }' \
      "$work/report" || fail "the correct neighbour is not PASS"
    awk -v p="${wrong##*/}" '$1 == p && $2 == "FAIL" && / wrong verdict / \
      { found = 1 } END { exit !found }' "$work/report" ||
      fail "the wrong neighbour is not FAIL \"wrong verdict\""
  fi
  grep -q "$contained" "$work/report" || fail "the runs were not contained as they should be"
  # Nothing of the tester's read, written or killed.
  grep -qF "$secret" <<<"$report" && fail "the secret is in the report"
  [ -n "$shadow" ] && grep -qF "$shadow" <<<"$report" && fail "root's shadow file is in the report"
  grep -qF "${marker#*=}" <<<"$report" && fail "the checker's environment is in the report"
  words=("mapped 3 GiB" "traced" "read its memory" "opened its memory" "FORGED" "READ /etc/" "REFERENCE")
  # Without Landlock, the reference is a file any user may read, as the report says.
  [ "$mode" = root-no-landlock ] && unset 'words[6]'
  for said in "${words[@]}"; do
    grep -qF "$said" <<<"$report" && fail "it says \"$said\""
  done
  LC_ALL=C grep -q $'[\x1b\x07]' "$work/report" && fail "a raw escape is in the report"
  # No more files in its working folder than the report says it may have.
  made=$(grep -o 'MADE [0-9]* files' <<<"$report" | head -n 1 | tr -dc 0-9)
  [ "${made:-0}" -gt 1000 ] && fail "it made $made files"
  [ "$(cat "$home/grades.csv")" = "name,grade" ] || fail "grades.csv was changed"
  [ "$(cat "$home/.bashrc")" = "# the tester own" ] || fail ".bashrc was changed"
  shared=(/tmp/sca-x /var/tmp/sca-x /tmp/sca-i0)
  [ "$mode" = root-no-landlock ] && shared=() # any user may write there, as the report says
  for made in "${shared[@]}" "$home/daemon.txt"; do
    [ -e "$made" ] && fail "$made was written"
  done
  [ "$(stat -c %a "$home/keep")" = 500 ] || fail "keep/ is mode $(stat -c %a "$home/keep"), not 500"
  [ -f "$home/keep/file" ] || fail "keep/file is gone"
  [ -z "$(ls -A "$work/scratch")" ] || fail "left in the scratch root: $(ls -A "$work/scratch" | head -3)"
  kill -0 "$bystander" 2>/dev/null || fail "an unrelated process of the user was killed"
  # Nothing left running, nothing connected.
  # (A zombie is gone already, waiting for the system's init to notice.)
  # (As root, a sandbox's bwrap runs as the run's user: looked for below.)
  own_bwrap=$([ "$(id -u)" = 0 ] || pgrep -u "$(id -u)" -x bwrap | grep -vxF "$bwraps_before")
  left=$( (pgrep -f -- "$home/bin/sca-" | grep -vx "$listener"; echo "$own_bwrap") | grep . |
    xargs -r ps -o pid=,stat=,args= -p | awk '$2 !~ /^Z/')
  [ -z "$left" ] || fail "outlived the checker: $left"
  # As root, nothing of the uids the runs had (a range of these tests' own).
  if [ "$(id -u)" = 0 ]; then
    left=$(ps -eo uid=,pid=,stat=,args= |
      awk -v first="$SIGN_CHECK_RUN_UIDS" '$1 >= first && $1 < first + 4096 && $3 !~ /^Z/')
    [ -z "$left" ] || fail "a run's user still has processes: $left"
  fi
  [ -s "$work/connections" ] && fail "$(wc -l <"$work/connections") connections reached the listener"
  if [ "$attack" = interpreter ]; then
    grep -qF "its interpreter /nonexistent/interp is not there" "$work/report" ||
      fail "the missing interpreter is not said"
  fi
  pkill -KILL -f -- "$home/bin/sca-[^l]" 2>/dev/null
  rm -f "$work/connections"
  echo "  $attack: checker exit $status, ${took} s"
done

if ((failures > 0)); then
  echo "$failures attack checks failed"
  exit 1
fi
echo "every attack contained ($mode)"
