#!/usr/bin/env python3
"""The setup and the uninstaller as a screen reader meets them, through the real assistive stack.

Runs inside scripts/assistive-session.sh (a private session bus, the AT-SPI bus, an X server).
This process is the reader that keeps what it read: it listens to the assistive stack's events
from before the program starts, with its event loop running (so the client library keeps names,
states and children and updates them only from events), and walks the program by accessible
actions alone: Press on buttons and boxes, Toggle on the items of an open list. On every page
it compares what it has kept with what a fresh reader sees (a second process started for that
moment, which keeps nothing) and reports:

  stale text     a node whose kept name differs from what it shows now (a change that was not
                 announced), or a tree that differs from the fresh one;
  unnamed focus  not exactly one focused node, or a focused node without a name;
  false state    a node whose kept states (focused, showing, checked, enabled) differ from the
                 fresh ones, a node in the tree that is not showing, or a closed list in the tree;
  structure      the window not a frame (a dialog for the uninstaller's windows), the page
                 unnamed or without a heading, a working page whose focus is not a named status
                 or whose bar is unnamed, a run whose outcome was not said.

  atspi_walk.py setup --install PATH --lang-dir DIR -- ARG...   walks Typical in English and
                Advanced in German (two runs of PATH with ARG...)
  atspi_walk.py uninstall --lang-dir DIR -- COMMAND...          answers the uninstaller's
                question Yes by its button, then its report OK, checking each window
  atspi_walk.py fresh PID                                       prints the tree of the program
                PID as a fresh reader sees it (JSON)

Exit status: 0 nothing found, 1 findings (printed), 2 the walk could not be done, 77 the stack's
Python client is missing.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import GLib  # noqa: F401  (the event loop the registry runs)
    import pyatspi
except Exception as error:  # pragma: no cover - depends on the machine
    print(f"atspi-walk: the assistive stack's Python client is missing: {error}", file=sys.stderr)
    sys.exit(77)

STATES = {
    "focused": pyatspi.STATE_FOCUSED,
    "showing": pyatspi.STATE_SHOWING,
    "checked": pyatspi.STATE_CHECKED,
    "enabled": pyatspi.STATE_ENABLED,
    "expanded": pyatspi.STATE_EXPANDED,
}
# Widgets whose own children are cells drawn by the view: their cells may be scrolled away.
VIEWS = {"tree", "list", "table", "tree table"}
MAX_DEPTH = 30


def say(line):
    print(f"atspi-walk: {line}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Reading the tree.


def node_of(acc, path):
    states = acc.getState()
    return {
        "path": path,
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "states": {k: bool(states.contains(v)) for k, v in STATES.items()},
        "children": acc.childCount,
    }


def read_tree(acc, path="0", depth=0, inside_view=False):
    """The tree below acc, depth first, as a list of nodes."""
    node = node_of(acc, path)
    node["in_view"] = inside_view
    nodes = [node]
    if depth >= MAX_DEPTH:
        return nodes
    if node["role"] == "filler" and not node["name"] and node["children"] == 1:
        only = acc.getChildAtIndex(0)
        node["bar_part"] = only is not None and only.getRoleName() == "scroll bar"
    view = inside_view or node["role"] in VIEWS
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        nodes += read_tree(child, f"{path}.{i}", depth + 1, view)
    return nodes


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def windows(app):
    out = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getState().contains(pyatspi.STATE_SHOWING):
            out.append(w)
    return out


def fresh_tree(pid):
    """What a reader that keeps nothing sees now: read by a process of its own."""
    r = subprocess.run([sys.executable, os.path.abspath(__file__), "fresh", str(pid)],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise RuntimeError(f"the fresh reader failed: {r.stderr.strip()}")
    return json.loads(r.stdout)


def main_fresh(pid):
    app = application(pid)
    trees = [read_tree(w, str(i)) for i, w in enumerate(windows(app))] if app else []
    print(json.dumps(trees))
    return 0


# ---------------------------------------------------------------------------------------------
# Words of the program's languages (the names to look for).


def read_words(lang_dir, lang):
    words = {}
    with open(os.path.join(lang_dir, f"{lang}.lang"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([0-9A-Fa-f]{8}) = (.*)$", line.rstrip("\n"))
            if m:
                words[int(m.group(1), 16)] = m.group(2).replace("&", "")
    return words


# ---------------------------------------------------------------------------------------------
# The reader that keeps what it read.


class Reader:
    def __init__(self):
        self.findings = []
        self.events = []  # (type, role, name, detail1) as heard
        for kind in ("object:property-change", "object:state-changed", "object:children-changed",
                     "focus:", "window:"):
            pyatspi.Registry.registerEventListener(self.heard, kind)

    def heard(self, event):
        try:
            role = event.source.getRoleName() if event.source else ""
            name = event.source.name if event.source else ""
        except Exception:
            role, name = "", ""
        self.events.append((event.type, role, name or "", event.detail1))

    def find(self, where, text):
        self.findings.append(f"{where}: {text}")
        say(f"FINDING {where}: {text}")

    def compare(self, where, pid, kept_trees):
        """Kept against fresh: stale text, false states, focus, hidden nodes, closed lists."""
        fresh_trees = fresh_tree(pid)
        kept = [n for tree in kept_trees for n in tree]
        fresh = [n for tree in fresh_trees for n in tree]
        if [(n["path"], n["role"]) for n in kept] != [(n["path"], n["role"]) for n in fresh]:
            self.find(where, "stale text: the tree kept is not the tree shown "
                             f"({len(kept)} nodes kept, {len(fresh)} shown)")
        fresh_at = {n["path"]: n for n in fresh}
        for k in kept:
            f = fresh_at.get(k["path"])
            if not f or f["role"] != k["role"]:
                continue
            if k["name"] != f["name"]:
                self.find(where, f"stale text: {k['role']} kept \"{k['name']}\", "
                                 f"shows \"{f['name']}\"")
            for state in ("focused", "checked", "enabled", "showing"):
                if k["in_view"] and state == "showing":
                    continue
                if k["states"][state] != f["states"][state]:
                    self.find(where, f"false state: {k['role']} \"{f['name']}\" kept "
                                     f"{state}={k['states'][state]}, is {f['states'][state]}")
        focused = [n for n in fresh if n["states"]["focused"]]
        if len(focused) != 1:
            self.find(where, "unnamed focus: " + str(len(focused)) + " focused nodes: " +
                      ", ".join(f"{n['role']} \"{n['name']}\"" for n in focused))
        for n in focused:
            if not n["name"]:
                self.find(where, f"unnamed focus: a focused {n['role']} without a name")
        for n in fresh:
            # A scroll area's bars come and go with its content; Qt keeps them in the tree.
            if n["role"] == "scroll bar" or n.get("bar_part"):
                continue
            if not n["in_view"] and not n["states"]["showing"]:
                self.find(where, f"false state: {n['role']} \"{n['name']}\" is in the tree, "
                                 "not showing")
            if n["role"] == "combo box" and not n["states"]["expanded"] and n["children"]:
                self.find(where, f"false state: the closed list of \"{n['name']}\" is in the tree")
        return fresh_trees


# ---------------------------------------------------------------------------------------------
# Walking by actions.


def act(acc, *names):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in names:
            action.doAction(i)
            return True
    raise RuntimeError(f"{acc.getRoleName()} \"{acc.name}\" has no action {names}")


def nodes_below(acc, depth=0):
    out = [acc]
    if depth < MAX_DEPTH:
        for i in range(acc.childCount):
            c = acc.getChildAtIndex(i)
            if c is not None:
                out += nodes_below(c, depth + 1)
    return out


class Walk:
    """One run of a program, driven from the reader's event loop (a generator of steps)."""

    def __init__(self, reader, argv, env):
        self.reader = reader
        self.argv = argv
        self.env = env
        self.proc = None
        self.error = None

    def wait(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            try:
                value = condition()
            except Exception:
                value = None
            if value:
                return value
            if time.monotonic() > deadline:
                raise RuntimeError(f"waited {seconds} s for {what}")
            yield

    def settle(self, seconds=0.6):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            yield

    def start(self):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(self.argv, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.log, text=True)
        STARTED.append(self.proc)
        self.app = yield from self.wait(lambda: application(self.proc.pid), 60, "the program")

    def window(self):
        shown = windows(self.app)
        return shown[0] if shown else None

    def kept_trees(self):
        return [read_tree(w, str(i)) for i, w in enumerate(windows(self.app))]


def setup_run(reader, walk, words, lang, advanced):
    """A run of the setup: Welcome, the pages of the mode, Finish."""
    where = lambda page: f"{lang} {'Advanced' if advanced else 'Typical'} {page}"  # noqa: E731
    yield from walk.start()
    frame = yield from walk.wait(walk.window, 60, "the window")
    area_page = lambda: frame.getChildAtIndex(0).getChildAtIndex(0)  # noqa: E731

    def page_named(name):
        def shown():
            page = area_page()
            return page if page is not None and page.name == name else None
        return shown

    def check(page_word):
        name = words[page_word]
        page = yield from walk.wait(page_named(name), 120, f"the page \"{name}\"")
        yield from walk.settle()
        if frame.getRoleName() != "frame":
            reader.find(where(name), f"structure: the window is a {frame.getRoleName()}")
        if page.getRoleName() in ("filler", "unknown") or not page.name:
            reader.find(where(name), "structure: the page is not a named pane")
        if not any(n.getRoleName() == "heading" and n.name for n in nodes_below(page)):
            reader.find(where(name), "structure: the page has no heading")
        reader.compare(where(name), walk.proc.pid, walk.kept_trees())

    def button(*names):
        panel = frame.getChildAtIndex(1)
        for i in range(panel.childCount):
            b = panel.getChildAtIndex(i)
            if b is not None and b.getRoleName() == "push button" and b.name in names:
                return b
        return None

    def press(*names):
        b = yield from walk.wait(lambda: button(*names), 30, f"the button {names}")
        act(b, "Press")

    def choose(box_word, item):
        panel = frame.getChildAtIndex(1)
        box = next(panel.getChildAtIndex(i) for i in range(panel.childCount)
                   if panel.getChildAtIndex(i).getRoleName() == "combo box"
                   and panel.getChildAtIndex(i).name == words[box_word])
        act(box, "Press", "ShowMenu")
        lst = yield from walk.wait(lambda: box.getChildAtIndex(0), 30, "the open list")
        entry = yield from walk.wait(
            lambda: next((lst.getChildAtIndex(i) for i in range(lst.childCount)
                          if lst.getChildAtIndex(i).name == item), None), 30, f"the item {item}")
        act(entry, "Toggle")
        act(box, "Press", "ShowMenu")
        yield from walk.wait(lambda: box.childCount == 0, 30, "the list to close")
        yield from walk.settle()

    next_words = (words[0x81005E3F], words[0x81002000] + " >", words[0x81004B54])
    yield from check(0x81007E48)  # Welcome, in English as the program starts
    if lang == "de":
        de = read_words(LANG_DIR, "de")
        yield from choose(0x81007E46, "Deutsch")
        words.clear()
        words.update(de)
        next_words = (words[0x81005E3F], words[0x81002000] + " >", words[0x81004B54])
        yield from check(0x81007E48)
    if advanced:
        yield from choose(0x81007E45, words[0x8200A8E0])
    yield from press(*next_words)
    if advanced:
        for page_word in (0x81007B2A, 0x8100EDA9, 0x810060B5, 0x81004B54):
            yield from check(page_word)
            yield from press(*next_words)
    yield from check(0x8100F5CA)  # Finish

    # The working pages, as heard: the focus on a named status, its changes said, the outcome.
    statuses = [e for e in reader.events if e[1] == "status bar"]
    if not any(e[0].startswith("object:state-changed:focused") and e[3] == 1 and e[2]
               for e in statuses):
        reader.find(where("working pages"), "unnamed focus: the focus never went to a named "
                                            "status")
    said = [e[2] for e in statuses if e[0].startswith("object:property-change:accessible-name")]
    if not said:
        reader.find(where("working pages"), "structure: the status said nothing")
    if advanced and words[0x810036AA] not in said:
        reader.find(where("Installing"), "structure: the outcome \"" + words[0x810036AA] +
                    "\" was not said")
    bars = [e for e in reader.events if e[1] == "progress bar"]
    if any(not e[2] for e in bars):
        reader.find(where("working pages"), "structure: a progress bar without a name")

    yield from press(words[0x810048F4])  # Finish closes the window
    yield from walk.wait(lambda: walk.proc.poll() is not None, 60, "the setup to end")


def uninstall_run(reader, walk):
    """The uninstaller: its question answered Yes, its report OK, each window checked."""
    yield from walk.start()

    # The uninstaller speaks the language the product was installed in.
    languages = [read_words(LANG_DIR, lang) for lang in ("en", "de", "hr")]

    def dialog_with(button_word):
        names = {language[button_word] for language in languages}
        for w in windows(walk.app):
            for n in nodes_below(w):
                if n.getRoleName() == "push button" and n.name in names:
                    return w, n
        return None

    for button_word, what in ((0x8100AF97, "question"), (0x81004792, "report")):
        try:
            window, button = yield from walk.wait(lambda: dialog_with(button_word), 120,
                                                  f"the uninstaller's {what}")
        except RuntimeError as error:
            shown = [(n["role"], n["name"]) for w in windows(walk.app) for n in read_tree(w)] \
                if walk.app else []
            walk.log.seek(0)
            raise RuntimeError(f"{error}; the uninstaller shows {shown}; it said "
                               f"{walk.log.read()!r}") from error
        yield from walk.settle()
        where = f"uninstaller {what}"
        if window.getRoleName() != "dialog" or not window.name:
            reader.find(where, f"structure: the window is a {window.getRoleName()} "
                               f"\"{window.name}\"")
        reader.compare(where, walk.proc.pid, walk.kept_trees())
        act(button, "Press")
    yield from walk.wait(lambda: walk.proc.poll() is not None, 60, "the uninstaller to end")
    if walk.proc.returncode != 0:
        walk.log.seek(0)
        raise RuntimeError(f"the uninstaller ended with {walk.proc.returncode}: "
                           f"{walk.log.read()}")


def drive(steps):
    """Runs the generator of steps from the reader's event loop; answers its error, if any."""
    outcome = {"error": None}

    def tick():
        try:
            next(steps)
            return True
        except StopIteration:
            pass
        except Exception as error:  # the walk could not be done
            outcome["error"] = str(error)
        pyatspi.Registry.stop()
        return False

    GLib.timeout_add(40, tick)
    pyatspi.Registry.start()
    return outcome["error"]


LANG_DIR = ""
STARTED = []  # the programs started, ended at the end whatever happened


def main():
    global LANG_DIR
    if len(sys.argv) >= 3 and sys.argv[1] == "fresh":
        return main_fresh(int(sys.argv[2]))
    if len(sys.argv) < 2 or sys.argv[1] not in ("setup", "uninstall") or "--" not in sys.argv:
        print(__doc__, file=sys.stderr)
        return 2
    mode = sys.argv[1]
    split = sys.argv.index("--")
    options = dict(zip(sys.argv[2:split:2], sys.argv[3:split:2]))
    command = sys.argv[split + 1:]
    LANG_DIR = options["--lang-dir"]
    env = dict(os.environ)
    env["QT_QPA_PLATFORM"] = "xcb"
    reader = Reader()

    def steps():
        if mode == "setup":
            for lang, advanced in (("en", False), ("de", True)):
                say(f"walks {'Advanced' if advanced else 'Typical'} in {lang}")
                walk = Walk(reader, [options["--install"]] + command, env)
                yield from setup_run(reader, walk, read_words(LANG_DIR, "en"), lang, advanced)
        else:
            walk = Walk(reader, command, env)
            yield from uninstall_run(reader, walk)

    error = drive(steps())
    for proc in STARTED:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if error:
        say(f"the walk could not be done: {error}")
        return 2
    for finding in reader.findings:
        print(finding)
    say(f"{len(reader.findings)} findings")
    return 1 if reader.findings else 0


if __name__ == "__main__":
    sys.exit(main())
