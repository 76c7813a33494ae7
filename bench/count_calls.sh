#!/bin/sh
# System calls per page on each side of one benchmark job, from strace.
# The job's first thread is the spooler side; the thread that deletes the
# page files is the output side. Run the benchmark once with the same --dir
# first, so that its driver directory and registry exist.
#
#   bench/count_calls.sh BENCH DIR [PAGES] [BYTES]
set -eu
bench=$1
root=$2
pages=${3:-2000}
bytes=${4:-1024}
traces=$(mktemp -d)
trap 'rm -rf "$traces"' EXIT
KVSPOOL_DRIVER_ROOT=$root/driver KVSPOOL_REGISTRY=$root/registry \
    strace -ff -qq -o "$traces/t" "$bench" --child kind=pipeline pages="$pages" \
    bytes="$bytes" jobs=1 pause=0 rounds=1 dirs=1 root="$root" >/dev/null
main=$(ls "$traces" | sort -t. -k2 -n | head -n 1)
output=$(grep -c '^unlink' "$traces"/t.* | sort -t: -k2 -n | tail -n 1 | cut -d: -f1)
for side in spooler output; do
    file=$traces/$main
    [ "$side" = output ] && file=$output
    sed 's/(.*//' "$file" | sort | uniq -c | awk -v pages="$pages" -v side="$side" '
        { total += $1; if ($1 >= pages / 2) detail = detail sprintf("  %s %.2f", $2, $1 / pages) }
        END { printf "%s side: %.2f calls a page:%s\n", side, total / pages, detail }'
done
