# SPDX-License-Identifier: Apache-2.0
"""The rows of -e URL: a signed 62.5 MiB image of ten 6.25 MiB partitions,
served by a lighttpd on 127.0.0.1 that the bench starts itself (byte
ranges, entity tags), installed into a --geometry dry run that holds the
previous version. Counts come from lighttpd's access log (bytes of the
image sent, signature and chunk list aside); the partitions are compared
with the inputs byte for byte. The drop row needs a server that drops,
which lighttpd is not: it uses the tests' range server."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import bench_paired as paired

MiB = 1 << 20
ERASE = 128 * 1024
PARTS = 10
PART_SIZE = 50 * ERASE  # 6.25 MiB
HERE = os.path.dirname(os.path.abspath(__file__))
RANGE_SERVER = os.path.join(HERE, "..", "tests", "support", "range_server.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError("the HTTP server ended before it listened")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the HTTP server did not listen on 127.0.0.1:%d" % port)


class Lighttpd:
    """lighttpd -D on 127.0.0.1 serving root; rate in KiB/s, 0: unthrottled.
    The access log is complete once stop() returned."""

    def __init__(self, work, root, rate=0):
        self.port = free_port()
        self.log = os.path.join(work, "access-%d.log" % self.port)
        conf = os.path.join(work, "lighttpd-%d.conf" % self.port)
        with open(conf, "w") as f:
            f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
                    'server.modules = ("mod_accesslog")\naccesslog.filename = "%s"\n'
                    'accesslog.format = "%%U %%s %%b"\nserver.errorlog = "%s"\n'
                    'mimetype.assign = ("" => "application/octet-stream")\n'
                    % (root, self.port, self.log, os.path.join(work, "lighttpd.err")))
            if rate:
                f.write("server.kbytes-per-second = %d\nconnection.kbytes-per-second = %d\n" % (rate, rate))
        self.proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc)

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        sent = 0
        with open(self.log) as f:
            for line in f:
                path, _, size = line.split()
                if path == "/fw.rom" and size != "-":
                    sent += int(size)
        return sent


class RangeServer:
    def __init__(self, work, root, fault):
        self.log = os.path.join(work, "range.log")
        if os.path.exists(self.log):
            os.remove(self.log)  # the server appends
        self.proc = subprocess.Popen([sys.executable, RANGE_SERVER, root, self.log, fault], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)
        sent = 0
        with open(self.log) as f:
            for line in f:
                if "path=/fw.rom " in line:
                    sent += int(line.rsplit("sent=", 1)[1])
        return sent


class Setup:
    def __init__(self, burnkit, mkrom, work):
        self.burnkit, self.mkrom, self.work = burnkit, mkrom, work
        self.srv = os.path.join(work, "srv")
        self.dev = os.path.join(work, "dev")
        self.inputs = os.path.join(work, "in")
        for d in (self.srv, self.dev, self.inputs):
            os.makedirs(d, exist_ok=True)
        self.pub, self.key = os.path.join(work, "url.pub"), os.path.join(work, "url.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.key], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.parts = [bytearray(os.urandom(PART_SIZE)) for _ in range(PARTS)]
        self.geometry = []
        for i in range(PARTS):
            self.geometry += ["--geometry", "mtd%d=nand:2048:64:128KiB:7MiB" % (i + 1)]

    def publish(self, align=True):
        blocks = []
        for i, data in enumerate(self.parts):
            path = os.path.join(self.inputs, "p%d.bin" % i)
            with open(path, "wb") as f:
                f.write(data)
            blocks += ["--block", "file=%s,type=nand-raw,id=%d,name=p%d" % (path, i + 1, i)]
        subprocess.run([self.mkrom, "-o", os.path.join(self.srv, "fw.rom"), "--sign", self.key]
                       + ([] if align else ["--no-align-chunks"]) + blocks, check=True, stdout=subprocess.DEVNULL)
        return os.path.getsize(os.path.join(self.srv, "fw.rom"))

    def install(self, url):
        r = subprocess.run([self.burnkit, "-m", "-e", url, "--pubkey", self.pub] + self.geometry, cwd=self.dev,
                           capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr

    def exact(self):
        for i, data in enumerate(self.parts):
            with open(os.path.join(self.dev, "fake-mtd%d-p%d" % (i + 1, i)), "rb") as f:
                if f.read() != bytes(data):
                    return False
        return True


def one_block_rows(report, s, align):
    name = "aligned" if align else "packed (--no-align-chunks)"
    shutil.rmtree(s.dev)
    os.makedirs(s.dev)
    s.publish(align)
    server = Lighttpd(s.work, s.srv)
    status, _ = s.install(server.url("fw.rom"))
    server.stop()
    # One whole erase block of the fourth partition changed.
    s.parts[3][7 * ERASE:8 * ERASE] = os.urandom(ERASE)
    size = s.publish(align)
    server = Lighttpd(s.work, s.srv)
    status2, out = s.install(server.url("fw.rom"))
    sent = server.stop()
    share = sent / size
    target = "<= 11 %" if align else "<= 16 %"
    ok = status == 0 and status2 == 0 and s.exact() and share <= (0.11 if align else 0.16)
    report.exact("-e URL, 1 erase block changed in one of 10 partitions of a %.1f MiB image, %s payloads: "
                 "share of the image downloaded, byte-exact" % (size / MiB, name),
                 "%.3f %% (%d bytes)" % (100 * share, sent), "-", None, target, ok)
    if not align:
        return
    server = Lighttpd(s.work, s.srv)
    status3, out = s.install(server.url("fw.rom"))
    sent = server.stop()
    share = sent / size
    untouched = "rewrote 0, erased 0" in out
    report.exact("-e URL, the same %.1f MiB image again: share downloaded, nothing erased or written" % (size / MiB),
                 "%.4f %% (%d bytes)" % (100 * share, sent), "-", None, "<= 0.1 %, nothing written",
                 status3 == 0 and share <= 0.001 and untouched)


def drop_row(report, s):
    """A first install twice, into empty partitions: from a server that
    keeps its connections and from one that drops them; the extra is what
    the second sent beyond the first (padding between the blocks is never
    asked for, so the image's size is no baseline)."""
    size = s.publish(True)
    sent = []
    for fault in ("none", "drop:%d" % MiB):
        shutil.rmtree(s.dev)
        os.makedirs(s.dev)
        server = RangeServer(s.work, s.srv, fault)
        status, _ = s.install(server.url("fw.rom"))
        sent.append(server.stop())
    baseline, sent = sent
    extra = sent / baseline - 1
    report.exact("-e URL of a %.1f MiB image from a server that drops the connection every 1 MiB (range server): "
                 "extra download, byte-exact" % (size / MiB), "%.3f %% extra (%d bytes, %d without drops)" % (100 * extra, sent, baseline), "-",
                 None, "<= 5 %", status == 0 and s.exact() and extra <= 0.05)


def time_row(report, s):
    """One partition in ten changed, over a link of 4 MiB/s: -e URL against
    curl URL | burnkit -e - (the signed stream), each from the previous
    version in place. Run once each: the figure is tens of seconds apart."""
    shutil.rmtree(s.dev)
    os.makedirs(s.dev)
    s.publish(True)
    server = Lighttpd(s.work, s.srv)
    s.install(server.url("fw.rom"))
    server.stop()
    kept = s.dev + ".old"
    shutil.rmtree(kept, ignore_errors=True)
    shutil.copytree(s.dev, kept)
    s.parts[6] = bytearray(os.urandom(PART_SIZE))
    size = s.publish(True)
    server = Lighttpd(s.work, s.srv, rate=4096)
    began = time.monotonic()
    status, _ = s.install(server.url("fw.rom"))
    ours = time.monotonic() - began
    ours_ok = status == 0 and s.exact()
    shutil.rmtree(s.dev)
    shutil.copytree(kept, s.dev)
    sig = os.path.join(s.srv, "fw.rom.minisig")
    local = os.path.join(s.work, "local.minisig")
    shutil.copy(sig, local)
    shutil.copy(sig + ".chunks", local + ".chunks")
    began = time.monotonic()
    curl = subprocess.Popen(["curl", "-s", "--fail", server.url("fw.rom")], stdout=subprocess.PIPE)
    peer = subprocess.run([s.burnkit, "-m", "-e", "-", "--pubkey", s.pub, "--signature", local] + s.geometry,
                          stdin=curl.stdout, cwd=s.dev, capture_output=True)
    curl.stdout.close()
    curl.wait()
    theirs = time.monotonic() - began
    server.stop()
    ratio = ours / theirs if theirs > 0 else None
    report.exact("-e URL vs curl piped into burnkit -e - of a %.1f MiB image, one partition in ten changed, lighttpd at "
                 "4 MiB/s (s)" % (size / MiB), "%.2f" % ours, "%.2f" % theirs, ratio, "ratio <= 0.30",
                 ours_ok and peer.returncode == 0 and s.exact() and ratio is not None and ratio <= 0.30)


def url_rows(report, burnkit, mkrom, work):
    if shutil.which("lighttpd") is None or shutil.which("minisign") is None:
        report.add(paired.Row("-e URL rows (lighttpd or minisign missing)", target="ran", verdict="short"))
        return
    help_text = subprocess.run([burnkit, "--help"], capture_output=True, text=True).stdout
    if "--max-download" not in help_text:
        report.add(paired.Row("-e URL rows (burnkit without --max-download)", target="ran", verdict="short"))
        return
    print("installing from a URL", flush=True)
    s = Setup(burnkit, mkrom, os.path.join(work, "url"))
    one_block_rows(report, s, True)
    one_block_rows(report, s, False)
    drop_row(report, s)
    time_row(report, s)
    shutil.rmtree(s.work, ignore_errors=True)
