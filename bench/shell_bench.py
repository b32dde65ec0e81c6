"""What the shell's benchmarks (bench/startup, bench/idle) share: the bench build of the program
in build-bench/ with its home address on a loopback site, that site, and the display.

The build keeps fixed preferred ports, so that a second run, or the other benchmark, finds the
compiled-in addresses unchanged and rebuilds nothing.
"""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
SITE = os.path.join(ROOT, "tests", "e2e", "browser", "site")
SITE_PORT = 47613
VELLUMARK = os.path.join(BUILD, "app", "vellumark")
MINIMAL = os.path.join(BUILD, "bench", "bench_minimal_webengine")
NOTIFY = os.path.join(BUILD, "tools", "vellumark-notify", "vellumark-notify")


def free_port(preferred):
    """The preferred loopback port when it is free, else any free one."""
    for port in (preferred, 0):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise RuntimeError("no free loopback port")


def on_display():
    """Runs this script again under xvfb-run when no display is set; sets the engine's quiet flags."""
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable] + sys.argv)
    os.environ.setdefault("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3")
    if os.geteuid() == 0:
        os.environ.setdefault("QTWEBENGINE_DISABLE_SANDBOX", "1")


def build(site_port, targets, settings=None):
    """Configures build-bench/ with the home address on the site and the given cache settings, builds
    the targets and writes the config.ini the program reads beside it. Returns the home address."""
    base = "http://127.0.0.1:%d/" % site_port
    configure = ["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                 "-DVELLUMARK_BENCHMARKS=ON", "-DVELLUMARK_HOME_BASE_URL=" + base]
    configure += ["-D%s=%s" % item for item in (settings or {}).items()]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "2", "--target"] + list(targets),
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(os.path.dirname(VELLUMARK), "config.ini"), "w", encoding="utf-8") as f:
        f.write("[config]\r\nsign=bench\r\nname=Bench\r\n")
    return base


class Site:
    """Serves a copy of the end-to-end site whose page reports its load event as a request for /loaded."""

    def __init__(self, port):
        self.dir = tempfile.mkdtemp(prefix="vellumark-bench-")
        shutil.copytree(SITE, self.dir, dirs_exist_ok=True)
        index = os.path.join(self.dir, "index.html")
        with open(index, encoding="utf-8") as f:
            page = f.read()
        page = page.replace("</body>", "<script>window.addEventListener('load', () => "
                            "fetch('/loaded?' + Date.now()));</script></body>")
        with open(index, "w", encoding="utf-8") as f:
            f.write(page)
        self.loaded = threading.Event()
        self.loaded_at = None
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/loaded"):
                    site.loaded_at = time.monotonic()
                    site.loaded.set()
                    self.send_response(204)
                    self.end_headers()
                    return
                super().do_GET()

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

        handler = lambda *a, **kw: Handler(*a, directory=self.dir, **kw)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reset(self):
        self.loaded.clear()
        self.loaded_at = None

    def close(self):
        self.server.shutdown()
        shutil.rmtree(self.dir, ignore_errors=True)
