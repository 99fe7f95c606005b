"""A generated catalog of places shaped like the gazetteers users search: one record a place,
with an id, a name, its ASCII form, a country code, a region, a feature code, a population and a
time zone. Many names contain another place's name ("Paris", "Paris Parish", "Saint Paris",
"Parisville"), and the places named after a town come before it, so that input order alone puts
the wrong record first. What it gives: the records and, for each name searched, the record that
the search is meant to find (the place whose name is exactly that).

Needs the standard library alone (benchmarks import it too)."""

import random

_SYLLABLES = [
    "pa", "ris", "lon", "don", "ber", "lin", "ma", "drid", "ro", "ma", "vi", "en", "na", "os", "lo",
    "ka", "to", "san", "ta", "mar", "ia", "bel", "grad", "sao", "lu", "is", "ny", "no", "va", "ki",
    "ev", "tur", "ku", "hel", "sin", "ki", "dub", "mu", "nich", "al", "ge", "ri", "ca", "pe", "qu",
]
# A share of the places is named in Greek letters, as gazetteers' local names are.
_GREEK = ["πα", "ρι", "λο", "νδ", "βερ", "λι", "μα", "δρι", "ρο", "βι", "εν", "να", "κα", "το", "σαν", "θη"]
_ACCENTED = {"a": "á", "e": "é", "o": "ö", "u": "ü", "i": "í", "n": "ñ", "s": "ş", "c": "ç"}
# How a place is named after another: "{}" is the other's name.
_DERIVED = ["{} Parish", "Saint {}", "St. {}", "{}ville", "New {}", "Port {}", "{} Heights", "{} City",
            "North {}", "{}burg", "Lake {}", "{} Springs", "Fort {}", "{} Junction", "East {}"]
_COUNTRIES = ["FR", "US", "GB", "DE", "ES", "IT", "BR", "CA", "AU", "JM", "AG", "TR", "VN", "GR", "PL"]
_REGIONS = ["Île-de-France", "Louisiana", "Saint George", "Bavaria", "Castile", "Ontario", "Queensland",
            "Saint Andrew", "Lower Saxony", "Minas Gerais", "Attica", "Mazovia", "Hanoi", "Texas"]
_FEATURES = ["PPL", "PPLA", "PPLA2", "PPLC", "ADM2", "PPLX"]
_ZONES = ["Europe/Paris", "America/Chicago", "Europe/London", "Europe/Berlin", "America/Jamaica",
          "America/Sao_Paulo", "Australia/Brisbane", "Europe/Athens", "Asia/Ho_Chi_Minh", "Europe/Warsaw"]


def _ascii(name):
    return "".join({accented: plain for plain, accented in _ACCENTED.items()}.get(c, c) for c in name)


def make_places(towns, seed=23):
    """The catalog for `towns` base names: (records, targets), where targets maps each name
    searched for, lowered, to the index of the record named exactly that: every base name, and
    the first name derived from it ("saint paris"). Every base name has 2 to 6 places named after
    it, and they come before it in the list."""
    chooser = random.Random(seed)
    names = set()
    while len(names) < towns:
        syllables = _GREEK if chooser.random() < 0.1 else _SYLLABLES
        name = "".join(chooser.choice(syllables) for _ in range(chooser.randint(2, 3))).capitalize()
        if syllables is _SYLLABLES and chooser.random() < 0.15:  # some names carry a letter outside ASCII
            at = chooser.randrange(len(name))
            name = name[:at] + _ACCENTED.get(name[at], name[at]) + name[at + 1 :]
        names.add(name)
    records, targets = [], {}
    for name in sorted(names):
        for number, pattern in enumerate(chooser.sample(_DERIVED, chooser.randint(2, 6))):
            if number == 0:
                targets.setdefault(pattern.format(name).lower(), len(records))
            records.append(_place(chooser, pattern.format(name)))
        targets.setdefault(name.lower(), len(records))
        records.append(_place(chooser, name))
    return records, targets


def _place(chooser, name):
    return {
        "id": str(chooser.randrange(100_000, 10_000_000)),
        "name": name,
        "asciiname": _ascii(name),
        "country": chooser.choice(_COUNTRIES),
        "admin1": chooser.choice(_REGIONS),
        "feature": chooser.choice(_FEATURES),
        "population": chooser.choice([0, chooser.randrange(100, 3_000_000)]),
        "timezone": chooser.choice(_ZONES),
    }
