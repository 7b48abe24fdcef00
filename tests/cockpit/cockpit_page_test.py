#!/usr/bin/env python3
"""The web console page in a real browser.

Installs the build into a temporary prefix, starts cockpit-ws on 127.0.0.1
(no TLS, a local session: no login) with that prefix's share/cockpit and a
quarnell-cli on its PATH that runs the installed tool on a lab, and drives
the page in headless Chromium over the DevTools protocol (on a pipe, so the
browser listens on nothing). It checks the controllers against list --json,
the adapters against devices --json, then a rehearsal, a real update and an
update that a controller refuses, each with its per-controller outcome and
the history rows the tool recorded; it saves a picture of the page.

Every wait is bounded by a generous safety limit that fails loudly; nothing
here is a measure of speed.
"""

import argparse
import base64
import fcntl
import json
import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SAFETY_SECONDS = 300

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def fatal(what):
    raise RuntimeError(what)


def start_group(argv, log, env=None, file_actions=()):
    """Starts a program in a session of its own, output to the log."""
    out = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    try:
        actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_DUP2, out, 1), (os.POSIX_SPAWN_DUP2, out, 2)] + list(file_actions)
        return os.posix_spawnp(argv[0], argv, env if env is not None else os.environ,
                               file_actions=actions, setsid=True)
    finally:
        os.close(out)


def stop_group(pid):
    """Ends a program started by start_group and everything it started."""
    if pid is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                try:
                    os.killpg(pid, signal.SIGKILL)  # whatever it left behind
                except ProcessLookupError:
                    pass
                return
            time.sleep(0.1)


class Browser:
    """Headless Chromium, spoken to over --remote-debugging-pipe."""

    def __init__(self, profile, log):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser reads commands on descriptor 3 and answers on 4.
        high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 20)
        high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 20)
        argv = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "about:blank"]
        self.pid = start_group(argv, log, file_actions=[(os.POSIX_SPAWN_DUP2, high_r, 3),
                                                        (os.POSIX_SPAWN_DUP2, high_w, 4)])
        for fd in (to_browser_r, from_browser_w, high_r, high_w):
            os.close(fd)
        self.next_id = 0
        self.pending = b""
        self.session = None

    def close(self):
        stop_group(self.pid)
        self.pid = None
        for fd in (self.to_browser, self.from_browser):
            os.close(fd)

    def _read_message(self, deadline):
        while b"\0" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                fatal("the browser did not answer within %d s" % SAFETY_SECONDS)
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    fatal("the browser closed its pipe")
                self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + SAFETY_SECONDS
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    fatal("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def open_page(self):
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False})

    def js(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            fatal("script failed: %s: %s" % (expression[:80], json.dumps(result["exceptionDetails"])[:400]))
        return result["result"].get("value")

    def wait_for(self, expression, what, poll=None):
        """Waits until the expression is true; calls poll on each look."""
        deadline = time.monotonic() + SAFETY_SECONDS
        while True:
            value = self.js(expression)
            if poll:
                poll()
            if value:
                return value
            if time.monotonic() > deadline:
                fatal("waited %d s for %s" % (SAFETY_SECONDS, what))
            time.sleep(0.05)

    def click(self, selector):
        if not self.js("(() => { const e = document.querySelector(%s); if (!e || e.disabled) return false; "
                       "e.click(); return true; })()" % json.dumps(selector)):
            fatal("cannot click %s: missing or disabled" % selector)

    def set_files(self, selector, paths):
        root = self.call("DOM.getDocument")["root"]["nodeId"]
        node = self.call("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.call("DOM.setFileInputFiles", {"nodeId": node, "files": paths})
        self.js("document.querySelector(%s).dispatchEvent(new Event('change'))" % json.dumps(selector))

    def screenshot(self, path):
        height = self.js("Math.ceil(document.documentElement.scrollHeight)")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": height, "deviceScaleFactor": 1, "mobile": False})
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_cockpit(env, log, user=None):
    """cockpit-ws on a free port of 127.0.0.1 (as another user when given);
    another port when that one is taken meanwhile."""
    as_user = []
    if user:
        entry = pwd.getpwnam(user)
        as_user = ["setpriv", "--reuid=%d" % entry.pw_uid, "--regid=%d" % entry.pw_gid, "--clear-groups"]
    for _ in range(5):
        port = free_port()
        pid = start_group(as_user + ["/usr/lib/cockpit/cockpit-ws", "--address", "127.0.0.1", "--port", str(port),
                                     "--local-session=cockpit-bridge"], log, env=env)
        deadline = time.monotonic() + SAFETY_SECONDS
        while time.monotonic() < deadline:
            if os.waitpid(pid, os.WNOHANG)[0]:
                break  # it ended: most likely the port was taken in between
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/cockpit/@localhost/manifests.json" % port,
                                            timeout=10):
                    return pid, port
            except OSError:
                time.sleep(0.1)
        else:
            stop_group(pid)
            fatal("cockpit-ws did not answer within %d s" % SAFETY_SECONDS)
    fatal("cockpit-ws did not start; see " + log)


ROWS_JS = """[...document.querySelectorAll('#controllers tbody tr[data-number]')].map(r => ({
  number: Number(r.dataset.number),
  serial: r.querySelector('.serial').textContent,
  identifier: r.querySelector('.identifier').textContent,
  slot: r.querySelector('.slot').textContent,
  firmware: r.querySelector('.firmware').textContent,
  paths: [...r.querySelectorAll('.paths div')].map(d => d.textContent),
  problem: r.querySelector('.problem-cell').textContent }))"""

RUN_JS = """({
  title: document.getElementById('run-title').textContent,
  outcome: document.getElementById('run-outcome').textContent,
  rows: [...document.querySelectorAll('#run-table tbody tr')].map(r => ({
    number: Number(r.dataset.number),
    step: r.querySelector('.step').textContent,
    outcome: r.querySelector('.outcome').textContent })) })"""

HISTORY_JS = """[...document.querySelectorAll('#history tbody tr')].map(r =>
  [...r.querySelectorAll('td')].map(td => td.textContent))"""

IDLE_JS = "document.body.getAttribute('aria-busy') === 'false'"


def dash(text):
    return "\u2014" if text in (None, "") else text


def address(o):
    return "%d:%d:%d:%d" % (o["port"], o["path_id"], o["target_id"], o["lun"])


def select_controllers(browser, numbers):
    browser.js("""(() => { for (const r of document.querySelectorAll('#controllers tbody tr[data-number]')) {
        const box = r.querySelector('input[type=checkbox]');
        const want = %s.includes(Number(r.dataset.number));
        if (box.checked !== want) box.click(); } })()""" % json.dumps(numbers))


def run_and_watch(browser, start, watched):
    """Starts a run and waits for its end. Returns each text the watched
    controller's progress showed, with the time it appeared and whether the
    run's outcome was shown by then, as a watcher in the page saw them (every
    change, however busy the machine)."""
    browser.js("""(() => {
        window.progressSeen = [];
        const look = () => {
            const step = document.querySelector('#run-table tr[data-number="%d"] .step');
            const text = step ? step.textContent : null;
            const seen = window.progressSeen;
            if (text !== null && (seen.length === 0 || seen[seen.length - 1].text !== text))
                seen.push({ text, at: performance.now(),
                            ended: document.getElementById('run-outcome').textContent !== '' });
        };
        if (window.progressWatcher) window.progressWatcher.disconnect();
        window.progressWatcher = new MutationObserver(look);
        window.progressWatcher.observe(document.getElementById('run'),
                                       { subtree: true, childList: true, characterData: true });
        window.outcomeAt = null;
        new MutationObserver((_, me) => {
            if (document.getElementById('run-outcome').textContent !== '') {
                window.outcomeAt = performance.now();
                me.disconnect();
            }
        }).observe(document.getElementById('run-outcome'), { childList: true, characterData: true, subtree: true });
    })()""" % watched)
    start()
    browser.wait_for("window.outcomeAt !== null && " + IDLE_JS, "the run's outcome")
    return browser.js("({ seen: window.progressSeen, outcomeAt: window.outcomeAt })")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build directory to install from")
    parser.add_argument("--lab", required=True, help="the lab file the page's tool works on")
    parser.add_argument("--screenshot", required=True, help="where to save the picture of the page")
    args = parser.parse_args()
    # The tool runs from the web console's session, in a directory of its own.
    for key in ("build", "lab", "screenshot"):
        setattr(args, key, os.path.abspath(getattr(args, key)))

    if os.geteuid() != 0:
        print("skipped: the page's administrative access is root's here, and this test runs as another user")
        return 77
    work = tempfile.mkdtemp(prefix="quarnell-cockpit-test.")
    ws_pid = None
    browser = None
    try:
        prefix = os.path.join(work, "prefix")
        subprocess.run(["cmake", "--install", args.build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cli = os.path.join(prefix, "bin", "quarnell-cli")
        lab_state = os.path.join(work, "lab-state.json")
        history = os.path.join(work, "history.sqlite")
        lab_args = ["--lab-file", args.lab, "--lab-state", lab_state, "--history", history]

        # The page runs quarnell-cli from PATH: here that is the installed tool on the lab.
        tools = os.path.join(work, "bin")
        os.mkdir(tools)
        wrapper = os.path.join(tools, "quarnell-cli")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (cli, " ".join("'%s'" % a for a in lab_args)))
        os.chmod(wrapper, 0o755)

        def tool(*verb):
            done = subprocess.run([wrapper] + list(verb), capture_output=True, text=True)
            return done.returncode, json.loads(done.stdout) if done.stdout.strip() else None

        host_tmp = os.path.join(work, "host-tmp")  # where the page's runs keep their files
        os.mkdir(host_tmp)
        env = dict(os.environ)
        env.update({"PATH": tools + ":" + env.get("PATH", "/usr/bin:/bin"),
                    "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/share",
                    "HOME": work, "TMPDIR": host_tmp})
        ws_pid, port = start_cockpit(env, os.path.join(work, "cockpit-ws.log"))

        with urllib.request.urlopen("http://127.0.0.1:%d/cockpit/@localhost/manifests.json" % port,
                                    timeout=SAFETY_SECONDS) as answer:
            menu = json.load(answer).get("quarnell", {}).get("tools", {})
        check([(e.get("label"), e.get("path")) for e in menu.values()] == [("Array controllers", "index.html")],
              "the web console lists the page under Tools: %s" % menu)

        browser = Browser(os.path.join(work, "profile"), os.path.join(work, "chromium.log"))
        browser.open_page()
        browser.call("Page.navigate", {"url": "http://127.0.0.1:%d/cockpit/@localhost/quarnell/index.html" % port})
        browser.wait_for("document.readyState === 'complete' && document.body && " + IDLE_JS, "the page to load")

        # -- the controllers as list --json gives them, one row a controller
        status, listed = tool("list", "--json")
        check(status == 1, "list exits 1 for the controller that refuses a query (got %d)" % status)
        rows = browser.js(ROWS_JS)
        by_number = {e["number"]: e for e in listed if not e.get("left_out")}
        shown_paths = sorted(p for r in rows for p in r["paths"])
        check(shown_paths == sorted("#%d at %s" % (n, address(e)) for n, e in by_number.items()),
              "every path of list --json is shown once: %s" % shown_paths)
        for r in rows:
            e = by_number.get(r["number"])
            if not check(e is not None, "row #%d is a controller of list --json" % r["number"]):
                continue
            same = sorted([r["number"]] + e["other_paths"])
            check(sorted(int(p.split()[0][1:]) for p in r["paths"]) == same,
                  "row #%d groups the paths %s: %s" % (r["number"], same, r["paths"]))
            for key in ("serial", "identifier", "slot"):
                check(r[key] == dash(e[key]), "row #%d %s %r is list's %r" % (r["number"], key, r[key], e[key]))
            check(r["firmware"] == dash(e["parameter_text"]),
                  "row #%d firmware %r is list's %r" % (r["number"], r["firmware"], e["parameter_text"]))
            check(bool(r["problem"]) == any(by_number[n].get("failure") for n in same),
                  "row #%d shows a problem exactly when list reports a failure: %r" % (r["number"], r["problem"]))
        check([r["serial"] for r in rows] == ["SN-A", "SN-B", "SN-C", "SN-D", "SN-E"],
              "one row per controller, A's two paths together: %s" % [r["serial"] for r in rows])
        check("exited with status 1" in browser.js("document.getElementById('list-problem').textContent"),
              "the page says list's exit status")
        check(browser.js("document.getElementById('admin-note').hidden"),
              "no note about administrative access when it is on")

        # -- the adapters as devices --json gives them
        _, adapters = tool("devices", "--json")
        shown = browser.js("""[...document.querySelectorAll('#devices .adapter')].map(a =>
            [...a.querySelectorAll('tbody tr')].map(r => r.firstChild.textContent))""")
        check(shown == [["%d:%d:%d:%d" % (a["port"], d["path_id"], d["target_id"], d["lun"]) for d in a["devices"]]
                        for a in adapters], "the adapters and devices are devices --json's: %s" % shown)

        image = os.path.join(work, "fw.bin")
        with open(image, "wb") as f:
            f.write(b"QTV FW 2.00".ljust(128 * 1024, b"\0"))

        # -- a rehearsal of A and B with an image uploaded through the browser
        select_controllers(browser, [1, 2])
        browser.set_files("#image-file", [image])
        browser.wait_for("!document.getElementById('rehearse').disabled", "the rehearsal button")
        run_and_watch(browser, lambda: browser.click("#rehearse"), 2)
        run = browser.js(RUN_JS)
        check("nothing is sent" in run["title"], "the run is titled a rehearsal: %r" % run["title"])
        check([r["outcome"] for r in run["rows"]] == ["would be updated: QTV FW 1.00 \u2192 QTV FW 2.00"] * 2,
              "the rehearsal's outcome per controller: %s" % run["rows"])
        check(run["outcome"].startswith("Rehearsal finished"), "the rehearsal's outcome: %r" % run["outcome"])
        check(tool("history", "--json")[1] == [] and browser.js(HISTORY_JS) == [],
              "a rehearsal records nothing")
        check(os.listdir(host_tmp) == [], "the uploaded image is removed: %s" % os.listdir(host_tmp))

        # -- the real update of A and B, confirmed with the controllers named
        browser.click("#update")
        confirm = browser.js("""document.getElementById('confirm').hidden ? null :
            [...document.querySelectorAll('#confirm-list li')].map(li => li.textContent)""")
        check(confirm is not None and len(confirm) == 2 and "#1" in confirm[0] and "SN-A" in confirm[0]
              and "#2" in confirm[1] and "SN-B" in confirm[1], "the confirmation names A and B: %s" % confirm)
        check(tool("history", "--json")[1] == [], "nothing runs before the confirmation")
        # B's download blocks each take the lab 0.7 s: the first block's line
        # must be on the page while the other three are still to come.
        watch = run_and_watch(browser, lambda: browser.click("#confirm-yes"), 2)
        first = [w for w in watch["seen"] if "block 1 of 4" in w["text"] and not w["ended"]]
        check(first and watch["outcomeAt"] - first[0]["at"] >= 2000 and
              any("block 4 of 4" in w["text"] and not w["ended"] for w in watch["seen"]),
              "B's blocks are shown while the run goes on: %s" % watch)
        run = browser.js(RUN_JS)
        check([r["outcome"] for r in run["rows"]] == ["updated: QTV FW 1.00 \u2192 QTV FW 2.00"] * 2,
              "the update's outcome per controller: %s" % run["rows"])
        check(run["outcome"] == "quarnell-cli reports every selected controller updated.",
              "the update's outcome: %r" % run["outcome"])
        _, recorded = tool("history", "--json")
        check([(h["action"], h["state"], h["controller"]["serial"]) for h in recorded]
              == [("update", "succeeded", "SN-A"), ("update", "succeeded", "SN-B")],
              "the tool recorded both updates: %s" % recorded)
        shown = browser.js(HISTORY_JS)
        check([(r[1], r[3]) for r in shown] == [("update (cli)", "succeeded")] * 2 and
              [r[2].split()[0] for r in shown] == ["SN-B", "SN-A"], "the page's history, newest first: %s" % shown)
        rows = browser.js(ROWS_JS)
        check([r["firmware"] for r in rows][:2] == ["QTV FW 2.00"] * 2, "the list shows the new firmware")
        check(os.listdir(host_tmp) == [], "the run's files are removed: %s" % os.listdir(host_tmp))
        browser.screenshot(args.screenshot)

        # -- C refuses a block; D after it is not attempted; the image is a path on the host
        select_controllers(browser, [3, 5])
        browser.click("#source-path")
        browser.js("""(() => { const e = document.getElementById('image-path'); e.value = %s;
            e.dispatchEvent(new Event('input')); })()""" % json.dumps(image))
        browser.click("#update")
        run_and_watch(browser, lambda: browser.click("#confirm-yes"), 3)
        run = browser.js(RUN_JS)
        _, recorded = tool("history", "--json")
        refused = recorded[-1]
        check(len(recorded) == 3 and refused["controller"]["serial"] == "SN-C" and refused["state"] == "failed",
              "the tool recorded C's failure and nothing for D: %s" % recorded)
        c_row, d_row = run["rows"]
        check(c_row["outcome"].startswith("failed: " + refused["result_text"]) and "result 3" in c_row["outcome"]
              and (not refused["reason"] or refused["reason"] in c_row["outcome"]),
              "C's outcome carries the tool's result and reason: %r" % c_row["outcome"])
        check(d_row["outcome"] == "not attempted", "D's outcome: %r" % d_row["outcome"])
        check("exited with status 3" in run["outcome"] and "updated." not in run["outcome"],
              "the run's outcome is the tool's status 3: %r" % run["outcome"])
        check(len(browser.js(HISTORY_JS)) == 3 and browser.js(HISTORY_JS)[0][3] == "failed",
              "the page's history shows C's failure first")

        # -- without administrative access (the web console of an ordinary
        # user) the page says so and offers no update
        stop_group(ws_pid)
        ws_pid = None
        os.chmod(work, 0o755)
        shutil.copy(args.lab, os.path.join(work, "lab.json"))
        user_tools = os.path.join(work, "user-bin")
        os.mkdir(user_tools)
        with open(os.path.join(user_tools, "quarnell-cli"), "w") as f:
            f.write("#!/bin/sh\nexec %s --lab-file %s \"$@\"\n" % (cli, os.path.join(work, "lab.json")))
        os.chmod(os.path.join(user_tools, "quarnell-cli"), 0o755)
        env.update({"PATH": user_tools + ":/usr/bin:/bin", "HOME": "/nonexistent"})
        del env["TMPDIR"]
        ws_pid, port = start_cockpit(env, os.path.join(work, "cockpit-ws-user.log"), user="nobody")
        browser.call("Page.navigate", {"url": "http://127.0.0.1:%d/cockpit/@localhost/quarnell/index.html" % port})
        note = browser.wait_for("(() => { const n = document.getElementById('admin-note');"
                                " return document.readyState === 'complete' && !n.hidden && n.textContent; })()",
                                "the note that administrative access is off")
        check("Administrative access is off" in note and "no controller can be flashed" in note,
              "the note says why nothing can be flashed: %r" % note)
        browser.wait_for(IDLE_JS, "the page to load as an ordinary user")
        check([r["serial"] for r in browser.js(ROWS_JS)] == ["SN-A", "SN-B", "SN-C", "SN-D", "SN-E"],
              "the controllers are shown without administrative access")
        select_controllers(browser, [1])
        browser.click("#source-path")
        browser.js("""(() => { const e = document.getElementById('image-path'); e.value = %s;
            e.dispatchEvent(new Event('input')); })()""" % json.dumps(image))
        check(browser.js("document.getElementById('update').disabled && document.getElementById('rehearse').disabled"),
              "no update and no rehearsal without administrative access")
    finally:
        if browser:
            browser.close()
        stop_group(ws_pid)
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("cockpit page: list, devices, rehearsal, update and refused update as the tool reports them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
