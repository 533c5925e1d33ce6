#!/usr/bin/python3
"""The Installer under wine with links in its trees: the data-root folder,
folders inside the editor tree and a listed file each replaced by a link to
a copy outside. The uninstall deletes nothing behind a link and removes a
link only as a link; a new installation writes nothing through one."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from installertest import (  # noqa: E402
    D_WIN, A_WIN, DESTINATION_LABEL, INSTALL, UNINSTALL, REMOVE_PROJECTS_LABEL, WizardRuns, install)


def snapshot(folder):
    """Every entry below folder with its bytes (None for a folder), links not followed."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                out[path] = None
            else:
                with open(path, "rb") as f:
                    out[path] = f.read()
    return out


class Links(WizardRuns):
    def link(self, windows_path, outside):
        """Moves the entry to outside and puts a link to it in its place."""
        path = self.s.unix(windows_path)
        os.makedirs(os.path.dirname(outside), exist_ok=True)
        shutil.move(path, outside)
        os.symlink(outside, path)
        return path

    def test_links_are_never_followed(self):
        s = self.s
        self.run_wizard(lambda w: install(s, w))
        outside = os.path.join(s.c, "outside")
        links = {
            self.link(A_WIN + "\\TVQ", os.path.join(outside, "TVQ")): os.path.join(outside, "TVQ"),
            self.link(D_WIN + "TVQ-Editor\\www", os.path.join(outside, "www")): os.path.join(outside, "www"),
            self.link(D_WIN + "TVQ-Editor\\server\\conf", os.path.join(outside, "conf")):
                os.path.join(outside, "conf"),
            self.link(D_WIN + "TVQ-Editor\\Lang.txt", os.path.join(outside, "Lang.txt")):
                os.path.join(outside, "Lang.txt"),
        }
        kept = snapshot(outside)
        self.assertIn(os.path.join(outside, "TVQ", "Editor", "installationConfig.txt"), kept)
        self.assertIn(os.path.join(outside, "www", "index.html"), kept)

        def uninstall(w):
            self.to_uninstall_page(w)
            w.click(REMOVE_PROJECTS_LABEL)
            w.click(UNINSTALL, pause=0)
            # What stays behind a link left in place is named in a message.
            text = w.message_box()
            if text is not None:
                self.assertTrue(text.startswith("These files could not be removed:"), text)
            self.assertTrue(w.wait_shows(*DESTINATION_LABEL, timeout=120), "the destination page")
        self.run_wizard(uninstall)
        self.assertEqual(snapshot(outside), kept)
        # A link is gone, or, where the system cannot remove it without
        # following it (wine has no such call), left as it was.
        for link, target in links.items():
            with self.subTest(link=link):
                self.assertTrue(not os.path.lexists(link) or os.readlink(link) == target)
        # What lay outside the links went.
        self.assertFalse(os.path.exists(s.unix(D_WIN + "TVQ-Editor\\server\\bin\\httpd.exe")))
        self.assertFalse(os.path.exists(s.unix(D_WIN + "TVQ-Editor\\LangDE.txt")))

        # A new installation over the leftover links writes nothing through them.
        def reinstall(w):
            if os.path.lexists(s.unix(A_WIN + "\\TVQ\\Editor\\installationConfig.txt")):
                self.to_uninstall_page(w)
            w.next_to_destination()
            w.click(INSTALL, pause=0.2)
            text = w.message_box()
            self.assertIsNotNone(text)
            self.assertTrue(text.startswith("Installation failed:"), text)
            self.assertIn("link", text)
            self.assertTrue(w.wait_shows(*DESTINATION_LABEL), "the destination page")
        self.run_wizard(reinstall)
        self.assertEqual(snapshot(outside), kept)
        for link, target in links.items():
            self.assertTrue(not os.path.lexists(link) or os.readlink(link) == target)
        # Outside the links, the tree was written again.
        self.assertTrue(os.path.exists(s.unix(D_WIN + "TVQ-Editor\\server\\bin\\httpd.exe")))


if __name__ == "__main__":
    unittest.main()
