#!/usr/bin/python3
"""Drives a whole generate and read-back through the shared library with the twsupport
Python module (over ctypes), as a host written in Python would.
Usage: capi_test.py LIBRARY|- MODULE_FOLDER"""

import os
import sys
import tempfile
import zipfile

root = tempfile.mkdtemp(prefix="twsupport-ctypes-")
# The library reads its settings from the environment on first use: point everything here.
for folder in ("home", "appdata", "common", "lib", "tmp", "fixed", "state"):
    os.makedirs(os.path.join(root, folder))
os.environ.update({
    "HOME": os.path.join(root, "home"),
    "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
    "XDG_DATA_HOME": os.path.join(root, "home", ".local", "share"),
    "XDG_STATE_HOME": os.path.join(root, "home", ".local", "state"),
    "XDG_CACHE_HOME": os.path.join(root, "home", ".cache"),
    "TWSUPPORT_REGISTRY": os.path.join(root, "registry.sqlite3"),
    "TWSUPPORT_USER_APPDATA": os.path.join(root, "appdata"),
    "TWSUPPORT_COMMON_APPDATA": os.path.join(root, "common"),
    "TWSUPPORT_LIBRARY_DIR": os.path.join(root, "lib"),
    "TWSUPPORT_TEMP_DIR": os.path.join(root, "tmp"),
    "TWSUPPORT_STATE_DIR": os.path.join(root, "state"),
    "TWSUPPORT_FIXED_DRIVES": os.path.join(root, "fixed"),
    "TWSUPPORT_RAM_DRIVES": "",
})

# "-": the module finds the library itself, as an installed one does.
if sys.argv[1] != "-":
    os.environ["TWSUPPORT_LIBRARY"] = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import twsupport  # noqa: E402

seen = []
progress = []
prompts = []


def confirm_email(prompt, title, default):
    prompts.append(default)
    return None  # the default


generator = twsupport.Generator(
    input_box=confirm_email,
    creation_started=lambda: seen.append("started"),
    creation_progress=lambda value: progress.append(value),
    creation_finished=lambda name: seen.append(("finished", name)),
    creation_error=lambda reason, text: seen.append(("error", reason, text)))
info = generator.user_info
info.contact_name = "Zoë Tester"
info.email = "zoe@example.com"
info.close()
generator.email_support_id = "PY-7"
generator.email_subject = "Grüße"
generator.email_body = "from ctypes"
assert generator.email_subject == "Grüße"

log = os.path.join(root, "python.log")
with open(log, "w") as f:
    f.write("python was here\n")
assert generator.add_file(log)

# A refused call raises, with the component's number, source and description.
generator.raise_errors = True
missing = os.path.join(root, "missing.log")
try:
    generator.add_file(missing)
    raise AssertionError("a missing file was added")
except twsupport.Error as e:
    assert e.number == -2147221503, e.number
    assert e.source == "SupportFileGenerator.AddFile", e.source
    assert e.description.endswith("does not exist - " + missing), e.description
    assert str(e).startswith(e.description), str(e)

assert generator.generate(synchronous=False) == twsupport.SFGF_OK
assert seen == []
generator.run_until_done()
created = generator.created_file
assert seen == ["started", ("finished", created)], seen
assert progress and all(0 <= p <= 100 for p in progress)
assert prompts == ["zoe@example.com"]

with zipfile.ZipFile(created) as archive:
    names = archive.namelist()
    assert "SupportInfo.txt" in names and "python.log" in names, names
    assert archive.read("python.log") == b"python was here\n"
    info_text = archive.read("SupportInfo.txt").decode("utf-8")
    assert "Zoë Tester" in info_text and "[Support ID]=[PY-7]\r\n" in info_text, info_text
    assert "Grüße" in info_text and "from ctypes" in info_text, info_text

assert generator.verify(created)
assert not generator.verify(log)

# A progress callable that returns True cancels the build.
with twsupport.Generator(creation_progress=lambda value: True,
                         creation_error=lambda reason, text: seen.append(("error", reason))) as c:
    details = c.user_info
    details.contact_name = "Zoë Tester"
    details.email = "zoe@example.com"
    assert c.generate() == twsupport.SFGF_USER_CANCELLED
    assert seen[-1] == ("error", twsupport.SFGF_USER_CANCELLED), seen

with twsupport.Generator() as reader:
    reader.filename = created
    assert reader.filename == created
    assert reader.email_support_id == "[PY-7]"

# Moved, the support file is the host's: the component forgets it and its end leaves it.
kept = os.path.join(root, "kept.zip")
generator.move(kept)
assert generator.created_file == "" and not os.path.exists(created)
generator.close()
with zipfile.ZipFile(kept) as archive:
    assert archive.namelist() == names, archive.namelist()

import shutil  # noqa: E402
shutil.rmtree(root)
print("twsupport module: generate and read back through", twsupport._lib._name)
