#!/usr/bin/env python3
"""Soak run of korvel-gateway; started by scripts/gateway-soak.sh, which builds what it needs.

Two buses of eight korvel-sim terminals each make card, keypad and log records all the time,
with faults on a share of their replies; the gateway stores them and publishes them to a real
mosquitto that is stopped for a while every few minutes; mosquitto_sub records every event and
log record. At the end every record the terminals made must be at the broker (repeats dropped by
seq), every item of the gateway's store too, and the gateway's resident memory must stay within
a bound. Prints RESULT name=value lines; exits 1 when a record is missing or memory grew too far.
"""

import argparse
import getpass
import json
import os
import queue
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ADDRESSES = list(range(150, 158))
BUSES = ("bus1", "bus2")
NAME = "soak"
# Faults, each on this share of the fault rate; they combine on one reply now and then.
FAULT_KINDS = ("silence", "badcheck", "noise", "truncate")
SETTLE_S = 180  # after the run: for the terminals to empty and the broker to catch up


def log(message):
    print(f"gateway-soak: {message}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(process, timeout=15):
    """Stops a process this script started, by its pid: SIGTERM, then SIGKILL."""
    if process is None or process.poll() is not None:
        return
    os.kill(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait()


class Sim:
    """korvel-sim with eight terminals on a pty, paced; control lines on its standard input."""

    def __init__(self, program, seed):
        args = [program, "--pace", "--seed", str(seed)]
        for address in ADDRESSES:
            args += ["--address", str(address)]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.path = self.lines.get(timeout=10)

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def control(self, line, answers=1):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return [self.lines.get(timeout=10) for _ in range(answers)]

    def must(self, line):
        answer = self.control(line)[0]
        if answer != "ok":
            raise RuntimeError(f"korvel-sim: {line}: {answer}")

    def left(self, address):
        """Log records and events the terminal still holds."""
        fields = dict(f.split("=", 1) for f in self.control(f"@{address} state")[0].split()
                      if "=" in f)
        return int(fields["logs"]) + int(fields["queued"])


class Broker:
    """mosquitto on a fixed loopback port, sessions kept across a restart (persistence)."""

    def __init__(self, program, folder, port):
        self.program = program
        self.port = port
        self.conf = os.path.join(folder, "mosquitto.conf")
        self.log = open(os.path.join(folder, "mosquitto.log"), "ab")
        with open(self.conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\npersistence true\n"
                    f"persistence_location {folder}/\nuser {getpass.getuser()}\n")
        self.process = None

    def start(self):
        self.process = subprocess.Popen([self.program, "-c", self.conf], stdout=self.log,
                                        stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)  # a script's wait for a listener, not product code
        raise RuntimeError("mosquitto did not start listening")

    def stop(self):
        stop(self.process)
        self.process = None

    def up(self):
        return self.process is not None


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def received(path):
    """The subscriber's events and log records: seq -> (kind, identity)."""
    items, repeats = {}, 0
    with open(path, errors="replace") as f:
        for line in f:
            topic, _, payload = line.rstrip("\n").partition(" ")
            if not (topic.endswith("/log") or topic.endswith("/event")):
                continue
            try:
                o = json.loads(payload)
            except ValueError:
                continue
            kind = "log" if topic.endswith("/log") else o.get("kind", "?")
            body = o.get("record") if kind == "log" else o.get("body")
            if o["seq"] in items:
                repeats += 1
            items[o["seq"]] = (kind, (o["bus"], o["address"], body))
    return items, repeats


def stored_seqs(gateway, data):
    out = subprocess.run([gateway, "export", "--data", data, "--format", "json"],
                         capture_output=True, text=True, check=True).stdout
    return {json.loads(line)["seq"] for line in out.splitlines() if line}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("duration", nargs="?", type=int, default=3600, help="seconds (3600)")
    p.add_argument("--build", default="build")
    p.add_argument("--outage-every", type=int, default=300, help="broker stopped every S (300)")
    p.add_argument("--outage", type=int, default=30, help="for S seconds (30)")
    p.add_argument("--fault-rate", type=float, default=0.02, help="share of faulty replies")
    p.add_argument("--sample-every", type=int, default=60, help="RSS sampled every S (60)")
    p.add_argument("--rss-growth-mb", type=float, default=16,
                   help="fail when the RSS grows more than this over the first sample (16)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    a = p.parse_args()

    rng = random.Random(a.seed)
    binaries = os.path.join(a.build, "bin")
    gateway_program = os.path.join(binaries, "korvel-gateway")
    work = tempfile.mkdtemp(prefix="korvel-gateway-soak-")
    data = os.path.join(work, "data")
    processes = []
    broker = None
    made = {"log": 0, "card": 0, "keypad": 0}
    try:
        sims = {}
        for i, bus in enumerate(BUSES):
            sims[bus] = Sim(os.path.join(binaries, "korvel-sim"), a.seed + i)
            processes.append(sims[bus].process)
            share = a.fault_rate / len(FAULT_KINDS)
            for kind in FAULT_KINDS:
                sims[bus].must(f"fault prob {kind} {share}")
        broker = Broker(shutil.which("mosquitto") or "/usr/sbin/mosquitto", work, free_port())
        broker.start()
        sub_out = os.path.join(work, "subscriber.txt")
        subscriber = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-c", "-i",
             f"korvel-soak-{os.getpid()}", "-t", f"korvel/{NAME}/#", "-v"],
            stdout=open(sub_out, "w"), stderr=subprocess.DEVNULL)
        processes.append(subscriber)
        config = os.path.join(work, "gateway.ini")
        with open(config, "w") as f:
            f.write(f"[gateway]\nname = {NAME}\nmqtt = mqtt://127.0.0.1:{broker.port}\n")
            for bus in BUSES:
                f.write(f"[{bus}]\nport = {sims[bus].path}\naddresses = 150-157\n")
        gateway_log = open(os.path.join(work, "gateway.log"), "w")
        gateway = subprocess.Popen([gateway_program, "--config", config, "--data", data],
                                   stdout=gateway_log, stderr=gateway_log)
        processes.append(gateway)

        start = time.monotonic()
        rss = []
        next_sample = start + a.sample_every
        next_outage = start + a.outage_every
        broker_back = None
        outages = 0
        card = 0
        log(f"running {a.duration} s in {work}")
        while time.monotonic() - start < a.duration:
            if gateway.poll() is not None:
                raise RuntimeError(f"korvel-gateway ended with status {gateway.returncode}")
            now = time.monotonic()
            if broker.up() and now >= next_outage:
                broker.stop()
                outages += 1
                broker_back = now + a.outage
                next_outage += a.outage_every
            elif not broker.up() and now >= broker_back:
                broker.start()
            if now >= next_sample:
                rss.append(rss_kb(gateway.pid))
                next_sample += a.sample_every
            # Each second, on each bus: log records at one terminal, now and then a burst, a
            # card or a keypad code.
            for bus, sim in sims.items():
                n = 100 if rng.random() < 0.01 else rng.randint(1, 4)
                sim.must(f"@{rng.choice(ADDRESSES)} logs {n}")
                made["log"] += n
                if rng.random() < 0.3:
                    card += 1
                    at = rng.choice(ADDRESSES)
                    sim.must(f"@{at} card C{card:07X}")
                    sim.must(f"@{at} remove")
                    made["card"] += 1
                    made["log"] += 1  # a card shown writes a log record as well
                if rng.random() < 0.2:
                    sim.must(f"@{rng.choice(ADDRESSES)} key {rng.randint(1000, 9999)}")
                    made["keypad"] += 1
            time.sleep(1)  # the pace of arriving records
        if not broker.up():
            broker.start()

        # Everything the terminals hold taken, everything stored at the broker.
        deadline = time.monotonic() + SETTLE_S
        while time.monotonic() < deadline:
            if all(sim.left(address) == 0 for sim in sims.values() for address in ADDRESSES):
                break
            time.sleep(1)
        stored = stored_seqs(gateway_program, data)
        while time.monotonic() < deadline:
            items, _ = received(sub_out)
            if stored <= items.keys():
                break
            time.sleep(1)
            stored = stored_seqs(gateway_program, data)
        rss.append(rss_kb(gateway.pid))
        faults = {bus: sim.control("counters", len(ADDRESSES) + 2)[-1] for bus, sim in sims.items()}
        stop(gateway)
        stop(subscriber)
        stored = stored_seqs(gateway_program, data)
        items, repeats = received(sub_out)

        logs = {identity for kind, identity in items.values() if kind == "log"}
        log_seqs = sum(1 for kind, _ in items.values() if kind == "log")
        missing_logs = made["log"] - len(logs)
        not_published = len(stored - items.keys())
        doubled = log_seqs - len(logs)
        events = sum(1 for kind, _ in items.values() if kind != "log")
        first, last, peak = rss[0] / 1024, rss[-1] / 1024, max(rss) / 1024
        growth = peak - first
        results = [
            ("seconds", a.duration),
            ("broker_outages", outages),
            ("records_made", made["log"]),
            ("records_at_broker", log_seqs),
            ("missing", max(missing_logs, 0) + not_published),
            ("doubled_after_dedup", doubled),
            ("repeats_dropped_by_seq", repeats),
            ("events_made", made["card"] + made["keypad"]),
            ("events_at_broker", events),
            ("events_lost_on_the_wire", made["card"] + made["keypad"] - events),
            ("stored_items", len(stored)),
            ("rss_mb_first", f"{first:.1f}"),
            ("rss_mb_last", f"{last:.1f}"),
            ("rss_mb_max", f"{peak:.1f}"),
            ("rss_mb_drift", f"{last - first:.1f}"),
            ("rss_mb_bound", f"{a.rss_growth_mb:g}"),
        ]
        for bus, line in faults.items():
            print(f"{bus}: {line}")
        print(f"rss samples (MB): {' '.join(f'{k / 1024:.1f}' for k in rss)}")
        for name, value in results:
            print(f"RESULT {name}={value}")
        failed = []
        if missing_logs > 0:
            failed.append(f"{missing_logs} log records made by the terminals never reached the broker")
        if missing_logs < 0:
            failed.append(f"{-missing_logs} log records at the broker that no terminal made")
        if not_published:
            failed.append(f"{not_published} stored items never reached the broker")
        if growth > a.rss_growth_mb:
            failed.append(f"resident memory grew {growth:.1f} MB, over {a.rss_growth_mb:g} MB")
        for reason in failed:
            log(reason)
        if failed:
            log(f"kept {work}")
            a.keep = True
        return 1 if failed else 0
    finally:
        for process in reversed(processes):
            stop(process)
        if broker:
            broker.stop()
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
