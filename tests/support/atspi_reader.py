# Reads and drives one program's window over AT-SPI for end-to-end tests, as a screen reader
# would. Commands come one a line on standard input; each gets one JSON line on standard output:
#   tree PID         every object of the application with that process id, depth first
#   act INDEX NAME   runs the named action of an object of the last tree ("press", "setFocus")
#   focus INDEX      gives an object of the last tree the keyboard focus
# An answer is {"ok": true, ...} or {"ok": false, "error": "..."}.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

last = []


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue  # an application that went away while we looked
    return None


def describe(node, parent):
    entry = {"parent": parent, "role": node.get_role_name(), "name": node.get_name() or ""}
    entry["description"] = node.get_description() or ""
    states = node.get_state_set()
    entry["states"] = [Atspi.StateType(s).value_nick for s in states.get_states()]
    text = node.get_text_iface()
    entry["text"] = Atspi.Text.get_text(text, 0, -1) if text is not None else None
    action = node.get_action_iface()
    entry["actions"] = (
        [Atspi.Action.get_action_name(action, i) for i in range(Atspi.Action.get_n_actions(action))]
        if action is not None
        else []
    )
    component = node.get_component_iface()
    if component is not None:
        box = Atspi.Component.get_extents(component, Atspi.CoordType.SCREEN)
        entry["box"] = [box.x, box.y, box.width, box.height]
    return entry


def tree(pid):
    app = application(pid)
    if app is None:
        return {"ok": False, "error": "no application with process id %d" % pid}
    # What the library cached may be older than the window's last frame.
    app.clear_cache()
    nodes = []
    objects = []
    stack = [(app, -1)]
    while stack:
        node, parent = stack.pop()
        try:
            entry = describe(node, parent)
            count = node.get_child_count()
        except GLib.Error:
            continue  # gone with a newer frame
        index = len(nodes)
        nodes.append(entry)
        objects.append(node)
        children = []
        for i in range(count):
            try:
                child = node.get_child_at_index(i)
            except GLib.Error:
                child = None
            if child is not None:
                children.append(child)
        for child in reversed(children):
            stack.append((child, index))
    last[:] = objects
    return {"ok": True, "nodes": nodes}


def act(index, name):
    node = last[index]
    action = node.get_action_iface()
    if action is None:
        return {"ok": False, "error": "the object has no actions"}
    for i in range(Atspi.Action.get_n_actions(action)):
        if Atspi.Action.get_action_name(action, i) == name:
            return {"ok": bool(Atspi.Action.do_action(action, i))}
    return {"ok": False, "error": "no action named " + name}


def focus(index):
    component = last[index].get_component_iface()
    if component is None:
        return {"ok": False, "error": "the object has no component"}
    return {"ok": bool(Atspi.Component.grab_focus(component))}


def answer(line):
    words = line.split(" ", 2)
    try:
        if words[0] == "tree" and len(words) == 2:
            return tree(int(words[1]))
        if words[0] == "act" and len(words) == 3:
            return act(int(words[1]), words[2])
        if words[0] == "focus" and len(words) == 2:
            return focus(int(words[1]))
        return {"ok": False, "error": "unknown command: " + line}
    except (IndexError, ValueError) as e:
        return {"ok": False, "error": str(e)}
    except GLib.Error as e:
        return {"ok": False, "error": e.message}


def main():
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(json.dumps(answer(line)), flush=True)


main()
