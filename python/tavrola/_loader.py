"""Finding and opening the two libraries, each on the first call that needs it.

Search order for each file, the first hit wins:

1. the package's own copy: beside the module for a pip install, or in the
   library folder of the prefix for a copy installed by `cmake --install`;
2. the folders of the TAVROLA_LIBRARY_PATH environment variable;
3. when the module runs from a source tree (python/tavrola in a checkout),
   that tree's build folder build/default/lib;
4. the system: the dynamic loader's own search by file name
   (LD_LIBRARY_PATH, /lib, /usr/lib), then /usr/local/lib and
   /usr/lib/<multiarch>.

tavrola.load(folder) skips the search and opens both files from that folder.
A file that is found but cannot be opened, or lacks an export, stops the
search with an error: falling back to another copy would hide the fault.
"""

import ctypes
import importlib.machinery
import importlib.util
import os
import re
import sys
import threading
from collections import namedtuple

FRAME_LIBRARY = "tavrola_lib.so"
FEATURE_LIBRARY = "tavrola_features.so"
LIBRARY_PATH_VARIABLE = "TAVROLA_LIBRARY_PATH"

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

try:  # written by the package build (setup.py) and by cmake --install
    from . import _build
except ImportError:
    _build = None

# ctypes declarations of every export, for the handles load() returns.
_u8 = ctypes.c_uint8
_i32 = ctypes.c_int32
_f32 = ctypes.c_float
_f64 = ctypes.c_double
_u8p = ctypes.POINTER(_u8)
_i32p = ctypes.POINTER(_i32)
_f32p = ctypes.POINTER(_f32)
_f64p = ctypes.POINTER(_f64)


class ShapeContextPoint(ctypes.Structure):
    """One sample point of compute_shape_contexts_CPU: column, row, radius."""
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("radius", ctypes.c_int32)]


FRAME_SIGNATURES = {
    "speaker_detection_handle_frame":
        (_i32, [_u8p, _u8p, _i32, _i32, _i32, _i32, _i32, _f64p, _f64p, _f64p]),
    "regionCumulativeDistribution":
        (None, [_u8p, _i32, _i32, _i32, _i32, _i32, _i32, _f64, _f64p]),
    "adapthisteq": (_i32, [_u8p, _i32, _i32, _f64, _i32, _i32, _u8p]),
    "combine_results": (_i32, [_u8p, _u8p, _i32, _i32, _u8, _u8p]),
    "CC_AgeBoundaries":
        (_i32, [_i32p, _f32p, _i32, _i32, _i32, _i32p, _i32p, _i32p, _i32p, _i32p, _f32p]),
}
FEATURE_SIGNATURES = {
    "print_normalized_cc": (None, [_u8p, _i32, ctypes.c_char_p, ctypes.c_char_p]),
    "compute_stats_CPU": (None, [_u8p, _i32, _f64p, _i32]),
    "compute_crossings_CPU_direction": (None, [_u8p, _i32, _f64p, _i32, _i32, _i32]),
    "compute_crossings_CPU": (None, [_u8p, _i32, _f64p, _i32, _i32, _i32]),
    "compute_2d_histogram_CPU": (None, [_u8p, _i32, _f64p, _i32, _i32, _f64]),
    "get_cc_features": (None, [_u8p, _i32, _i32, _i32, _i32, _i32, _i32, _f64, _f64p]),
    "compute_shape_contexts_CPU":
        (None, [_u8p, _i32, _i32, _i32, _i32, _i32, ctypes.POINTER(ShapeContextPoint), _i32, _f32p]),
}


LibraryFiles = namedtuple("LibraryFiles", "frame features")
LibraryFiles.__doc__ = """Absolute paths of the two library files in use."""


class LibraryError(OSError):
    """A library file is missing, cannot be opened or lacks an export."""


def source_root():
    """The checkout this module runs from, or None when it is installed."""
    if _build is not None:
        return None
    root = os.path.dirname(os.path.dirname(PACKAGE_DIR))
    if os.path.basename(os.path.dirname(PACKAGE_DIR)) != "python":
        return None
    try:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as cmake:
            head = cmake.read(4096)
    except OSError:
        return None
    return root if re.search(r"project\(\s*tavrola\b", head) else None


def version():
    """The CMake project version: recorded by the package build, or read
    from the source tree's CMakeLists.txt."""
    if _build is not None:
        return _build.VERSION
    root = source_root()
    if root is not None:
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as cmake:
            found = re.search(r"project\(\s*tavrola\s+VERSION\s+([0-9][0-9.]*)", cmake.read())
        if found:
            return found.group(1)
    return "unknown"


def _multiarch():
    arch = getattr(sys.implementation, "_multiarch", None)
    return ["/usr/lib/" + arch] if arch else []


def search_places():
    """(folder, description) in search order; folder None is the dynamic
    loader's own search by file name."""
    places = []
    if _build is not None:
        own = os.path.normpath(os.path.join(PACKAGE_DIR, _build.LIBRARY_DIR))
        places.append((own, "the package's own copy"))
    for folder in os.environ.get(LIBRARY_PATH_VARIABLE, "").split(os.pathsep):
        if folder:
            places.append((os.path.abspath(folder), LIBRARY_PATH_VARIABLE))
    root = source_root()
    if root is not None:
        places.append((os.path.join(root, "build", "default", "lib"),
                       "the build folder of this source tree"))
    places.append((None, "the dynamic loader's search (LD_LIBRARY_PATH, /lib, /usr/lib)"))
    for folder in ["/usr/local/lib"] + _multiarch():
        places.append((folder, "system folder"))
    return places


# The compiled module as a build tree names it (python/CMakeLists.txt).
NATIVE_FILE = "tavrola_native"


def _import_native():
    """The compiled module: the package's own (pip, cmake --install), else
    the build of the folders of TAVROLA_LIBRARY_PATH or of this source
    tree's build folder, where CMake puts it beside the libraries."""
    try:
        from . import _native
        return _native
    except ImportError as error:
        missing = error
    folders = [f for f, _ in search_places() if f is not None][:-1 - len(_multiarch())]
    for folder in folders:
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            path = os.path.join(folder, NATIVE_FILE + suffix)
            if os.path.exists(path):
                found = importlib.util.spec_from_file_location(__package__ + "._native", path)
                module = importlib.util.module_from_spec(found)
                found.loader.exec_module(module)
                sys.modules[found.name] = module
                return module
    raise ImportError("tavrola's compiled module is missing (%s); install the package with pip, "
                      "or in a source tree build it with: cmake --preset default && cmake --build "
                      "--preset default" % missing)


_HOW_TO_POINT = ("Point at it with %s=FOLDER in the environment, or call tavrola.load(FOLDER) "
                 "before the first call" % LIBRARY_PATH_VARIABLE)


class _Dl_info(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def _file_of(function, fallback):
    """The file the dynamic loader opened for a library, found through the
    address of one of its functions (a library opened by bare name does not
    say where it came from otherwise)."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return fallback
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Dl_info)]
    dladdr.restype = ctypes.c_int
    info = _Dl_info()
    if dladdr(ctypes.cast(function, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
        return os.path.abspath(os.fsdecode(info.dli_fname))
    return fallback


def _declare(lib, file_name, where, signatures):
    for name, (restype, argtypes) in signatures.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryError("%s at %s does not export %s: it is not this version's library. %s."
                               % (file_name, where, name, _HOW_TO_POINT)) from None
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _open_file(path, file_name, description):
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise LibraryError("%s was found at %s (%s) but cannot be opened: %s. %s."
                           % (file_name, path, description, error, _HOW_TO_POINT)) from None


def open_library(file_name, signatures, directory=None):
    """(ctypes.CDLL with every export declared, absolute path of the file)."""
    if directory is not None:
        places = [(os.path.abspath(os.fspath(directory)), "the folder given to tavrola.load")]
    else:
        places = search_places()
    tried = []
    for folder, description in places:
        if folder is None:
            try:
                lib = ctypes.CDLL(file_name)
            except OSError as error:
                if "No such file" not in str(error):
                    raise LibraryError("%s was found by %s but cannot be opened: %s. %s."
                                       % (file_name, description, error, _HOW_TO_POINT)) from None
                tried.append("  - %s: not found" % description)
                continue
            first = next(iter(signatures))
            _declare(lib, file_name, description, signatures)
            return lib, _file_of(getattr(lib, first), file_name)
        path = os.path.join(folder, file_name)
        if not os.path.exists(path):
            tried.append("  - %s (%s): no such file" % (folder, description))
            continue
        lib = _open_file(path, file_name, description)
        return _declare(lib, file_name, path, signatures), path
    if directory is None and not os.environ.get(LIBRARY_PATH_VARIABLE):
        tried.insert(1 if _build is not None else 0, "  - %s: not set" % LIBRARY_PATH_VARIABLE)
    hint = _HOW_TO_POINT
    if source_root() is not None:
        hint += ("; in this source tree, build it with: cmake --preset default && "
                 "cmake --build --preset default")
    raise LibraryError("%s was not found. Searched, in order:\n%s\n%s."
                       % (file_name, "\n".join(tried), hint))


class State:
    """The libraries in use: opened on first need, one lock for both."""
    lock = threading.Lock()
    frame = None
    features = None
    files = {}


def get(which, file_name, signatures):
    lib = getattr(State, which)
    if lib is None:
        with State.lock:
            lib = getattr(State, which)
            if lib is None:
                lib, path = open_library(file_name, signatures)
                State.files[which] = path
                setattr(State, which, lib)
    return lib


native = _import_native()
