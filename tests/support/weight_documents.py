"""Large weight files for the load_mapping benchmark and the tests of the reader's paths: keys
mostly ASCII, some with non-ASCII letters, emoji, escapes or spaces; values of every kind of
number. The same seed gives the same bytes."""

import json
import random

LETTERS = "abcdefghijklmnopqrstuvwxyz"
NON_ASCII = "àáâãäåæçèéêëìíîïñòóôõöøùúûüýđăơưαβγδεζηθικλμνξοπρστυφχψωжзийклмнопрстуфхцчшщ中文字符日本語한국어"
EMOJI = "😀🎉🚀🌍"


def generated_key(rng):
    length = rng.randint(3, 14)
    shape = rng.random()
    chars = []
    for _ in range(length):
        roll = rng.random()
        if shape < 0.55 or roll < 0.6:
            chars.append(rng.choice(LETTERS))
        elif roll < 0.9:
            chars.append(rng.choice(NON_ASCII))
        elif roll < 0.95:
            chars.append(rng.choice(EMOJI))
        else:
            chars.append(rng.choice(" _-/'"))
    key = "".join(chars)
    style = rng.random()
    if style < 0.10:
        return json.dumps(key, ensure_ascii=True)  # \uXXXX escapes, surrogate pairs for emoji
    text = json.dumps(key, ensure_ascii=False)
    if style < 0.15:
        text = text[:-1] + rng.choice(["\\n", "\\t", '\\"', "\\\\", "\\/"]) + '"'
    return text


def generated_value(rng):
    roll = rng.random()
    if roll < 0.30:
        return str(rng.randint(-1000, 100000))
    if roll < 0.40:
        return str(rng.randint(-(2**63), 2**63))
    if roll < 0.75:
        return f"{rng.uniform(-100, 100):.{rng.randint(1, 6)}f}"
    if roll < 0.90:
        return f"{rng.uniform(1, 10):.{rng.randint(1, 15)}f}e{rng.randint(-30, 30)}"
    return repr(rng.uniform(-1, 1) * 10 ** rng.randint(-300, 300))


def generate(path, megabytes, seed):
    """Writes a weight file of about `megabytes` MB, the same bytes for the same arguments."""
    rng = random.Random(seed)
    target = megabytes * 1_000_000
    parts = ["{\n"]
    size = 2
    first = True
    while size < target:
        if rng.random() < 0.7:
            entry = f'  {generated_key(rng)}: {generated_value(rng)}'
            separator = ",\n"
        else:
            entry = f'{generated_key(rng)}:{generated_value(rng)}'
            separator = ", "
        text = ("" if first else separator) + entry
        first = False
        parts.append(text)
        size += len(text.encode())
    parts.append("\n}\n")
    path.write_bytes("".join(parts).encode())
