"""Python companions of the extension module ``_molvar_tfhe``.

``molvar_tfhe.cluster`` runs the heavy network operations (sorts and network applications)
across the worker processes of a Dask cluster, on workers that hold evaluation keys only.
The module itself is imported as ``_molvar_tfhe``; this package adds no operation of its
own on ciphertexts.
"""

from _molvar_tfhe import __version__

__all__ = ["__version__"]
