#!/usr/bin/env python3
"""Signs in to the dashboard in a real headless Chromium, against the real server binary.

Starts store-server in a temporary directory with its own .env and database, seeds a
manager account, then drives Chromium through chromedriver's W3C WebDriver HTTP API:
a wrong password shows the sign-in error, the right one shows who is signed in, and
signing out brings the form back. Standard library only.

Exits 77 (skipped) only when no Chromium is installed.
"""

import argparse
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CHROMIUM_FLAGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-dev-shm-usage",
    "--window-size=1280,900",
]
STORE_ID = "sm-browser"
USERNAME = "manager.browser"
ROLE = "supermarket_manager"

# Loopback only: proxies from the environment must not get in the way.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            value = probe()
            if value:
                return value
        except (OSError, urllib.error.URLError, WebDriverError) as error:
            last = error
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}" + (f" (last error: {last})" if last else ""))


def http_json(method, url, body=None, timeout=30):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with OPENER.open(request, timeout=timeout) as reply:
            return reply.status, json.load(reply)
    except urllib.error.HTTPError as error:
        try:
            return error.code, json.load(error)
        except ValueError:
            return error.code, None


class WebDriverError(Exception):
    pass


class Browser:
    """A W3C WebDriver session."""

    def __init__(self, driver_url, chromium, profile):
        self.base = driver_url
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": chromium,
                "args": CHROMIUM_FLAGS + [f"--user-data-dir={profile}"],
            },
        }}}
        value = self._call("POST", "/session", caps)
        self.session = value["sessionId"]

    def _call(self, method, path, body=None):
        status, payload = http_json(method, self.base + path, body, timeout=60)
        value = (payload or {}).get("value")
        if status != 200:
            raise WebDriverError(f"{method} {path}: {status} {value}")
        return value

    def call(self, method, path, body=None):
        return self._call(method, f"/session/{self.session}{path}", body)

    def open(self, url):
        self.call("POST", "/url", {"url": url})

    def find(self, css):
        """The element, or None when the page has none."""
        try:
            return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
        except WebDriverError as error:
            if "no such element" in str(error):
                return None
            raise

    def wait(self, css, timeout=20.0):
        return wait_for(css, lambda: self.find(css), timeout)

    def text(self, element):
        return self.call("GET", f"/element/{element}/text")

    def displayed(self, element):
        return self.call("GET", f"/element/{element}/displayed")

    def type(self, element, text):
        self.call("POST", f"/element/{element}/clear", {})
        self.call("POST", f"/element/{element}/value", {"text": text})

    def click(self, element):
        self.call("POST", f"/element/{element}/click", {})

    def script(self, source):
        return self.call("POST", "/execute/sync", {"script": source, "args": []})

    def quit(self):
        try:
            self._call("DELETE", f"/session/{self.session}")
        except (OSError, urllib.error.URLError, WebDriverError):
            pass


def seed_manager(args, workdir, database, password):
    """The store's first manager account. The one place that seeds: to be replaced by
    `store-server init` once the server has it."""
    subprocess.run(
        [args.seed, database, os.path.join(workdir, "migrations"), STORE_ID, USERNAME, ROLE],
        input=password + "\n", text=True, check=True, cwd=workdir, timeout=60)


def start_server(args, workdir, port):
    database = os.path.join(workdir, "data", "store.db")
    os.symlink(os.path.abspath(args.migrations), os.path.join(workdir, "migrations"))
    with open(os.path.join(workdir, ".env"), "w") as env:
        env.write(f"SERVER_PORT={port}\n"
                  f"DB_PATH={database}\n"
                  f"JWT_SECRET={secrets.token_hex(32)}\n"
                  f"SUPERMARKET_ID={STORE_ID}\n"
                  "LOCATION_ID=loc-main\n"
                  "SERVER_TYPE=branch\n"
                  "CENTRAL_URL=\n")
    password = secrets.token_urlsafe(12)
    seed_manager(args, workdir, database, password)

    environment = {k: v for k, v in os.environ.items()
                   if k not in ("SERVER_PORT", "DB_PATH", "JWT_SECRET", "SUPERMARKET_ID",
                                "LOCATION_ID", "SERVER_TYPE", "CENTRAL_URL")}
    log = open(os.path.join(workdir, "server.log"), "wb")
    server = subprocess.Popen([args.server], cwd=workdir, env=environment,
                              stdout=log, stderr=subprocess.STDOUT)
    base = f"http://127.0.0.1:{port}"

    def healthy():
        if server.poll() is not None:
            raise Failure(f"store-server exited with status {server.returncode}")
        return http_json("GET", base + "/health", timeout=2)[0] == 200

    wait_for("the server's /health", healthy, timeout=60)
    return server, base, password


def start_driver(chromedriver, workdir):
    port = free_port()
    log = open(os.path.join(workdir, "chromedriver.log"), "wb")
    driver = subprocess.Popen([chromedriver, f"--port={port}"], stdout=log,
                              stderr=subprocess.STDOUT)
    base = f"http://127.0.0.1:{port}"
    wait_for("chromedriver", lambda: http_json("GET", base + "/status", timeout=2)[1]
             .get("value", {}).get("ready"))
    return driver, base


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def check_dashboard(browser, base, password):
    browser.open(base + "/dashboard/")
    browser.wait("#login-form")

    # A wrong password: the server's refusal is shown, nothing is stored.
    browser.type(browser.find("#username"), USERNAME)
    browser.type(browser.find("#password"), "not-" + password)
    browser.click(browser.find("#sign-in"))
    error = browser.wait("#login-error")
    message = wait_for("the sign-in error", lambda: browser.displayed(error) and browser.text(error))
    if message != "Invalid username or password":
        raise Failure(f"#login-error says {message!r}")
    if browser.script("return localStorage.getItem('token');") is not None:
        raise Failure("a token was stored after a refused sign-in")

    # The right password: the signed-in view names the user and the role.
    browser.type(browser.find("#password"), password)
    browser.click(browser.find("#sign-in"))
    signed_in = browser.wait("#signed-in")
    who = wait_for("#signed-in to name the user",
                   lambda: USERNAME in browser.text(signed_in) and browser.text(signed_in))
    if ROLE not in who:
        raise Failure(f"#signed-in does not show the role: {who!r}")
    token = browser.script("return localStorage.getItem('token');")
    if not isinstance(token, str) or token.count(".") != 2:
        raise Failure("no token in local storage after signing in")

    # Signing out forgets the token and brings the form back.
    browser.click(browser.wait("#sign-out"))
    browser.wait("#login-form")
    if browser.script("return localStorage.getItem('token');") is not None:
        raise Failure("the token survived signing out")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the built store-server binary")
    parser.add_argument("--seed", required=True, help="the seed_user helper")
    parser.add_argument("--migrations", required=True, help="the migrations folder")
    args = parser.parse_args()
    args.server, args.seed, args.migrations = (
        os.path.abspath(path) for path in (args.server, args.seed, args.migrations))

    chromium = next(filter(None, (shutil.which(name) for name in
                                  ("chromium", "chromium-browser", "google-chrome"))), None)
    if chromium is None:
        print("SKIPPED: no Chromium installed (scripts/install-deps.sh installs it)")
        return SKIP
    chromedriver = shutil.which("chromedriver") or (
        "/usr/lib/chromium/chromedriver"
        if os.access("/usr/lib/chromium/chromedriver", os.X_OK) else None)
    if chromedriver is None:
        print("FAILED: Chromium is installed but chromedriver is not (package chromium-driver)")
        return 1

    workdir = tempfile.mkdtemp(prefix="store-browser-")
    server = driver = browser = None
    try:
        server, base, password = start_server(args, workdir, free_port())
        driver, driver_url = start_driver(chromedriver, workdir)
        browser = Browser(driver_url, chromium, os.path.join(workdir, "profile"))
        check_dashboard(browser, base, password)
        print("PASSED: the dashboard signs in against /api/v1/auth/login")
        return 0
    except (Failure, WebDriverError, OSError, subprocess.SubprocessError) as failure:
        print(f"FAILED: {failure}")
        for name in ("server.log", "chromedriver.log"):
            path = os.path.join(workdir, name)
            if os.path.exists(path):
                with open(path, errors="replace") as log:
                    tail = log.readlines()[-30:]
                print(f"--- last lines of {name} ---\n" + "".join(tail))
        return 1
    finally:
        if browser is not None:
            browser.quit()
        stop(driver)
        stop(server)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
