#!/bin/sh
# scripts/setup-deps.sh against a package manager that another process holds: stand-ins for
# dpkg-query (every package missing), sudo and apt-get (the lock held for the first N calls, as
# apt-get words it) on the PATH. Held for two calls: the script waits and installs; held
# throughout with no time to wait (TALVO_APT_WAIT=0): it ends with 75 and names the holder.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
n=$(cat "$CALLS" 2>/dev/null || echo 0)
echo $((n + 1)) >"$CALLS"
if [ "$n" -lt "$HELD" ]; then
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 (unattended-upgr)" >&2
    exit 100
fi
echo "apt-get $*" >>"$DONE"
STUB
chmod +x "$work/bin/"*
failed=0
run() {
    rm -f "$work/calls" "$work/done"
    PATH="$work/bin:$PATH" CALLS="$work/calls" DONE="$work/done" HELD=$1 TALVO_APT_WAIT=$2 \
        TALVO_APT_POLL=0 bash "$top/scripts/setup-deps.sh" >"$work/out" 2>&1
}
run 2 300
status=$?
if [ "$status" -ne 0 ] || [ "$(cat "$work/calls")" -ne 4 ] ||
    ! grep -q "^apt-get update" "$work/done" || ! grep -q "^apt-get install" "$work/done" ||
    ! grep -q "waiting up to 300 s for the package manager: lock /var/lib/dpkg/lock-frontend. It is held by process 812 (unattended-upgr)" "$work/out"; then
    echo "FAIL: lock held for two calls: waited, then updated and installed (exit $status)"
    cat "$work/out"
    failed=1
fi
run 1000 0
status=$?
if [ "$status" -ne 75 ] || [ -e "$work/done" ] ||
    ! grep -q "the package manager stayed busy for 0 s: lock /var/lib/dpkg/lock-frontend. It is held by process 812 (unattended-upgr)" "$work/out"; then
    echo "FAIL: lock held throughout: exit 75 naming the holder (exit $status)"
    cat "$work/out"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "ok: setup-deps.sh waits for a busy package manager and names it"
exit "$failed"
