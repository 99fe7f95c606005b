"""The owners of references, OwnedRef and the CallFailure that carries an exception, checked
through the test-only module."""

import sys

import pytest


def test_move_onto_itself_keeps_the_object(native):
    held = object()
    before = sys.getrefcount(held)
    assert native.owned_ref_self_move(held) is held
    assert sys.getrefcount(held) == before


def test_an_exception_carried_through_copies_is_raised_and_keeps_no_reference(native):
    error = KeyboardInterrupt("carried")
    before = sys.getrefcount(error)
    with pytest.raises(KeyboardInterrupt) as info:
        native.call_failure_unwind(error)
    assert info.value is error
    del info
    error.__traceback__ = None  # its frames refer to this test's locals, `error` among them
    assert sys.getrefcount(error) == before
