#!/usr/bin/python3
"""Drives a whole generate and read-back through the shared library with ctypes, as a host
written in Python would. Usage: capi_test.py LIBRARY"""

import ctypes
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

lib = ctypes.CDLL(sys.argv[1])
TRUE, FALSE = -1, 0
P = ctypes.c_void_p

# Strings the library returns are the caller's: take them as raw pointers and free them.
lib.twsupport_free.argtypes = [P]
for name in ("filename", "created_file", "email_support_id", "email_subject", "email_body"):
    getattr(lib, "twsupport_generator_get_" + name).restype = P
    getattr(lib, "twsupport_generator_get_" + name).argtypes = [P]
for name in ("email_support_id", "email_subject", "email_body", "filename"):
    getattr(lib, "twsupport_generator_set_" + name).argtypes = [P, ctypes.c_char_p]
lib.twsupport_generator_create.restype = P
lib.twsupport_generator_create.argtypes = [P, P]
lib.twsupport_generator_destroy.argtypes = [P]
lib.twsupport_generator_set_events.argtypes = [P, P]
lib.twsupport_generator_run_until_done.argtypes = [P]
lib.twsupport_generator_get_support_user_info.restype = P
lib.twsupport_generator_get_support_user_info.argtypes = [P]
lib.twsupport_generator_add_file.argtypes = [P, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
lib.twsupport_generator_generate_support_file.argtypes = [P, ctypes.c_int,
                                                         ctypes.POINTER(ctypes.c_int)]
lib.twsupport_generator_verify_support_file.argtypes = [P, ctypes.c_char_p,
                                                       ctypes.POINTER(ctypes.c_int)]
lib.twsupport_generator_set_raise_errors.argtypes = [P, ctypes.c_int]
lib.twsupport_last_error.restype = ctypes.c_char_p
lib.twsupport_last_error.argtypes = [P]
lib.twsupport_user_info_set_contact_name.argtypes = [P, ctypes.c_char_p]
lib.twsupport_user_info_set_email.argtypes = [P, ctypes.c_char_p]
lib.twsupport_user_info_destroy.argtypes = [P]
lib.twsupport_answer_set.argtypes = [P, ctypes.c_char_p]


def take(pointer):
    """The text of a string the library returned, which is then freed."""
    assert pointer, "the library returned NULL"
    value = ctypes.string_at(pointer).decode("utf-8")
    lib.twsupport_free(pointer)
    return value


STARTED = ctypes.CFUNCTYPE(None, P)
PROGRESS = ctypes.CFUNCTYPE(None, P, ctypes.c_float, ctypes.POINTER(ctypes.c_int))
FINISHED = ctypes.CFUNCTYPE(None, P, ctypes.c_char_p)
ERROR = ctypes.CFUNCTYPE(None, P, ctypes.c_int, ctypes.c_char_p)
NOTHING = ctypes.c_void_p  # a member left NULL


class Events(ctypes.Structure):
    _fields_ = [("context", P), ("creation_started", STARTED), ("creation_progress", PROGRESS),
                ("creation_finished", FINISHED), ("creation_error", ERROR)] + [
        (name, NOTHING) for name in (
            "transmission_started", "transmission_progress", "transmission_finished",
            "transmission_error", "transmission_warning", "save_finished", "save_error",
            "creation_item_left_out")]


INPUT = ctypes.CFUNCTYPE(None, P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, P)


class UserInterface(ctypes.Structure):
    _fields_ = [("context", P), ("show_message", NOTHING), ("input_box", INPUT)] + [
        (name, NOTHING) for name in (
            "save_dialog", "edit_details", "confirm_replace", "confirm_create_folder",
            "begin_progress", "update_progress", "end_progress", "set_busy", "do_events")]


seen = []
progress = []
events = Events(None, STARTED(lambda _: seen.append("started")),
                PROGRESS(lambda _, value, cancel: progress.append(value)),
                FINISHED(lambda _, name: seen.append(("finished", name.decode()))),
                ERROR(lambda _, reason, text: seen.append(("error", reason, text.decode()))))
prompts = []


def confirm_email(_, prompt, title, default, answer):
    prompts.append(default.decode())
    lib.twsupport_answer_set(answer, default)


ui = UserInterface(None, None, INPUT(confirm_email))

generator = lib.twsupport_generator_create(ctypes.byref(ui), None)
assert generator
assert lib.twsupport_generator_set_events(generator, ctypes.byref(events)) == 0
info = lib.twsupport_generator_get_support_user_info(generator)
assert lib.twsupport_user_info_set_contact_name(info, "Zoë Tester".encode()) == 0
assert lib.twsupport_user_info_set_email(info, b"zoe@example.com") == 0
lib.twsupport_user_info_destroy(info)
assert lib.twsupport_generator_set_email_support_id(generator, b"PY-7") == 0
assert lib.twsupport_generator_set_email_subject(generator, "Grüße".encode()) == 0
assert lib.twsupport_generator_set_email_body(generator, b"from ctypes") == 0

log = os.path.join(root, "python.log")
with open(log, "w") as f:
    f.write("python was here\n")
ok = ctypes.c_int(0)
assert lib.twsupport_generator_add_file(generator, log.encode(), ctypes.byref(ok)) == 0
assert ok.value == TRUE

assert lib.twsupport_generator_set_raise_errors(generator, TRUE) == 0
missing = os.path.join(root, "missing.log").encode()
assert lib.twsupport_generator_add_file(generator, missing, ctypes.byref(ok)) == -2147221503
assert lib.twsupport_last_error(generator).endswith(b"does not exist - " + missing)

status = ctypes.c_int(-1)
assert lib.twsupport_generator_generate_support_file(generator, FALSE, ctypes.byref(status)) == 0
assert status.value == 0 and seen == []
assert lib.twsupport_generator_run_until_done(generator) == 0
created = take(lib.twsupport_generator_get_created_file(generator))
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

assert lib.twsupport_generator_verify_support_file(generator, created.encode(),
                                                   ctypes.byref(ok)) == 0
assert ok.value == TRUE

reader = lib.twsupport_generator_create(ctypes.byref(ui), None)
assert lib.twsupport_generator_set_filename(reader, created.encode()) == 0
assert take(lib.twsupport_generator_get_filename(reader)) == created
assert take(lib.twsupport_generator_get_email_support_id(reader)) == "[PY-7]"
lib.twsupport_generator_destroy(reader)

lib.twsupport_generator_destroy(generator)
assert not os.path.exists(created)

import shutil  # noqa: E402
shutil.rmtree(root)
print("ctypes: generate and read back through", sys.argv[1])
