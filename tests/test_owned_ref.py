"""OwnedRef, the owner of one reference, checked through the test-only module."""

import sys


def test_move_onto_itself_keeps_the_object(native):
    held = object()
    before = sys.getrefcount(held)
    assert native.owned_ref_self_move(held) is held
    assert sys.getrefcount(held) == before
