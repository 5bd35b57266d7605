# SPDX-License-Identifier: Apache-2.0
# Helpers of the testbed guest, sourced by /init and by every group script.
# Result lines start with "testbed: " so that the host can pick them out of
# the console among kernel messages; /tmp/tb-results keeps one word per case
# for the tally.

TB_RESULTS=/tmp/tb-results
TB_MODULES=/lib/modules

tb_say() { printf 'testbed: %s\n' "$*"; }

# Seconds since boot; the real procfs moves to /realproc while a scenario
# puts a stand-in on /proc.
tb_uptime() {
  if [ -r /proc/uptime ]; then read -r up _ </proc/uptime; else read -r up _ </realproc/uptime; fi
  printf '%s' "$up"
}

# The firmware's screen codes precede the first console line.
tb_boot_report() { printf '\n'; tb_say "guest up after $(tb_uptime) s"; }

tb_load_mtd_core() {
  for m in mtd bch nandcore nand; do
    insmod "$TB_MODULES/$m.ko" || tb_say "ERROR: insmod $m.ko failed"
  done
}

# --- cases -----------------------------------------------------------------

# Every case starts in an empty working folder of its own, where simulation
# files and the like appear.
tb_case() {
  TB_CASE=$1 TB_WHY= TB_T0=$(tb_uptime)
  rm -f /tmp/tb-details
  TB_CASE_NO=$((${TB_CASE_NO:-0} + 1))
  TB_WORK="/tmp/work/$TB_GROUP/$TB_CASE_NO"
  mkdir -p "$TB_WORK" && cd "$TB_WORK" || tb_fail "no working folder $TB_WORK"
}
tb_fail() { TB_WHY="${TB_WHY:+$TB_WHY; }$*"; }
# Details of a failure are shown under its FAIL line.
tb_detail() { printf 'testbed: |   %s\n' "$*" >>/tmp/tb-details; }

tb_case_end() {
  t=$(awk -v a="$TB_T0" -v b="$(tb_uptime)" 'BEGIN { printf "%.1f", b - a }')
  if [ -z "$TB_WHY" ]; then
    echo "PASS $TB_CASE" >>"$TB_RESULTS"
    tb_say "PASS $TB_CASE (${t} s)"
  else
    echo "FAIL $TB_CASE" >>"$TB_RESULTS"
    tb_say "FAIL $TB_CASE: $TB_WHY"
    [ -f /tmp/tb-details ] && cat /tmp/tb-details
  fi
  rm -f /tmp/tb-details
  TB_CASE=
  cd /tmp
  # A case may have mounted a small file system on its folder.
  grep -q " $TB_WORK " /proc/mounts 2>/dev/null && umount "$TB_WORK"
  return 0
}

# A group that ends while a case is open has failed that case.
tb_group_exit() {
  [ -n "${TB_CASE:-}" ] && { tb_fail "group script ended inside the case"; tb_case_end; }
}

tb_run_group() {
  name=$(basename "$(dirname "$1")")
  tb_say "group $name"
  mkdir -p "/tmp/work/$name"
  (cd "/tmp/work/$name" && TB_GROUP=$name TB_DATA="/testbed/groups/$name" sh -c '. /testbed/lib/tb.sh; trap tb_group_exit EXIT; . "$0"' "$1")
  tb_chips_off
}

tb_run_group_in_init() {
  name=$(basename "$(dirname "$1")")
  tb_say "group $name (in process 1)"
  mkdir -p "/tmp/work/$name"
  cd "/tmp/work/$name" || return
  TB_GROUP=$name
  TB_DATA="/testbed/groups/$name"
  . "$1"
  tb_group_exit
  cd /
}

tb_summary() {
  passed=$(grep -c '^PASS ' "$TB_RESULTS" 2>/dev/null)
  failed=$(grep -c '^FAIL ' "$TB_RESULTS" 2>/dev/null)
  tb_say "guest done after $(tb_uptime) s"
  tb_say "${passed:-0} passed, ${failed:-0} failed"
}

# --- chips -------------------------------------------------------------------

tb_chips_off() {
  grep -q '^mtdram ' /proc/modules 2>/dev/null && rmmod mtdram
  grep -q '^nandsim ' /proc/modules 2>/dev/null && rmmod nandsim
  return 0
}

# tb_nandsim PARAM=VALUE...: a fresh nandsim chip (the old one and its data
# gone), with the geometry given by its id bytes and the partitions, bad
# blocks and other module parameters that the case asks for.
tb_nandsim() {
  tb_chips_off
  insmod "$TB_MODULES/nandsim.ko" "$@" || tb_fail "insmod nandsim $* failed"
}

# tb_mtdram TOTAL_KIB ERASE_KIB: a RAM-backed MTD device (writesize 1) next to
# whatever nandsim chip is loaded; it takes the next free mtd number.
tb_mtdram() {
  grep -q '^mtdram ' /proc/modules && rmmod mtdram
  insmod "$TB_MODULES/mtdram.ko" total_size="$1" erase_size="$2" || tb_fail "insmod mtdram failed"
}

# tb_fill_file PATH BYTE COUNT: COUNT bytes of value BYTE (octal, e.g. 000).
tb_fill_file() { head -c "$3" /dev/zero | tr '\000' "\\$2" >"$1"; }

# tb_prefill mtdN OCTAL_BYTE COUNT: earlier content that an installation must
# erase or, for partitions it must not touch, keep. NAND goes through
# nandwrite (bad blocks skipped); other devices take plain writes.
tb_prefill() {
  tb_fill_file /tmp/tb-prefill "$2" "$3"
  if [ "$(cat "/sys/class/mtd/$1/type")" = nand ]; then
    nandwrite -q -p "/dev/$1" /tmp/tb-prefill >/tmp/tb-prefill.log 2>&1 ||
      tb_fail "prefill of $1 failed: $(cat /tmp/tb-prefill.log)"
  else
    cat /tmp/tb-prefill >"/dev/$1" || tb_fail "prefill of $1 failed"
  fi
  rm -f /tmp/tb-prefill
}

# tb_text_matches EXPECTED ACTUAL: whole-text comparison, newlines and a
# missing last newline included. "%m" in EXPECTED stands for any text on one
# line: the system's error text where no particular error number is bound.
tb_text_matches() {
  tr '\n' '\001' <"$1" >/tmp/tb-exp.t
  tr '\n' '\001' <"$2" >/tmp/tb-act.t
  awk '
    FILENAME == ARGV[1] { e = $0; next }
    { a = $0 }
    END {
      n = split(e, p, "%m")
      if (n <= 1) exit (a != e)
      if (substr(a, 1, length(p[1])) != p[1]) exit 1
      rest = substr(a, length(p[1]) + 1)
      for (k = 2; k <= n; k++) {
        if (k == n) {
          if (length(rest) < length(p[k])) exit 1
          if (substr(rest, length(rest) - length(p[k]) + 1) != p[k]) exit 1
          skipped = substr(rest, 1, length(rest) - length(p[k]))
        } else {
          i = index(rest, p[k]); if (i == 0) exit 1
          skipped = substr(rest, 1, i - 1)
          rest = substr(rest, i + length(p[k]))
        }
        if (index(skipped, "\001") > 0) exit 1
      }
    }' /tmp/tb-exp.t /tmp/tb-act.t
}

tb_show_text() {
  tb_detail "$1:"
  if [ -s "$2" ]; then
    sed 's/\r/\\r/g' "$2" | while IFS= read -r l || [ -n "$l" ]; do tb_detail "  [$l]"; done
    [ "$(tail -c 1 "$2" | od -An -c | tr -d ' ')" = '\n' ] || tb_detail "  (no line end at the end)"
  else
    tb_detail "  (nothing)"
  fi
}

# tb_expect_output EXPECTED ACTUAL [WHAT]: a program's whole standard output.
tb_expect_output() {
  if ! tb_text_matches "$1" "$2"; then
    tb_fail "${3:-the run} printed other text than expected"
    tb_show_text expected "$1"
    tb_show_text printed "$2"
  fi
}

# tb_burnkit STATUS EXPECTED_STDOUT ARG...: runs burnkit in the group's work
# folder and checks its exit status, its whole standard output and that
# nothing went to standard error. A run that hangs is stopped after 120 s.
tb_burnkit() {
  want_status=$1 want_out=$2
  shift 2
  timeout 120 burnkit "$@" >/tmp/tb-out 2>/tmp/tb-err </dev/null
  status=$?
  if [ "$status" != "$want_status" ]; then
    tb_fail "burnkit $* exited with $status, expected $want_status"
  fi
  tb_expect_output "$want_out" /tmp/tb-out "burnkit $*"
  if [ -s /tmp/tb-err ]; then
    tb_fail "burnkit $* wrote to standard error"
    tb_show_text "standard error" /tmp/tb-err
  fi
}

# tb_burnkit_lines STATUS LINES_FILE ARG...: as tb_burnkit, but the output is
# only required to hold each line of LINES_FILE somewhere (progress texts
# without a line end share their line with what follows them).
# Like tb_burnkit, with standard input read from a file or from a command's
# output (a stream, as a device without room for the image gets it).
# tb_burnkit_from INPUT-COMMAND STATUS OUTPUT-FILE ARGS...
tb_burnkit_from() {
  input=$1 want_status=$2 want_out=$3
  shift 3
  sh -c "$input" | timeout 120 burnkit "$@" >/tmp/tb-out 2>/tmp/tb-err
  status=$?
  if [ "$status" != "$want_status" ]; then
    tb_fail "$input | burnkit $* exited with $status, expected $want_status"
  fi
  tb_expect_output "$want_out" /tmp/tb-out "$input | burnkit $*"
  if [ -s /tmp/tb-err ]; then
    tb_fail "burnkit $* wrote to standard error"
    tb_show_text "standard error" /tmp/tb-err
  fi
}

tb_burnkit_lines() {
  want_status=$1 want_lines=$2
  shift 2
  timeout 120 burnkit "$@" >/tmp/tb-out 2>/tmp/tb-err </dev/null
  status=$?
  [ "$status" = "$want_status" ] || tb_fail "burnkit $* exited with $status, expected $want_status"
  while IFS= read -r l; do
    grep -qF -- "$l" /tmp/tb-out || { tb_fail "burnkit $* did not print [$l]"; tb_show_text printed /tmp/tb-out; }
  done <"$want_lines"
  [ -s /tmp/tb-err ] && { tb_fail "burnkit $* wrote to standard error"; tb_show_text "standard error" /tmp/tb-err; }
  return 0
}

# tb_burnkit_beside_another EXPECTED_STDOUT FIRST_ARGS -- SECOND_ARGS: runs
# burnkit -V FIRST_ARGS; the moment it shows its first erase progress (it
# holds its locks by then) it is stopped (SIGSTOP), burnkit SECOND_ARGS runs
# to its end, which must be exit status 1 with EXPECTED_STDOUT, and the
# first one goes on (SIGCONT) to its end with exit status 0.
tb_burnkit_beside_another() {
  want_out=$1
  shift
  first=
  while [ "$1" != "--" ]; do first="$first $1"; shift; done
  shift
  rm -f /tmp/tb-first.pid /tmp/tb-second.status /tmp/tb-out /tmp/tb-err
  set -o pipefail
  # shellcheck disable=SC2086
  sh -c 'echo $$ >/tmp/tb-first.pid; exec burnkit -V "$@"' burnkit $first 2>/tmp/tb-first.err </dev/null |
    tr '\r' '\n' | tb_beside_reader "$@"
  TB_FIRST_STATUS=$?
  set +o pipefail
  second=$(cat /tmp/tb-second.status 2>/dev/null)
  if [ -z "$second" ]; then
    tb_fail "the first burnkit showed no erase progress: the second one never ran"
    return 0
  fi
  [ "$second" = 1 ] || tb_fail "the second burnkit $* exited with $second, expected 1"
  tb_expect_output "$want_out" /tmp/tb-out "the second burnkit $*"
  [ -s /tmp/tb-err ] && { tb_fail "the second burnkit wrote to standard error"; tb_show_text "standard error" /tmp/tb-err; }
  [ "$TB_FIRST_STATUS" = 0 ] || tb_fail "the first burnkit exited with $TB_FIRST_STATUS, expected 0"
  [ -s /tmp/tb-first.err ] && tb_fail "the first burnkit wrote to standard error"
  return 0
}

tb_beside_reader() {
  pid= done=
  while IFS= read -r line; do
    [ -n "$pid" ] || read -r pid </tmp/tb-first.pid
    [ -n "$done" ] && continue
    case "$line" in Erasing*) ;; *) continue ;; esac
    done=1
    kill -STOP "$pid"
    timeout 120 burnkit "$@" >/tmp/tb-out 2>/tmp/tb-err </dev/null
    echo $? >/tmp/tb-second.status
    kill -CONT "$pid"
  done
  return 0
}

# tb_burnkit_into_head LINES ARG...: burnkit -V ARG... | head -n LINES, as a
# user cuts a long listing short. The reader is gone long before the
# installation ends: burnkit must go on to the end and exit 0, and
# nothing may go to standard error.
tb_burnkit_into_head() {
  lines=$1
  shift
  set -o pipefail
  timeout 120 burnkit -V "$@" 2>/tmp/tb-err </dev/null | head -n "$lines" >/tmp/tb-head.out
  status=$?
  set +o pipefail
  [ "$status" = 0 ] || tb_fail "burnkit -V $* | head -n $lines exited with $status, expected 0"
  [ "$(wc -l </tmp/tb-head.out)" -le "$lines" ] || tb_fail "head printed more than $lines lines"
  [ -s /tmp/tb-err ] && { tb_fail "burnkit wrote to standard error"; tb_show_text "standard error" /tmp/tb-err; }
  return 0
}

# tb_burnkit_signal SIGNAL PATTERN N DELAY_US ARG...: runs burnkit -V ARG...
# and sends it SIGNAL once its output has shown PATTERN for the N-th time,
# DELAY_US later. The output goes through a reader in the same pipeline
# (carriage returns turned into line ends, so that every erase progress
# text counts), which sends the signal the moment it reads the line.
# burnkit runs in the foreground: a background job of a script starts with
# SIGINT ignored, and burnkit rightly leaves an ignored signal ignored.
# Afterwards the point it reached is on the console (a "point" line) and
# TB_SIGNAL_STATUS holds its exit status; the output is in /tmp/tb-sig.out.
tb_burnkit_signal() {
  sig=$1 pattern=$2 n=$3 delay=$4
  shift 4
  rm -f /tmp/tb-sig.out /tmp/tb-sig.pid /tmp/tb-sig.sent
  set -o pipefail
  sh -c 'echo $$ >/tmp/tb-sig.pid; exec burnkit -V "$@"' burnkit "$@" 2>/tmp/tb-err </dev/null |
    tr '\r' '\n' | tee /tmp/tb-sig.out | tb_signal_reader "$sig" "$pattern" "$n" "$delay"
  TB_SIGNAL_STATUS=$?
  set +o pipefail
  sent=$(cat /tmp/tb-sig.sent 2>/dev/null)
  case "$sent" in
    sent) ;;
    seen) sent="not sent: burnkit had ended" ;;
    *) sent="not sent: burnkit had ended"; tb_fail "burnkit ended before [$pattern] #$n" ;;
  esac
  last=$(grep -v '^$' /tmp/tb-sig.out | tail -n 1)
  tb_say "point $sig after [$pattern] #$n + ${delay} us ($sent): exit $TB_SIGNAL_STATUS, last line [$last]"
}

# Only builtins in the loop, so that it keeps up with burnkit's output.
tb_signal_reader() {
  seen=0 pid= done=
  while IFS= read -r line; do
    [ -n "$pid" ] || read -r pid </tmp/tb-sig.pid
    [ -n "$done" ] && continue
    case "$line" in *"$2"*) seen=$((seen + 1)) ;; *) continue ;; esac
    [ "$seen" -ge "$3" ] || continue
    done=1
    echo seen >/tmp/tb-sig.sent
    [ "$4" -gt 0 ] && usleep "$4"
    kill -s "$1" "$pid" 2>/dev/null && echo sent >/tmp/tb-sig.sent
  done
  return 0
}

# tb_expect_stopped SIGNAL: the run that tb_burnkit_signal stopped with a
# signal that burnkit catches ended with status 1 and with the line that
# names the signal, and wrote nothing to standard error.
tb_expect_stopped() {
  [ "$TB_SIGNAL_STATUS" = 1 ] || tb_fail "burnkit stopped by $1 exited with $TB_SIGNAL_STATUS, expected 1"
  # The stop line is the last before the summary of the installation (and
  # the line of what the device holds, which ends a failed one).
  grep -q '^installed [0-9]* blocks, ' /tmp/tb-sig.out || tb_fail "burnkit stopped by $1 printed no summary"
  last=$(grep -v '^$' /tmp/tb-sig.out | grep -Ev '^(installed [0-9]+ blocks, |failed: block |not installed: block |mtd[0-9]+ )' |
    tail -n 1)
  case "$last" in
    "stopped by $1 "*": run the installation again") ;;
    *) tb_fail "burnkit stopped by $1 did not end with its stop line"; tb_show_text printed /tmp/tb-sig.out ;;
  esac
  [ -s /tmp/tb-err ] && { tb_fail "burnkit wrote to standard error"; tb_show_text "standard error" /tmp/tb-err; }
  return 0
}

# tb_first_diffs EXPECTED ACTUAL [PAGELEN WRITESIZE ECC_LIST]: prints up to a
# few differing offsets (0-based, hex) and fails when there is any. With the
# page arguments, differences at the ECC bytes of an OOB area are allowed:
# the driver computes those, nothing installs them.
tb_first_diffs() {
  cmp -l "$1" "$2" 2>/tmp/tb-cmp.err | awk -v pl="${3:-0}" -v ws="${4:-0}" -v ecc="${5:-}" '
    function oct(t,  v, i) { v = 0; for (i = 1; i <= length(t); i++) v = v * 8 + substr(t, i, 1); return v }
    BEGIN { n = split(ecc, r, ","); for (i = 1; i <= n; i++) {
              m = split(r[i], ab, "-"); lo = ab[1]; hi = (m > 1 ? ab[2] : ab[1])
              for (j = lo; j <= hi; j++) masked[j] = 1 } }
    { o = $1 - 1
      if (pl > 0) { p = o % pl; if (p >= ws && ((p - ws) in masked)) next }
      bad++
      if (bad <= 4) printf "offset 0x%x: expected 0x%02x, read 0x%02x\n", o, oct($2), oct($3) }
    END { if (bad > 4) printf "... %d differing bytes in all\n", bad; exit bad > 0 }'
  rc=$?
  # cmp names the shorter file when the lengths differ.
  if [ -s /tmp/tb-cmp.err ]; then sed 's/^cmp: /lengths differ: /' /tmp/tb-cmp.err; return 1; fi
  return $rc
}

tb_check_same() {
  what=$1
  shift
  if ! tb_first_diffs "$@" >/tmp/tb-diffs; then
    tb_fail "$what differs from what must be there"
    while IFS= read -r l; do tb_detail "$l"; done </tmp/tb-diffs
  fi
}

# tb_expect_flash mtdN EXPECTED [LENGTH]: the partition's data as it reads back. NAND
# is read with nanddump, bad blocks included (--bb=dumpbad) and without ECC
# correction (-n), so that data written into a bad block or anywhere else
# shows. nanddump reads other devices in units of their writesize, which is
# one byte on mtdram (a million reads for 1 MiB under emulation): those are
# read through the same MTD character device with cat instead.
# With a LENGTH, only the partition's first LENGTH bytes are read.
tb_expect_flash() {
  rm -f /tmp/tb-dump
  if [ "$(cat "/sys/class/mtd/$1/type")" = nand ]; then
    nanddump -q -n --bb=dumpbad ${3:+-l "$3"} -f /tmp/tb-dump "/dev/$1" >/tmp/tb-dump.log 2>&1
  elif [ -n "${3:-}" ]; then
    head -c "$3" "/dev/$1" >/tmp/tb-dump 2>/tmp/tb-dump.log
  else
    cat "/dev/$1" >/tmp/tb-dump 2>/tmp/tb-dump.log
  fi || { tb_fail "reading $1 failed: $(cat /tmp/tb-dump.log)"; return; }
  tb_check_same "$1" "$2" /tmp/tb-dump
  rm -f /tmp/tb-dump
}

# tb_expect_flash_padbad mtdN EXPECTED BAD_COUNT: the partition's data with
# its bad blocks read as 0xFF (nanddump --bb=padbad), and the number of bad
# blocks the kernel counts for it.
tb_expect_flash_padbad() {
  rm -f /tmp/tb-dump
  if ! nanddump -q -n --bb=padbad -f /tmp/tb-dump "/dev/$1" >/tmp/tb-dump.log 2>&1; then
    tb_fail "nanddump of $1 failed: $(cat /tmp/tb-dump.log)"
    return
  fi
  tb_check_same "$1 with bad blocks as 0xFF" "$2" /tmp/tb-dump
  rm -f /tmp/tb-dump
  bad=$(cat "/sys/class/mtd/$1/bad_blocks")
  [ "$bad" = "$3" ] || tb_fail "$1 has $bad bad blocks, expected $3"
  mtdinfo -M "/dev/$1" >/tmp/tb-mtdinfo.log 2>&1 && tb_say "$1: sysfs counts $bad bad blocks, mtdinfo -M flags $(grep -c BAD /tmp/tb-mtdinfo.log)"
  return 0
}

# tb_expect_flash_oob mtdN EXPECTED WRITESIZE OOBSIZE ECC_LIST: pages with
# their OOB bytes (nanddump --oob); bad blocks read as 0xFF (padbad). The ECC
# bytes are not compared; every other OOB byte is.
tb_expect_flash_oob() {
  rm -f /tmp/tb-dump
  if ! nanddump -q -n --oob --bb=padbad -f /tmp/tb-dump "/dev/$1" >/tmp/tb-dump.log 2>&1; then
    tb_fail "nanddump --oob of $1 failed: $(cat /tmp/tb-dump.log)"
    return
  fi
  tb_check_same "$1 with OOB" "$2" /tmp/tb-dump $(($3 + $4)) "$3" "$5"
  rm -f /tmp/tb-dump
}

# tb_expect_ecc_failure mtdN: reading the partition meets uncorrectable ECC
# errors (nanddump reports them and still exits 0).
tb_expect_ecc_failure() {
  nanddump -f /dev/null "/dev/$1" >/tmp/tb-ecc.log 2>&1
  grep -q "uncorrectable" /tmp/tb-ecc.log || { tb_fail "reading $1 met no uncorrectable ECC error"; tb_show_text nanddump /tmp/tb-ecc.log; }
  return 0
}

# tb_expect_file PATH EXPECTED: a file that the run must have left, whole.
tb_expect_file() {
  if [ ! -f "$1" ]; then tb_fail "$1 is missing"; return; fi
  tb_check_same "$1" "$2" "$1"
}

tb_expect_absent() { [ ! -e "$1" ] || tb_fail "$1 exists, but must not"; }

# tb_same_dry_run STATUS IMAGE --geometry DESC...: burnkit -V -m -e IMAGE
# against the chips loaded, then again with the partitions described. Both
# must exit with STATUS and print the same listing; the simulation files of
# the two runs must be the same files with the same bytes.
tb_same_dry_run() {
  want_status=$1 image=$2
  shift 2
  rm -rf real described && mkdir real described || { tb_fail "no folders for the two runs"; return; }
  (cd real && timeout 120 burnkit -V -m -e "$image" >../real.out 2>../real.err </dev/null; echo $? >../real.status)
  (cd described && timeout 120 burnkit -V -m "$@" -e "$image" >../described.out 2>../described.err </dev/null
   echo $? >../described.status)
  for run in real described; do
    [ "$(cat $run.status)" = "$want_status" ] || tb_fail "the $run run exited with $(cat $run.status), expected $want_status"
    [ -s $run.err ] && { tb_fail "the $run run wrote to standard error"; tb_show_text "standard error" $run.err; }
  done
  # The summary's time is the one text that may differ between the two.
  for run in real described; do
    sed -E 's/^(installed [0-9]+ blocks, [0-9]+ bytes in )[0-9]+\.[0-9] s$/\1T s/' $run.out >$run.masked
    mv $run.masked $run.out
  done
  if ! cmp -s real.out described.out; then
    tb_fail "the described run printed other text than the real one"
    tb_show_text real real.out
    tb_show_text described described.out
  fi
  [ -s real.out ] || tb_fail "the real run printed nothing"
  [ "$(ls real)" = "$(ls described)" ] || tb_fail "simulation files: real [$(ls real | tr '\n' ' ')], described [$(ls described | tr '\n' ' ')]"
  for f in real/*; do
    [ -e "$f" ] || continue
    tb_check_same "${f#real/} of the described run" "$f" "described/${f#real/}"
  done
}

# tb_swupdate STATUS SWU CERT HANDLERS_DIR: Debian's SWUpdate installs SWU
# (signed for CERT) with the Lua handlers of HANDLERS_DIR, on a board of
# revision 1.0. STATUS is ok or failed: SWUpdate's verdict line for the
# installation, and for a failure a non-zero exit status too (its exit
# status may say 1 after a success it has reported: the partitions are
# read back either way). The log is kept in /tmp/tb-swu.log.
tb_swupdate() {
  rm -rf /tmp/tb-swu && mkdir /tmp/tb-swu
  TMPDIR=/tmp/tb-swu LUA_PATH="$4/?.lua;;" timeout 120 swupdate -l 3 -k "$3" -H board:1.0 -i "$2" \
    </dev/null >/tmp/tb-swu.log 2>&1
  status=$?
  case $1 in
    ok) grep -q 'SWUPDATE successful' /tmp/tb-swu.log && ! grep -q 'SWUPDATE failed' /tmp/tb-swu.log ;;
    *) [ "$status" != 0 ] && grep -q 'SWUPDATE failed \[1\]' /tmp/tb-swu.log ;;
  esac || {
    tb_fail "swupdate -i $(basename "$2") exited with $status, expected it to end $1"
    grep -v 'print_registered_handlers' /tmp/tb-swu.log | tail -n 12 >/tmp/tb-swu.tail
    tb_show_text "swupdate's last lines" /tmp/tb-swu.tail
  }
  # Nothing of the handler's private directories stays behind.
  ls -d /tmp/tb-swu/burnkit.* >/dev/null 2>&1 && tb_fail "the handler left $(ls -d /tmp/tb-swu/burnkit.*)"
  return 0
}

# tb_swupdate_said TEXT: SWUpdate's log of the last tb_swupdate holds TEXT.
tb_swupdate_said() {
  grep -qF -- "$1" /tmp/tb-swu.log || { tb_fail "swupdate's log lacks [$1]"; tb_show_text "swupdate's log" /tmp/tb-swu.log; }
  return 0
}

# --- make demo ---------------------------------------------------------------

tb_demo_chips() {
  for d in /sys/class/mtd/mtd*; do
    case "$d" in *ro) continue ;; esac
    n=${d##*/}
    tb_say "$n: $(cat "$d/type"), $(($(cat "$d/size") / 1024)) KiB, erase block $(($(cat "$d/erasesize") / 1024)) KiB, page $(cat "$d/writesize") + OOB $(cat "$d/oobsize"), bad blocks $(cat "$d/bad_blocks" 2>/dev/null || echo 0) ($(cat "$d/name"))"
  done
}

# A progress text that starts with a carriage return overwrites the one
# before it on a terminal: only the last of a line is shown, as there.
tb_demo_output() {
  [ -s /tmp/tb-out ] || { tb_say "burnkit printed nothing"; return; }
  cr=$(printf '\r')
  sed "s/.*$cr//" /tmp/tb-out | while IFS= read -r l || [ -n "$l" ]; do tb_say "burnkit: $l"; done
}

# tb_demo_run ARG...: burnkit with options whose effect the host cannot
# model: its output is kept for tb_demo_output and its exit status shown.
tb_demo_run() {
  timeout 120 burnkit "$@" >/tmp/tb-out 2>/tmp/tb-err </dev/null
  tb_say "burnkit exited with status $?"
  [ -s /tmp/tb-err ] && { tb_fail "burnkit $* wrote to standard error"; tb_show_text "standard error" /tmp/tb-err; }
  return 0
}

# tb_demo_fake INDEX NAME FILE BYTES EXPECTED: one line on what a simulation
# run left in FILE, against what must be there.
tb_demo_fake() {
  before=$TB_WHY
  tb_expect_file "$3" "$5"
  if [ "$TB_WHY" = "$before" ]; then verdict="matches"; else verdict="DIFFERS"; fi
  tb_say "block $1 '$2' -> $3: $4 bytes decoded, $(wc -c <"$3" 2>/dev/null || echo 0) bytes in the file: $verdict"
}

# tb_demo_block INDEX NAME TYPE mtdN BYTES BAD_OFFSETS EXPECTED LENGTH: one
# line on what the partition's first LENGTH bytes hold after the run, against
# what must be there.
tb_demo_block() {
  before=$TB_WHY
  tb_expect_flash "$4" "$7" "$8"
  if [ "$TB_WHY" = "$before" ]; then verdict="matches"; else verdict="DIFFERS"; fi
  tb_say "block $1 '$2' $3 -> $4: $5 bytes decoded, bad blocks skipped: ${6:-none}; first $8 bytes read back: $verdict"
}

# --- benchmarks ----------------------------------------------------------------

# tb_measure VAR COMMAND: runs the shell command COMMAND, its output
# discarded, and stores the seconds it took in VAR (run_measured: the
# monotonic clock, microseconds); a failure fails the case.
tb_measure() {
  rm -f /tmp/tb-measure
  run_measured /tmp/tb-measure sh -c "$2" >/tmp/tb-bench.log 2>&1 || tb_fail "$2 failed: $(tail -n 3 /tmp/tb-bench.log)"
  secs=0
  [ -s /tmp/tb-measure ] && read -r secs _ _ </tmp/tb-measure
  eval "$1=\$secs"
}

# tb_holds_payload WHAT: fails the round unless the first $bytes of /dev/$dev
# are the payload ($md5) after WHAT wrote them (the bench loop's variables).
tb_holds_payload() {
  got=$(head -c "$bytes" "/dev/$dev" | md5sum | cut -d' ' -f1)
  [ "$got" = "$md5" ] || tb_fail "round $i: $dev does not hold the payload after $1"
}

# tb_bench_paired ROW TARGET FIGURE mtdN MD5 BYTES MIN CAP A B: the shell
# commands A and B, each of which writes the same BYTES (md5 MD5) to
# /dev/mtdN, in paired rounds ordered by paired_stats (A B, B A, A B, ...)
# after one warm-up run of each that is thrown away. The warm-up runs and
# the last run of each command are followed by the check that the
# partition holds the payload (with its exit status, that proves the
# command writes it; reading 64 MiB back through nandsim takes longer than
# the install, so a check after every run would triple a row's time and
# with it the boot). After MIN rounds the row stops once the 95 % interval
# of the median of A/B lies on one side of TARGET (for "report": within 5 %
# of the median), or once CAP seconds have passed. One line per round goes
# to the host
# ("bench-round ROW N A_S B_S"), which makes the figure, interval and
# verdict (against TARGET, "<=X" or "report") of the row.
tb_bench_paired() {
  row=$1 target=$2 figure=$3 dev=$4 md5=$5 bytes=$6 min=$7 cap=$8 cmd_a=$9
  shift 9
  cmd_b=$1
  # The commands name the group's data files through it.
  export TB_DATA
  tb_say "bench-row start $row $target $min $figure"
  i=0
  tb_measure t "$cmd_a"
  tb_holds_payload "the warm-up of $cmd_a"
  tb_measure t "$cmd_b"
  tb_holds_payload "the warm-up of $cmd_b"
  : >/tmp/tb-ratios
  t0=$(tb_uptime) how=settled last=0
  while [ -z "$TB_WHY" ]; do
    for k in $(paired_stats order "$i" 2); do
      if [ "$k" = 0 ]; then tb_measure ta "$cmd_a"; else tb_measure tb "$cmd_b"; fi
      last=$k
    done
    i=$((i + 1))
    tb_say "bench-round $row $i $ta $tb"
    awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.9g\n", (b > 0 ? a / b : 1) }' >>/tmp/tb-ratios
    [ "$i" -ge "$min" ] || continue
    # A row with a target stops once its interval lies on one side of it,
    # one without (report) once the interval is within 5 % of the median;
    # a row whose interval straddles its target goes on until its cap.
    summary=$(paired_stats summary "$target" "$min" </tmp/tb-ratios)
    state=$(echo "$summary" | cut -d' ' -f5) verdict=$(echo "$summary" | cut -d' ' -f4)
    case $verdict in
      report) [ "$state" = settled ] && break ;;
      unsettled) ;;
      *) break ;;
    esac
    if awk -v a="$t0" -v b="$(tb_uptime)" -v c="$cap" 'BEGIN { exit !(b - a >= c) }' || [ "$i" -ge 200 ]; then
      how=cap
      break
    fi
  done
  # What the last timed run wrote, then one more run of the other command.
  if [ "$last" = 0 ]; then first=$cmd_a other=$cmd_b; else first=$cmd_b other=$cmd_a; fi
  tb_holds_payload "the last timed run of $first"
  tb_measure t "$other"
  tb_holds_payload "a run of $other after the rounds"
  if [ -z "$TB_WHY" ]; then tb_say "bench-row end $row $how"; else tb_say "bench-row failed $row"; fi
}

# tb_differing_blocks mtdN EXPECTED UNIT [PAGELEN WRITESIZE ECC_LIST]: adds to
# /tmp/tb-differing the number of erase blocks of the partition that differ
# from EXPECTED, each UNIT bytes of the dump: on NAND the pages with their
# OOB bytes (nanddump --oob, the ECC bytes not compared), elsewhere the data.
tb_differing_blocks() {
  rm -f /tmp/tb-dump
  if [ -n "${4:-}" ]; then
    nanddump -q -n --oob --bb=padbad -f /tmp/tb-dump "/dev/$1" >/tmp/tb-dump.log 2>&1
  else
    cat "/dev/$1" >/tmp/tb-dump 2>/tmp/tb-dump.log
  fi || { tb_fail "reading $1 failed: $(cat /tmp/tb-dump.log)"; return; }
  blocks=$(( $(wc -c </tmp/tb-dump) / $3 )) b=0 n=0
  # Block by block, each comparison ending at its first difference that
  # counts: a block that differs throughout costs no more than one that
  # differs in one byte.
  while [ "$b" -lt "$blocks" ]; do
    dd if="$2" of=/tmp/tb-want bs="$3" skip="$b" count=1 2>/dev/null
    dd if=/tmp/tb-dump of=/tmp/tb-have bs="$3" skip="$b" count=1 2>/dev/null
    if ! cmp -s /tmp/tb-want /tmp/tb-have &&
       ! cmp -l /tmp/tb-want /tmp/tb-have 2>/dev/null | awk -v pl="${4:-0}" -v ws="${5:-0}" -v ecc="${6:-}" '
         BEGIN { k = split(ecc, r, ","); for (i = 1; i <= k; i++) {
                   m = split(r[i], ab, "-"); lo = ab[1]; hi = (m > 1 ? ab[2] : ab[1])
                   for (j = lo; j <= hi; j++) masked[j] = 1 } }
         { o = $1 - 1
           if (pl > 0) { p = o % pl; if (p >= ws && ((p - ws) in masked)) next }
           exit 1 }'; then
      n=$((n + 1))
    fi
    b=$((b + 1))
  done
  rm -f /tmp/tb-dump /tmp/tb-want /tmp/tb-have
  tb_say "$1: $n erase blocks differ from what the installation leaves"
  echo $(( $(cat /tmp/tb-differing 2>/dev/null || echo 0) + n )) >/tmp/tb-differing
}

# tb_burnkit_rewrites TOTAL ARG...: runs burnkit ARG... (with --changed-only)
# and checks that it succeeded and that its closing line counts TOTAL erase
# blocks, of which it rewrote or erased exactly the ones that
# tb_differing_blocks found differing.
tb_burnkit_rewrites() {
  total=$1
  shift
  timeout 120 burnkit "$@" >/tmp/tb-out 2>/tmp/tb-err </dev/null
  status=$?
  [ "$status" = 0 ] || tb_fail "burnkit $* exited with $status, expected 0"
  [ -s /tmp/tb-err ] && { tb_fail "burnkit $* wrote to standard error"; tb_show_text "standard error" /tmp/tb-err; }
  line=$(grep '^changed-only: kept ' /tmp/tb-out)
  set -- $(echo "$line" | sed 's/^changed-only: kept \([0-9]*\) erase blocks, rewrote \([0-9]*\), erased \([0-9]*\)$/\1 \2 \3/')
  differing=$(cat /tmp/tb-differing 2>/dev/null || echo 0)
  rm -f /tmp/tb-differing
  tb_say "re-run: [$line], $differing erase blocks differed"
  if [ $# != 3 ] || [ $(($1 + $2 + $3)) != "$total" ] || [ $(($2 + $3)) != "$differing" ]; then
    tb_fail "the re-run said [$line]: expected $differing of $total erase blocks rewritten or erased"
    tb_show_text printed /tmp/tb-out
  fi
  return 0
}

# --- UBI -----------------------------------------------------------------------

# The UBI and UBIFS modules, once per boot (UBI attaches nothing by itself).
tb_load_ubi() {
  grep -q '^ubifs ' /proc/modules 2>/dev/null && return 0
  for m in ubi crc16 zstd_compress zstd ubifs; do
    grep -q "^$m " /proc/modules 2>/dev/null && continue
    insmod "$TB_MODULES/$m.ko" || tb_fail "insmod $m.ko failed"
  done
}

# Back to a kernel without UBI, for the groups after: other programs (SWUpdate)
# attach UBI to every MTD device they find when it is there, and a chip that
# UBI holds cannot be unloaded.
tb_unload_ubi() {
  for m in ubifs zstd zstd_compress crc16 ubi; do
    grep -q "^$m " /proc/modules 2>/dev/null && { rmmod "$m" || tb_say "ERROR: rmmod $m failed"; }
  done
  return 0
}

# tb_ubi_counters mtdN FILE: the erase counter of every erase block of mtdN,
# read from its EC header (magic "UBI#", the counter in bytes 8..15), one
# line per erase block; "-" for a block without an EC header.
tb_ubi_counters() {
  ubi_dev=$1 ubi_out=$2
  eb=$(cat "/sys/class/mtd/$ubi_dev/erasesize")
  n=$(($(cat "/sys/class/mtd/$ubi_dev/size") / eb))
  : >"$ubi_out"
  i=0
  while [ "$i" -lt "$n" ]; do
    # shellcheck disable=SC2046
    set -- $(dd if="/dev/$ubi_dev" bs=64 skip=$((i * eb / 64)) count=1 2>/dev/null | od -An -tu1)
    if [ "$1 $2 $3 $4" = "85 66 73 35" ]; then
      c=0
      for b in "$9" "${10}" "${11}" "${12}" "${13}" "${14}" "${15}" "${16}"; do c=$((c * 256 + b)); done
      echo "$c" >>"$ubi_out"
    else
      echo - >>"$ubi_out"
    fi
    i=$((i + 1))
  done
}

# tb_expect_counters_plus_one BEFORE AFTER: every erase block's counter is the
# one before + 1; one without an EC header before (a bad block) has none after.
tb_expect_counters_plus_one() {
  awk 'NR == FNR { b[FNR] = $1; next }
       { w = (b[FNR] == "-") ? "-" : b[FNR] + 1
         if ($1 != w) { printf "erase block %d: counter %s, expected %s (before: %s)\n", FNR - 1, $1, w, b[FNR]; bad = 1 } }
       END { if (FNR != length(b)) { print "not as many erase blocks as before"; bad = 1 }; exit bad }' \
    "$1" "$2" >/tmp/tb-counters 2>&1 ||
    { tb_fail "erase counters are not each the old one + 1"; tb_show_text "differences" /tmp/tb-counters; }
}

# --- A/B slots ---------------------------------------------------------------

# tb_slot_env CONFIG DEFAULTS: U-Boot's environment as a board leaves the
# factory, made from DEFAULTS (name=value lines) on the erased device that
# CONFIG names, by libubootenv's own fw_setenv.
tb_slot_env() {
  fw_setenv -c "$1" -f "$2" bootcount 0 >/tmp/tb-env.log 2>&1
  fw_printenv -c "$1" burnkit_slot >/dev/null 2>>/tmp/tb-env.log ||
    tb_fail "no environment after fw_setenv: $(tr '\n' ' ' </tmp/tb-env.log)"
}

# tb_slot_expect CONFIG WANT KERNEL_DATA ROOTFS_DATA: what fw_printenv reads
# after a run. WANT b: slot b selected for a trial; any: either slot a with
# nothing pending, or that. Slot b selected means both of its partitions
# (mtd2, mtd3) hold the image exactly.
tb_slot_expect() {
  fw_printenv -c "$1" >/tmp/tb-env 2>/tmp/tb-env.log || {
    tb_fail "fw_printenv failed: $(tr '\n' ' ' </tmp/tb-env.log)"
    return 0
  }
  slot=$(sed -n 's/^burnkit_slot=//p' /tmp/tb-env)
  trial=$(sed -n 's/^upgrade_available=//p' /tmp/tb-env)
  count=$(sed -n 's/^bootcount=//p' /tmp/tb-env)
  version=$(sed -n 's/^burnkit_version_a=//p' /tmp/tb-env)
  [ "$version" = 1.2.0 ] || tb_fail "burnkit_version_a is '$version', not 1.2.0"
  case "$slot" in
    a)
      [ "$2" = any ] || tb_fail "slot a still selected"
      [ -z "$trial" ] || tb_fail "slot a selected, but upgrade_available=$trial"
      ;;
    b)
      [ "$trial" = 1 ] || tb_fail "slot b selected without its trial (upgrade_available=$trial)"
      [ "$count" = 0 ] || tb_fail "slot b selected with bootcount=$count"
      tb_expect_flash mtd2 "$3"
      tb_expect_flash mtd3 "$4"
      ;;
    *) tb_fail "burnkit_slot is '$slot'" ;;
  esac
  tb_say "environment: burnkit_slot=$slot upgrade_available=$trial bootcount=$count"
  return 0
}
