"""InternalFailure, the failure report, and failures coming back from Python code."""

import threading

import pytest

import quorvel
from support import Raises, internal_failure


def test_internal_failure_class():
    error = internal_failure()
    cls = type(error)
    assert cls.__module__ == "internal_runtime"
    assert cls.__name__ == cls.__qualname__ == "InternalFailure"
    assert cls.__bases__ == (BaseException,)
    assert not issubclass(cls, Exception)
    assert "BaseException" in cls.__doc__
    assert len(error.args) == 1 and isinstance(error.args[0], str)
    assert type(internal_failure()) is cls, "the class is made once"


def test_internal_failure_passes_except_exception():
    with pytest.raises(BaseException) as info:
        try:
            quorvel.loc("a", [{"k": {1, 2}}], {})
        except Exception:  # noqa: BLE001 - the point: this must not catch it
            pytest.fail("InternalFailure was caught by 'except Exception'")
    assert type(info.value).__name__ == "InternalFailure"


def test_internal_failure_message_and_report(capfd):
    error = internal_failure()
    message = error.args[0]
    assert message.startswith("a step that is not expected to fail returned an error")
    # The host exception is described by its type, value and traceback, in this order.
    assert message.index("TypeError") < message.index("not JSON serializable") < message.index("traceback")
    err = capfd.readouterr().err
    assert "internal failure in thread" in err
    assert "src/record_walk.cpp:" in err
    assert "not JSON serializable" in err


def test_failure_report_names_the_thread(capfd):
    seen = {}

    def fail_here():
        with open("/proc/thread-self/comm") as comm:
            seen["name"] = comm.read().strip()
        seen["id"] = threading.get_native_id()
        internal_failure()

    worker = threading.Thread(target=fail_here)
    worker.start()
    worker.join()
    assert f"internal failure in thread '{seen['name']}' ({seen['id']}) at " in capfd.readouterr().err


# The size query, the iterator and the item access each run the sequence's own code.
@pytest.mark.parametrize("method", ["__getitem__", "__len__", "__iter__"])
def test_internal_failure_raised_again_by_python_code_is_resumed(capfd, method):
    first = internal_failure()
    capfd.readouterr()
    with pytest.raises(BaseException) as info:
        quorvel.loc("a", [{"t": "a"}, Raises(method, first), {"t": "b"}], {})
    second = info.value
    assert type(second) is type(first)
    assert second is not first
    assert second.args == first.args
    err = capfd.readouterr().err
    assert "Python stack trace below:" in err
    assert "Traceback (most recent call last)" in err
    assert method in err
    # A resumed failure gets no second failure report.
    assert "internal failure in thread" not in err


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda cls: cls(), id="no argument"),
        pytest.param(lambda cls: cls(""), id="an empty message"),
    ],
)
def test_an_internal_failure_with_an_empty_message_comes_back_with_it(capfd, make):
    raised = make(type(internal_failure()))
    with pytest.raises(BaseException) as info:
        quorvel.loc("a", [Raises("__iter__", raised)], {})
    assert type(info.value) is type(raised) and info.value is not raised
    assert info.value.args == ("",)
    capfd.readouterr()
