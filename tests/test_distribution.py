"""The installed distribution: its licence texts travel with it."""

import importlib.metadata

import pytest


@pytest.mark.parametrize(
    "path, first_line",
    [
        pytest.param("LICENSE", "MIT License", id="module"),
        pytest.param("data/ucd-17.0.0/LICENSE", "UNICODE LICENSE V3", id="unicode-data"),
    ],
)
def test_licence_files_are_installed(path, first_line):
    distribution = importlib.metadata.distribution("quorvel")
    assert distribution.metadata["License-Expression"] == "MIT AND Unicode-3.0"
    assert path in distribution.metadata.get_all("License-File")
    (installed,) = [f for f in distribution.files if f.as_posix().endswith(".dist-info/licenses/" + path)]
    assert installed.read_text(encoding="utf-8").splitlines()[0] == first_line
