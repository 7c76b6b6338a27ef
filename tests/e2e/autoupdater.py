"""The program's configuration: /etc/config/autoupdater (private to the sandbox)."""
import os

PATH = "/etc/config/autoupdater"


def write(branches):
    """branches: {section name: [mirror base URL, ...]}."""
    text = ""
    for name, mirrors in branches.items():
        text += "config branch '%s'\n" % name
        text += "".join("\tlist mirror '%s'\n" % m for m in mirrors)
        text += "\n"
    with open(PATH, "w") as f:
        f.write(text)


def remove():
    if os.path.exists(PATH):
        os.unlink(PATH)
