"""Functions that worker processes run for the tests: importable by name, so that spawned
workers find them as well as forked ones."""

import _molvar_tfhe


def fail_with_fatal_error(index):
    """Indexes an empty list: a fatal error that needs no keys."""
    return _molvar_tfhe.PyLweShortArray([])[index]
