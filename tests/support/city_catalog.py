"""A generated catalog of cities shaped like the gazetteers users search: about 280 bytes a record
as JSON lines, with a name, an ASCII name, alternate names in many scripts, country and admin
codes, latitude and longitude as floats, a population and a time zone.

The alternate names mix the scripts that lowering changes (Latin with accents, Greek with its final
sigma, Cyrillic, Armenian, Georgian with its capital letters, Turkish dotted capitals) with scripts
that it passes through (Arabic, Hebrew, Devanagari, CJK, Hangul, Thai). Everything follows from
the seed, so the catalog is the same in every run and on every machine. A few well-known cities
(Tokyo among them) are placed through the catalog, so that selective queries find something.

The tests use a few thousand records in every shape a user's file comes in (JSON lines, one JSON
document, gzip, an object keyed by id); the benchmarks write one base file and repeat it to
hundreds of megabytes. As a script:

    python tests/support/city_catalog.py OUT --records 234908 [--copies 8] [--shape lines|document|keyed] [--gzip]
"""

import argparse
import gzip
import json
import os
import pathlib
import random
import shutil

# Syllables of made-up place names, per script. Latin carries accents and a capital first
# letter; the scripts with case also come in capitals now and then.
LATIN = "ba be bi bo bu ca ce co da de do fa fe ga go ha he ka ke la le li lo lu ma me mi mo na ne ni no pa pe po ra re ri ro sa se si so ta te ti to va ve vi za zo".split()
LATIN_ACCENTED = "á à â ä ã å é è ê ë í ì î ï ó ò ô ö õ ú ù û ü ý ñ ç ø ł ś ź ż ğ ş ı đ ơ ư ő ű č ř š ž".split()
SCRIPTS = {
    "greek": "κα λα μα να πα ρα σα τα θε λο νι πο ρο σο τι χα ψα ζω ωρ ευ αι ου".split(),
    "cyrillic": "ка ла ма на па ра са та во го до жи зи ки ли ми ни ов ев ск ск ый ая ще ю я".split(),
    "armenian": "ա բա գա դա եր զա թա ժա իլ կա հա ձա ղա ճա մա յա նա շա ոս չա պա ջա ռա սա վա".split(),
    "georgian": "ბა გა და ვა ზა თა კა ლა მა ნა პა ჟა რა სა ტა ფა ქა ღა ყა შა ჩა ცა ძა წა ჭა ხა ჯა ჰა".split(),
    "arabic": "ال مد ينة بر كا سا نو ري دا لي ما جا عب حس قر طا فا ها".split(),
    "hebrew": "בא גי דו הר וי זה חל טו יר כנ לב מא נה סו עי פר צי קו רא שם תל".split(),
    "devanagari": "का ला मा ना पा रा सा ता वि नी पु रु गढ़ ना बाद पुर नगर".split(),
    "cjk": "東 京 大 阪 北 南 山 川 市 町 村 新 田 中 島 海 江 安 平 福 岡 長 広".split(),
    "hangul": "서 울 부 산 대 구 인 천 광 주 전 수 원 성 남 고 양 용 창 청".split(),
    "thai": "กรุง เทพ เชียง ใหม่ ภู เก็ต ขอน แก่น นคร ราช สีมา หาด ใหญ่".split(),
}
# Scripts with capital letters: their names are sometimes written all in capitals.
CASED = {"greek", "cyrillic", "armenian", "georgian"}
TIME_ZONES = [
    "Europe/Paris", "Europe/Berlin", "Europe/Moscow", "Europe/Athens", "Europe/Istanbul", "Asia/Tokyo",
    "Asia/Seoul", "Asia/Shanghai", "Asia/Kolkata", "Asia/Bangkok", "Asia/Tbilisi", "Asia/Yerevan",
    "Asia/Jerusalem", "Asia/Riyadh", "Africa/Cairo", "America/New_York", "America/Sao_Paulo",
    "America/Mexico_City", "Australia/Sydney", "Asia/Ho_Chi_Minh",
]
COUNTRIES = "FR DE RU GR TR JP KR CN IN TH GE AM IL SA EG US BR MX AU VN".split()
# Well-known cities, each with its alternate names in several scripts; one of them in every
# WELL_KNOWN_EVERY records.
WELL_KNOWN = [
    ("Tokyo", "Tokyo", ["Tōkyō", "東京", "Токио", "Τόκιο", "طوكيو", "טוקיו", "टोक्यो", "도쿄", "โตเกียว", "Տոկիո", "ტოკიო"],
     "JP", "40", 35.6895, 139.69171, 8336599, "Asia/Tokyo"),
    ("São Paulo", "Sao Paulo", ["SÃO PAULO", "Сан-Паулу", "Σάο Πάολο", "ساو باولو", "סאו פאולו", "サンパウロ", "상파울루"],
     "BR", "27", -23.5475, -46.63611, 10021295, "America/Sao_Paulo"),
    ("İstanbul", "Istanbul", ["Istanbul", "ISTANBUL", "Стамбул", "Κωνσταντινούπολη", "إسطنبول", "איסטנבול", "イスタンブール"],
     "TR", "34", 41.01384, 28.94966, 14804116, "Europe/Istanbul"),
    ("Αθήνα", "Athina", ["Athens", "ΑΘΗΝΑΣ", "Афины", "أثينا", "אתונה", "アテネ", "아테네", "Աթենք", "ათენი"],
     "GR", "ESYE31", 37.98376, 23.72784, 664046, "Europe/Athens"),
    ("Москва", "Moskva", ["Moscow", "MOSCOU", "Μόσχα", "موسكو", "מוסקבה", "मास्को", "モスクワ", "모스크바", "Մոսկվա", "მოსკოვი"],
     "RU", "48", 55.75222, 37.61556, 10381222, "Europe/Moscow"),
    ("Thành phố Hồ Chí Minh", "Thanh pho Ho Chi Minh", ["Ho Chi Minh City", "Hô-Chi-Minh-Ville", "Хошимин", "胡志明市"],
     "VN", "20", 10.82302, 106.62965, 3467331, "Asia/Ho_Chi_Minh"),
]
WELL_KNOWN_EVERY = 997


def _latin_name(rng):
    syllables = "".join(rng.choice(LATIN) for _ in range(rng.randint(2, 4)))
    if rng.random() < 0.5:
        at = rng.randrange(len(syllables))
        if syllables[at] in "aeiou":
            syllables = syllables[:at] + rng.choice(LATIN_ACCENTED) + syllables[at + 1 :]
    name = syllables.capitalize()
    if rng.random() < 0.25:
        name += " " + "".join(rng.choice(LATIN) for _ in range(rng.randint(1, 3))).capitalize()
    return name


def _script_name(rng, script):
    syllables = SCRIPTS[script]
    name = "".join(rng.choice(syllables) for _ in range(rng.randint(2, 4)))
    if script in CASED:
        name = name.upper() if rng.random() < 0.2 else name[:1].upper() + name[1:]
        if script == "greek" and name.endswith("σ"):
            name = name[:-1] + "ς"
    return name


def _ascii(name):
    """The name with its letters reduced to ASCII as a gazetteer's ASCII column has them: accents
    dropped, other letters left out."""
    import unicodedata

    plain = unicodedata.normalize("NFKD", name.replace("ı", "i").replace("ł", "l").replace("đ", "d").replace("ø", "o"))
    return "".join(c for c in plain if c.isascii())


def make_record(rng, index):
    """One city, as a dict in the order a gazetteer's columns come in."""
    if index % WELL_KNOWN_EVERY == WELL_KNOWN_EVERY // 2:
        name, ascii_name, alternates, country, admin1, latitude, longitude, population, zone = (
            WELL_KNOWN[index // WELL_KNOWN_EVERY % len(WELL_KNOWN)])
        alternates = list(alternates)
    else:
        name = _latin_name(rng)
        ascii_name = _ascii(name)
        alternates = [_script_name(rng, rng.choice(list(SCRIPTS))) for _ in range(rng.choice((0, 0, 1, 1, 2, 3, 4, 5, 6)))]
        if rng.random() < 0.3:
            alternates.insert(0, name.upper())
        country = rng.choice(COUNTRIES)
        admin1 = f"{rng.randint(0, 99):02d}" if rng.random() < 0.9 else rng.choice(("A1", "ENG", "ESYE31", ""))
        latitude = round(rng.uniform(-60, 75), rng.choice((4, 5)))
        longitude = round(rng.uniform(-180, 180), rng.choice((4, 5)))
        population = int(rng.paretovariate(1.2) * 1000) if rng.random() < 0.9 else 0
        zone = TIME_ZONES[COUNTRIES.index(country)]
    return {
        "id": 1_000_000 + index * 7,
        "name": name,
        "ascii_name": ascii_name,
        "alternate_names": alternates,
        "country_code": country,
        "admin1_code": admin1,
        "admin2_code": "" if rng.random() < 0.6 else str(rng.randint(1, 999)),
        "latitude": latitude,
        "longitude": longitude,
        "population": population,
        "timezone": zone,
    }


def make_catalog(count, seed=22):
    """`count` city records, the same for the same seed."""
    rng = random.Random(seed)
    return [make_record(rng, index) for index in range(count)]


def write(path, records, shape="lines", packed=False):
    """Writes `records` to `path` in one of the shapes a user's catalog comes in: "lines" (JSON
    lines, UTF-8 text unescaped), "document" (one JSON list) or "keyed" (one JSON object of the
    records by id, which loc reads as a single record); gzip-compressed when `packed`."""
    if shape == "lines":
        text = "".join(json.dumps(record, ensure_ascii=False) + "\n" for record in records)
    elif shape == "document":
        text = json.dumps(records, ensure_ascii=False, indent=1) + "\n"
    elif shape == "keyed":
        text = json.dumps({str(record["id"]): record for record in records}, ensure_ascii=False) + "\n"
    else:
        raise ValueError(f"unknown shape: {shape!r}")
    data = text.encode("utf-8")
    path = pathlib.Path(path)
    path.write_bytes(gzip.compress(data, compresslevel=6, mtime=0) if packed else data)
    return path


def repeat(source, target, copies):
    """`target` made of `copies` copies of `source`, one after the other (JSON lines stay JSON
    lines); written to a temporary name first, so a cut-short run leaves no half file behind."""
    source, target = pathlib.Path(source), pathlib.Path(target)
    partial = target.with_name(target.name + ".partial")
    with open(partial, "wb") as out:
        for _ in range(copies):
            with open(source, "rb") as part:
                shutil.copyfileobj(part, out, 1 << 22)
    os.replace(partial, target)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--records", type=int, default=234_908, help="records in one copy")
    parser.add_argument("--copies", type=int, default=1, help="copies of the records, one after the other")
    parser.add_argument("--shape", choices=["lines", "document", "keyed"], default="lines")
    parser.add_argument("--gzip", action="store_true", help="gzip-compressed")
    parser.add_argument("--seed", type=int, default=22)
    args = parser.parse_args()
    records = make_catalog(args.records, args.seed)
    if args.copies == 1:
        write(args.out, records, args.shape, args.gzip)
        return
    one = write(args.out.with_name(args.out.name + ".one"), records, args.shape, args.gzip)
    repeat(one, args.out, args.copies)
    one.unlink()


if __name__ == "__main__":
    main()
