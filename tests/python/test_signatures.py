"""help() and inspect show the module's functions as plain functions with their real signatures,
and the stub beside the module says the same."""

import ast
import inspect
import pickle
import pydoc
from pathlib import Path

import numpy as np
import pytest

import nivelux

FUNCTIONS = ["restore", "clahe", "enhance", "read", "write"]


def test_help_shows_module_functions_with_real_signatures():
    text = pydoc.render_doc(nivelux, renderer=pydoc.plaintext)
    assert "PyCapsule" not in text and "handle" not in text
    for line in [
        "restore(image: numpy.ndarray, p: float = 0.34, q: float = 0.6, K: float = 0.04)"
        " -> numpy.ndarray",
        "clahe(image: numpy.ndarray, clip: float) -> numpy.ndarray",
        "enhance(image: numpy.ndarray, p: float = 0.34, q: float = 0.6, K: float = 0.04,"
        " clahe: float | None = None) -> numpy.ndarray",
        "read(path: str | os.PathLike) -> numpy.ndarray",
        "write(path: str | os.PathLike, image: numpy.ndarray, source: str | os.PathLike | None"
        " = None, settings: dict[str, float | None] | None = None) -> None",
    ]:
        assert line in text
    for name in FUNCTIONS:
        function = getattr(nivelux, name)
        assert inspect.isfunction(function) and function.__module__ == "nivelux"
        # A process pool sends a function by its name.
        assert pickle.loads(pickle.dumps(function)) is function
        assert function.__doc__ and "(" not in function.__doc__.splitlines()[0][:len(name) + 1]


def stub_parameters():
    stub = Path(nivelux.__file__).with_name("nivelux.pyi")
    functions = {}
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args.args
            defaults = [None] * (len(arguments) - len(node.args.defaults)) + node.args.defaults
            functions[node.name] = [
                (argument.arg, inspect.Parameter.empty if default is None
                 else ast.literal_eval(default))
                for argument, default in zip(arguments, defaults)]
    return functions


def test_the_stub_names_the_same_parameters_and_defaults():
    stub = stub_parameters()
    assert sorted(stub) == sorted(FUNCTIONS)
    for name in FUNCTIONS:
        parameters = inspect.signature(getattr(nivelux, name)).parameters.values()
        assert [(p.name, p.default) for p in parameters] == stub[name], name


IMAGE = np.full((8, 8, 3), 100, np.uint8)


@pytest.mark.parametrize("call, words", [
    (lambda: nivelux.restore(), "missing a required argument: 'image'"),
    (lambda: nivelux.restore(IMAGE, 0.34, 0.6, 0.04, 1.0), "too many positional arguments"),
    (lambda: nivelux.enhance(IMAGE, clip=2.0), "unexpected keyword argument 'clip'"),
    (lambda: nivelux.clahe(IMAGE), "missing a required argument: 'clip'"),
])
def test_arguments_are_bound_as_the_signature_says(call, words):
    with pytest.raises(TypeError, match=words):
        call()


def test_arguments_by_position_and_by_name_give_the_same_picture():
    np.testing.assert_array_equal(nivelux.enhance(IMAGE, 0.3, 0.5, 0.07, 2.0),
                                  nivelux.enhance(K=0.07, clahe=2.0, image=IMAGE, q=0.5, p=0.3))
