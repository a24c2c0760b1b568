"""A window of another program to drag a link from, for drop tests: a small
GTK window at the screen's top-left corner whose whole area drags the URL
given as its argument (text/uri-list and text). Prints "ready" once shown.

Run with the system's Python, which has the GTK bindings.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIZE = 120


def main():
    url = sys.argv[1]
    window = Gtk.Window(title="drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag"))
    window.add(box)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    targets.add_text_targets(1)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    box.drag_source_set_target_list(targets)

    def data_get(_widget, _context, selection, info, _time):
        if info == 0:
            selection.set_uris([url])
        else:
            selection.set_text(url, -1)

    box.connect("drag-data-get", data_get)
    window.connect("destroy", Gtk.main_quit)

    def shown(*_args):
        print("ready", flush=True)
        return False

    window.connect("map-event", shown)
    window.show_all()
    GLib.timeout_add_seconds(120, Gtk.main_quit)  # never outlives its test by much
    Gtk.main()


if __name__ == "__main__":
    main()
