"""The installed distribution: its licence texts travel with it, and its version agrees with the
changelog."""

import datetime
import importlib.metadata
import pathlib
import re
import shutil
import subprocess
import tomllib

import pytest
from packaging.version import Version

REPO = pathlib.Path(__file__).resolve().parents[2]
CHANGELOG = REPO / "CHANGELOG.md"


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


def git(*arguments):
    return subprocess.run(["git", *arguments], cwd=REPO, capture_output=True, text=True, check=True).stdout


def top_heading(changelog):
    return re.search(r"^## (.*)$", changelog, re.MULTILINE)[1]


def version_of(pyproject):
    return Version(tomllib.loads(pyproject)["project"]["version"])


def test_a_release_version_is_on_its_release_commit_only():
    # A release commit turns the changelog's "Unreleased" heading into "X.Y.Z - date" and sets the
    # version X.Y.Z; the next commit opens "Unreleased" again with X.Y.(Z+1).dev0. So a version
    # without ".dev" is on the release commit alone (or on the release being made, not committed).
    if shutil.which("git") is None or subprocess.run(["git", "rev-parse"], cwd=REPO, capture_output=True).returncode:
        pytest.skip("not a git checkout")
    if git("rev-parse", "--is-shallow-repository").strip() == "true":
        pytest.skip("a shallow clone: the release commit may be missing")
    release = None
    for commit in git("log", "--format=%H", "--", "CHANGELOG.md").split():
        parents = git("log", "-1", "--format=%P", commit).split()
        before = top_heading(git("show", f"{parents[0]}:CHANGELOG.md")) if parents else "Unreleased"
        if before == "Unreleased" and top_heading(git("show", f"{commit}:CHANGELOG.md")) != "Unreleased":
            release = commit
            break
    head = git("rev-parse", "HEAD").strip()
    version = version_of((REPO / "pyproject.toml").read_text(encoding="utf-8"))
    if version.is_devrelease:
        assert release is not None, "no commit turned an Unreleased heading into a release's"
        released = version_of(git("show", f"{release}:pyproject.toml"))
        heading = top_heading(git("show", f"{release}:CHANGELOG.md"))
        assert not released.is_devrelease and heading.startswith(f"{released} - "), (
            f"the release commit {release[:12]} names the version {released} under the heading {heading!r}"
        )
    else:
        made_here = top_heading(git("show", "HEAD:CHANGELOG.md")) == "Unreleased"
        assert made_here or release == head, (
            f"the version {version} is that of the release commit {(release or '?')[:12]}: the commit after a release "
            f"opens an Unreleased section and sets the version to {version.major}.{version.minor}.{version.micro + 1}.dev0"
        )
