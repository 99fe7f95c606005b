"""Lowering throughput (MB/s of input) on record-like texts of 50 to 300 bytes.

Two sets of texts: pure ASCII, and mixed Vietnamese/Greek with ASCII digits and punctuation.
Each text is lowered into one reused string, as the search loop does; the texts are converted
to UTF-8 once, before timing. Reports the best of several runs. Needs the test-only module:

    make bench-lowering
"""

import random
import time

import _quorvel_testing as native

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
    sets = {
        "ASCII": make_texts(ASCII_WORDS, 20000, 1),
        "Vietnamese/Greek": make_texts(MIXED_WORDS, 20000, 2),
    }
    rounds = 20
    print(f"{'texts':<18} {'bytes':>9} {'non-ASCII':>9} {'unicode_lower':>14} {'str.lower':>11}")
    for name, texts in sets.items():
        size = sum(len(text.encode()) for text in texts)
        non_ascii = sum(1 for text in texts for ch in text if ord(ch) >= 0x80) / sum(len(text) for text in texts)
        expected = sum(len(text.lower().encode()) for text in texts)
        written = native.lower_benchmark(texts, 1)
        assert written == expected, (written, expected)
        native_time = measure(native.lower_benchmark, texts, rounds)
        python_time = measure(python_lower, texts, rounds)
        mb = size * rounds / 1e6
        print(f"{name:<18} {size:>9} {non_ascii:>8.1%} {mb / native_time:>9.0f} MB/s {mb / python_time:>6.0f} MB/s")


if __name__ == "__main__":
    main()
