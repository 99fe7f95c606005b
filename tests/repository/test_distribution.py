"""The installed distribution: its licence texts travel with it, and its version agrees with the
changelog."""

import datetime
import importlib.metadata
import pathlib
import re

import pytest
from packaging.version import Version

CHANGELOG = pathlib.Path(__file__).resolve().parents[2] / "CHANGELOG.md"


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


def test_version_agrees_with_the_changelog():
    # A release heading names its version and date; the version is the newest release's in a
    # release commit, and a development version of a later one while "Unreleased" heads the log.
    headings = re.findall(r"^## (.*)$", CHANGELOG.read_text(encoding="utf-8"), re.MULTILINE)
    unreleased = headings[0] == "Unreleased"
    releases = [re.fullmatch(r"(\d+\.\d+\.\d+) - (\d{4}-\d{2}-\d{2})", heading) for heading in headings[unreleased:]]
    assert releases and all(releases), f"release headings are '## X.Y.Z - YYYY-MM-DD': {headings}"
    versions = [Version(release[1]) for release in releases]
    dates = [datetime.date.fromisoformat(release[2]) for release in releases]
    assert versions == sorted(versions, reverse=True) and dates == sorted(dates, reverse=True), headings
    installed = Version(importlib.metadata.version("quorvel"))
    if unreleased:
        assert installed.is_devrelease and installed > versions[0], (
            f"CHANGELOG.md has an Unreleased section: the version in pyproject.toml must be a development "
            f"version after {versions[0]}, such as {versions[0].major}.{versions[0].minor}.{versions[0].micro + 1}.dev0"
        )
    else:
        assert installed == versions[0], f"the version in pyproject.toml must be {versions[0]}, the newest release"
