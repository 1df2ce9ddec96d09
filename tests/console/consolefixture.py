"""The course server, a catalogue made through its operations, protected
videos published through its bandwidth routes, and headless Chromium, for the
console's browser tests and its benchmark. Everything on 127.0.0.1."""
import base64
import hashlib
import http.client
import json
import os
import re
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import uuid

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

BIN = os.environ.get("UTO_BIN_DIR", "build/bin")
PASSWORD = "console-pass"


class Server:
    def __init__(self, options=()):
        self.dir = tempfile.TemporaryDirectory(prefix="uto-console-")
        self.db = os.path.join(self.dir.name, "server.sqlite")
        self.storage = os.path.join(self.dir.name, "storage")
        env = dict(os.environ, UTO_ACCOUNT_PASSWORD=PASSWORD)
        subprocess.run([f"{BIN}/utoserver", "add-account", "--db", self.db, "--name", "owner",
                        "--quota", str(8 << 30), "--product", "3000=120"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        # 127.0.0.1 also plays the TLS proxy in front (TlsProxy).
        self.process = subprocess.Popen(
            [f"{BIN}/utoserver", "serve", "--db", self.db, "--storage", self.storage,
             "--listen", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1", *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://(127\.0\.0\.1:\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError("utoserver did not start: " + line)
        self.address = match.group(1)
        self.base = "http://" + self.address
        self.token, self.account = "", 0
        self.token, self.account = self.sign_in()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.dir.cleanup()

    def request(self, method, path, body=None, headers=None):
        """(status, body bytes, headers)."""
        req = urllib.request.Request(self.base + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=60) as reply:
                return reply.status, reply.read(), reply.headers
        except urllib.error.HTTPError as error:
            return error.code, error.read(), error.headers

    def call(self, path, body, token=None):
        """An operation with the fixture's token, another one, or none ("")."""
        headers = {"Content-Type": "application/json"}
        token = self.token if token is None else token
        if token:
            headers["Authorization"] = "Bearer " + token
        status, data, _ = self.request("POST", path, json.dumps(body).encode(), headers)
        return status, json.loads(data)

    def sign_in(self):
        digest = hashlib.md5(PASSWORD.encode()).hexdigest()
        status, reply = self.call("/api/login", {"account": "owner", "password": digest}, token="")
        assert status == 200, reply
        result = reply["data"]["result"]
        return result["token"], result["userInfo"]["id"]

    def node(self, category, name, parent="0", order=0):
        node_uuid = str(uuid.uuid4())
        status, reply = self.call("/api/course/add", {"courses": [{
            "uuid": node_uuid, "parent_uuid": parent, "category": category, "name": name,
            "order_num": order}]})
        assert status == 200, reply
        return node_uuid

    def publish(self, section, name, source, duration, order=1):
        """Encrypts `source` with the server's content key for a new file, uploads it
        through the bandwidth routes and registers it in `section`; returns
        (file uuid, upload key)."""
        file_uuid = str(uuid.uuid4())
        status, reply = self.call("/api/crypt_key", {"busi_id": self.account, "busi_tag": 2019,
                                                     "video_uuid": file_uuid})
        assert status == 200, reply
        key_file = os.path.join(self.dir.name, file_uuid + ".key")
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
            out.write(reply["data"]["crypt_key"])
        protected = os.path.join(self.dir.name, file_uuid + ".uto6")
        subprocess.run([f"{BIN}/utovault", "encrypt", "--in", source, "--out", protected, "--key-file", key_file],
                       check=True, stdout=subprocess.DEVNULL)
        os.unlink(key_file)
        upload_key = f"{self.account}-{file_uuid}{os.path.splitext(source)[1]}.uto6"
        size = self.upload(upload_key, protected)
        status, reply = self.call("/api/files/add", {"files": [{
            "uuid": file_uuid, "course_uuid": section, "name": name, "size": size,
            "duration": duration, "file_type": 0, "upload_key": upload_key, "upload_finished": 1,
            "order_num": order}]})
        assert status == 200, reply
        os.unlink(protected)
        return file_uuid, upload_key

    def upload(self, upload_key, path):
        """Sends a file to the bandwidth routes in one request with its digest; its size."""
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        size = os.path.getsize(path)
        connection = http.client.HTTPConnection(self.address, timeout=600)
        with open(path, "rb") as f:
            connection.request("PATCH", "/upload/" + upload_key, body=f, headers={
                "Authorization": "Bearer " + self.token, "Upload-Offset": "0", "Upload-Length": str(size),
                "Content-Length": str(size),
                "Upload-Metadata": "sha256 " + base64.b64encode(digest.digest()).decode(),
                "Content-Type": "application/offset+octet-stream"})
            reply = connection.getresponse()
            reply.read()
        connection.close()
        assert reply.status == 204 and reply.getheader("Upload-Offset") == str(size), reply.status
        return size

    def stored_file(self, upload_key):
        for root, _, files in os.walk(self.storage):
            if upload_key in files:
                return os.path.join(root, upload_key)
        raise FileNotFoundError(upload_key)


SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class TlsProxy:
    """HAProxy on https in front of the server, with a certificate of a local
    authority made for the run (scripts/lib/local-ca.sh), as docs/deploy.md
    sets it up: X-Forwarded-Proto set, X-Forwarded-For appended."""

    def __init__(self, server_address):
        self.dir = tempfile.TemporaryDirectory(prefix="uto-tls-")
        subprocess.run(["bash", "-c", f"source {SOURCE}/scripts/lib/local-ca.sh && local_ca_make {self.dir.name}"],
                       check=True)
        self.authority = os.path.join(self.dir.name, "ca.pem")
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        config = os.path.join(self.dir.name, "haproxy.cfg")
        with open(config, "w") as out:
            out.write("global\n  maxconn 500\ndefaults\n  mode http\n  timeout connect 2s\n"
                      "  timeout client 120s\n  timeout server 120s\n"
                      f"frontend tls\n  bind 127.0.0.1:{self.port} ssl crt {self.dir.name}/server.pem\n"
                      "  http-request set-header X-Forwarded-Proto https\n  option forwardfor\n"
                      "  default_backend app\n"
                      f"backend app\n  server app {server_address}\n")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: self.listening(), timeout=10, what="HAProxy on https")
        self.base = f"https://127.0.0.1:{self.port}"

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def trust_in_browser(self):
        """Chromium on Linux trusts the authorities of the user's NSS store: a
        store of this test's own (HOME is the test's folder) with the run's one."""
        store = os.path.join(os.environ["HOME"], ".pki", "nssdb")
        subprocess.run(["rm", "-rf", store], check=True)
        os.makedirs(store)
        subprocess.run(["certutil", "-d", "sql:" + store, "-N", "--empty-password"], check=True)
        subprocess.run(["certutil", "-d", "sql:" + store, "-A", "-t", "C,,", "-n", "uto-local",
                        "-i", self.authority], check=True)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.dir.cleanup()


def colour_video(path, colours, seconds_each, size="640x360", rate="2M", fps=25, band=0):
    """A WebM (VP8) video showing each colour for `seconds_each` seconds, a key frame every second.
    With a band of noise `band` pixels high across the top (which compresses badly) the file
    reaches `rate` and so spans several segments of a protected file; the middle stays the colour."""
    inputs, labels = [], ""
    for i, colour in enumerate(colours):
        inputs.append(f"color=c={colour}:s={size}:r={fps}:d={seconds_each}[v{i}]")
        labels += f"[v{i}]"
    graph = ";".join(inputs) + f";{labels}concat=n={len(colours)}:v=1:a=0"
    rate_options = []
    if band:
        width = size.split("x")[0]
        graph += f"[c];[c]split[a][b];[b]crop={width}:{band}:0:0,noise=alls=100:allf=t+u[n];[a][n]overlay=0:0"
        rate_options = ["-minrate", rate, "-maxrate", rate, "-deadline", "realtime", "-cpu-used", "8"]
    # One encoding thread: libvpx's threads wait on each other by spinning, and on a
    # busy machine four seconds of one colour took a minute instead of a third of a second.
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-filter_complex", graph + "[out]", "-map", "[out]",
                    "-c:v", "libvpx", "-threads", "1", "-b:v", rate, "-g", str(fps), "-auto-alt-ref", "0",
                    *rate_options, path],
                   check=True)


def browser(zoom=1.0, width=1280, height=860):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--autoplay-policy=no-user-gesture-required", "--no-first-run",
                     "--mute-audio", f"--window-size={width},{height}", f"--force-device-scale-factor={zoom}",
                     "--lang=zh-CN"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    # Chromium keeps its singleton socket in a folder of the temporary folder
    # that it leaves behind when the driver ends it: one of the driver's own,
    # removed with the driver.
    scratch = tempfile.TemporaryDirectory(prefix="uto-chromium-")
    service = Service("/usr/bin/chromedriver", env=dict(os.environ, TMPDIR=scratch.name))
    driver = webdriver.Chrome(service=service, options=options)
    driver.uto_scratch = scratch
    return driver


def wait_for(condition, timeout=30, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


# What the video element shows: the colour in the middle of its frame, a seek to a
# time (its end answered with the time reached), whether the first frames play.
SAMPLE = """
const video = document.getElementById('video');
const canvas = document.createElement('canvas');
canvas.width = video.videoWidth; canvas.height = video.videoHeight;
const context = canvas.getContext('2d');
context.drawImage(video, 0, 0);
return Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data.slice(0, 3));
"""

SEEK = """
const [seconds, done] = [arguments[0], arguments[arguments.length - 1]];
const video = document.getElementById('video');
video.pause();
video.addEventListener('seeked', () => done(video.currentTime), {once: true});
video.currentTime = seconds;
"""

# Holds in the page every request whose path ends with arguments[0] until LET_GO_HELD runs;
# window.answered is true once a held request's reply came.
HOLD_REPLIES = """
  const ending = arguments[0];
  window.held = [];
  window.answered = false;
  const fetched = window.fetch;
  window.fetch = (path, options) => String(path).endsWith(ending) && window.held
    ? new Promise((go) => window.held.push(() => go(fetched(path, options).then((reply) => {
        window.answered = true;
        return reply;
      })))) : fetched(path, options);
"""
LET_GO_HELD = "const held = window.held; window.held = null; held.forEach((go) => go())"
FIRST_FRAMES = "const v = document.getElementById('video'); return v.readyState >= 2 && v.currentTime > 0.2"


def close_to(actual, expected, tolerance=60):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))
