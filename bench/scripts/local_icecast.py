"""Our own icecast2 on loopback with one ffmpeg tone source, for the benchmarks.

The configuration lives in a folder of the caller's; as root icecast drops to
nobody, so that folder is opened up for it.
"""
import base64
import os
import socket
import subprocess
import time
import urllib.parse

SOURCE_PASSWORD = "bench-source"
ADMIN_PASSWORD = "bench-admin"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def http_get(port, target, credentials=None, head_only=False):
    """Status line and (part of the) body of a GET, or "" when nothing answered."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=3) as connection:
            request = f"GET {target} HTTP/1.0\r\nHost: 127.0.0.1\r\n"
            if credentials:
                token = base64.b64encode(credentials.encode()).decode()
                request += f"Authorization: Basic {token}\r\n"
            connection.sendall((request + "\r\n").encode())
            answer = b""
            while len(answer) < 65536:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                answer += chunk
                if head_only and b"\r\n\r\n" in answer:
                    break
            return answer.decode("latin-1")
    except OSError:
        return ""


def stop_child(process, bound=3.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Icecast:
    """icecast2 on loopback plus one ffmpeg source on `mount`."""

    def __init__(self, folder, mount="/bench.mp3", station_name="Korvanel Bench Tone"):
        self.folder = folder
        self.mount = mount
        self.station_name = station_name
        self.port = free_port()
        self.server = None
        self.source = None
        self.source_runs = 0

    def start(self, bound=10.0):
        log_dir = os.path.join(self.folder, "log")
        os.makedirs(log_dir, exist_ok=True)
        root = os.geteuid() == 0
        os.chmod(self.folder, 0o755)
        os.chmod(log_dir, 0o777)
        owner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" if root else ""
        config = f"""<icecast>
  <location>loopback</location><admin>bench@localhost</admin>
  <limits><clients>8</clients><sources>2</sources><queue-size>524288</queue-size>
    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>
    <burst-size>65535</burst-size></limits>
  <authentication><source-password>{SOURCE_PASSWORD}</source-password>
    <relay-password>{SOURCE_PASSWORD}</relay-password>
    <admin-user>admin</admin-user><admin-password>{ADMIN_PASSWORD}</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>{self.port}</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths><basedir>/usr/share/icecast2</basedir><logdir>{log_dir}</logdir>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>
    <loglevel>3</loglevel><logsize>10000</logsize></logging>
  <security><chroot>0</chroot>{owner}</security>
</icecast>
"""
        config_path = os.path.join(self.folder, "icecast.xml")
        with open(config_path, "w") as f:
            f.write(config)
        with open(os.path.join(self.folder, "icecast.out"), "ab") as out:
            self.server = subprocess.Popen(["icecast2", "-c", config_path], stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            if self.server.poll() is not None:
                return False
            if http_get(self.port, "/status-json.xsl", head_only=True):
                return True
            time.sleep(0.05)
        return False

    def start_source(self, frequency=440, bound=10.0):
        """Starts the source and waits until the mount answers."""
        command = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                   f"sine=frequency={frequency}:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
                   "128k", "-content_type", "audio/mpeg", "-ice_name", self.station_name, "-ice_description",
                   "A tone", "-f", "mp3", f"icecast://source:{SOURCE_PASSWORD}@127.0.0.1:{self.port}{self.mount}"]
        with open(os.path.join(self.folder, "source.log"), "ab") as out:
            self.source = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=subprocess.STDOUT)
        self.source_runs += 1
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            if self.source.poll() is not None:
                return False
            if http_get(self.port, self.mount, head_only=True).startswith("HTTP/1.0 200"):
                return True
            time.sleep(0.02)
        return False

    def stop_source(self):
        stop_child(self.source)
        self.source = None

    def set_title(self, title):
        # The source's own credentials may update its mount's metadata.
        target = ("/admin/metadata?mount=" + urllib.parse.quote(self.mount, safe="") + "&mode=updinfo&song=" +
                  urllib.parse.quote(title, safe=""))
        answer = http_get(self.port, target, f"source:{SOURCE_PASSWORD}")
        return " 200" in answer.split("\r\n", 1)[0] and "<return>1</return>" in answer

    def url(self):
        return f"http://127.0.0.1:{self.port}{self.mount}"

    def stop(self):
        self.stop_source()
        stop_child(self.server)
