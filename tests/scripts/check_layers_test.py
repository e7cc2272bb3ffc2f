#!/usr/bin/env python3
"""Runs scripts/check-layers.py on small generated trees: each break must fail the
check and be named by file:line; a clean tree passes."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")

# Includes every layer rule allows; each case below adds one file to it.
CLEAN_TREE = {
    "src/platform/Clock.h": "#pragma once\n#include <ctime>\n",
    "src/runtime/Log.h": '#pragma once\n#include "platform/Clock.h"\n',
    "src/format/Reader.h": '#pragma once\n#include <format>\n#include "runtime/Log.h"\n',
    "src/audio/Engine.h": '#pragma once\n#include "format/Reader.h"\n',
    "src/state/Values.h": '#pragma once\n#include "audio/Engine.h"\n',
    "src/standalone/Workflow.h": '#pragma once\n#include "state/Values.h"\n',
    "src/processor/Kolvaren6AudioProcessor.h": '#pragma once\n#include "audio/Engine.h"\n'
                                               '#include "standalone/Workflow.h"\n',
    "src/processor/Kolvaren6AudioProcessor.cpp": '#include "processor/Kolvaren6AudioProcessor.h"\n',
    "src/library/Library.cpp": '#include "format/Reader.h"\n#include <juce_core/juce_core.h>\n',
    "src/analysis/map/records/Hits.h": '#pragma once\n#include "runtime/Log.h"\n',
    "src/analysis/map/session/Session.h": '#pragma once\n#include "analysis/map/records/Hits.h"\n',
    "src/ui/editor/Editor.h": '#pragma once\n#include "processor/Kolvaren6AudioProcessor.h"\n'
                              '#include "ui/roommatch/Match.h"\n',
    "src/ui/roommatch/Match.h": "#pragma once\n#include <vector>\n",
    "src/ui/edit/model/Model.h": '#pragma once\n#include "state/Values.h"\n#include "format/Reader.h"\n',
    "src/ui/shell/Shell.h": '#pragma once\n#include "ui/edit/model/Model.h"\n#include "ui/zemedit/Overlay.h"\n',
    "src/ui/zemedit/Overlay.h": '#pragma once\n#include "format/Reader.h"\n#include "ui/roommatch/Match.h"\n',
    "src/ui/edit/cards/Chooser.h": '#pragma once\n#include "ui/zemedit/Overlay.h"\n',
    "src/ui/session/Backend.h": '#pragma once\n#include "ui/edit/model/Model.h"\n#include "audio/Engine.h"\n',
    "src/ui/editor/Attach.cpp": '#include "ui/session/Backend.h"\n#include "ui/editor/hooks/Hooks.h"\n',
    "src/ui/editor/hooks/Hooks.h": '#pragma once\n#include "ui/editor/kits/Glue.h"\n#include "ui/edit/view/View.h"\n',
    "src/ui/editor/kits/Glue.h": "#pragma once\n#include <string>\n",
    "src/ui/edit/view/View.h": '#pragma once\n#include "ui/edit/cards/Chooser.h"\n#include "ui/edit/model/Model.h"\n',
}

# (file added, its text, what the output must name)
BREAKS = [
    ("src/format/X.h", '#pragma once\n\n#include "audio/Y.h"\n',
     'src/format/X.h:3: "audio/Y.h": format may not include audio'),
    ("src/audio/Y.cpp", '#include "ui/editor/Editor.h"\n',
     'src/audio/Y.cpp:1: "ui/editor/Editor.h": audio may not include ui/editor'),
    ("src/library/Z.cpp", '#include "runtime/Log.h"\n#include "audio/Engine.h"\n',
     'src/library/Z.cpp:2: "audio/Engine.h": library may not include audio'),
    ("src/analysis/map/records/Spans.cpp", '#include "analysis/map/session/Session.h"\n',
     'src/analysis/map/records/Spans.cpp:1: "analysis/map/session/Session.h": '
     'map room records may not include map room session'),
    ("src/analysis/map/Loose.cpp", '#include "analysis/map/records/Hits.h"\n',
     'src/analysis/map/Loose.cpp:1: analysis/map/Loose.cpp stands in no room of analysis/map'),
    ("src/analysis/map/session/Run.cpp", '#include "analysis/map/runs/Job.h"\n',
     'src/analysis/map/session/Run.cpp:1: "analysis/map/runs/Job.h": names no room of analysis/map'),
    ("src/runtime/R.cpp", '#include "format/Reader.h"\n',
     'src/runtime/R.cpp:1: "format/Reader.h": runtime may not include format'),
    ("src/platform/P.cpp", '#  include "runtime/Log.h"\n',
     'src/platform/P.cpp:1: "runtime/Log.h": platform may not include runtime'),
    ("src/ui/roommatch/M.cpp", '#include "ui/editor/Editor.h"\n',
     'src/ui/roommatch/M.cpp:1: "ui/editor/Editor.h": ui/roommatch may not include ui/editor'),
    ("src/format/A.h", "#include <audio/Engine.h>\n",
     'src/format/A.h:1: "audio/Engine.h": format may not include audio'),
    ("src/processor/block/R.cpp", '#include "processor/Kolvaren6AudioProcessor.h"\n',
     'src/processor/block/R.cpp:1: "processor/Kolvaren6AudioProcessor.h": inside processor/ only'),
    ("src/audio/S.cpp", '#include "state/Values.h"\n',
     'src/audio/S.cpp:1: "state/Values.h": audio may not include state'),
    ("src/audio/Q.cpp", '#include "processor/Kolvaren6AudioProcessor.h"\n',
     'src/audio/Q.cpp:1: "processor/Kolvaren6AudioProcessor.h": audio may not include processor'),
    ("src/audio/W.cpp", '#include "standalone/Workflow.h"\n',
     'src/audio/W.cpp:1: "standalone/Workflow.h": audio may not include standalone'),
    ("src/state/P.cpp", '#include "processor/Kolvaren6AudioProcessor.h"\n',
     'src/state/P.cpp:1: "processor/Kolvaren6AudioProcessor.h": state may not include processor'),
    ("src/state/W.cpp", '#include "standalone/Workflow.h"\n',
     'src/state/W.cpp:1: "standalone/Workflow.h": state may not include standalone'),
    ("src/standalone/P.cpp", '#include "processor/Kolvaren6AudioProcessor.h"\n',
     'src/standalone/P.cpp:1: "processor/Kolvaren6AudioProcessor.h": standalone may not include processor'),
    ("src/format/B.cpp", '#include "../audio/Engine.h"\n',
     'src/format/B.cpp:1: "../audio/Engine.h": includes name their area'),
    ("src/ui/edit/view/E.cpp", '#include "ui/shell/Shell.h"\n',
     'src/ui/edit/view/E.cpp:1: "ui/shell/Shell.h": ui/edit may not include ui/shell'),
    ("src/ui/edit/view/F.cpp", '#include "audio/Engine.h"\n',
     'src/ui/edit/view/F.cpp:1: "audio/Engine.h": ui/edit may not include audio'),
    ("src/ui/zemedit/Z.cpp", '#include "ui/shell/Shell.h"\n',
     'src/ui/zemedit/Z.cpp:1: "ui/shell/Shell.h": ui/zemedit may not include ui/shell'),
    ("src/ui/zemedit/A.cpp", '#include "ui/edit/model/Model.h"\n',
     'src/ui/zemedit/A.cpp:1: "ui/edit/model/Model.h": ui/zemedit may not include ui/edit'),
    ("src/ui/zemedit/B.cpp", '#include "processor/Engine.h"\n',
     'src/ui/zemedit/B.cpp:1: "processor/Engine.h": ui/zemedit may not include processor'),
    ("src/ui/roommatch/Z.cpp", '#include "ui/zemedit/Overlay.h"\n',
     'src/ui/roommatch/Z.cpp:1: "ui/zemedit/Overlay.h": ui/roommatch may not include ui/zemedit'),
    ("src/ui/edit/view/G.cpp", '#include "ui/session/Backend.h"\n',
     'src/ui/edit/view/G.cpp:1: "ui/session/Backend.h": ui/edit may not include ui/session'),
    ("src/ui/shell/H.cpp", '#include "ui/session/Backend.h"\n',
     'src/ui/shell/H.cpp:1: "ui/session/Backend.h": ui/shell may not include ui/session'),
    ("src/ui/session/K.cpp", '#include "processor/Kolvaren6AudioProcessor.h"\n',
     'src/ui/session/K.cpp:1: "processor/Kolvaren6AudioProcessor.h": ui/session may not include processor'),
    ("src/ui/session/L.cpp", '#include "ui/shell/Shell.h"\n',
     'src/ui/session/L.cpp:1: "ui/shell/Shell.h": ui/session may not include ui/shell'),
    # Rooms: no arrow back up between the rooms of one folder, none into the folder's
    # own files, and every room has its place in the table.
    ("src/ui/edit/model/M.cpp", '#include "ui/edit/model/Model.h"\n#include "ui/edit/view/View.h"\n',
     'src/ui/edit/model/M.cpp:2: "ui/edit/view/View.h": ui/edit/model may not include ui/edit/view'),
    ("src/ui/edit/lanes/L.cpp", '#include "ui/edit/cards/Chooser.h"\n',
     'src/ui/edit/lanes/L.cpp:1: "ui/edit/cards/Chooser.h": ui/edit/lanes may not include ui/edit/cards'),
    ("src/ui/editor/kits/K.cpp", '#include "ui/editor/hooks/Hooks.h"\n',
     'src/ui/editor/kits/K.cpp:1: "ui/editor/hooks/Hooks.h": ui/editor/kits may not include ui/editor/hooks'),
    ("src/ui/editor/hooks/E.cpp", '#include "ui/editor/Editor.h"\n',
     'src/ui/editor/hooks/E.cpp:1: "ui/editor/Editor.h": ui/editor/hooks may not include ui/editor'),
    ("src/ui/edit/T.cpp", '#include "ui/edit/model/Model.h"\n',
     'src/ui/edit/T.cpp:1: room "ui/edit" is not in the layer table'),
    ("src/ui/edit/newroom/N.cpp", '#include "runtime/Log.h"\n',
     'src/ui/edit/newroom/N.cpp:1: room "ui/edit/newroom" is not in the layer table'),
    ("src/ui/edit/view/N.cpp", '#include "ui/edit/nowhere/X.h"\n',
     'src/ui/edit/view/N.cpp:1: "ui/edit/nowhere/X.h": room "ui/edit/nowhere" is not in the layer table'),
    ("src/newarea/N.cpp", '#include "runtime/Log.h"\n',
     'src/newarea/N.cpp:1: area "newarea" is not in the layer table'),
]

def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, "--root", root],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_check(CLEAN_TREE)
        self.assertEqual(code, 0, out)

    def test_each_break_fails_with_file_line_and_rule(self):
        for path, text, expected in BREAKS:
            with self.subTest(path=path):
                code, out = run_check({**CLEAN_TREE, path: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("1 layer break(s)", out)

    def test_tree_without_src_is_an_error(self):
        code, out = run_check({"README.md": "no sources\n"})
        self.assertEqual(code, 2, out)
        self.assertIn("no src/ folder", out)


if __name__ == "__main__":
    unittest.main()
