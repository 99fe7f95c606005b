"""Lowering throughput (MB/s of UTF-8 input) on record-like texts of 50 to 300 bytes.

Sets of texts by the width in which the interpreter stores them: pure ASCII and Latin-1
(French and German words) of one byte per code point, Vietnamese/Greek of two, and the same
with an emoji of four. Each text is lowered into one reused string, as the search loop does,
two ways: from its UTF-8 form (converted once, before timing) and in place from the str's own
code points, as loc reads the records' values. Both rates are per MB of the text's UTF-8 form,
so they compare directly. Reports the best of several runs (`--json PATH` also writes them as
JSON). Needs the test-only module:

    make bench-lowering
"""

import argparse
import random
import time

import _quorvel_testing as native
from report import add_json_option, write_json

ASCII_WORDS = (
    "Stainless Steel Water Bottle BLUE Red green 750ml Pack of 2 USB-C Charger Fast 65W Laptop Stand "
    "Aluminium Adjustable Office Chair Ergonomic Mesh Black Cotton T-Shirt Men XL Organic Coffee Beans "
    "Arabica 1kg Street Avenue Road District City Hanoi Athens Saigon Thessaloniki ID SKU EAN"
).split()

MIXED_WORDS = (
    "Nguyễn Trần Lê Phạm Hoàng Huỳnh Võ Đặng Bùi Đỗ Thị Văn Hữu Minh Quốc Anh Thảo Hương Đường "
    "Phố Quận Huyện Phường Xã Thành Hà Nội HỒ CHÍ MINH Đà Nẵng Cần Thơ Hải Phòng Việt Nam "
    "ΑΘΗΝΑ Αθήνα ΘΕΣΣΑΛΟΝΙΚΗ Θεσσαλονίκη ΟΔΟΣ Οδός ΕΡΜΟΥ Ερμού ΠΑΤΗΣΙΩΝ Πειραιάς ΚΗΦΙΣΙΑΣ "
    "Γεώργιος Παπαδόπουλος ΜΑΡΙΑ Ελλάδα ΕΛΛΑΣ No Tel 12 45A 7/3 - , ."
).split()


LATIN_1_WORDS = (
    "Café crème Crêpe Brûlée Éclair Gâteau Hôtel Forêt Château Noël Français GARÇON ÉTÉ Straße "
    "Größe Übergröße MÜNCHEN Köln Zürich Bäckerei Frühstück Öl Äpfel Señor Niño Año España"
).split()


def make_texts(words, count, seed):
    rng = random.Random(seed)
    texts = []
    for _ in range(count):
        target = rng.randint(50, 300)
        parts, size = [], 0
        while size < target:
            word = rng.choice(words) if rng.random() < 0.85 else str(rng.randint(1, 99999))
            parts.append(word)
            size += len(word.encode()) + 1
        texts.append(" ".join(parts))
    return texts


def measure(function, texts, rounds, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function(texts, rounds)
        best = min(best, time.perf_counter() - start)
    return best


def python_lower(texts, rounds):
    for _ in range(rounds):
        for text in texts:
            text.lower()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_json_option(parser)
    args = parser.parse_args()
    sets = {
        "ASCII": make_texts(ASCII_WORDS, 20000, 1),
        "Latin-1": make_texts(LATIN_1_WORDS + ASCII_WORDS, 20000, 3),
        "Vietnamese/Greek": make_texts(MIXED_WORDS, 20000, 2),
        "...with emoji": [text + " \U0001F600" for text in make_texts(MIXED_WORDS, 20000, 2)],
    }
    rounds = 20
    print(f"{'texts':<18} {'width':>5} {'bytes':>9} {'non-ASCII':>9} {'from UTF-8':>14} {'in place':>14} {'str.lower':>14}")
    rows = []
    for name, texts in sets.items():
        width = max(max(1 if ord(ch) < 0x100 else 2 if ord(ch) < 0x10000 else 4 for ch in text) for text in texts)
        size = sum(len(text.encode()) for text in texts)
        non_ascii = sum(1 for text in texts for ch in text if ord(ch) >= 0x80) / sum(len(text) for text in texts)
        expected = sum(len(text.lower().encode()) for text in texts)
        assert native.lower_benchmark(texts, 1) == expected
        assert native.lower_benchmark(texts, 1, True) == expected
        utf8_time = measure(native.lower_benchmark, texts, rounds)
        in_place_time = measure(lambda t, r: native.lower_benchmark(t, r, True), texts, rounds)
        python_time = measure(python_lower, texts, rounds)
        mb = size * rounds / 1e6
        print(
            f"{name:<18} {width:>5} {size:>9} {non_ascii:>8.1%} {mb / utf8_time:>9.0f} MB/s "
            f"{mb / in_place_time:>9.0f} MB/s {mb / python_time:>9.0f} MB/s"
        )
        rows.append({
            "texts": name, "width": width, "bytes": size, "from_utf8_mb_s": mb / utf8_time,
            "in_place_mb_s": mb / in_place_time, "str_lower_mb_s": mb / python_time,
        })
    write_json(args.json, "lowering", lowering=rows)


if __name__ == "__main__":
    main()
