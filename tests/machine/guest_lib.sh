# shellcheck shell=bash
# What the boots' cases share inside the guest (sourced by cases.sh, whose working folder is the
# results share): the steps the host carries out, and running a program as another user.

# Asks the host to carry out the boot's step NAME (its boot_step) and waits for it; prints what the
# host said and returns its status.
step() {
    local name=$1 waited=0
    : >"steps/$name"
    until [ -e "steps/$name.done" ]; do
        sleep 0.2
        waited=$((waited + 1))
        [ "$waited" -lt 300 ] || {
            echo "the host didn't carry out the step $name"
            return 1
        }
    done
    cat "steps/$name.done"
    [ "$(tail -n 1 "steps/$name.done")" = "status 0" ]
}

# Runs a command as USER, with that user's groups and home and a clean environment.
as_user() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" LANG=C.UTF-8 "$@"
}

# Seconds since the guest started, for the log.
elapsed() { echo "[$(cut -d' ' -f1 /proc/uptime) s] $*"; }
