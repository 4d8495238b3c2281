# A real single-node Slurm cluster under one temporary directory, for the
# scripted tests (sourced, not run).  Every file of it (configuration,
# state, spool, logs, pid files, munge socket and key) lives under
# $cluster_dir; clients find it only through SLURM_CONF.  munged, slurmctld
# and slurmd each run in the foreground as their own command under setsid,
# on free ports chosen at start, so two test runs never share a daemon.
#
#   cluster_start DIR   starts the daemons and waits for a probe job
#   cluster_stop        cancels every job, waits for its steps to end,
#                       then stops the daemons by their recorded pids
#   cluster_wait_gone JOB... [timeout]  waits until squeue lists none of them
#
# The caller sets `trap cluster_stop EXIT` (cluster_stop is safe to call
# twice and before a start).

cluster_dir=""
cluster_pids=()

# True when the Slurm and munge commands the cluster needs are installed.
cluster_available() {
    local c
    for c in munged slurmctld slurmd sbatch squeue scancel scontrol; do
        command -v "$c" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin" command -v "$c" >/dev/null 2>&1 || return 1
    done
}

# A TCP port on 127.0.0.1 that nothing listens on now.
cluster_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts daemon NAME (command and arguments follow) in the foreground under
# setsid, its output in the log directory, and waits for the pid file it
# writes; its pid goes to cluster_pids.
cluster_daemon() {
    local name="$1" pid_file="$2"
    shift 2
    setsid "$@" </dev/null >"$cluster_dir/log/$name.out" 2>&1 &
    local launched=$!
    local i
    for i in $(seq 100); do
        if [ -s "$pid_file" ]; then
            cluster_pids+=("$(cat "$pid_file")")
            return 0
        fi
        if ! kill -0 "$launched" 2>/dev/null; then break; fi
        sleep 0.1
    done
    cluster_pids+=("$launched")
    echo "FAIL: $name did not start:" >&2
    cat "$cluster_dir/log/$name.out" >&2
    return 1
}

cluster_start() {
    export PATH="$PATH:/usr/sbin:/sbin"
    cluster_dir="$1"
    local d="$cluster_dir" host
    host="$(hostname)"
    mkdir -p "$d/munge" "$d/state" "$d/spool" "$d/log"
    chmod 755 "$d" "$d/munge"
    head -c 1024 /dev/urandom >"$d/munge/munge.key"
    chmod 600 "$d/munge/munge.key"
    local node
    node="$(slurmd -C | head -n 1)"
    cat >"$d/slurm.conf" <<EOF
ClusterName=kelvadra-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(cluster_free_port)
SlurmdPort=$(cluster_free_port)
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$d/munge/munge.socket.2
CredType=cred/munge
MpiDefault=none
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
KillWait=10
$node State=UNKNOWN
PartitionName=test Nodes=$(sed 's/^NodeName=\([^ ]*\).*/\1/' <<<"$node") Default=YES MaxTime=INFINITE State=UP
EOF
    export SLURM_CONF="$d/slurm.conf"
    cluster_daemon munged "$d/munge/munged.pid" munged -F --socket="$d/munge/munge.socket.2" \
        --key-file="$d/munge/munge.key" --pid-file="$d/munge/munged.pid" \
        --log-file="$d/log/munged.log" --seed-file="$d/munge/munged.seed" || return 1
    cluster_daemon slurmctld "$d/slurmctld.pid" slurmctld -D || return 1
    cluster_daemon slurmd "$d/slurmd.pid" slurmd -D || return 1
    local i
    for i in $(seq 100); do
        [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && break
        for pid in "${cluster_pids[@]}"; do
            if ! kill -0 "$pid" 2>/dev/null; then
                echo "FAIL: a daemon of the test cluster ended:" >&2
                tail -n 5 "$d"/log/*.out >&2
                return 1
            fi
        done
        sleep 0.1
    done
    # A fresh controller schedules no batch job for a few seconds.
    local probe
    probe="$(sbatch --parsable -o "$d/probe.out" --wrap 'echo probe-ran')" || return 1
    for i in $(seq 300); do
        if grep -q probe-ran "$d/probe.out" 2>/dev/null; then
            cluster_wait_gone "$probe" 20
            return
        fi
        sleep 0.1
    done
    echo "FAIL: the probe job of the test cluster never ran:" >&2
    tail -n 20 "$d/log/slurmctld.log" "$d/log/slurmd.log" >&2
    return 1
}

# Waits until squeue lists none of the given jobs (the last argument, when
# numeric and small, is the timeout in seconds; default 60).  False on timeout.
cluster_wait_gone() {
    local timeout=60 jobs=("$@")
    if [ $# -gt 1 ] && [ "${!#}" -lt 1000 ] 2>/dev/null; then
        timeout="${!#}"
        jobs=("${@:1:$#-1}")
    fi
    local deadline=$((SECONDS + timeout)) job listed
    while [ $SECONDS -lt $deadline ]; do
        listed=""
        for job in "${jobs[@]}"; do
            if [ -n "$(squeue -h -j "$job" -o %i 2>/dev/null)" ]; then listed=1; fi
        done
        [ -z "$listed" ] && return 0
        sleep 0.2
    done
    return 1
}

cluster_stop() {
    [ -n "$cluster_dir" ] || return 0
    if [ ${#cluster_pids[@]} -ge 2 ]; then
        scancel --quiet --user="$(id -un)" 2>/dev/null
        local i
        for i in $(seq 150); do
            [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.2
        done
    fi
    local pid
    for ((i = ${#cluster_pids[@]} - 1; i >= 0; i--)); do
        pid="${cluster_pids[$i]}"
        kill "$pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null
    done
    cluster_pids=()
    cluster_dir=""
}
