"""The patcher's messages as the player must read them, by name, from the header every
test compares against (testsupport/message_texts.h), and the lines the patchers' message
log (LUMVEX_MESSAGE_LOG) holds for their own boxes: caption, a tab, text."""

import re
from pathlib import Path

HEADER = Path(__file__).resolve().parents[2] / "testsupport" / "message_texts.h"

# The caption of every box the program shows of its own: the executable's name.
TITLE = "Lumvex"


def message_texts():
    """Every `kNameMessage = u"...";` of the header, by name, with line feeds restored."""
    found = re.findall(r'(k\w+Message) =\s*u"((?:[^"\\]|\\.)*)";',
                       HEADER.read_text(encoding="utf-8"))
    return {name: text.replace("\\n", "\n") for name, text in found}


MESSAGES = message_texts()


def own_box(text):
    """The log line of one of the program's own boxes showing `text`."""
    return f"{TITLE}\t{text}"


DONE = own_box(MESSAGES["kUpdateDoneMessage"])
FAIL = own_box(MESSAGES["kUpdateFailMessage"])
INSTALL_DIR = own_box(MESSAGES["kInstallDirMessage"])


def is_engine_notice(line, about):
    """Whether a log line is the engine's notice: a caption naming `about` (a file the
    engine stumbled on) over the update-failed text."""
    caption, _, text = line.partition("\t")
    return about in caption and text == MESSAGES["kUpdateFailMessage"]
